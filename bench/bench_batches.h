// The bitsliced DES batches on their own: every path this processor runs,
// each timed over 64 KiB under one key, with nothing of the text functions
// around them. The native benchmark (corvell_bench --corvell_batches_only)
// and the 32-bit one under Wine (corvell_stage_host.exe --batches) print
// the same figures, so that the two builds of the same batch can be set
// side by side; scripts/bench-batches.sh runs them in turns on one core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "Support/secure_wipe.h"
#include "bench_stages.h"

namespace corvell::bench {

// One line a path: "batch <path name>: <MB/s>", the fastest of `rounds`
// rounds of about `seconds` each.
inline void PrintBatchSpeeds(std::FILE* out, double seconds, int rounds) {
  constexpr std::size_t kBytes = 64 << 10;
  static std::uint8_t buffer[kBytes];
  for (std::size_t i = 0; i < kBytes; ++i) {
    buffer[i] = static_cast<std::uint8_t>(7 * i + 3);
  }
  des::CipherKeys keys;
  des::PrepareCipherKeysFromKey(des::CipherDirection::Encrypt, Data().key, keys);
  des::bitslice::KeyMasks masks;
  des::bitslice::PrepareKeyMasks(keys, masks);
  for (des::bitslice::Path path : des::bitslice::kPaths) {
    if (!des::bitslice::Runs(path)) continue;
    const std::size_t batch = 8 * des::bitslice::BatchBlocks(path);
    const double t = SecondsPerRun(
        [&] {
          for (std::size_t at = 0; at + batch <= kBytes; at += batch) {
            des::bitslice::CryptBatch(path, masks, buffer + at, buffer + at);
          }
        },
        seconds, rounds);
    std::fprintf(out, "batch %s: %.0f MB/s\n", des::bitslice::PathName(path),
                 static_cast<double>(kBytes) / t / 1e6);
  }
  support::SecureWipe(&masks, sizeof masks);
  support::SecureWipe(&keys, sizeof keys);
}

}  // namespace corvell::bench
