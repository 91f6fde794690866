// CPUID, asked once. The kept answer lives in zero-initialised atomics, so
// the unit needs no start-up work: zero means "not asked yet".
#include "Cpu/cpu_features.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace corvell::cpu {
namespace {

ProcessorId Ask() {
  ProcessorId id{};
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return id;
  std::memcpy(id.vendor, &ebx, 4);
  std::memcpy(id.vendor + 4, &edx, 4);
  std::memcpy(id.vendor + 8, &ecx, 4);
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return id;
  const std::uint32_t family = (eax >> 8) & 0x0Fu;
  id.family = family == 0x0F ? family + ((eax >> 20) & 0xFFu) : family;
  id.model = (eax >> 4) & 0x0Fu;
  if (family == 0x06 || family == 0x0F) id.model |= ((eax >> 16) & 0x0Fu) << 4;
  id.stepping = eax & 0x0Fu;
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) != 0 &&
      eax >= 0x80000004u) {
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002u + leaf, &eax, &ebx, &ecx, &edx);
      const unsigned words[4] = {eax, ebx, ecx, edx};
      std::memcpy(brand + 16 * leaf, words, 16);
    }
    const char* start = brand;
    while (*start == ' ') ++start;
    std::memcpy(id.brand, start, std::strlen(start) + 1);
  }
#endif
  return id;
}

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
  // bits 1 (SSE) and 2 (AVX). AVX-512 needs bits 5 (the mask registers),
  // 6 (the upper halves of zmm0-15) and 7 (zmm16-31) as well.
  bool ymmSaved = false;
  bool zmmSaved = false;
  if ((leaf1Ecx & (1u << 27)) && (leaf1Ecx & (1u << 28))) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    ymmSaved = (xcr0Low & 0x06u) == 0x06u;
    zmmSaved = (xcr0Low & 0xE6u) == 0xE6u;
  }
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ymmSaved && (ebx & (1u << 5))) {
      found |= kAvx2;
      if (!SplitsWideVectors(Ask())) found |= kAvx2FullWidth;
    }
    if (ebx & (1u << 29)) found |= kShaExtensions;
    // F (EBX bit 16), DQ (17), BW (30) and VL (31); VBMI is ECX bit 1, GFNI
    // ECX 8, BITALG ECX 12.
    constexpr unsigned kAvx512Bits = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    if (zmmSaved && (found & kAvx2) && (ebx & kAvx512Bits) == kAvx512Bits) {
      found |= kAvx512;
      if (ecx & (1u << 1)) found |= kAvx512Vbmi;
      if (ecx & (1u << 8)) found |= kGfni;
      if (ecx & (1u << 12)) found |= kAvx512Bitalg;
    }
  }
#endif
  return found;
}

// Features switched off by Restrict; none until someone calls it.
std::atomic<std::uint32_t> g_switchedOff{0};

// What the processor offers, with kAsked once CPUID has been asked: on a
// virtual machine CPUID traps to the hypervisor, and tests and fuzz targets
// call Restrict for every input.
std::atomic<std::uint32_t> g_offered{0};

std::uint32_t Offered() {
  std::uint32_t offered = g_offered.load(std::memory_order_relaxed);
  if ((offered & detail::kAsked) == 0) {
    // Threads that race here all compute and store the same value.
    offered = Detect() | detail::kAsked;
    g_offered.store(offered, std::memory_order_relaxed);
  }
  return offered & ~detail::kAsked;
}

}  // namespace

namespace detail {

std::uint32_t AskProcessor() {
  // Threads that race here all compute and store the same value.
  const std::uint32_t kept =
      (Offered() & ~g_switchedOff.load(std::memory_order_relaxed)) | kAsked;
  g_features.store(kept, std::memory_order_relaxed);
  return kept;
}

}  // namespace detail

ProcessorId Identify() { return Ask(); }

bool SplitsWideVectors(const ProcessorId& id) {
  if (std::strcmp(id.vendor, "AuthenticAMD") == 0) {
    return id.family == 0x15 || (id.family == 0x17 && id.model < 0x30);
  }
  return std::strcmp(id.vendor, "HygonGenuine") == 0 && id.family == 0x18;
}

void Restrict(std::uint32_t allowed) {
  g_switchedOff.store(~allowed, std::memory_order_relaxed);
  detail::AskProcessor();
}

}  // namespace corvell::cpu
