// The stages of the short calls hosts make most, a 16-character EncryStrHex
// and a 16-character HashString, each timed on its own beside the whole
// call, for the per-stage breakdown that both benchmarks print: the native
// one (corvell_bench) and the 32-bit one under Wine (corvell_stage_host).
//
// Every stage runs the library's own code through its public functions, in
// the order the call runs them. Stages that need the state an earlier one
// left are timed as a prefix of the call (Reset, then Reset + Update, ...)
// and reported as the difference to the prefix before. The hex digits are
// the difference between the hex call and the raw one, which differ in the
// digits only. Times are the fastest of several rounds; cycles come from a
// chain of dependent additions timed the same way, one cycle each.
//
// Header-only and free of any benchmark library, so that the 32-bit build
// needs nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des.h"
#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"
#include "TextRules/text_rules.h"

namespace corvell::bench {

// What the stages work on: a 16-character text, an 8-character key, and
// room for every result.
struct StageData {
  std::uint8_t text[16];
  std::uint8_t key[8];
  std::uint8_t block[8];
  des::CipherKeys keys;
  std::uint8_t cipher[16];
  char hex[33];
  sha1::TSHA1 engine;
  char digest[31];
};

inline StageData& Data() {
  static StageData data = [] {
    StageData d{};
    std::memcpy(d.text, "user@example.org", 16);
    std::memcpy(d.key, "Corvell!", 8);
    return d;
  }();
  return data;
}

// The stack wipe the text functions end with: 2 KiB below the caller.
__attribute__((noinline)) inline void WipeStack2K() {
  std::uint8_t area[2048];
  des::SecureWipe(area, sizeof area);
}

// How a stage's figure is formed: alone, or as the difference between this
// prefix of the call and the one before it in the table.
enum class Form { Alone, Prefix, Whole };

struct Stage {
  const char* call;   // the call it belongs to
  const char* name;   // what it does
  Form form;
  void (*run)(StageData&);
};

// clang-format off
inline const Stage kStages[] = {
    {"EncryStrHex/16", "key block (first 8 key bytes, NUL-padded)", Form::Alone,
     [](StageData& d) { des::MakeKeyBlock(d.key, 8, d.block); }},
    {"EncryStrHex/16", "key schedule (16 round keys, rounds' form)", Form::Alone,
     [](StageData& d) {
       des::PrepareCipherKeysFromKey(des::CipherDirection::Encrypt, d.block, d.keys);
     }},
    {"EncryStrHex/16", "two blocks (table path, side by side)", Form::Alone,
     [](StageData& d) { des::CryptBlocks(d.keys, d.text, 2, d.cipher); }},
    {"EncryStrHex/16", "wipes (key block, keys, 2 KiB of stack)", Form::Alone,
     [](StageData& d) {
       des::SecureWipe(d.block, sizeof d.block);
       des::SecureWipe(&d.keys, sizeof d.keys);
       WipeStack2K();
     }},
    {"EncryStrHex/16", "whole, raw cipher text (EncryptTextWithKey)", Form::Alone,
     [](StageData& d) { des::EncryptTextWithKey(d.key, 8, d.text, 16, d.cipher); }},
    {"EncryStrHex/16", "whole, hex (EncryptTextHexWithKey)", Form::Whole,
     [](StageData& d) {
       des::EncryptTextHexWithKey(d.key, 8, d.text, 16, d.hex);
     }},
    {"EncryStrHex/16", "whole, as the export runs it (rules::Convert)", Form::Alone,
     [](StageData& d) {
       rules::Convert(rules::Operation::EncryptHex, {d.key, 8}, {d.text, 16}, 0,
                      reinterpret_cast<std::uint8_t*>(d.hex));
     }},
    {"HashString/16", "Reset", Form::Prefix,
     [](StageData& d) { d.engine.Reset(); }},
    {"HashString/16", "Update, 16 bytes", Form::Prefix,
     [](StageData& d) {
       d.engine.Reset();
       d.engine.Update(d.text, 16);
     }},
    {"HashString/16", "Finish (padding, one compression, clearing)", Form::Prefix,
     [](StageData& d) {
       d.engine.Reset();
       d.engine.Update(d.text, 16);
       d.engine.Finish();
     }},
    {"HashString/16", "HexDigest, 30 digits", Form::Prefix,
     [](StageData& d) {
       d.engine.Reset();
       d.engine.Update(d.text, 16);
       d.engine.Finish();
       d.engine.HexDigest(d.digest);
     }},
    {"HashString/16", "whole (HashText)", Form::Whole,
     [](StageData& d) { sha1::HashText(d.text, 16, 30, d.digest); }},
};
// clang-format on

// Seconds per run of `body`, the fastest of `rounds` rounds of about
// `seconds` each.
template <typename Body>
double SecondsPerRun(Body&& body, double seconds, int rounds) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t runs = 1;
  for (;;) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < runs; ++i) body();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took >= seconds / 4 || runs >= (1ull << 40)) {
      runs = took <= 0 ? runs * 4
                       : static_cast<std::uint64_t>(runs * seconds / took) + 1;
      break;
    }
    runs *= 4;
  }
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < runs; ++i) body();
    const double each =
        std::chrono::duration<double>(Clock::now() - start).count() /
        static_cast<double>(runs);
    if (each < best) best = each;
  }
  return best;
}

// Cycles per second of the core running this: 1000 dependent additions
// per run, which take one cycle each on every x86 of the last twenty years.
inline double CyclesPerSecond(double seconds, int rounds) {
  const double each = SecondsPerRun(
      [] {
        std::uint32_t x = 1;
        for (int i = 0; i < 1000; ++i) {
          __asm__ __volatile__("add $1, %0" : "+r"(x));
        }
      },
      seconds, rounds);
  return 1000.0 / each;
}

// The processor and the paths the cases take, for the benchmarks' reports.
inline void PrintProcessor(std::FILE* out) {
  const cpu::ProcessorId id = cpu::Identify();
  std::fprintf(out, "processor: %s, %s family 0x%X model 0x%X stepping %u\n",
               id.brand, id.vendor, id.family, id.model, id.stepping);
  std::fprintf(out, "features:%s%s%s%s%s%s\n",
               cpu::Has(cpu::kSse2) ? " sse2" : "",
               cpu::Has(cpu::kSsse3) ? " ssse3" : "",
               cpu::Has(cpu::kSse41) ? " sse4.1" : "",
               cpu::Has(cpu::kAvx2) ? " avx2" : "",
               cpu::Has(cpu::kAvx2FullWidth) ? " (256-bit at full width)"
               : cpu::Has(cpu::kAvx2)        ? " (256-bit as two halves)"
                                             : "",
               cpu::Has(cpu::kShaExtensions) ? " sha" : "");
}

// Prints the breakdown: each stage's time and cycles and its share of the
// whole call.
inline void PrintStageBreakdown(std::FILE* out, double seconds, int rounds) {
  const double hz = CyclesPerSecond(seconds, rounds);
  std::fprintf(out,
               "\nStages of the short calls (fastest of %d rounds; %.2f GHz "
               "by a chain of dependent additions)\n",
               rounds, hz / 1e9);
  std::fprintf(out, "%-15s %-48s %9s %8s %7s\n", "call", "stage", "ns",
               "cycles", "share");
  StageData& d = Data();
  double times[sizeof kStages / sizeof kStages[0]];
  const std::size_t count = sizeof kStages / sizeof kStages[0];
  for (std::size_t i = 0; i < count; ++i) {
    times[i] = SecondsPerRun([&] { kStages[i].run(d); }, seconds, rounds);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Stage& s = kStages[i];
    double whole = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (std::strcmp(kStages[j].call, s.call) == 0 &&
          kStages[j].form == Form::Whole) {
        whole = times[j];
      }
    }
    double t = times[i];
    if (s.form == Form::Prefix && i > 0 && kStages[i - 1].form == Form::Prefix &&
        std::strcmp(kStages[i - 1].call, s.call) == 0) {
      t -= times[i - 1];
    }
    std::fprintf(out, "%-15s %-48s %9.1f %8.0f %6.0f%%\n", s.call, s.name,
                 t * 1e9, t * hz, whole > 0 ? 100.0 * t / whole : 0.0);
    // The digits: the hex call less the raw one.
    if (std::strcmp(s.name, "whole, hex (EncryptTextHexWithKey)") == 0 && i > 0) {
      const double digits = times[i] - times[i - 1];
      std::fprintf(out, "%-15s %-48s %9.1f %8.0f %6.0f%%\n", s.call,
                   "  of which hex digits (hex less raw)", digits * 1e9,
                   digits * hz, 100.0 * digits / times[i]);
    }
  }
}

// The stages, one a line: number, form, call and name, separated by tabs.
inline void PrintStageList(std::FILE* out) {
  std::size_t i = 0;
  for (const Stage& s : kStages) {
    std::fprintf(out, "%zu\t%s\t%s\t%s\n", i++,
                 s.form == Form::Prefix ? "prefix"
                 : s.form == Form::Whole ? "whole"
                                         : "alone",
                 s.call, s.name);
  }
}

// Runs one stage `calls` times and nothing else, so that an instruction
// counter (valgrind --tool=callgrind) can divide its count by the calls.
// Returns false when no stage has that number.
inline bool RunStage(std::size_t index, std::uint64_t calls) {
  if (index >= sizeof kStages / sizeof kStages[0]) return false;
  StageData& d = Data();
  for (std::uint64_t i = 0; i < calls; ++i) kStages[index].run(d);
  return true;
}

}  // namespace corvell::bench
