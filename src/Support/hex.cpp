// The hex codec: a table per byte or character, and SSE2 forms that handle
// 16 characters at a time with arithmetic on the character codes; the
// decoder that checks as it goes has AVX2 and AVX-512 forms as well.
#include "Support/hex.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvell::support {

void WriteHexPlain(const std::uint8_t* bytes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out + 2 * i, kHexPairs[bytes[i]].data(), 2);
  }
}

bool ParseHex(const char* digits, std::size_t length, std::uint32_t& value) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t digit = HexValue(digits[i]);
    if (digit == kNotHex) return false;
    v = v * 16 + digit;
  }
  value = v;
  return true;
}

bool AllHexDigitsPlain(const char* text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (HexValue(text[i]) == kNotHex) return false;
  }
  return true;
}

void DecodeHexPlain(const char* digits, std::size_t count, std::uint8_t* out) {
  // The mask keeps a character that is no digit from reaching outside a
  // byte.
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(((HexValue(digits[2 * i]) & 0x0F) << 4) |
                                       (HexValue(digits[2 * i + 1]) & 0x0F));
  }
}

bool DecodeCheckedHexPlain(const char* digits, std::size_t count,
                           std::uint8_t* out) {
  // A digit's value has its high four bits clear; kNotHex has them set.
  unsigned seen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned high = HexValue(digits[2 * i]);
    const unsigned low = HexValue(digits[2 * i + 1]);
    seen |= high | low;
    out[i] = static_cast<std::uint8_t>(((high & 0x0F) << 4) | (low & 0x0F));
  }
  return (seen & 0xF0) == 0;
}

#if defined(__i386__) || defined(__x86_64__)
namespace {

#define CORVELL_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

// The digit of each of 16 nibbles (0..15): '0' added, and 'A' - '0' - 10
// more where the nibble is above 9.
CORVELL_SSE2_INLINE __m128i DigitsOfNibbles(__m128i nibbles) {
  const __m128i letters = _mm_and_si128(
      _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

// Each byte's high and low four bits, in the bytes of two registers.
struct Nibbles {
  __m128i high;
  __m128i low;
};

CORVELL_SSE2_INLINE Nibbles SplitNibbles(__m128i bytes) {
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  return {_mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibble),
          _mm_and_si128(bytes, lowNibble)};
}

// The 16 digits of the 8 bytes in the low half of `bytes`: each byte's two
// nibbles side by side, high one first.
CORVELL_SSE2_INLINE __m128i DigitsOfLowHalf(__m128i bytes) {
  const Nibbles n = SplitNibbles(bytes);
  return DigitsOfNibbles(_mm_unpacklo_epi8(n.high, n.low));
}

// All ones in each byte that is a hex digit, else zero: c - '0' is at most 9, or
// (c | 0x20) - 'a' at most 5, both as unsigned bytes.
CORVELL_SSE2_INLINE __m128i HexDigitLanes(__m128i c) {
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter =
      _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_max_epu8(digit, nine), nine);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_max_epu8(letter, five), five);
  return _mm_or_si128(isDigit, isLetter);
}

CORVELL_SSE2_INLINE bool SixteenHexDigits(__m128i c) {
  return _mm_movemask_epi8(HexDigitLanes(c)) == 0xFFFF;
}

// The 8 bytes of 16 checked digits, one in the low byte of each 16-bit
// lane: a digit's value is its low four bits, plus 9 for a letter (bit 6
// set); pairs join high four bits first.
CORVELL_SSE2_INLINE __m128i BytesOfDigits(__m128i c) {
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

}  // namespace

__attribute__((target("sse2"))) void WriteHexSse2(const std::uint8_t* bytes,
                                                  std::size_t count,
                                                  char* out) {
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const Nibbles n = SplitNibbles(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     DigitsOfNibbles(_mm_unpacklo_epi8(n.high, n.low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                     DigitsOfNibbles(_mm_unpackhi_epi8(n.high, n.low)));
  }
  if (count - i >= 8) {
    const __m128i b =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     DigitsOfLowHalf(b));
    i += 8;
  }
  WriteHexPlain(bytes + i, count - i, out + 2 * i);
}

__attribute__((target("sse2"))) void WriteHex15Sse2(const std::uint8_t* bytes,
                                                    char out[30]) {
  const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  // Bytes 0 to 7 give digits 0 to 15, bytes 7 to 14 digits 14 to 29; the
  // two stores overlap in digits 14 and 15, which both write alike.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), DigitsOfLowHalf(all));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 14),
                   DigitsOfLowHalf(_mm_srli_si128(all, 7)));
}

__attribute__((target("sse2"))) bool AllHexDigitsSse2(const char* text,
                                                      std::size_t count) {
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    if (!SixteenHexDigits(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)))) {
      return false;
    }
  }
  return AllHexDigitsPlain(text + i, count - i);
}

__attribute__((target("sse2"))) void DecodeHexSse2(const char* digits,
                                                   std::size_t count,
                                                   std::uint8_t* out) {
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const auto* in = reinterpret_cast<const __m128i*>(digits + 2 * i);
    const __m128i first = BytesOfDigits(_mm_loadu_si128(in));
    const __m128i second = BytesOfDigits(_mm_loadu_si128(in + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(first, second));
  }
  if (count - i >= 8) {
    const __m128i bytes = BytesOfDigits(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(bytes, bytes));
    i += 8;
  }
  DecodeHexPlain(digits + 2 * i, count - i, out + i);
}
__attribute__((target("sse2"))) bool DecodeCheckedHexSse2(const char* digits,
                                                          std::size_t count,
                                                          std::uint8_t* out) {
  // Every lane of `valid` stays all ones while every digit seen was one.
  __m128i valid = _mm_set1_epi8(-1);
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) {
    const auto* in = reinterpret_cast<const __m128i*>(digits + 2 * i);
    const __m128i a = _mm_loadu_si128(in);
    const __m128i b = _mm_loadu_si128(in + 1);
    valid = _mm_and_si128(valid, _mm_and_si128(HexDigitLanes(a), HexDigitLanes(b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(BytesOfDigits(a), BytesOfDigits(b)));
  }
  if (count - i >= 8) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * i));
    valid = _mm_and_si128(valid, HexDigitLanes(a));
    const __m128i bytes = BytesOfDigits(a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(bytes, bytes));
    i += 8;
  }
  const bool rest = DecodeCheckedHexPlain(digits + 2 * i, count - i, out + i);
  return rest && _mm_movemask_epi8(valid) == 0xFFFF;
}

namespace {

#define CORVELL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// As HexDigitLanes and BytesOfDigits, for 32 characters.
CORVELL_AVX2_INLINE __m256i HexDigitLanes256(__m256i c) {
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i letter = _mm256_sub_epi8(
      _mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i five = _mm256_set1_epi8(5);
  return _mm256_or_si256(
      _mm256_cmpeq_epi8(_mm256_max_epu8(digit, nine), nine),
      _mm256_cmpeq_epi8(_mm256_max_epu8(letter, five), five));
}

CORVELL_AVX2_INLINE __m256i BytesOfDigits256(__m256i c) {
  const __m256i letters =
      _mm256_and_si256(_mm256_srli_epi16(c, 6), _mm256_set1_epi8(0x01));
  const __m256i values =
      _mm256_add_epi8(_mm256_and_si256(c, _mm256_set1_epi8(0x0F)),
                      _mm256_add_epi8(_mm256_slli_epi16(letters, 3), letters));
  const __m256i high = _mm256_and_si256(_mm256_slli_epi16(values, 4),
                                        _mm256_set1_epi16(0x00F0));
  return _mm256_or_si256(high, _mm256_srli_epi16(values, 8));
}

}  // namespace

__attribute__((target("avx2"))) bool DecodeCheckedHexAvx2(const char* digits,
                                                          std::size_t count,
                                                          std::uint8_t* out) {
  __m256i valid = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  for (; count - i >= 32; i += 32) {
    const auto* in = reinterpret_cast<const __m256i*>(digits + 2 * i);
    const __m256i a = _mm256_loadu_si256(in);
    const __m256i b = _mm256_loadu_si256(in + 1);
    valid = _mm256_and_si256(valid,
                             _mm256_and_si256(HexDigitLanes256(a), HexDigitLanes256(b)));
    // The pack works within each 128-bit half, giving the bytes in the
    // quarters 0, 2, 1, 3; the permute puts them in order.
    const __m256i packed = _mm256_packus_epi16(BytesOfDigits256(a), BytesOfDigits256(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  if (count - i >= 16) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + 2 * i));
    valid = _mm256_and_si256(valid, HexDigitLanes256(a));
    const __m256i bytes = BytesOfDigits256(a);
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(bytes, bytes), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_castsi256_si128(packed));
    i += 16;
  }
  const bool rest = DecodeCheckedHexSse2(digits + 2 * i, count - i, out + i);
  return rest && _mm256_movemask_epi8(valid) == -1;
}

// 64 characters to 32 bytes a step; the last step loads and stores under a
// mask, which reads and writes nothing outside the buffers.
__attribute__((target("avx512f,avx512bw,avx512vl"))) bool DecodeCheckedHexAvx512(
    const char* digits, std::size_t count, std::uint8_t* out) {
  const __m512i zeroChar = _mm512_set1_epi8('0');
  const __m512i smallA = _mm512_set1_epi8('a');
  const __m512i caseBit = _mm512_set1_epi8(0x20);
  const __m512i nine = _mm512_set1_epi8(9);
  const __m512i five = _mm512_set1_epi8(5);
  const __m512i lowNibble = _mm512_set1_epi8(0x0F);
  const __m512i one = _mm512_set1_epi8(0x01);
  // maddubs: the first digit of each pair times 16 plus the second.
  const __m512i weights = _mm512_set1_epi16(0x0110);
  __mmask64 bad = 0;
  for (std::size_t i = 0; i < count; i += 32) {
    const std::size_t take = count - i < 32 ? count - i : 32;
    const __mmask64 chars = take == 32 ? ~__mmask64{0}
                                       : (__mmask64{1} << (2 * take)) - 1;
    const __m512i c = _mm512_maskz_loadu_epi8(chars, digits + 2 * i);
    const __mmask64 digit =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, zeroChar), nine);
    const __mmask64 letter = _mm512_cmple_epu8_mask(
        _mm512_sub_epi8(_mm512_or_si512(c, caseBit), smallA), five);
    bad |= chars & ~(digit | letter);
    const __m512i letters = _mm512_and_si512(_mm512_srli_epi16(c, 6), one);
    const __m512i values =
        _mm512_add_epi8(_mm512_and_si512(c, lowNibble),
                        _mm512_add_epi8(_mm512_slli_epi16(letters, 3), letters));
    const __mmask32 stores = take == 32 ? ~__mmask32{0}
                                        : (__mmask32{1} << take) - 1;
    // Each 16-bit lane's low byte, the pair's byte, stored in order.
    _mm512_mask_cvtepi16_storeu_epi8(out + i, stores,
                                     _mm512_maddubs_epi16(values, weights));
  }
  return bad == 0;
}
#endif

}  // namespace corvell::support
