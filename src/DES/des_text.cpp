// Text encryption with DES in ECB mode: NUL padding, the blocks under one
// Key, trailing-NUL removal, and the hex form of cipher text.
#include "DES/des_text.h"

#include "DES/des_key.h"
#include "Support/hex.h"

namespace corvell::des {
namespace {

// Long hex texts go a piece of this many bytes (of the binary side) at a
// time, so that the cipher text and its digits stay in the caches between
// the transform and the digits; a piece is whole bitsliced batches, and
// each Key::Crypt pays one stack wipe.
constexpr std::size_t kHexPieceBytes = 64 * 1024;

// Length of `text` once every trailing NUL is dropped.
std::size_t WithoutTrailingNuls(const std::uint8_t* text, std::size_t length) {
  while (length > 0 && text[length - 1] == 0) --length;
  return length;
}

}  // namespace

bool IsHexCipherText(const char* hex, std::size_t length) {
  return support::AllHexDigits(hex, length / 2 * 2);
}

void EncryptText(Key& key, const std::uint8_t* text, std::size_t length,
                 std::uint8_t* out) {
  key.Crypt(CipherDirection::Encrypt, text, length, out);
}

void EncryptTextHex(Key& key, const std::uint8_t* text, std::size_t length,
                    char* out) {
  // Each piece's cipher text goes into the upper half of the piece's digits
  // and is spelled out from there into the whole of them, with no buffer
  // between.
  for (std::size_t done = 0; done < length; done += kHexPieceBytes) {
    const std::size_t take = length - done < kHexPieceBytes ? length - done : kHexPieceBytes;
    const std::size_t padded = static_cast<std::size_t>(PaddedLength(take));
    char* digits = out + 2 * done;
    auto* cipher = reinterpret_cast<std::uint8_t*>(digits + padded);
    key.Crypt(CipherDirection::Encrypt, text + done, take, cipher);
    support::WriteHex(cipher, padded, digits);
  }
}

std::size_t DecryptText(Key& key, const std::uint8_t* cipher,
                        std::size_t length, std::uint8_t* out) {
  const std::size_t whole = static_cast<std::size_t>(WholeBlockLength(length));
  key.Crypt(CipherDirection::Decrypt, cipher, whole, out);
  return WithoutTrailingNuls(out, whole);
}

std::size_t DecryptHexText(Key& key, const char* hex, std::size_t length,
                           std::uint8_t* out) {
  const std::size_t whole =
      static_cast<std::size_t>(WholeBlockLength(length / 2));
  // Each piece's digits decoded into its place in `out` and deciphered
  // there.
  for (std::size_t done = 0; done < whole; done += kHexPieceBytes) {
    const std::size_t take = whole - done < kHexPieceBytes ? whole - done : kHexPieceBytes;
    support::DecodeHex(hex + 2 * done, take, out + done);
    key.Crypt(CipherDirection::Decrypt, out + done, take, out + done);
  }
  return WithoutTrailingNuls(out, whole);
}

// Each makes its Key in its own frame, which is not inlined into the
// caller's (the Key is some kilobytes).

__attribute__((noinline)) void EncryptTextWithKey(const std::uint8_t* key,
                                                  std::size_t keyLength,
                                                  const std::uint8_t* text,
                                                  std::size_t length,
                                                  std::uint8_t* out) {
  Key k(key, keyLength);
  EncryptText(k, text, length, out);
}

__attribute__((noinline)) void EncryptTextHexWithKey(const std::uint8_t* key,
                                                     std::size_t keyLength,
                                                     const std::uint8_t* text,
                                                     std::size_t length,
                                                     char* out) {
  Key k(key, keyLength);
  EncryptTextHex(k, text, length, out);
}

__attribute__((noinline)) std::size_t DecryptTextWithKey(
    const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* cipher,
    std::size_t length, std::uint8_t* out) {
  Key k(key, keyLength);
  return DecryptText(k, cipher, length, out);
}

__attribute__((noinline)) std::size_t DecryptHexTextWithKey(
    const std::uint8_t* key, std::size_t keyLength, const char* hex,
    std::size_t length, std::uint8_t* out) {
  Key k(key, keyLength);
  return DecryptHexText(k, hex, length, out);
}

}  // namespace corvell::des
