// Text encryption with DES in ECB mode: NUL padding, the blocks under one
// Key, trailing-NUL removal, and the hex form of cipher text.
#include "DES/des_text.h"

#include "DES/des_key.h"
#include "Support/hex.h"

namespace corvell::des {
namespace {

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
  // The cipher text goes into the upper half of `out` and is spelled out
  // from there into the whole of it, with no buffer between.
  const std::size_t padded = static_cast<std::size_t>(PaddedLength(length));
  auto* cipher = reinterpret_cast<std::uint8_t*>(out + padded);
  key.Crypt(CipherDirection::Encrypt, text, length, cipher);
  support::WriteHex(cipher, padded, out);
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
  support::DecodeHex(hex, whole, out);
  key.Crypt(CipherDirection::Decrypt, out, whole, out);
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
