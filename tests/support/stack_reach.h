// How deep a call's frames reach below the frame that makes it, and how far
// a stack wipe at its end covered them: the stack below the caller is
// filled with a pattern, the call runs, and the same region is read back.
//
//   stack_reach::Fill();
//   Call();
//   const stack_reach::Reach r = stack_reach::Measure(wipeBytes);
//
// Fill, the call and Measure must be made from one frame, one after the
// other, so that the region lies where the call's frames did. The region
// is kDepth bytes below that frame; a call reaching deeper is not seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvell::test::stack_reach {

constexpr std::size_t kDepth = 16 * 1024;
constexpr std::uint8_t kPattern = 0xA5;

// Fills the region (fill) or copies it to `out` (kDepth bytes): one
// function for both, so that both see the region at the same addresses.
// Never inlined and free of the address sanitizer's frames, whose redzones
// would be written over.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((noinline, no_sanitize_address)) inline void Region(
    bool fill, std::uint8_t* out) {
  volatile std::uint8_t area[kDepth];
  if (fill) {
    for (std::size_t i = 0; i < kDepth; ++i) area[i] = kPattern;
  } else {
    for (std::size_t i = 0; i < kDepth; ++i) out[i] = area[i];
  }
  __asm__ volatile("" : : "r"(area) : "memory");
}
#pragma GCC diagnostic pop

// The storage Measure reads into, taken before the call so that no
// allocation runs over the frames to be read.
inline std::vector<std::uint8_t>& Snapshot() {
  static std::vector<std::uint8_t> bytes(kDepth);
  return bytes;
}

__attribute__((always_inline)) inline void Fill() {
  Snapshot();
  Region(true, nullptr);
}

// Depths in bytes below the top of the region, which lies a few bytes
// below the frame that made the call.
struct Reach {
  std::size_t deepest;   // deepest byte the call changed (0: none)
  std::size_t wipeTop;   // the wipe's zeros: from wipeTop down to
  std::size_t wipeBottom;  // wipeBottom; both 0 when no such run was found
  // Bytes changed below the wipe's zeros (its own callees' frames, and
  // frames of the call that it did not reach).
  std::size_t Below() const { return wipeBottom == 0 ? deepest : deepest - wipeBottom; }
};

// Reads the region back. The wipe's zeros are the deepest run of at least
// half `wipeBytes` zero bytes: the top of the wiped area may lie above the
// region, or be written over again by the call that reads the region (its
// arguments and return address, in 32 bits).
__attribute__((always_inline)) inline Reach Measure(std::size_t wipeBytes) {
  std::vector<std::uint8_t>& bytes = Snapshot();
  Region(false, bytes.data());
  // Index 0 is the deepest byte; depth d is index kDepth - d.
  Reach r{0, 0, 0};
  std::size_t i = 0;
  while (i < kDepth && bytes[i] == kPattern) ++i;
  if (i == kDepth) return r;
  r.deepest = kDepth - i;
  for (; i < kDepth; ++i) {
    if (bytes[i] != 0) continue;
    std::size_t end = i;
    while (end < kDepth && bytes[end] == 0) ++end;
    if (end - i >= wipeBytes / 2) {
      r.wipeBottom = kDepth - i;
      r.wipeTop = kDepth - end;
      return r;
    }
    i = end;
  }
  return r;
}

}  // namespace corvell::test::stack_reach
