// What the processor offers the cores' faster code paths, asked once with
// CPUID and kept. Every path a feature selects gives exactly the bytes of
// the portable code beside it; the features only decide how fast.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvell::cpu {

// Feature bits. A bit is set only when the processor has the instructions
// and, for AVX2 and AVX-512, the operating system saves their registers.
enum Feature : std::uint32_t {
  kSse2 = 1u << 0,
  kSsse3 = 1u << 1,
  kSse41 = 1u << 2,
  kAvx2 = 1u << 3,
  kShaExtensions = 1u << 4,
  // AVX2 (set only with kAvx2) whose 256-bit operations run at full width.
  // Not set where they run as two 128-bit halves: AMD's Zen 1 and Zen+
  // (family 0x17 below model 0x30) and the Hygon processors built on them
  // (family 0x18), and the AMD family 0x15 cores with AVX2 (Excavator).
  // There a 256-bit operation costs two of the 128-bit ones, so it does no
  // more work per cycle, and paths whose start-up or batch grows with the
  // register width lose by it.
  kAvx2FullWidth = 1u << 5,
  // AVX-512 Foundation with its doubleword/quadword (DQ), byte/word (BW)
  // and 128/256-bit (VL) instructions, set only with AVX2 and when the
  // operating system saves the 512-bit registers and the mask registers
  // (XCR0 bits 1, 2, 5, 6 and 7).
  kAvx512 = 1u << 6,
  // AVX-512 VBMI (byte permutes such as vpermb), set only with kAvx512.
  kAvx512Vbmi = 1u << 7,
  // GFNI (vgf2p8affineqb and its kin), set only with kAvx512, the only
  // encoding the paths use it in.
  kGfni = 1u << 8,
  // AVX-512 BITALG (vpshufbitqmb, bit gathers within quadwords), set only
  // with kAvx512.
  kAvx512Bitalg = 1u << 9,
};

// The processor as CPUID names it: the vendor's 12 characters and a NUL,
// the brand string (up to 48 characters and a NUL, leading blanks dropped),
// the family and the model with their extended fields added as the
// vendors' manuals say (family 0x19 model 0x01 is AMD's Zen 3 EPYC).
struct ProcessorId {
  char vendor[13];
  char brand[49];
  std::uint32_t family;
  std::uint32_t model;
  std::uint32_t stepping;
};

// Asks CPUID each time (for reports, not for paths); all zero and an empty
// vendor where there is no CPUID.
ProcessorId Identify();

// True when a processor of this vendor, family and model runs AVX2's
// 256-bit operations as two 128-bit halves (see kAvx2FullWidth).
bool SplitsWideVectors(const ProcessorId& id);

namespace detail {
// The kept answer: the features in force, with kAsked set once CPUID has
// been asked. Zero-initialised, so it needs no start-up work.
constexpr std::uint32_t kAsked = 1u << 31;
inline std::atomic<std::uint32_t> g_features{0};
std::uint32_t AskProcessor();
}  // namespace detail

// The features of this processor that have not been switched off with
// Restrict. The first call runs CPUID; later calls read the kept answer,
// one load, so the paths may ask on every call. Safe from any thread.
inline std::uint32_t Features() {
  const std::uint32_t kept =
      detail::g_features.load(std::memory_order_relaxed);
  return (kept != 0 ? kept : detail::AskProcessor()) & ~detail::kAsked;
}

// True when every bit of `wanted` is in Features().
inline bool Has(std::uint32_t wanted) { return (Features() & wanted) == wanted; }

// Switches off every feature not in `allowed`, so that tests and benchmarks
// can run the paths a smaller processor would take; Restrict(~0u) switches
// them all back on. Not meant to be called while other threads hash or
// encrypt: they may see either setting.
void Restrict(std::uint32_t allowed);

}  // namespace corvell::cpu
