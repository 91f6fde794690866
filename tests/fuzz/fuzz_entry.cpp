// What every fuzz target runs before its own code. corvell_add_fuzz_target
// links each target with -Wl,--wrap=LLVMFuzzerTestOneInput, so libFuzzer
// calls the wrapper here, which takes the first byte of the input to choose
// the processor features the cores may use for it (cpu::Restrict), then
// hands the rest of the input to the target. One campaign so walks the
// portable paths and every faster one this processor has, and libFuzzer
// keeps the inputs whose first byte reached a path no other input did.
//
// CORVELL_FUZZ_FEATURES=<set> fixes the set for the whole run (a name as
// printed at start-up, or "all"); the first byte is still taken, so the
// same corpus serves both ways. A set that needs a feature this processor
// lacks is not run: the target says so and exits with status 77.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "feature_sets.h"
#include "fuzz_support.h"

extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {
namespace {

namespace cpu = corvell::cpu;

constexpr int kSkipped = 77;

struct State {
  std::vector<FeatureSet> sets;
  std::vector<unsigned long long> inputs;  // inputs run, per set
  int fixed = -1;                          // the set of every input, or -1
  int current = -1;                        // the set cpu::Restrict is at
};

State& Sets() {
  static State state;
  return state;
}

void PrintTally() {
  const State& s = Sets();
  for (std::size_t i = 0; i < s.sets.size(); ++i) {
    if (s.inputs[i] == 0) continue;
    std::fprintf(stderr, "fuzz: feature set %s: %llu inputs\n",
                 s.sets[i].name.c_str(), s.inputs[i]);
  }
}

// Runs before libFuzzer's main: reads CORVELL_FUZZ_FEATURES and says which
// sets the run uses and which features it cannot reach here.
struct Start {
  Start() {
    State& s = Sets();
    const std::uint32_t processor = cpu::Features();
    s.sets = FeatureSetsFor(processor);
    s.inputs.assign(s.sets.size(), 0);
    const std::string missing = MissingFeatures(processor);
    // Which processor a log came from, as the cores see it.
    const cpu::ProcessorId id = cpu::Identify();
    std::fprintf(stderr, "fuzz: processor %s (%s family 0x%x model 0x%x), features %s\n",
                 id.brand[0] != '\0' ? id.brand : "without a brand string", id.vendor,
                 id.family, id.model, FeatureSetName(processor).c_str());
    const char* wanted = std::getenv("CORVELL_FUZZ_FEATURES");
    if (wanted != nullptr && *wanted != '\0') {
      std::uint32_t features = processor;
      if (std::strcmp(wanted, "all") != 0 && !ParseFeatureSet(wanted, features)) {
        std::fprintf(stderr, "fuzz: CORVELL_FUZZ_FEATURES=%s names no feature set "
                             "(feature names joined by '+', \"none\" or \"all\")\n",
                     wanted);
        std::exit(2);
      }
      if ((features & ~processor) != 0) {
        std::fprintf(stderr, "fuzz: feature set %s skipped: this processor lacks %s\n",
                     FeatureSetName(features).c_str(),
                     FeatureSetName(features & ~processor).c_str());
        std::exit(kSkipped);
      }
      s.sets = {{features, FeatureSetName(features)}};
      s.inputs.assign(1, 0);
      s.fixed = 0;
      std::fprintf(stderr, "fuzz: every input runs with feature set %s\n",
                   s.sets[0].name.c_str());
    } else {
      std::fprintf(stderr, "fuzz: %zu feature sets, chosen by each input's first byte "
                           "modulo %zu:",
                   s.sets.size(), s.sets.size());
      for (std::size_t i = 0; i < s.sets.size(); ++i) {
        std::fprintf(stderr, " %zu=%s", i, s.sets[i].name.c_str());
      }
      std::fprintf(stderr, "\n");
    }
    if (!missing.empty()) {
      std::fprintf(stderr, "fuzz: skipped, this processor lacks: %s\n", missing.c_str());
    }
    std::atexit(PrintTally);
  }
};

const Start start;

}  // namespace

const char* CurrentFeatureSet() {
  const State& s = Sets();
  return s.current < 0 ? "(none chosen yet)" : s.sets[s.current].name.c_str();
}

}  // namespace fuzz

// The sanitizers' runtime calls this (a weak function of theirs) with the
// one-line summary of each report: the set goes with it, since libFuzzer's
// own death callback takes the place of any other.
extern "C" void __sanitizer_report_error_summary(const char* summary) {
  std::fprintf(stderr, "%s\nfuzz: the input ran with feature set %s\n", summary,
               fuzz::CurrentFeatureSet());
}

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::State& s = fuzz::Sets();
  // The empty input, which has no first byte, runs with all features.
  int chosen = 0;
  if (s.fixed >= 0) {
    chosen = s.fixed;
  } else if (size != 0) {
    chosen = static_cast<int>(data[0] % s.sets.size());
  }
  if (chosen != s.current) {
    corvell::cpu::Restrict(s.sets[chosen].features);
    s.current = chosen;
  }
  ++s.inputs[chosen];
  // An exactly sized copy of the rest, so AddressSanitizer still sees a
  // read one byte before or after what the target was given.
  const std::size_t rest = size == 0 ? 0 : size - 1;
  const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[rest]);
  if (rest != 0) std::memcpy(copy.get(), data + 1, rest);
  return __real_LLVMFuzzerTestOneInput(copy.get(), rest);
}
