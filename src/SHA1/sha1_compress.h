// The SHA-1 compression function with the x86 SHA extensions, beside the
// engine's portable Transform: over whole 64-byte blocks, and over a
// message's last block, padded in registers, giving the digest. Both give
// the chaining words Transform gives for every state and block; the engine
// calls them only where ShaExtensionsUsable() is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Cpu/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#define CORVELL_SHA1_X86 1
#else
#define CORVELL_SHA1_X86 0
#endif

namespace corvell::sha1 {

#if CORVELL_SHA1_X86
// Compresses `blocks` consecutive 64-byte blocks at `data` into `state`
// (H0..H4) with the SHA extensions. The caller MUST have checked that the
// processor has them, with SSSE3 and SSE4.1 (cpu::kShaExtensions,
// cpu::kSsse3, cpu::kSse41).
void CompressShaExtensions(std::uint32_t state[5], const std::uint8_t* data,
                           std::size_t blocks);

// Compresses the message's last block with the chaining words `state` and
// writes the first 16 bytes of the digest, the 16th set to zero, to
// `digest`: the block is the first p (0..55) bytes of `pending`, the pad
// byte 0x80, zeros, and the message's bit count, most significant byte
// first, in its last 8 bytes. Bytes of `pending` from p on have no effect.
// Same requirements as CompressShaExtensions.
void FinishShaExtensions(const std::uint32_t state[5],
                         const std::uint8_t pending[64], std::uint32_t p,
                         std::uint64_t bitCount, std::uint8_t digest[16]);

// The one passes' calling convention: on 32-bit x86 the three arguments
// in registers, as the exports receive theirs, rather than on the stack.
#if defined(__i386__)
#define CORVELL_SHA1_ONE_PASS __attribute__((regparm(3)))
#else
#define CORVELL_SHA1_ONE_PASS
#endif

// The longest message HashShortHexShaExtensions takes: one block holds it,
// the pad byte and the 8-byte bit count.
constexpr std::size_t kShortMessageBytes = 55;

// The SHA-1 digest of a message of n <= kShortMessageBytes bytes at `text`,
// in one pass: the one block put together in registers from the text (read
// only within its n bytes; `text` may be null when n is 0), the pad byte and
// the bit count, compressed once from the initial hash value, and the first
// 15 digest bytes written as 30 capital hex digits and a NUL into `out`.
// Nothing of the message or the working words is stored anywhere else. Same
// requirements as CompressShaExtensions.
CORVELL_SHA1_ONE_PASS void HashShortHexShaExtensions(const std::uint8_t* text,
                                                     std::uint32_t n,
                                                     char out[31]);

// The features CompressShaExtensions and HashShortHexShaExtensions need.
constexpr std::uint32_t kShaExtensionsFeatures =
    cpu::kShaExtensions | cpu::kSsse3 | cpu::kSse41;

// The features HashShortHexAvx512 needs: the SHA extensions' and AVX-512
// with VBMI.
constexpr std::uint32_t kShortHexAvx512Features =
    kShaExtensionsFeatures | cpu::kAvx512 | cpu::kAvx512Vbmi;

// Whether HashText takes HashShortHexAvx512 where the processor allows:
// in 64-bit builds only (see docs/speed.md).
#if defined(__x86_64__)
constexpr bool kShortHexAvx512InHashText = true;
#else
constexpr bool kShortHexAvx512InHashText = false;
#endif

// HashShortHexShaExtensions' digits with fewer instructions: the block
// taken from the text by one masked load (which reads only its n bytes)
// and the digits written by one masked store. The caller MUST have checked
// kShortHexAvx512Features.
CORVELL_SHA1_ONE_PASS void HashShortHexAvx512(const std::uint8_t* text,
                                              std::uint32_t n, char out[31]);
#endif

// True when CompressShaExtensions may run here. Inline: it is on the path
// of every short digest, where a call of its own cost more than its load.
inline bool ShaExtensionsUsable() {
#if CORVELL_SHA1_X86
  return cpu::Has(kShaExtensionsFeatures);
#else
  return false;
#endif
}

}  // namespace corvell::sha1
