// The text digest behind HashString: the first `digits` (clamped to 0..30)
// capital hex digits of the SHA-1 digest of a text's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SHA1/sha1.h"
#include "SHA1/sha1_compress.h"

namespace corvell::sha1 {

// The longest run UpdateText hands to one Update: a whole number of blocks
// that fits the engine's 32-bit count.
constexpr std::size_t kChunkBytes = std::size_t{1} << 30;

// Feeds every byte of the text to `engine` in order, in runs of at most
// kChunkBytes read in place: the memory used does not grow with the text.
// `text` may be null when `length` is 0.
void UpdateText(TSHA1& engine, const std::uint8_t* text, std::size_t length);

// The digit count limited to 0..30.
constexpr std::size_t ClampDigits(std::int32_t digits) {
  return digits <= 0 ? 0
         : digits >= static_cast<std::int32_t>(kHexDigits)
             ? kHexDigits
             : static_cast<std::size_t>(digits);
}

// HashText through the engine, for every text and processor (the path of
// texts longer than one block, or without the SHA extensions).
std::size_t HashTextEngine(const std::uint8_t* text, std::size_t length,
                           std::int32_t digits, char out[kHexDigits + 1]);

// Hashes the text and writes ClampDigits(digits) hex digits and a NUL into
// `out`; returns the number of digits. The bytes of `out` after the NUL are
// scratch and carry no meaning. Inline, so that a short text reaches its
// one pass without a call in between.
inline std::size_t HashText(const std::uint8_t* text, std::size_t length,
                            std::int32_t digits, char out[kHexDigits + 1]) {
#if CORVELL_SHA1_X86
  // A text that fits one block with its padding goes through in one pass,
  // from its bytes to the digits, with no engine, no staging copy and
  // nothing stored but the digits.
  if (length <= kShortMessageBytes) {
    const std::uint32_t features = cpu::Features();
    const auto n = static_cast<std::uint32_t>(length);
    // The AVX-512 one pass only in 64 bits: in 32 bits it measured no
    // faster than the SSE one, which reads nothing beyond the text.
    if (kShortHexAvx512InHashText &&
        (features & kShortHexAvx512Features) == kShortHexAvx512Features) {
      HashShortHexAvx512(text, n, out);
    } else if ((features & kShaExtensionsFeatures) == kShaExtensionsFeatures) {
      HashShortHexShaExtensions(text, n, out);
    } else {
      return HashTextEngine(text, length, digits, out);
    }
    const std::size_t count = ClampDigits(digits);
    out[count] = '\0';
    return count;
  }
#endif
  return HashTextEngine(text, length, digits, out);
}

}  // namespace corvell::sha1
