// What the fuzz targets share: a check that stops the run with a message,
// and exactly sized heap copies, so that AddressSanitizer sees any read or
// write one byte past what a core function was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// The boundary passes null for an empty text; the cores must cope with that.
inline const std::uint8_t* DataOrNull(const Bytes& b) {
  return b.empty() ? nullptr : b.data();
}
inline std::uint8_t* DataOrNull(Bytes& b) { return b.empty() ? nullptr : b.data(); }

}  // namespace fuzz
