// Many text digests as the 32-bit build compiles them (eight vector
// registers, a stack aligned to four bytes on entry): HashTexts on every
// form this machine can run, held to HashText byte for byte and to the
// platform's SHA-1, on mixed lengths in counts that fill the lanes and
// counts that do not. A form the processor lacks is named and skipped.
#include "SHA1/hash_many.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "SHA1/hash_text.h"
#include "host.h"

namespace sha1 = corvell::sha1;
namespace cpu = corvell::cpu;

namespace {

using Bytes = std::vector<std::uint8_t>;
struct Out {
  char digits[sha1::kHexDigits + 1];
};

struct Form {
  const char* name;
  std::uint32_t allowed;
  std::uint32_t needs;
};
// The feature sets that select each form of the 32-bit build: with the
// SHA extensions, one HashText per text; without them, AVX-512 lanes, then
// AVX2 lanes, then the portable rounds.
const Form kForms[] = {
    {"every feature", ~0u, 0u},
    {"AVX-512, 16 lanes (SHA extensions off)", ~cpu::kShaExtensions,
     cpu::kAvx512},
    {"AVX2, 8 lanes", cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth,
     cpu::kAvx2 | cpu::kAvx2FullWidth},
    {"one HashText per text, portable", 0u, 0u},
};

}  // namespace

WINE_TEST(HashTextsEqualsHashTextOnEveryFormIn32Bits) {
  // Every length 0..129 and two long texts, in an order that mixes them.
  std::vector<Bytes> texts;
  std::uint32_t x = 12345;
  for (std::size_t k = 0; k < 132; ++k) {
    const std::size_t n = k < 130 ? (k * 37) % 130 : 5000 + k;
    Bytes b(n);
    for (auto& c : b) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<std::uint8_t>(x >> 24);
    }
    texts.push_back(b);
  }
  for (const Form& form : kForms) {
    if (!cpu::Has(form.needs)) {
      std::printf("  skipped %s: this processor lacks it\n", form.name);
      continue;
    }
    cpu::Restrict(form.allowed);
    // Counts either side of the lane widths at 30 digits; every digit
    // rule on the whole set.
    struct Run {
      std::size_t count;
      std::int32_t digits;
    };
    for (const Run run :
         {Run{1, 30}, Run{7, 30}, Run{8, 30}, Run{9, 30}, Run{15, 30},
          Run{16, 30}, Run{17, 30}, Run{65, 30}, Run{132, -3}, Run{132, 0},
          Run{132, 17}, Run{132, 31}}) {
      {
        const std::size_t count = run.count;
        const std::int32_t digits = run.digits;
        std::vector<sha1::Text> batch;
        for (std::size_t i = 0; i < count; ++i) {
          const Bytes& b = texts[i];
          batch.push_back({b.empty() ? nullptr : b.data(), b.size()});
        }
        std::vector<Out> many(count), single(count);
        for (std::size_t i = 0; i < count; ++i) {
          std::memset(many[i].digits, '#', sizeof(Out));
          std::memset(single[i].digits, '#', sizeof(Out));
        }
        sha1::HashTexts(
            batch.data(), count, digits,
            reinterpret_cast<char(*)[sha1::kHexDigits + 1]>(many.data()));
        for (std::size_t i = 0; i < count; ++i) {
          sha1::HashText(batch[i].data, batch[i].size, digits,
                         single[i].digits);
          CHECK_EQ(std::string(many[i].digits, sizeof(Out)),
                   std::string(single[i].digits, sizeof(Out)));
          if (digits == 30) {
            CHECK_EQ(std::string(many[i].digits),
                     host::PlatformDigest(batch[i].data, batch[i].size));
          }
        }
      }
    }
  }
  cpu::Restrict(~0u);
}
