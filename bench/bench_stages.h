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
#include "DES/des_bitslice.h"
#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"
#include "SHA1/sha1_compress.h"
#include "addition_chain.h"
#include "Support/secure_wipe.h"
#include "TextRules/text_rules.h"

namespace corvell::bench {

// What the stages work on: a 16-character text, an 8-character key, and
// room for every result.
struct StageData {
  std::uint8_t text[16];
  std::uint8_t key[8];
  std::uint8_t block[8];
  des::CipherKeys keys;
  // As a Key holds them: both directions' round keys with the key block
  // between them; a call of one direction wipes the key block and that
  // direction's keys in one run.
  std::uint8_t keyMaterial[8 + 2 * sizeof(des::CipherKeys)];
  std::uint8_t cipher[16];
  char hex[33];
  std::uint8_t longText[40];
  std::uint8_t longCipher[40];
  char longHex[81];
  sha1::TSHA1 engine;
  char digest[31];
};

inline StageData& Data() {
  static StageData data = [] {
    StageData d{};
    std::memcpy(d.text, "user@example.org", 16);
    std::memcpy(d.key, "Corvell!", 8);
    std::memcpy(d.longText, "customer-2291@mail.example.org;2026-12-2", 40);
    return d;
  }();
  return data;
}


// How a stage's figure is formed: alone, or as the difference between this
// prefix of the call and the one before it in the table.
enum class Form { Alone, Prefix, Whole };

struct Stage {
  const char* call;   // the call it belongs to, as "EncryStrHex/16"
  const char* name;   // what it does
  Form form;
  void (*run)(StageData&);
  // For a stage that needs processor features: whether this one has them.
  // A stage it returns false for is neither run nor timed.
  bool (*available)() = nullptr;
};

inline bool Available(const Stage& s) {
  return s.available == nullptr || s.available();
}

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
    {"EncryStrHex/16", "wipes (key block, keys, the short call's stack)", Form::Alone,
     [](StageData& d) {
       support::SecureWipe(d.keyMaterial, 8 + sizeof(des::CipherKeys));
       support::WipeStackBelowCaller<des::kShortCallStack>();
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
    // The longer values hosts keep (24 and 40 characters: three and five
    // blocks, each text's blocks side by side on the table path).
    {"EncryStrHex/24", "three blocks (table path, side by side)", Form::Alone,
     [](StageData& d) { des::CryptBlocks(d.keys, d.longText, 3, d.longCipher); }},
    {"EncryStrHex/24", "whole, hex (EncryptTextHexWithKey)", Form::Whole,
     [](StageData& d) { des::EncryptTextHexWithKey(d.key, 8, d.longText, 24, d.longHex); }},
    {"EncryStrHex/40", "five blocks (table path, side by side)", Form::Alone,
     [](StageData& d) { des::CryptBlocks(d.keys, d.longText, 5, d.longCipher); }},
    {"EncryStrHex/40", "whole, hex (EncryptTextHexWithKey)", Form::Whole,
     [](StageData& d) { des::EncryptTextHexWithKey(d.key, 8, d.longText, 40, d.longHex); }},
    // A text of up to 55 bytes takes the one-pass path where the processor
    // has the SHA extensions; the engine's stages below are the path of
    // longer texts and of processors without them.
#if CORVELL_SHA1_X86
    {"HashString/16", "one pass (SHA extensions, block in registers)", Form::Alone,
     [](StageData& d) { sha1::HashShortHexShaExtensions(d.text, 16, d.digest); },
     [] { return sha1::ShaExtensionsUsable(); }},
    {"HashString/16", "one pass (SHA extensions and AVX-512 VBMI)", Form::Alone,
     [](StageData& d) { sha1::HashShortHexAvx512(d.text, 16, d.digest); },
     [] { return cpu::Has(sha1::kShortHexAvx512Features); }},
#endif
    {"HashString/16", "engine: Reset", Form::Prefix,
     [](StageData& d) { d.engine.Reset(); }},
    {"HashString/16", "engine: Update, 16 bytes", Form::Prefix,
     [](StageData& d) {
       d.engine.Reset();
       d.engine.Update(d.text, 16);
     }},
    {"HashString/16", "engine: Finish (padding, compression, clearing)", Form::Prefix,
     [](StageData& d) {
       d.engine.Reset();
       d.engine.Update(d.text, 16);
       d.engine.Finish();
     }},
    {"HashString/16", "engine: HexDigest, 30 digits", Form::Prefix,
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

// How many runs of `body` take about `seconds`.
template <typename Body>
std::uint64_t RunsFor(Body&& body, double seconds) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t runs = 1;
  for (;;) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < runs; ++i) body();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took >= seconds / 4 || runs >= (1ull << 40)) {
      return took <= 0 ? runs * 4
                       : static_cast<std::uint64_t>(runs * seconds / took) + 1;
    }
    runs *= 4;
  }
}

// Seconds per run of `runs` runs of `body`.
template <typename Body>
double TimeRuns(Body&& body, std::uint64_t runs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < runs; ++i) body();
  return std::chrono::duration<double>(Clock::now() - start).count() /
         static_cast<double>(runs);
}

// Seconds per run of `body`, the fastest of `rounds` rounds of about
// `seconds` each.
template <typename Body>
double SecondsPerRun(Body&& body, double seconds, int rounds) {
  const std::uint64_t runs = RunsFor(body, seconds);
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double each = TimeRuns(body, runs);
    if (each < best) best = each;
  }
  return best;
}

// The processor and the paths the cases take, for the benchmarks' reports.
inline void PrintProcessor(std::FILE* out) {
  const cpu::ProcessorId id = cpu::Identify();
  std::fprintf(out, "processor: %s, %s family 0x%X model 0x%X stepping %u\n",
               id.brand, id.vendor, id.family, id.model, id.stepping);
  std::fprintf(out, "features:%s%s%s%s%s%s%s%s%s%s\n",
               cpu::Has(cpu::kSse2) ? " sse2" : "",
               cpu::Has(cpu::kSsse3) ? " ssse3" : "",
               cpu::Has(cpu::kSse41) ? " sse4.1" : "",
               cpu::Has(cpu::kAvx2) ? " avx2" : "",
               cpu::Has(cpu::kAvx2FullWidth) ? " (256-bit at full width)"
               : cpu::Has(cpu::kAvx2)        ? " (256-bit as two halves)"
                                             : "",
               cpu::Has(cpu::kAvx512) ? " avx512 (f, bw, vl)" : "",
               cpu::Has(cpu::kAvx512Vbmi) ? " vbmi" : "",
               cpu::Has(cpu::kGfni) ? " gfni" : "",
               cpu::Has(cpu::kAvx512Bitalg) ? " bitalg" : "",
               cpu::Has(cpu::kShaExtensions) ? " sha" : "");
}

// Which path each case takes on this processor. The thresholds are those
// of the text functions (des_text.cpp bitslices from a quarter batch) and
// of the SHA-1 engine (sha1.cpp).
inline void PrintPaths(std::FILE* out) {
  const des::bitslice::Path path = des::bitslice::BestPath();
  const std::size_t batch = des::bitslice::BatchBlocks(path);
  std::fprintf(out, "paths:\n");
  std::fprintf(out, "  DES-ECB 64 KiB and 16 MiB: %s, %zu blocks a batch (texts of "
              "%zu blocks or more)\n",
              des::bitslice::PathName(path), batch, batch / 4);
  std::fprintf(out, "  DES 16- and 64-character calls: table path, a text's blocks "
              "side by side (up to seven; more in groups of four), IP and IP^-1 %s; "
              "key schedule in %s\n",
              cpu::Has(cpu::kGfni) ? "with GFNI" : "as word exchanges",
              cpu::Has(cpu::kAvx512Bitalg) ? "bit gathers (AVX-512 BITALG)"
              : cpu::Has(cpu::kAvx2)   ? "32-byte registers"
              : cpu::Has(cpu::kSse2) ? "16-byte registers"
                                     : "32-bit words");
  std::fprintf(out, "  SHA-1: %s\n",
              cpu::Has(cpu::kShaExtensions | cpu::kSsse3 | cpu::kSse41)
                  ? "SHA extensions"
                  : "portable compression");
}

// Prints the breakdown: each stage's time and cycles and its share of the
// whole call, then those of `peers` (another library's stages of the same
// calls, or none) and, for each call that both have whole, the time of
// ours over the peer's. All stages and the clock's chain take turns round
// by round, so that they meet the same disturbances from the rest of the
// machine, and each keeps its fastest round.
inline void PrintStageBreakdown(std::FILE* out, double seconds, int rounds,
                                const Stage* peers = nullptr,
                                std::size_t peerCount = 0,
                                const char* peerName = "") {
  constexpr std::size_t ours = sizeof kStages / sizeof kStages[0];
  const std::size_t count = ours + peerCount;
  const auto stage = [&](std::size_t i) -> const Stage& {
    return i < ours ? kStages[i] : peers[i - ours];
  };
  StageData& d = Data();
  std::uint64_t runs[ours + 16];
  double times[ours + 16];
  if (count > ours + 16) return;
  for (std::size_t i = 0; i < count; ++i) {
    runs[i] = Available(stage(i)) ? RunsFor([&] { stage(i).run(d); }, seconds) : 0;
    times[i] = 1e30;
  }
  const std::uint64_t chainRuns = RunsFor(AdditionChain, seconds);
  double chain = 1e30;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < count; ++i) {
      if (runs[i] == 0) continue;
      const double t = TimeRuns([&] { stage(i).run(d); }, runs[i]);
      if (t < times[i]) times[i] = t;
    }
    const double t = TimeRuns(AdditionChain, chainRuns);
    if (t < chain) chain = t;
  }
  const double hz = kChainCycles / chain;
  const auto wholeOf = [&](std::size_t from, std::size_t to, const char* call) {
    for (std::size_t j = from; j < to; ++j) {
      if (std::strcmp(stage(j).call, call) == 0 && stage(j).form == Form::Whole) {
        return times[j];
      }
    }
    return 0.0;
  };
  std::fprintf(out,
               "\nStages of the short calls (fastest of %d rounds, all taking "
               "turns; %.2f GHz by a chain of dependent additions)\n",
               rounds, hz / 1e9);
  std::fprintf(out, "%-15s %-48s %9s %8s %7s\n", "call", "stage", "ns",
               "cycles", "share");
  for (std::size_t i = 0; i < count; ++i) {
    const Stage& s = stage(i);
    if (i == ours) std::fprintf(out, "%s:\n", peerName);
    if (runs[i] == 0) {
      std::fprintf(out, "%-15s %-48s %9s %8s %7s\n", s.call, s.name, "-", "-",
                   "(not on this processor)");
      continue;
    }
    const double whole = i < ours ? wholeOf(0, ours, s.call)
                                  : wholeOf(ours, count, s.call);
    double t = times[i];
    if (s.form == Form::Prefix && i > 0 && stage(i - 1).form == Form::Prefix &&
        std::strcmp(stage(i - 1).call, s.call) == 0) {
      t -= times[i - 1];
    }
    std::fprintf(out, "%-15s %-48s %9.1f %8.0f %6.0f%%\n", s.call, s.name,
                 t * 1e9, t * hz, whole > 0 ? 100.0 * t / whole : 0.0);
    // The digits: the hex call less the raw one.
    if (i < ours && std::strcmp(s.name, "whole, hex (EncryptTextHexWithKey)") == 0 &&
        std::strncmp(stage(i - 1).name, "whole, raw", 10) == 0) {
      const double digits = times[i] - times[i - 1];
      std::fprintf(out, "%-15s %-48s %9.1f %8.0f %6.0f%%\n", s.call,
                   "  of which hex digits (hex less raw)", digits * 1e9,
                   digits * hz, 100.0 * digits / times[i]);
    }
  }
  for (std::size_t i = 0; i < ours; ++i) {
    if (kStages[i].form != Form::Whole) continue;
    const double peer = wholeOf(ours, count, kStages[i].call);
    if (peer > 0) {
      std::fprintf(out, "%-15s time ours / %s: %.2fx\n", kStages[i].call,
                   peerName, times[i] / peer);
    }
  }
}

// The stages, one a line: number, form, call and name, separated by tabs;
// the form of a stage this processor cannot run is "unavailable".
inline void PrintStageList(std::FILE* out) {
  std::size_t i = 0;
  for (const Stage& s : kStages) {
    std::fprintf(out, "%zu\t%s\t%s\t%s\n", i++,
                 !Available(s)          ? "unavailable"
                 : s.form == Form::Prefix ? "prefix"
                 : s.form == Form::Whole ? "whole"
                                         : "alone",
                 s.call, s.name);
  }
}

// Runs one stage `calls` times and nothing else, so that an instruction
// counter (valgrind --tool=callgrind) can divide its count by the calls.
// Returns false when no stage has that number or this processor cannot run
// it.
inline bool RunStage(std::size_t index, std::uint64_t calls) {
  if (index >= sizeof kStages / sizeof kStages[0]) return false;
  if (!Available(kStages[index])) return false;
  StageData& d = Data();
  for (std::uint64_t i = 0; i < calls; ++i) kStages[index].run(d);
  return true;
}

}  // namespace corvell::bench
