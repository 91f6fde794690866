// Many text digests in the 32-bit build (eight vector registers): M values
// per second of HashTexts with every feature and on each lane form this
// processor has (the SHA extensions switched off, which the build prefers
// to any batch), beside a loop of HashText, on 4096 records of 16-40
// characters; each case the fastest of several timed rounds, the cases in
// turns. Measures only.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Cpu/cpu_features.h"
#include "SHA1/hash_many.h"
#include "SHA1/hash_text.h"

namespace {

namespace cpu = corvell::cpu;
namespace sha1 = corvell::sha1;

struct Out {
  char digits[sha1::kHexDigits + 1];
};

struct Case {
  const char* name;
  std::uint32_t allowed;  // features left on
  std::uint32_t needs;
  bool batch;  // HashTexts, or a HashText loop
};
const Case kCases[] = {
    {"HashTexts, every feature", ~0u, 0u, true},
    {"HashTexts, AVX-512 16 lanes", ~cpu::kShaExtensions, cpu::kAvx512, true},
    {"HashTexts, AVX2 8 lanes", cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth,
     cpu::kAvx2 | cpu::kAvx2FullWidth, true},
    {"HashTexts, no features", 0u, 0u, true},
    {"HashText loop", ~0u, 0u, false},
};
constexpr int kCases_ = sizeof kCases / sizeof kCases[0];

double Now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main() {
  std::vector<std::uint8_t> bytes(4096 * 41);
  std::vector<sha1::Text> texts;
  std::uint32_t x = 0x67452301u;
  std::size_t at = 0;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1664525u + 1013904223u;
    const std::size_t n = 16 + (x >> 16) % 25;
    for (std::size_t k = 0; k < n; ++k) {
      x = x * 1664525u + 1013904223u;
      bytes[at + k] = static_cast<std::uint8_t>(' ' + (x >> 24) % 95);
    }
    texts.push_back({bytes.data() + at, n});
    at += n + 1;
  }
  std::vector<Out> out(texts.size());
  auto* digits = reinterpret_cast<char(*)[sha1::kHexDigits + 1]>(out.data());

  double best[kCases_] = {};
  for (int round = 0; round < 7; ++round) {
    for (int c = 0; c < kCases_; ++c) {
      const Case& k = kCases[c];
      if (!cpu::Has(k.needs)) continue;
      cpu::Restrict(k.allowed);
      const int reps = 200;
      const double start = Now();
      for (int r = 0; r < reps; ++r) {
        if (k.batch) {
          sha1::HashTexts(texts.data(), texts.size(), 30, digits);
        } else {
          for (std::size_t i = 0; i < texts.size(); ++i) {
            sha1::HashText(texts[i].data, texts[i].size, 30, digits[i]);
          }
        }
      }
      const double rate =
          reps * static_cast<double>(texts.size()) / (Now() - start);
      cpu::Restrict(~0u);
      if (rate > best[c]) best[c] = rate;
    }
  }
  const cpu::ProcessorId id = cpu::Identify();
  std::printf("SHA-1 of 4096 records of 16-40 characters, 32-bit build\n");
  std::printf("CPU: %s (family 0x%X model 0x%X)\n", id.brand, id.family,
              id.model);
  const double loop = best[kCases_ - 1];
  std::printf("%-30s %12s %9s\n", "case", "M values/s", "vs loop");
  for (int c = 0; c < kCases_; ++c) {
    if (best[c] == 0) continue;
    std::printf("%-30s %12.1f %8.2fx\n", kCases[c].name, best[c] / 1e6,
                best[c] / loop);
  }
  return 0;
}
