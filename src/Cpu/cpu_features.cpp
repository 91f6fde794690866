// CPUID, asked once. The kept answer lives in zero-initialised atomics, so
// the unit needs no start-up work: zero means "not asked yet".
#include "Cpu/cpu_features.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace corvell::cpu {
namespace {

std::uint32_t Detect() {
  std::uint32_t found = 0;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const unsigned maxLeaf = eax;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const unsigned leaf1Ecx = ecx;
  if (edx & (1u << 26)) found |= kSse2;
  if (ecx & (1u << 9)) found |= kSsse3;
  if (ecx & (1u << 19)) found |= kSse41;
  // AVX2 needs the operating system to save YMM state: OSXSAVE, then XCR0
  // bits 1 (SSE) and 2 (AVX).
  bool ymmSaved = false;
  if ((leaf1Ecx & (1u << 27)) && (leaf1Ecx & (1u << 28))) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    ymmSaved = (xcr0Low & 6u) == 6u;
  }
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ymmSaved && (ebx & (1u << 5))) found |= kAvx2;
    if (ebx & (1u << 29)) found |= kShaExtensions;
  }
#endif
  return found;
}

// Features switched off by Restrict; none until someone calls it.
std::atomic<std::uint32_t> g_switchedOff{0};

}  // namespace

namespace detail {

std::uint32_t AskProcessor() {
  // Threads that race here all compute and store the same value.
  const std::uint32_t kept =
      (Detect() & ~g_switchedOff.load(std::memory_order_relaxed)) | kAsked;
  g_features.store(kept, std::memory_order_relaxed);
  return kept;
}

}  // namespace detail

void Restrict(std::uint32_t allowed) {
  g_switchedOff.store(~allowed, std::memory_order_relaxed);
  detail::AskProcessor();
}

}  // namespace corvell::cpu
