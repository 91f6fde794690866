// Hexadecimal text, as the library writes and reads it: two digits per
// byte, high four bits first, no separators. Writing gives the capitals 0-9
// and A-F; reading takes capitals and small letters alike.
//
// The tables and the scalar loops index by the bytes and characters they
// convert, so these functions are for public data: cipher text and digests.
// None allocates, and every one is safe from any thread. The choice of the
// SSE2 and wider forms is inline here, so that a caller built for a
// processor with SSE2 calls them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Cpu/cpu_features.h"

namespace corvell::support {

// Value of a character that is no hex digit, in kHexValues.
inline constexpr std::uint8_t kNotHex = 0xFF;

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

// Value of each character as a hex digit (0-9, A-F, a-f), or kNotHex.
inline constexpr std::array<std::uint8_t, 256> kHexValues = MakeHexValues();

inline std::uint8_t HexValue(char c) {
  return kHexValues[static_cast<unsigned char>(c)];
}

constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (unsigned b = 0; b < 256; ++b) {
    pairs[b][0] = kDigits[b >> 4];
    pairs[b][1] = kDigits[b & 0x0F];
  }
  return pairs;
}

// The two capital digits of every byte value, high four bits first.
inline constexpr std::array<std::array<char, 2>, 256> kHexPairs =
    MakeHexPairs();

// The value of a run of hex digits (0-9, A-F, a-f), the first digit most
// significant; false, with `value` untouched, at the first other character.
// The value wraps modulo 2^32 for runs of more than 8 digits.
bool ParseHex(const char* digits, std::size_t length, std::uint32_t& value);

// The portable forms, and the SSE2 forms, which the caller MUST only run
// where cpu::kSse2 is set. Each gives exactly the bytes of the other.
void WriteHexPlain(const std::uint8_t* bytes, std::size_t count, char* out);
bool AllHexDigitsPlain(const char* text, std::size_t count);
void DecodeHexPlain(const char* digits, std::size_t count, std::uint8_t* out);
bool DecodeCheckedHexPlain(const char* digits, std::size_t count,
                           std::uint8_t* out);
#if defined(__i386__) || defined(__x86_64__)
void WriteHexSse2(const std::uint8_t* bytes, std::size_t count, char* out);
bool AllHexDigitsSse2(const char* text, std::size_t count);
void DecodeHexSse2(const char* digits, std::size_t count, std::uint8_t* out);

bool DecodeCheckedHexSse2(const char* digits, std::size_t count,
                          std::uint8_t* out);
// The AVX2 form MUST only run where cpu::kAvx2 is set, the AVX-512 form
// where cpu::kAvx512 is.
bool DecodeCheckedHexAvx2(const char* digits, std::size_t count,
                          std::uint8_t* out);
bool DecodeCheckedHexAvx512(const char* digits, std::size_t count,
                            std::uint8_t* out);

// The 30 digits of 15 bytes in two 16-byte stores, for a digest. Reads 16
// bytes at `bytes`; the last has no effect.
void WriteHex15Sse2(const std::uint8_t* bytes, char out[30]);
#endif

// Writes `count` bytes as 2 * `count` capital digits into `out` (no
// terminator). `bytes` and `out` do not overlap, or `bytes` is the upper
// half of `out` (bytes == out + count): every form reads a byte before it
// writes over it, so the digits may be spelled out in place.
inline void WriteHex(const std::uint8_t* bytes, std::size_t count, char* out) {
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

// True when each of the `count` characters at `text` is a hex digit.
inline bool AllHexDigits(const char* text, std::size_t count) {
#if defined(__i386__) || defined(__x86_64__)
  if (cpu::Has(cpu::kSse2)) return AllHexDigitsSse2(text, count);
#endif
  return AllHexDigitsPlain(text, count);
}

// Reads 2 * `count` characters that AllHexDigits accepted as `count` bytes
// into `out`. A character that is no hex digit gives some byte, never a
// read or write outside the two buffers.
inline void DecodeHex(const char* digits, std::size_t count,
                      std::uint8_t* out) {
#if defined(__i386__) || defined(__x86_64__)
  if (cpu::Has(cpu::kSse2)) {
    DecodeHexSse2(digits, count, out);
    return;
  }
#endif
  DecodeHexPlain(digits, count, out);
}

// DecodeHex and AllHexDigits in one pass over the text: reads 2 * `count`
// characters as `count` bytes into `out` and returns true when every one
// of them is a hex digit. When it returns false, the `count` bytes at `out`
// are some bytes, of no use; nothing is read or written outside the two
// buffers either way. The fastest form the processor has is chosen.
inline bool DecodeCheckedHex(const char* digits, std::size_t count,
                             std::uint8_t* out) {
#if defined(__i386__) || defined(__x86_64__)
  const std::uint32_t features = cpu::Features();
  if ((features & cpu::kAvx512) != 0) {
    return DecodeCheckedHexAvx512(digits, count, out);
  }
  if ((features & cpu::kAvx2) != 0) return DecodeCheckedHexAvx2(digits, count, out);
  if ((features & cpu::kSse2) != 0) return DecodeCheckedHexSse2(digits, count, out);
#endif
  return DecodeCheckedHexPlain(digits, count, out);
}

}  // namespace corvell::support
