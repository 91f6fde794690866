// Wiping of key material and other secrets: zero stores that the compiler
// may not drop as dead, and the stack that a callee left behind.
//
// Every function here is safe from any thread; none allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvell::support {

// Overwrites `size` bytes at `p` with zeros, with the widest stores this
// processor has, in a way the compiler may not drop. `p` may be null when
// `size` is 0.
void SecureWipe(void* p, std::size_t size);

#if defined(__i386__) || defined(__x86_64__)
// Zeroes `size` >= 16 bytes at `p` with 16-byte stores, the last one
// overlapping the one before where `size` is not a multiple of 16: for a
// field of fixed size on a path too short for SecureWipe's choice. The
// caller MUST have checked for SSE2 (cpu::kSse2).
void ZeroSse2(void* p, std::size_t size);
#endif

// Zeroes `Bytes` bytes of the stack below the caller's frame, where the
// functions it called kept their spilled working values. Never inlined, so
// that its own frame lies where theirs did; the caller's frame itself is
// not touched.
template <std::size_t Bytes>
__attribute__((noinline)) void WipeStackBelowCaller() {
  std::uint8_t area[Bytes];
  SecureWipe(area, sizeof area);
}

}  // namespace corvell::support
