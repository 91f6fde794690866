// DES-ECB and SHA-1 of this library beside OpenSSL's, measured in one run:
// bulk throughput on long texts, and the cost of one text call with its key
// set-up or digest formatting. It first names the processor and the path
// each case takes; after the benchmarks it prints each ratio with its goal
// and the stages of the 16-character calls, ours (bench_stages.h) and
// OpenSSL's, and with --corvell_summary=FILE writes the figures for
// scripts/bench.sh to set beside the 32-bit DLL's.
//
//   --corvell_stages_only        the processor, the paths and the stages
//   --corvell_batches_only       the processor and the bitsliced batches'
//                                speeds (bench_batches.h)
//   --corvell_stage_list         the stages, one a line: number, form
//                                (alone, prefix or whole), call, name
//   --corvell_stage=N --corvell_calls=M
//                                runs stage N of bench_stages.h M times and
//                                nothing else, for an instruction counter
//                                (scripts/bench-stages.sh)
//
// Both sides do the same work per call: OpenSSL's DES gets the key block
// from DES_set_key_unchecked, the NUL-padded text block by block through
// DES_ecb_encrypt and, for the hex case, the same digit loop as ours; its
// SHA-1 runs SHA1_Init/Update/Final and writes 30 digits.
#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "DES/des_bitslice.h"
#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "bench_batches.h"
#include "bench_stages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kKey[] = "Corvell!";  // 8 characters: a whole key block
constexpr std::size_t kKeyLength = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Text of printable characters; its last byte is never NUL, so the
// encryption accepts it.
Bytes MakeText(std::size_t n) {
  Bytes text(n);
  std::uint32_t x = 0x12345678u;
  for (auto& b : text) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(' ' + (x >> 24) % 95);
  }
  return text;
}

void WriteHex(const std::uint8_t* bytes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

// ---------------------------------------------------------------------------
// OpenSSL doing what the library's calls do.

void OpenSslEncrypt(const std::uint8_t* text, std::size_t n,
                    std::uint8_t* out) {
  DES_cblock key;
  std::memcpy(key, kKey, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  std::size_t done = 0;
  for (; done + 8 <= n; done += 8) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(text + done)),
                    reinterpret_cast<DES_cblock*>(out + done), &schedule,
                    DES_ENCRYPT);
  }
  if (done < n) {
    DES_cblock last = {};
    std::memcpy(last, text + done, n - done);
    DES_ecb_encrypt(&last, reinterpret_cast<DES_cblock*>(out + done),
                    &schedule, DES_ENCRYPT);
  }
}

void OpenSslEncryptHex(const std::uint8_t* text, std::size_t n, char* out) {
  DES_cblock key;
  std::memcpy(key, kKey, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  for (std::size_t done = 0; done < n; done += 8) {
    DES_cblock in = {};
    DES_cblock cipher;
    std::memcpy(in, text + done, n - done < 8 ? n - done : 8);
    DES_ecb_encrypt(&in, &cipher, &schedule, DES_ENCRYPT);
    WriteHex(cipher, 8, out + 2 * done);
  }
}

void OpenSslHashHex(const std::uint8_t* text, std::size_t n, char* out) {
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, text, n);
  std::uint8_t md[SHA_DIGEST_LENGTH];
  SHA1_Final(md, &context);
  WriteHex(md, 15, out);
  out[30] = '\0';
}

// ---------------------------------------------------------------------------
// The benchmarks. Each case has this library's side and OpenSSL's; a few
// more rows show this library's portable paths, as a processor without
// AVX2 or the SHA extensions would run them.

// OursAvx2: bulk DES only, on a processor with AVX-512, with it switched
// off: the path the same processor took before it (the 32-byte lanes).
enum class Side { Ours, OursPortable, OursAvx2, OpenSsl };

const char* SideName(Side side) {
  switch (side) {
    case Side::Ours: return "ours";
    case Side::OursAvx2: return "ours-avx2";
    case Side::OursPortable: return "ours-portable";
    case Side::OpenSsl: return "openssl";
  }
  return "";
}

// Runs `body` with the features the side calls for.
class SideFeatures {
 public:
  explicit SideFeatures(Side side) {
    if (side == Side::OursPortable) corvell::cpu::Restrict(0);
    if (side == Side::OursAvx2) {
      corvell::cpu::Restrict(~(corvell::cpu::kAvx512 |
                               corvell::cpu::kAvx512Vbmi | corvell::cpu::kAvx512Bitalg |
                               corvell::cpu::kGfni));
    }
  }
  ~SideFeatures() { corvell::cpu::Restrict(~0u); }
};

void DesBulk(benchmark::State& state, Side side) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Bytes text = MakeText(n);
  Bytes out(corvell::des::PaddedLength(n));
  SideFeatures features(side);
  for (auto _ : state) {
    if (side == Side::OpenSsl) {
      OpenSslEncrypt(text.data(), n, out.data());
    } else {
      corvell::des::EncryptTextWithKey(
          reinterpret_cast<const std::uint8_t*>(kKey), kKeyLength,
          text.data(), n, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void DesHexCall(benchmark::State& state, Side side) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Bytes text = MakeText(n);
  std::vector<char> out(2 * corvell::des::PaddedLength(n));
  SideFeatures features(side);
  for (auto _ : state) {
    if (side == Side::OpenSsl) {
      OpenSslEncryptHex(text.data(), n, out.data());
    } else {
      corvell::des::EncryptTextHexWithKey(
          reinterpret_cast<const std::uint8_t*>(kKey), kKeyLength,
          text.data(), n, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void Sha1(benchmark::State& state, Side side) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Bytes text = MakeText(n);
  char out[31];
  SideFeatures features(side);
  for (auto _ : state) {
    if (side == Side::OpenSsl) {
      OpenSslHashHex(text.data(), n, out);
    } else {
      corvell::sha1::HashText(text.data(), n, 30, out);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// ---------------------------------------------------------------------------
// The summary: the goals, and the figures the runs produced.

enum class Kind { Throughput, CallTime };

struct Goal {
  std::string label;
  std::string bench;  // the benchmark's name without its side
  Kind kind;
  double target;      // throughput: at least target x OpenSSL's speed;
                      // call time: at most target x OpenSSL's time
};

const std::vector<Goal>& Goals() {
  static const std::vector<Goal> goals = {
      {"DES-ECB encrypt, 64 KiB", "des_ecb/65536", Kind::Throughput, 10.0},
      {"DES-ECB encrypt, 16 MiB", "des_ecb/16777216", Kind::Throughput, 10.0},
      {"DES hex text call, 16 chars", "des_hex_call/16", Kind::CallTime, 0.6},
      {"DES hex text call, 64 chars", "des_hex_call/64", Kind::CallTime, 0.0},
      {"SHA-1, 64 KiB", "sha1/65536", Kind::Throughput, 0.97},
      {"SHA-1, 16 MiB", "sha1/16777216", Kind::Throughput, 0.97},
      {"HashText call, 16 chars", "sha1/16", Kind::CallTime, 1.0},
      {"HashText call, 64 chars", "sha1/64", Kind::CallTime, 0.0},
  };
  return goals;
}

// Seconds per iteration of every run, by benchmark name.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the fastest of them (the one least disturbed by
    // other work on the machine); otherwise the one run.
    for (const Run& run : runs) {
      if (run.iterations <= 0) continue;
      const double seconds =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "min") {
          seconds_[run.run_name.str()] = seconds;
          fromMin_.insert(run.run_name.str());
        }
      } else if (fromMin_.count(run.benchmark_name()) == 0) {
        seconds_[run.benchmark_name()] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Has(const std::string& name) const { return seconds_.count(name) != 0; }
  double Seconds(const std::string& name) const { return seconds_.at(name); }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> fromMin_;
};

std::size_t SizeOf(const std::string& bench) {
  return static_cast<std::size_t>(
      std::stoull(bench.substr(bench.rfind('/') + 1)));
}

std::string Name(const std::string& bench, Side side) {
  const std::size_t slash = bench.find('/');
  return bench.substr(0, slash) + "/" + SideName(side) + bench.substr(slash);
}

std::string Figure(Kind kind, double seconds, std::size_t bytes) {
  char text[64];
  if (kind == Kind::Throughput) {
    std::snprintf(text, sizeof text, "%.0f MB/s", bytes / seconds / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  }
  return text;
}

void PrintSummary(const SummaryReporter& reporter, const char* summaryPath) {
  std::FILE* file = summaryPath ? std::fopen(summaryPath, "w") : nullptr;
  std::printf("\nThis library beside OpenSSL (MB = 10^6 bytes)\n");
  std::printf("%-30s %14s %14s %14s %9s %16s\n", "case", "ours",
              "ours-portable", "OpenSSL", "ratio", "goal");
  for (const Goal& goal : Goals()) {
    const std::string ours = Name(goal.bench, Side::Ours);
    const std::string portable = Name(goal.bench, Side::OursPortable);
    const std::string openssl = Name(goal.bench, Side::OpenSsl);
    if (!reporter.Has(ours) || !reporter.Has(openssl)) continue;
    const std::size_t bytes = SizeOf(goal.bench);
    const double o = reporter.Seconds(ours);
    const double s = reporter.Seconds(openssl);
    const bool throughput = goal.kind == Kind::Throughput;
    const double ratio = throughput ? s / o : o / s;
    char goalText[32] = "-";
    if (goal.target > 0) {
      const bool met = throughput ? ratio >= goal.target : ratio <= goal.target;
      std::snprintf(goalText, sizeof goalText, "%s %.2fx %s",
                    throughput ? ">=" : "<=", goal.target,
                    met ? "met" : "MISSED");
    }
    const std::string p =
        reporter.Has(portable)
            ? Figure(goal.kind, reporter.Seconds(portable), bytes)
            : "-";
    std::printf("%-30s %14s %14s %14s %8.2fx %16s\n", goal.label.c_str(),
                Figure(goal.kind, o, bytes).c_str(), p.c_str(),
                Figure(goal.kind, s, bytes).c_str(), ratio, goalText);
    if (file != nullptr) {
      // name, seconds per call ours, OpenSSL's, bytes per call
      std::fprintf(file, "%s %.9e %.9e %zu\n", goal.bench.c_str(), o, s,
                   bytes);
    }
  }
  // Bulk DES on the AVX2 path of the same processor, as a line of its own:
  // name, seconds per call on that path, OpenSSL's, bytes per call.
  for (const char* bench : {"des_ecb/65536", "des_ecb/16777216"}) {
    const std::string avx2 = Name(bench, Side::OursAvx2);
    const std::string ours = Name(bench, Side::Ours);
    const std::string openssl = Name(bench, Side::OpenSsl);
    if (!reporter.Has(avx2) || !reporter.Has(ours) || !reporter.Has(openssl)) {
      continue;
    }
    const std::size_t bytes = SizeOf(bench);
    std::printf("%-30s %14s %14s %14s %8.2fx %16s\n",
                (std::string("AVX2 path, ") + bench).c_str(),
                Figure(Kind::Throughput, reporter.Seconds(avx2), bytes).c_str(),
                "-",
                Figure(Kind::Throughput, reporter.Seconds(openssl), bytes).c_str(),
                reporter.Seconds(avx2) / reporter.Seconds(ours), "ours / this");
    if (file != nullptr) {
      std::fprintf(file, "%s_avx2%s %.9e %.9e %zu\n",
                   std::string(bench).substr(0, 7).c_str(),
                   std::string(bench).substr(7).c_str(),
                   reporter.Seconds(avx2), reporter.Seconds(openssl), bytes);
    }
  }
  std::printf("ratio: speed ours / OpenSSL for throughput, time ours / "
              "OpenSSL for single calls\n");
  if (reporter.Has("clock")) {
    const double hz = corvell::bench::kChainCycles / reporter.Seconds("clock");
    std::printf("clock: %.2f GHz by a chain of dependent additions among the "
                "cases\n", hz / 1e9);
    // "clock hz", the clock by the fastest chain of additions.
    if (file != nullptr) std::fprintf(file, "clock %.6e\n", hz);
  }
  if (file != nullptr) std::fclose(file);
}

// Sides of one case run one after another, so that they meet the same
// conditions on a machine that is busy with other work.
void Register() {
  struct Case {
    const char* name;
    void (*body)(benchmark::State&, Side);
    std::vector<std::int64_t> sizes;
  };
  const Case cases[] = {
      {"des_ecb", DesBulk, {64 << 10, 16 << 20}},
      {"des_hex_call", DesHexCall, {16, 64}},
      {"sha1", Sha1, {16, 64, 64 << 10, 16 << 20}},
  };
  // The clock, by a chain of dependent additions, among the cases in the
  // same random order, so that scripts/bench.sh can turn the figures of
  // this process into cycles (the 32-bit host's it times the same way).
  benchmark::RegisterBenchmark(
      "clock",
      [](benchmark::State& state) {
        for (auto _ : state) corvell::bench::AdditionChain();
      })
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
  for (const Case& c : cases) {
    for (std::int64_t size : c.sizes) {
      std::vector<Side> sides = {Side::Ours, Side::OursPortable, Side::OpenSsl};
      if (c.body == DesBulk && corvell::cpu::Has(corvell::cpu::kAvx512)) {
        sides.insert(sides.begin() + 1, Side::OursAvx2);
      }
      for (Side side : sides) {
        benchmark::RegisterBenchmark(
            (std::string(c.name) + "/" + SideName(side)).c_str(), c.body, side)
            ->Arg(size)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
              return *std::min_element(v.begin(), v.end());
            });
      }
    }
  }
}

// OpenSSL's side of the same short calls, stage by stage, for the
// breakdown to time beside ours.
struct OpenSslState {
  std::uint8_t text[16];
  DES_cblock key;
  DES_key_schedule schedule;
  DES_cblock out[2];
  char hex[33];
  SHA_CTX context;
  std::uint8_t md[SHA_DIGEST_LENGTH];
};

OpenSslState& Peer() {
  static OpenSslState state = [] {
    OpenSslState s{};
    std::memcpy(s.text, "user@example.org", 16);
    std::memcpy(s.key, kKey, 8);
    DES_set_key_unchecked(&s.key, &s.schedule);
    return s;
  }();
  return state;
}

using corvell::bench::Form;
using corvell::bench::Stage;
using corvell::bench::StageData;

const Stage kOpenSslStages[] = {
    {"EncryStrHex/16", "DES_set_key_unchecked", Form::Alone,
     [](StageData&) { DES_set_key_unchecked(&Peer().key, &Peer().schedule); }},
    {"EncryStrHex/16", "two DES_ecb_encrypt", Form::Alone,
     [](StageData&) {
       OpenSslState& p = Peer();
       DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(p.text), &p.out[0],
                       &p.schedule, DES_ENCRYPT);
       DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(p.text + 8),
                       &p.out[1], &p.schedule, DES_ENCRYPT);
     }},
    {"EncryStrHex/16", "hex digits, 32", Form::Alone,
     [](StageData&) {
       WriteHex(reinterpret_cast<const std::uint8_t*>(Peer().out), 16, Peer().hex);
     }},
    {"EncryStrHex/16", "whole", Form::Whole,
     [](StageData&) { OpenSslEncryptHex(Peer().text, 16, Peer().hex); }},
    {"HashString/16", "SHA1_Init", Form::Prefix,
     [](StageData&) { SHA1_Init(&Peer().context); }},
    {"HashString/16", "SHA1_Update, 16 bytes", Form::Prefix,
     [](StageData&) {
       SHA1_Init(&Peer().context);
       SHA1_Update(&Peer().context, Peer().text, 16);
     }},
    {"HashString/16", "SHA1_Final", Form::Prefix,
     [](StageData&) {
       SHA1_Init(&Peer().context);
       SHA1_Update(&Peer().context, Peer().text, 16);
       SHA1_Final(Peer().md, &Peer().context);
     }},
    {"HashString/16", "whole (and 30 digits)", Form::Whole,
     [](StageData&) { OpenSslHashHex(Peer().text, 16, Peer().hex); }},
};

void PrintStages() {
  corvell::bench::PrintStageBreakdown(
      stdout, 0.02, 15, kOpenSslStages,
      sizeof kOpenSslStages / sizeof kOpenSslStages[0], "OpenSSL");
}

}  // namespace

int main(int argc, char** argv) {
  const char* summaryPath = nullptr;
  bool stagesOnly = false;
  bool batchesOnly = false;
  long stage = -1;
  unsigned long long calls = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string flag = "--corvell_summary=";
    if (arg.compare(0, flag.size(), flag) == 0) {
      summaryPath = argv[i] + flag.size();
    } else if (arg == "--corvell_stages_only") {
      stagesOnly = true;
    } else if (arg == "--corvell_batches_only") {
      batchesOnly = true;
    } else if (arg == "--corvell_stage_list") {
      corvell::bench::PrintStageList(stdout);
      return 0;
    } else if (arg.compare(0, 16, "--corvell_stage=") == 0) {
      stage = std::stol(arg.substr(16));
    } else if (arg.compare(0, 16, "--corvell_calls=") == 0) {
      calls = std::stoull(arg.substr(16));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (stage >= 0) {
    return corvell::bench::RunStage(static_cast<std::size_t>(stage), calls) ? 0
                                                                            : 2;
  }
  corvell::bench::PrintProcessor(stdout);
  if (batchesOnly) {
    corvell::bench::PrintBatchSpeeds(stdout, 0.02, 15);
    return 0;
  }
  corvell::bench::PrintPaths(stdout);
  if (stagesOnly) {
    PrintStages();
    return 0;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Register();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, summaryPath);
  PrintStages();
  benchmark::Shutdown();
  return 0;
}
