// Text encryption with DES in ECB mode: key block, NUL padding, block by
// block transform, trailing-NUL removal, and the hex form of cipher text.
#include "DES/des_text.h"

#include <cstring>

#include "DES/des_bitslice.h"
#include "Support/hex.h"
#include "Support/secure_wipe.h"

namespace corvell::des {
namespace {

using support::HexValue;
using support::kNotHex;
using support::WriteHex;

// The bitsliced path transforms a whole batch (64 to 256 blocks) in about
// the time the table path needs for a quarter of one; from that many
// blocks on, a batch pays, also when padded out.
constexpr std::size_t kLargestBatch = 256;

std::size_t BitsliceFrom(std::size_t batch) { return batch / 4; }

// True when `blocks` whole blocks should take the bitsliced path.
bool WorthBitslicing(std::size_t blocks) {
  return blocks >= BitsliceFrom(bitslice::BatchBlocks(bitslice::BestPath()));
}

// Zeroes the stack below the caller's frame as deep as a bitsliced batch
// reaches: the transform spills key masks and the blocks' state there.
__attribute__((noinline)) void WipeBatchStack() {
  std::uint8_t area[12 * 1024];
  support::SecureWipe(area, sizeof area);
}

// The bitsliced path's set-up for one call: the processor's widest path
// and the round keys as masks. Wipes the masks, and the stack the batches
// used, when it goes.
class Bitsliced {
 public:
  explicit Bitsliced(const CipherKeys& keys)
      : path_(bitslice::BestPath()), batch_(bitslice::BatchBlocks(path_)) {
    bitslice::PrepareKeyMasks(keys, masks_);
  }
  ~Bitsliced() {
    support::SecureWipe(&masks_, sizeof masks_);
    WipeBatchStack();
  }
  Bitsliced(const Bitsliced&) = delete;
  Bitsliced& operator=(const Bitsliced&) = delete;

  std::size_t batch() const { return batch_; }
  void Crypt(const std::uint8_t* in, std::uint8_t* out) const {
    bitslice::CryptBatch(path_, masks_, in, out);
  }

 private:
  bitslice::Path path_;
  std::size_t batch_;
  bitslice::KeyMasks masks_;
};

// The bitsliced part of a long text: whole batches, then a last part batch
// that is long enough through a padded copy. Returns the number of blocks
// done. Not inlined, so that the few kilobytes of stack it takes are not
// part of the frame, and the stack-wiping reach, of every short call.
__attribute__((noinline)) std::size_t CryptBatches(const CipherKeys& keys,
                                                   const std::uint8_t* in,
                                                   std::size_t count,
                                                   std::uint8_t* out) {
  const Bitsliced bitsliced(keys);
  const std::size_t batch = bitsliced.batch();
  std::size_t done = 0;
  for (; count - done >= batch; done += batch) {
    bitsliced.Crypt(in + 8 * done, out + 8 * done);
  }
  const std::size_t rest = count - done;
  if (rest >= BitsliceFrom(batch)) {
    std::uint8_t buffer[8 * kLargestBatch];
    std::memcpy(buffer, in + 8 * done, 8 * rest);
    std::memset(buffer + 8 * rest, 0, 8 * (batch - rest));
    bitsliced.Crypt(buffer, buffer);
    std::memcpy(out + 8 * done, buffer, 8 * rest);
    support::SecureWipe(buffer, sizeof buffer);
    done = count;
  }
  return done;
}

// Transforms `count` blocks (ECB): bitsliced when there are enough of them,
// the rest on the table path, two blocks at a time. `in` and `out` are the
// same storage or do not overlap.
void CryptMany(const CipherKeys& keys, const std::uint8_t* in,
               std::size_t count, std::uint8_t* out) {
  const std::size_t done =
      WorthBitslicing(count) ? CryptBatches(keys, in, count, out) : 0;
  CryptBlocks(keys, in + 8 * done, count - done, out + 8 * done);
}

// Length of `text` once every trailing NUL is dropped.
std::size_t WithoutTrailingNuls(const std::uint8_t* text, std::size_t length) {
  while (length > 0 && text[length - 1] == 0) --length;
  return length;
}

// Zeroes the stack below the caller's frame, where the key schedule and the
// transform ran: their spilled working values (a rotated key half ends the
// schedule back at its starting value, 28 bits of the key) would otherwise
// stay there after the call. Not inlined, so that its frame lies where
// theirs did.
__attribute__((noinline)) void WipeCalleeStack() {
  std::uint8_t area[2048];
  support::SecureWipe(area, sizeof area);
}

// Runs `work` with the cipher keys of `key` for `direction`, then wipes the
// key block and the keys from this frame and the stack below it.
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
  WipeCalleeStack();
}

// The text functions, given the keys of their direction.

void Encrypt(const CipherKeys& keys, const std::uint8_t* text,
             std::size_t length, std::uint8_t* out) {
  const std::size_t whole = length / 8;
  CryptMany(keys, text, whole, out);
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
// CryptBatches.
__attribute__((noinline)) std::size_t EncryptHexBatches(
    const CipherKeys& keys, const std::uint8_t* text, std::size_t length,
    char* out) {
  const Bitsliced bitsliced(keys);
  const std::size_t batchBytes = 8 * bitsliced.batch();
  std::uint8_t batch[8 * kLargestBatch];
  std::size_t done = 0;
  for (; length - done >= batchBytes; done += batchBytes) {
    bitsliced.Crypt(text + done, batch);
    WriteHex(batch, batchBytes, out + 2 * done);
  }
  return done;
}

void EncryptHex(const CipherKeys& keys, const std::uint8_t* text,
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
    WriteHex(buffer, 8 * blocks, out + 2 * done);
    done += 8 * blocks;
  }
  // Nothing to wipe: every chunk was enciphered in place, so the buffer
  // holds only cipher text, which the caller receives anyway.
}

std::size_t Decrypt(const CipherKeys& keys, const std::uint8_t* cipher,
                    std::size_t length, std::uint8_t* out) {
  const std::size_t whole = length / 8;
  CryptMany(keys, cipher, whole, out);
  return WithoutTrailingNuls(out, 8 * whole);
}

// Whole batches of a long hex text, each decoded into its place in `out`
// and deciphered there; returns the number of blocks done. Not inlined, as
// CryptBatches.
__attribute__((noinline)) std::size_t DecryptHexBatches(const CipherKeys& keys,
                                                        const char* hex,
                                                        std::size_t whole,
                                                        std::uint8_t* out) {
  const Bitsliced bitsliced(keys);
  const std::size_t batch = bitsliced.batch();
  std::size_t b = 0;
  for (; whole - b >= batch; b += batch) {
    support::DecodeHex(hex + 16 * b, 8 * batch, out + 8 * b);
    bitsliced.Crypt(out + 8 * b, out + 8 * b);
  }
  return b;
}

std::size_t DecryptHex(const CipherKeys& keys, const char* hex,
                       std::size_t length, std::uint8_t* out) {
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

// Runs `work` with the keys of `direction` prepared from `table`, then wipes
// them.
template <typename Work>
auto WithTableKeys(CipherDirection direction, const RoundKeyTable& table,
                   Work&& work) {
  CipherKeys keys;
  PrepareCipherKeys(direction, table, keys);
  const auto result = work(static_cast<const CipherKeys&>(keys));
  support::SecureWipe(&keys, sizeof keys);
  return result;
}

}  // namespace

bool EndsWithNul(const std::uint8_t* text, std::size_t length) {
  return length > 0 && text[length - 1] == 0;
}

void MakeKeyBlock(const std::uint8_t* key, std::size_t length,
                  std::uint8_t block[8]) {
  // A byte loop, not memcpy: at most 8 bytes, on every call's path.
  const std::size_t used = length < 8 ? length : 8;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 8; ++i) {
    block[i] = i < used ? key[i] : 0;
  }
}

void EncryptText(const RoundKeyTable& table, const std::uint8_t* text,
                 std::size_t length, std::uint8_t* out) {
  WithTableKeys(CipherDirection::Encrypt, table, [&](const CipherKeys& keys) {
    Encrypt(keys, text, length, out);
    return 0;
  });
}

void EncryptTextHex(const RoundKeyTable& table, const std::uint8_t* text,
                    std::size_t length, char* out) {
  WithTableKeys(CipherDirection::Encrypt, table, [&](const CipherKeys& keys) {
    EncryptHex(keys, text, length, out);
    return 0;
  });
}

std::size_t DecryptText(const RoundKeyTable& table, const std::uint8_t* cipher,
                        std::size_t length, std::uint8_t* out) {
  return WithTableKeys(CipherDirection::Decrypt, table,
                       [&](const CipherKeys& keys) {
                         return Decrypt(keys, cipher, length, out);
                       });
}

bool HexStrToInt(const char* digits, std::size_t length, std::uint32_t& value) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t digit = HexValue(digits[i]);
    if (digit == kNotHex) return false;
    v = v * 16 + digit;
  }
  value = v;
  return true;
}

bool IsHexCipherText(const char* hex, std::size_t length) {
  return support::AllHexDigits(hex, length / 2 * 2);
}

std::size_t DecryptHexText(const RoundKeyTable& table, const char* hex,
                           std::size_t length, std::uint8_t* out) {
  return WithTableKeys(CipherDirection::Decrypt, table,
                       [&](const CipherKeys& keys) {
                         return DecryptHex(keys, hex, length, out);
                       });
}

void EncryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                        const std::uint8_t* text, std::size_t length,
                        std::uint8_t* out) {
  WithCipherKeys(CipherDirection::Encrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   Encrypt(keys, text, length, out);
                 });
}

void EncryptTextHexWithKey(const std::uint8_t* key, std::size_t keyLength,
                           const std::uint8_t* text, std::size_t length,
                           char* out) {
  WithCipherKeys(CipherDirection::Encrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   EncryptHex(keys, text, length, out);
                 });
}

std::size_t DecryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                               const std::uint8_t* cipher, std::size_t length,
                               std::uint8_t* out) {
  std::size_t kept = 0;
  WithCipherKeys(CipherDirection::Decrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   kept = Decrypt(keys, cipher, length, out);
                 });
  return kept;
}

std::size_t DecryptHexTextWithKey(const std::uint8_t* key,
                                  std::size_t keyLength, const char* hex,
                                  std::size_t length, std::uint8_t* out) {
  std::size_t kept = 0;
  WithCipherKeys(CipherDirection::Decrypt, key, keyLength,
                 [&](const CipherKeys& keys) {
                   kept = DecryptHex(keys, hex, length, out);
                 });
  return kept;
}

}  // namespace corvell::des
