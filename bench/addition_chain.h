// The clock of the core running a benchmark, by timing 1000 dependent
// additions: each takes one cycle on every x86 of the last twenty years.
// The benchmarks time it in turns with their figures, so that a figure can
// be turned into cycles by the clock of the same process and moment: on a
// shared virtual machine the clock moves by a tenth and more between runs.
#pragma once

#include <cstdint>

namespace corvell::bench {

inline void AdditionChain() {
  std::uint32_t x = 1;
  for (int i = 0; i < 1000; ++i) {
    __asm__ __volatile__("add $1, %0" : "+r"(x));
  }
}

// Cycles of one run of AdditionChain.
inline constexpr double kChainCycles = 1000.0;

}  // namespace corvell::bench
