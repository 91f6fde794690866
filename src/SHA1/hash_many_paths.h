// The forms of HashTexts for short texts, one per instruction set, and the
// block they all start from. Every form writes, for each of the n texts it
// is given (each at most kOneBlockBytes long), the 30 hex digits of its
// digest into bytes 0..29 of the matching output and writes nothing else;
// the caller adds the NUL. The x86 forms run only where the processor has
// what their comment names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SHA1/hash_many.h"
#include "SHA1/sha1_compress.h"

namespace corvell::sha1::many {

// The longest text of one block: its bytes, the pad byte and the 8-byte
// bit count fill 64 bytes.
constexpr std::size_t kOneBlockBytes = 55;

// The text's one padded block: its bytes, 0x80, zeros, and its bit count
// (below 2^9) most significant byte first in the last bytes.
inline void StageBlock(const Text& text, std::uint8_t block[64]) {
  std::memset(block, 0, 64);
  if (text.size != 0) std::memcpy(block, text.data, text.size);
  block[text.size] = 0x80;
  const std::uint32_t bits = static_cast<std::uint32_t>(8 * text.size);
  block[62] = static_cast<std::uint8_t>(bits >> 8);
  block[63] = static_cast<std::uint8_t>(bits);
}

using ShortForm = void (*)(const Text* const* texts, char* const* outs,
                           std::size_t n);

#if CORVELL_SHA1_X86
// Several texts' compressions interleaved on the SHA extensions, with
// SSSE3 and SSE4.1 (ShaExtensionsUsable()).
void ShortDigitsShaExtensions(const Text* const* texts, char* const* outs,
                              std::size_t n);
// One text per 32-bit lane: 16 lanes with AVX-512 (cpu::kAvx512), 8 with
// AVX2 (cpu::kAvx2).
void ShortDigitsAvx512(const Text* const* texts, char* const* outs,
                       std::size_t n);
void ShortDigitsAvx2(const Text* const* texts, char* const* outs,
                     std::size_t n);
#endif

}  // namespace corvell::sha1::many
