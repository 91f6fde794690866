// The hex codec: a table per byte or character, and SSE2 forms that handle
// 16 characters at a time with arithmetic on the character codes.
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

// True when all 16 characters are hex digits: c - '0' is at most 9, or
// (c | 0x20) - 'a' at most 5, both as unsigned bytes.
CORVELL_SSE2_INLINE bool SixteenHexDigits(__m128i c) {
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter =
      _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_max_epu8(digit, nine), nine);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_max_epu8(letter, five), five);
  return _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) == 0xFFFF;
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
#endif

}  // namespace corvell::support
