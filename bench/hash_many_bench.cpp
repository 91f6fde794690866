// Many text digests at once: HashTexts on records of 16-40 characters, on
// each form this processor has, beside a loop of HashText and OpenSSL's
// SHA1 with the same 30 digits per value, all in one run. Prints the
// processor, M values/s of each and the ratios to the HashText loop and
// to OpenSSL. Measures only; passes or fails nothing.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "SHA1/hash_many.h"
#include "SHA1/hash_text.h"

namespace {

namespace cpu = corvell::cpu;
namespace sha1 = corvell::sha1;
using Out = char[sha1::kHexDigits + 1];

// A batch of the size the tool hands over: 4096 records of 16 to 40
// printable characters, one after another in one buffer.
struct Records {
  std::vector<std::uint8_t> bytes;
  std::vector<sha1::Text> texts;
  std::unique_ptr<Out[]> out;
};

const Records& TheRecords() {
  static const Records records = [] {
    Records r;
    std::mt19937 random(0x67452301u);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4096; ++i) sizes.push_back(16 + random() % 25);
    std::size_t total = 0;
    for (std::size_t n : sizes) total += n + 1;
    r.bytes.resize(total);
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(' ' + random() % 95);
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      r.texts.push_back({r.bytes.data() + at, n});
      at += n + 1;  // a line ending between records, as in the tool's input
    }
    r.out.reset(new Out[sizes.size()]);
    return r;
  }();
  return records;
}

// The forms of HashTexts, each chosen by switching off the features of
// those before it.
struct Form {
  const char* name;
  std::uint32_t allowed;
  std::uint32_t needs;
};
const Form kForms[] = {
    {"HashTexts AVX-512 16 lanes", ~0u, cpu::kAvx512},
    {"HashTexts SHA extensions x2", ~cpu::kAvx512,
     cpu::kShaExtensions | cpu::kSsse3 | cpu::kSse41},
    {"HashTexts AVX2 8 lanes", cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth,
     cpu::kAvx2 | cpu::kAvx2FullWidth},
    {"HashTexts no features", 0u, 0u},
};

void Many(benchmark::State& state, Form form) {
  cpu::Restrict(form.allowed);
  Records& r = const_cast<Records&>(TheRecords());
  for (auto _ : state) {
    sha1::HashTexts(r.texts.data(), r.texts.size(), 30, r.out.get());
    benchmark::DoNotOptimize(r.out.get());
    benchmark::ClobberMemory();
  }
  cpu::Restrict(~0u);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(r.texts.size()));
}

// A few records at a time, as the tool hands over when input waits: the
// time per call of `count` records (the benchmark's argument), on the
// form taken with every feature of this processor.
void FewMany(benchmark::State& state, Form form) {
  cpu::Restrict(form.allowed);
  Records& r = const_cast<Records&>(TheRecords());
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    sha1::HashTexts(r.texts.data(), count, 30, r.out.get());
    benchmark::DoNotOptimize(r.out.get());
    benchmark::ClobberMemory();
  }
  cpu::Restrict(~0u);
}

void FewSingles(benchmark::State& state) {
  Records& r = const_cast<Records&>(TheRecords());
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      sha1::HashText(r.texts[i].data, r.texts[i].size, 30, r.out[i]);
    }
    benchmark::DoNotOptimize(r.out.get());
    benchmark::ClobberMemory();
  }
}

void SingleLoop(benchmark::State& state) {
  Records& r = const_cast<Records&>(TheRecords());
  for (auto _ : state) {
    for (std::size_t i = 0; i < r.texts.size(); ++i) {
      sha1::HashText(r.texts[i].data, r.texts[i].size, 30, r.out[i]);
    }
    benchmark::DoNotOptimize(r.out.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(r.texts.size()));
}

void OpenSsl(benchmark::State& state) {
  Records& r = const_cast<Records&>(TheRecords());
  static const char kDigits[] = "0123456789ABCDEF";
  for (auto _ : state) {
    for (std::size_t i = 0; i < r.texts.size(); ++i) {
      SHA_CTX context;
      SHA1_Init(&context);
      SHA1_Update(&context, r.texts[i].data, r.texts[i].size);
      unsigned char md[SHA_DIGEST_LENGTH];
      SHA1_Final(md, &context);
      char* out = r.out[i];
      for (int k = 0; k < 15; ++k) {
        out[2 * k] = kDigits[md[k] >> 4];
        out[2 * k + 1] = kDigits[md[k] & 15];
      }
      out[30] = '\0';
    }
    benchmark::DoNotOptimize(r.out.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(r.texts.size()));
}

// Values per second of every run, the fastest repetition where there are
// several.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations <= 0 || run.run_type == Run::RT_Aggregate) continue;
      if (run.run_name.function_name.rfind("few/", 0) == 0) {
        const double ns = run.GetAdjustedRealTime();
        double& best = few_[run.run_name.function_name][run.run_name.args];
        if (best == 0 || ns < best) best = ns;
        continue;
      }
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      double& best = rate_[run.run_name.function_name];
      if (it->second.value > best) best = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Rates() const { return rate_; }
  // ns per call of the few-records cases, by case and record count.
  double Few(const std::string& name, int count) const {
    const auto it = few_.find(name);
    if (it == few_.end()) return 0;
    const auto at = it->second.find(std::to_string(count));
    return at == it->second.end() ? 0 : at->second;
  }

 private:
  std::map<std::string, double> rate_;
  std::map<std::string, std::map<std::string, double>> few_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string loop = "HashText loop";
  const std::string openssl = "OpenSSL SHA1 per value";
  for (const Form& form : kForms) {
    if (!cpu::Has(form.needs)) continue;
    benchmark::RegisterBenchmark(form.name, Many, form);
  }
  benchmark::RegisterBenchmark(loop.c_str(), SingleLoop);
  // Calls of a few records on the form this processor takes, beside as
  // many HashText calls.
  benchmark::RegisterBenchmark("few/HashTexts", FewMany, kForms[0])
      ->DenseRange(1, 16, 1);
  benchmark::RegisterBenchmark("few/HashText", FewSingles)
      ->DenseRange(1, 16, 1);
  benchmark::RegisterBenchmark(openssl.c_str(), OpenSsl);
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  const cpu::ProcessorId id = cpu::Identify();
  std::printf("\nSHA-1 of 4096 records of 16-40 characters, 30 digits each\n");
  std::printf("CPU: %s (family 0x%X model 0x%X)\n", id.brand, id.family,
              id.model);
  for (const Form& form : kForms) {
    if (cpu::Has(form.needs)) {
      std::printf("form taken with every feature: %s\n", form.name);
      break;
    }
  }
  const auto& rates = collector.Rates();
  const double loopRate = rates.count(loop) ? rates.at(loop) : 0;
  const double sslRate = rates.count(openssl) ? rates.at(openssl) : 0;
  std::printf("%-30s %14s %12s %12s\n", "case", "M values/s", "vs loop",
              "vs OpenSSL");
  for (const auto& [name, rate] : rates) {
    std::printf("%-30s %14.1f %11.2fx %11.2fx\n", name.c_str(), rate / 1e6,
                loopRate > 0 ? rate / loopRate : 0.0,
                sslRate > 0 ? rate / sslRate : 0.0);
  }
  std::printf("\nCalls of a few records (ns per call)\n");
  std::printf("%-8s %12s %12s %8s\n", "records", "HashTexts", "HashText x n",
              "ratio");
  for (int count : {1, 2, 4, 8, 12, 16}) {
    const double many = collector.Few("few/HashTexts", count);
    const double single = collector.Few("few/HashText", count);
    if (many == 0 || single == 0) continue;
    std::printf("%-8d %12.0f %12.0f %7.2fx\n", count, many, single,
                many / single);
  }
  return 0;
}
