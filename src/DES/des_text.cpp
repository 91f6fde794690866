// Text encryption with DES in ECB mode: key block, NUL padding, block by
// block transform, trailing-NUL removal, and the hex form of cipher text.
#include "DES/des_text.h"

#include <cstring>

#include "DES/des.h"
#include "DES/des_ecb.h"
#include "Support/hex.h"
#include "Support/secure_wipe.h"

namespace corvell::des {
namespace {

// Length of `text` once every trailing NUL is dropped.
std::size_t WithoutTrailingNuls(const std::uint8_t* text, std::size_t length) {
  while (length > 0 && text[length - 1] == 0) --length;
  return length;
}

// Runs `work` with the cipher keys of `key` for `direction`, then wipes the
// key block and the keys from this frame, and the stack below it where the
// key schedule and the transform ran: the round key words and key bytes
// they spilled there would otherwise stay after the call.
template <typename Work>
void WithCipherKeys(CipherDirection direction, const std::uint8_t* key,
                    std::size_t keyLength, Work&& work) {
  std::uint8_t block[8];
  CipherKeys keys;
  MakeKeyBlock(key, keyLength, block);
  PrepareCipherKeysFromKey(direction, block, keys);
  work(static_cast<const CipherKeys&>(keys));
  support::SecureWipe(block, sizeof block);
  support::SecureWipe(&keys, sizeof keys);
  support::WipeStackBelowCaller<2048>();
}

// The text functions, given the keys of their direction. Not inlined: their
// frames lie below WithCipherKeys's, with the key schedule's, where its
// stack wipe reaches.

__attribute__((noinline)) void EncryptPadded(const CipherKeys& keys,
                                             const std::uint8_t* text,
                                             std::size_t length,
                                             std::uint8_t* out) {
  const std::size_t whole = length / 8;
  CryptEcb(keys, text, whole, out);
  const std::size_t rest = length % 8;
  if (rest > 0) {
    // The last, short block is padded with NULs in a block of its own, so
    // the caller's text is never read past its end.
    std::uint8_t last[8] = {};
    std::memcpy(last, text + 8 * whole, rest);
    CryptBlock(keys, last, out + 8 * whole);
    support::SecureWipe(last, sizeof last);
  }
}

// Up to this many blocks go through one buffer on the table path, so that
// CryptBlocks can run them two at a time.
constexpr std::size_t kHexChunkBlocks = 32;

// Whole batches of a long text into a buffer as cipher text, then into
// digits; returns the number of text bytes done. Not inlined, as
// BitslicedKeys asks.
__attribute__((noinline)) std::size_t EncryptHexBatches(
    const CipherKeys& keys, const std::uint8_t* text, std::size_t length,
    char* out) {
  const BitslicedKeys bitsliced(keys);
  const std::size_t batchBytes = 8 * bitsliced.batch();
  std::uint8_t batch[8 * kLargestBatch];
  std::size_t done = 0;
  for (; length - done >= batchBytes; done += batchBytes) {
    bitsliced.Crypt(text + done, batch);
    support::WriteHex(batch, batchBytes, out + 2 * done);
  }
  return done;
}

__attribute__((noinline)) void EncryptPaddedHex(const CipherKeys& keys,
                                                const std::uint8_t* text,
                                                std::size_t length, char* out) {
  // Bytes done; the rest a chunk at a time into the buffer, where only the
  // chunk with the short last block is copied, to pad that block with NULs.
  std::size_t done =
      WorthBitslicing(length / 8) ? EncryptHexBatches(keys, text, length, out)
                                  : 0;
  std::uint8_t buffer[8 * kHexChunkBlocks];
  while (done < length) {
    const std::size_t take = length - done < 8 * kHexChunkBlocks
                                 ? length - done
                                 : 8 * kHexChunkBlocks;
    const std::size_t blocks = (take + 7) / 8;
    if (take % 8 == 0) {
      CryptBlocks(keys, text + done, blocks, buffer);
    } else {
      std::memcpy(buffer, text + done, take);
      std::memset(buffer + take, 0, 8 * blocks - take);
      CryptBlocks(keys, buffer, blocks, buffer);
    }
    support::WriteHex(buffer, 8 * blocks, out + 2 * done);
    done += 8 * blocks;
  }
  // Nothing to wipe: every chunk was enciphered in place, so the buffer
  // holds only cipher text, which the caller receives anyway.
}

__attribute__((noinline)) std::size_t DecryptWholeBlocks(
    const CipherKeys& keys, const std::uint8_t* cipher, std::size_t length,
    std::uint8_t* out) {
  const std::size_t whole = length / 8;
  CryptEcb(keys, cipher, whole, out);
  return WithoutTrailingNuls(out, 8 * whole);
}

// Whole batches of a long hex text, each decoded into its place in `out`
// and deciphered there; returns the number of blocks done. Not inlined, as
// BitslicedKeys asks.
__attribute__((noinline)) std::size_t DecryptHexBatches(const CipherKeys& keys,
                                                        const char* hex,
                                                        std::size_t whole,
                                                        std::uint8_t* out) {
  const BitslicedKeys bitsliced(keys);
  const std::size_t batch = bitsliced.batch();
  std::size_t b = 0;
  for (; whole - b >= batch; b += batch) {
    support::DecodeHex(hex + 16 * b, 8 * batch, out + 8 * b);
    bitsliced.Crypt(out + 8 * b, out + 8 * b);
  }
  return b;
}

__attribute__((noinline)) std::size_t DecryptWholeBlocksHex(
    const CipherKeys& keys, const char* hex, std::size_t length,
    std::uint8_t* out) {
  const std::size_t whole = length / 16;
  // The digits are decoded into their places in `out` and deciphered there,
  // a chunk at a time.
  std::size_t b =
      WorthBitslicing(whole) ? DecryptHexBatches(keys, hex, whole, out) : 0;
  while (b < whole) {
    const std::size_t blocks =
        whole - b < kHexChunkBlocks ? whole - b : kHexChunkBlocks;
    support::DecodeHex(hex + 16 * b, 8 * blocks, out + 8 * b);
    CryptBlocks(keys, out + 8 * b, blocks, out + 8 * b);
    b += blocks;
  }
  return WithoutTrailingNuls(out, 8 * whole);
}

}  // namespace

void MakeKeyBlock(const std::uint8_t* key, std::size_t length,
                  std::uint8_t block[8]) {
  // A byte loop, not memcpy: at most 8 bytes, on every call's path.
  const std::size_t used = length < 8 ? length : 8;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 8; ++i) {
    block[i] = i < used ? key[i] : 0;
  }
}

bool IsHexCipherText(const char* hex, std::size_t length) {
  return support::AllHexDigits(hex, length / 2 * 2);
}

void EncryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                        const std::uint8_t* text, std::size_t length,
                        std::uint8_t* out) {
  WithCipherKeys(CipherDirection::Encrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   EncryptPadded(keys, text, length, out);
                 });
}

void EncryptTextHexWithKey(const std::uint8_t* key, std::size_t keyLength,
                           const std::uint8_t* text, std::size_t length,
                           char* out) {
  WithCipherKeys(CipherDirection::Encrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   EncryptPaddedHex(keys, text, length, out);
                 });
}

std::size_t DecryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                               const std::uint8_t* cipher, std::size_t length,
                               std::uint8_t* out) {
  std::size_t kept = 0;
  WithCipherKeys(CipherDirection::Decrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   kept = DecryptWholeBlocks(keys, cipher, length, out);
                 });
  return kept;
}

std::size_t DecryptHexTextWithKey(const std::uint8_t* key,
                                  std::size_t keyLength, const char* hex,
                                  std::size_t length, std::uint8_t* out) {
  std::size_t kept = 0;
  WithCipherKeys(CipherDirection::Decrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   kept = DecryptWholeBlocksHex(keys, hex, length, out);
                 });
  return kept;
}

}  // namespace corvell::des
