// SecureWipe: zero stores the compiler must keep, 64, 32 or 16 bytes at a
// time where the processor has the registers.
#include "Support/secure_wipe.h"

#include <cstring>

#include "Cpu/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvell::support {

#if defined(__i386__) || defined(__x86_64__)
namespace {

// Zeroes size >= 32 bytes with 32-byte stores, the last one overlapping the
// one before where size is not a multiple of 32. The C library's memset is
// a call into another DLL for the 32-bit build, and the one it finds under
// Wine is much slower than this for the stack the text functions wipe on
// every call. Aligned to a cache line so that the loop does not straddle
// two 64-byte fetch blocks, which makes it measurably slower
// (docs/speed-des-avx512.md has the figures).
__attribute__((target("avx2"), aligned(64))) void ZeroAvx2(
    std::uint8_t* p, std::size_t size) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; size - i > 32; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), zero);
    // Keeps the compiler from turning the loop back into a memset call.
    __asm__("" : : "r"(p + i) : "memory");
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + size - 32), zero);
}

// The same with 64-byte stores, for processors with AVX-512 (which the
// bitsliced batches take as well): the wipes of a short DES call take
// half the stores, and on the AMD EPYC of docs/speed.md 512 bytes took
// 3 ns instead of 5.5 with 32-byte stores.
__attribute__((target("avx512f"), aligned(64))) void ZeroAvx512(
    std::uint8_t* p, std::size_t size) {
  const __m512i zero = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; size - i > 64; i += 64) {
    _mm512_storeu_si512(p + i, zero);
    __asm__("" : : "r"(p + i) : "memory");
  }
  _mm512_storeu_si512(p + size - 64, zero);
}

}  // namespace

__attribute__((target("sse2"))) void ZeroSse2(void* p, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(p);
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; size - i > 16; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), zero);
    __asm__("" : : "r"(bytes + i) : "memory");
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + size - 16), zero);
}
#endif

void SecureWipe(void* p, std::size_t size) {
  if (size == 0) return;
#if defined(__i386__) || defined(__x86_64__)
  auto* bytes = static_cast<std::uint8_t*>(p);
  if (size >= 64 && cpu::Has(cpu::kAvx512)) {
    ZeroAvx512(bytes, size);
  } else if (size >= 32 && cpu::Has(cpu::kAvx2)) {
    ZeroAvx2(bytes, size);
  } else if (size >= 16 && cpu::Has(cpu::kSse2)) {
    ZeroSse2(bytes, size);
  } else if (size < 16) {
    // A few bytes: stored one at a time rather than through a call.
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = 0;
      __asm__("" : : "r"(bytes + i) : "memory");
    }
  } else {
    std::memset(p, 0, size);
  }
#else
  std::memset(p, 0, size);
#endif
#if defined(__GNUC__) || defined(__clang__)
  // The compiler must assume the asm reads the zeroed memory through p, so
  // it cannot drop the stores as dead.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
#endif
}

}  // namespace corvell::support
