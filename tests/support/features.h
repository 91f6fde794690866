// The processor features a test runs the cores with, switched off and on by
// a guard, so that a failing ASSERT in between leaves no later test with
// features restricted.
#pragma once

#include <cstdint>

#include "Cpu/cpu_features.h"

namespace corvell::test {

// Switches off every feature not in `allowed` for the guard's lifetime.
class ScopedFeatures {
 public:
  explicit ScopedFeatures(std::uint32_t allowed) { cpu::Restrict(allowed); }
  ~ScopedFeatures() { cpu::Restrict(~0u); }
  ScopedFeatures(const ScopedFeatures&) = delete;
  ScopedFeatures& operator=(const ScopedFeatures&) = delete;
};

// All of this processor's features (the widest paths), SSE2 only (the
// 16-byte paths) and none (the portable paths).
inline constexpr std::uint32_t kFeatureSets[] = {~0u, cpu::kSse2, 0u};

inline const char* FeatureSetName(std::uint32_t features) {
  return features == ~0u         ? "all features"
         : features == cpu::kSse2 ? "SSE2 only"
         : features == 0u         ? "no features"
                                  : "some features";
}

}  // namespace corvell::test
