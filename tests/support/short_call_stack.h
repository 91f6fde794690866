// Whether a DES run too short for the bitsliced path keeps its frames within
// the stack wipe Key::Crypt makes for it (kShortCallStack bytes): the check
// both the native tests and the 32-bit tests under Wine run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "DES/des_ecb.h"
#include "DES/des_key.h"
#include "Support/secure_wipe.h"
#include "support/features.h"
#include "support/stack_reach.h"

namespace corvell::test {

// The stack wipe alone, called as Key::Crypt calls it: its own callees'
// frames lie below the zeros it leaves.
__attribute__((noinline)) inline void WipeAsShortCallsDo() {
  support::WipeStackBelowCaller<des::kShortCallStack>();
}

// The stack below is filled with a pattern before each call; anything the
// call changed below the wipe's zeros, beyond what the wipe's own callees
// change when it runs alone, is a frame the wipe missed. Runs on every
// feature set (the key schedule and the table path differ by it), with and
// without the key schedule, for one block, two, and the longest run the
// table path takes. Returns one message for each call that reached deeper.
inline std::vector<std::string> ShortCallsBeyondTheirStackWipe() {
  namespace sr = stack_reach;
  std::vector<std::string> faults;
  const std::uint8_t text[] = "a key text";
  static std::uint8_t data[8 * des::kLargestBatch];
  const std::uint32_t avx2 =
      cpu::kSse2 | cpu::kSsse3 | cpu::kSse41 | cpu::kAvx2 | cpu::kAvx2FullWidth;
  for (const std::uint32_t features : {~0u, avx2, std::uint32_t{cpu::kSse2}, 0u}) {
    ScopedFeatures only(features);
    const std::string name = features == avx2 ? "AVX2" : FeatureSetName(features);
    sr::Fill();
    WipeAsShortCallsDo();
    const sr::Reach own = sr::Measure(des::kShortCallStack);
    if (own.wipeBottom == 0) {
      faults.push_back(name + ": the wipe's zeros were not found; the stack changed " +
                       std::to_string(own.deepest) + " bytes down");
      continue;
    }
    std::size_t longest = 0;
    while (!des::WorthBitslicing(longest + 1)) ++longest;
    for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}, longest}) {
      for (unsigned d = 0; d < 2; ++d) {
        const auto direction = static_cast<des::CipherDirection>(d);
        // Twice: the first call runs the key schedule, the second does not.
        des::Key key(text, sizeof text - 1);
        for (int call = 0; call < 2; ++call) {
          sr::Fill();
          key.Crypt(direction, data, 8 * blocks - 3, data);
          const sr::Reach r = sr::Measure(des::kShortCallStack);
          if (r.wipeBottom != 0 && r.Below() <= own.Below()) continue;
          faults.push_back(name + ", " + std::to_string(blocks) + " blocks, direction " +
                           std::to_string(d) + ", call " + std::to_string(call) +
                           ": the call changed the stack " + std::to_string(r.deepest) +
                           " bytes down, its wipe reached " + std::to_string(r.wipeBottom) +
                           " and the wipe alone changes " + std::to_string(own.Below()) +
                           " bytes below its zeros");
        }
      }
    }
  }
  return faults;
}

}  // namespace corvell::test
