// Text encryption with DES in ECB mode: key block, NUL padding, block by
// block transform, trailing-NUL removal, and the hex form of cipher text.
#include "DES/des_text.h"

#include <array>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des_bitslice.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvell::des {
namespace {

constexpr std::uint8_t kNotHex = 0xFF;

// Value of each character as a hex digit, or kNotHex.
constexpr std::array<std::uint8_t, 256> MakeHexValues() {
  std::array<std::uint8_t, 256> values{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') {
      values[c] = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    } else {
      values[c] = kNotHex;
    }
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> kHexValues = MakeHexValues();

// The two capital hex digits of every byte value, high four bits first.
constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (unsigned b = 0; b < 256; ++b) {
    pairs[b][0] = kDigits[b >> 4];
    pairs[b][1] = kDigits[b & 0x0F];
  }
  return pairs;
}

constexpr std::array<std::array<char, 2>, 256> kHexPairs = MakeHexPairs();

std::uint8_t HexValue(char c) {
  return kHexValues[static_cast<unsigned char>(c)];
}

void WriteHexPlain(const std::uint8_t* bytes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out + 2 * i, kHexPairs[bytes[i]].data(), 2);
  }
}

#if defined(__i386__) || defined(__x86_64__)
// The digit of each of 16 nibbles (0..15): '0' added, and 'A' - '0' - 10
// more where the nibble is above 9.
__attribute__((target("sse2"), always_inline)) inline __m128i HexDigitsOf(
    __m128i nibbles) {
  const __m128i letters = _mm_and_si128(
      _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

// The digits 16 bytes at a time, each byte's two nibbles side by side.
__attribute__((target("sse2"))) void WriteHexSse2(const std::uint8_t* bytes,
                                                  std::size_t count,
                                                  char* out) {
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), lowNibble);
    const __m128i low = _mm_and_si128(b, lowNibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     HexDigitsOf(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                     HexDigitsOf(_mm_unpackhi_epi8(high, low)));
  }
  if (count - i >= 8) {
    const __m128i b =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), lowNibble);
    const __m128i low = _mm_and_si128(b, lowNibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     HexDigitsOf(_mm_unpacklo_epi8(high, low)));
    i += 8;
  }
  WriteHexPlain(bytes + i, count - i, out + 2 * i);
}
#endif

void WriteHex(const std::uint8_t* bytes, std::size_t count, char* out) {
#if defined(__SSE2__)
  WriteHexSse2(bytes, count, out);
#elif defined(__i386__)
  if (cpu::Has(cpu::kSse2)) {
    WriteHexSse2(bytes, count, out);
  } else {
    WriteHexPlain(bytes, count, out);
  }
#else
  WriteHexPlain(bytes, count, out);
#endif
}

// The 16 digits of one block back into its 8 bytes. The text has been
// checked; the mask only keeps an unchecked character from reaching outside
// a byte.
void DecodeBlock(const char* digits, std::uint8_t* block) {
  for (unsigned i = 0; i < 8; ++i) {
    block[i] = static_cast<std::uint8_t>(
        ((HexValue(digits[2 * i]) & 0x0F) << 4) |
        (HexValue(digits[2 * i + 1]) & 0x0F));
  }
}

#if defined(__i386__) || defined(__x86_64__)
// True when all 16 characters are hex digits: c - '0' is at most 9, or
// (c | 0x20) - 'a' at most 5, both as unsigned bytes.
__attribute__((target("sse2"), always_inline)) inline bool AllHexDigits(
    __m128i c) {
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter =
      _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_max_epu8(digit, nine), nine);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_max_epu8(letter, five), five);
  return _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) == 0xFFFF;
}

__attribute__((target("sse2"))) bool AllHexDigitsSse2(const char* text,
                                                      std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    if (!AllHexDigits(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)))) {
      return false;
    }
  }
  for (; i < n; ++i) {
    if (HexValue(text[i]) == kNotHex) return false;
  }
  return true;
}

// The 8 bytes of 16 checked digits: a digit's value is its low four bits,
// plus 9 for a letter (bit 6 set); pairs join high four bits first.
__attribute__((target("sse2"), always_inline)) inline __m128i DecodePairs(
    __m128i c) {
  const __m128i letters =
      _mm_and_si128(_mm_srli_epi16(c, 6), _mm_set1_epi8(0x01));
  const __m128i values =
      _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                   _mm_add_epi8(_mm_slli_epi16(letters, 3), letters));
  // Each 16-bit lane holds a pair, its first digit in the low byte.
  const __m128i high = _mm_and_si128(_mm_slli_epi16(values, 4),
                                     _mm_set1_epi16(0x00F0));
  return _mm_or_si128(high, _mm_srli_epi16(values, 8));
}

__attribute__((target("sse2"))) void DecodeBlocksSse2(const char* digits,
                                                      std::size_t blocks,
                                                      std::uint8_t* out) {
  std::size_t b = 0;
  for (; blocks - b >= 2; b += 2) {
    const auto* in = reinterpret_cast<const __m128i*>(digits + 16 * b);
    const __m128i first = DecodePairs(_mm_loadu_si128(in));
    const __m128i second = DecodePairs(_mm_loadu_si128(in + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * b),
                     _mm_packus_epi16(first, second));
  }
  if (b < blocks) {
    const __m128i bytes = DecodePairs(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16 * b)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b),
                     _mm_packus_epi16(bytes, bytes));
  }
}
#endif

// The bytes of `blocks` blocks of checked digits, into `out`.
void DecodeBlocks(const char* digits, std::size_t blocks, std::uint8_t* out) {
#if defined(__i386__) || defined(__x86_64__)
  if (cpu::Has(cpu::kSse2)) {
    DecodeBlocksSse2(digits, blocks, out);
    return;
  }
#endif
  for (std::size_t b = 0; b < blocks; ++b) {
    DecodeBlock(digits + 16 * b, out + 8 * b);
  }
}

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
  SecureWipe(area, sizeof area);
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
    SecureWipe(&masks_, sizeof masks_);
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
    SecureWipe(buffer, sizeof buffer);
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
  SecureWipe(area, sizeof area);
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
  SecureWipe(block, sizeof block);
  SecureWipe(&keys, sizeof keys);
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
    SecureWipe(last, sizeof last);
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
    DecodeBlocks(hex + 16 * b, batch, out + 8 * b);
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
    DecodeBlocks(hex + 16 * b, blocks, out + 8 * b);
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
  SecureWipe(&keys, sizeof keys);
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
  const std::size_t paired = length / 2 * 2;
#if defined(__i386__) || defined(__x86_64__)
  if (cpu::Has(cpu::kSse2)) return AllHexDigitsSse2(hex, paired);
#endif
  for (std::size_t i = 0; i < paired; ++i) {
    if (HexValue(hex[i]) == kNotHex) return false;
  }
  return true;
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
