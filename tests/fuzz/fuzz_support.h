// What the fuzz targets share: a check that stops the run with a message,
// and exactly sized heap copies, so that AddressSanitizer sees any read or
// write one byte past what a core function was given.
//
// A target is a plain LLVMFuzzerTestOneInput, added in CMakeLists.txt with
// corvell_add_fuzz_target. That links it with fuzz_entry.cpp, which takes
// the first byte of every input to choose the processor features the cores
// may use (so seeds start with that byte) and passes the target the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s (feature set %s)\n",      \
                   __FILE__, __LINE__, #cond, fuzz::CurrentFeatureSet());     \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

// For a target's own loops over many bytes (building inputs, asking an
// oracle): compiled without the fuzzer's coverage hooks, whose edges and
// comparisons there say nothing about the code under test and cost time on
// every byte. The sanitizers still check them.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace fuzz {

// The name of the feature set the current input runs with (fuzz_entry.cpp).
const char* CurrentFeatureSet();

using Bytes = std::vector<std::uint8_t>;

// The boundary passes null for an empty text; the cores must cope with that.
inline const std::uint8_t* DataOrNull(const Bytes& b) {
  return b.empty() ? nullptr : b.data();
}
inline std::uint8_t* DataOrNull(Bytes& b) { return b.empty() ? nullptr : b.data(); }

}  // namespace fuzz
