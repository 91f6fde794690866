// What the C library's boundary costs: each function of libcorvell.so.1,
// called through the shared library as a C caller calls it, beside the core
// it wraps (rules::Apply, called directly), on a 16-character value and on
// 16 MiB. The two sides take turns in many short rounds, so that a change
// in the machine's load reaches both, and the fastest round of each counts.
//
//   corvell_capi_bench [--rounds=N] [--summary=FILE]
//
// The summary has one line per case: name, seconds per call through the
// C library, seconds per call of the core, input bytes per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TextRules/text_rules.h"
#include "corvell_c.h"

namespace {

using corvell::rules::Operation;
using corvell::rules::Reading;
using Clock = std::chrono::steady_clock;

struct Case {
  std::string name;
  Operation operation;
  std::vector<std::uint8_t> value;
  std::vector<std::uint8_t> out;
  int calls;  // per round and side
};

const std::uint8_t kKey[] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};

volatile std::size_t g_sink;

std::size_t ThroughCApi(Case& c) {
  std::size_t length = 0;
  const void* v = c.value.data();
  const std::size_t n = c.value.size();
  void* out = c.out.data();
  const std::size_t capacity = c.out.size();
  switch (c.operation) {
    case Operation::EncryptHex:
      corvell_encrypt_hex(v, n, kKey, sizeof kKey, out, capacity, &length);
      break;
    case Operation::DecryptHex:
      corvell_decrypt_hex(v, n, kKey, sizeof kKey, 0, out, capacity, &length);
      break;
    case Operation::Encrypt:
      corvell_encrypt(v, n, kKey, sizeof kKey, out, capacity, &length);
      break;
    default:
      corvell_hash(v, n, 30, out, capacity, &length);
      break;
  }
  return length;
}

std::size_t ThroughCore(Case& c) {
  return corvell::rules::Apply(c.operation, {kKey, sizeof kKey}, {c.value.data(), c.value.size()},
                               30, Reading::Lenient, c.out.data(), c.out.size())
      .length;
}

double TimeCalls(Case& c, bool capi) {
  const auto start = Clock::now();
  std::size_t sum = 0;
  for (int i = 0; i < c.calls; ++i) sum += capi ? ThroughCApi(c) : ThroughCore(c);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  g_sink = sum;
  return seconds / c.calls;
}

Case Make(const char* name, Operation operation, std::size_t length, int calls) {
  Case c{name, operation, {}, {}, calls};
  c.value.resize(length);
  for (std::size_t i = 0; i < length; ++i) c.value[i] = static_cast<std::uint8_t>('a' + i % 26);
  if (operation == Operation::DecryptHex) {
    // Digits that decrypt: the hex form of the text itself.
    std::vector<std::uint8_t> digits(corvell_encrypt_hex_size(length / 2));
    std::size_t n = 0;
    corvell_encrypt_hex(c.value.data(), length / 2, kKey, sizeof kKey, digits.data(),
                        digits.size(), &n);
    digits.resize(n);
    c.value = digits;
  }
  c.out.resize(static_cast<std::size_t>(
      corvell::rules::ResultCapacity(operation, c.value.size(), 30)));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 40;
  const char* summary = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
    else if (std::strncmp(argv[i], "--summary=", 10) == 0) summary = argv[i] + 10;
  }
  constexpr std::size_t kBig = std::size_t{16} << 20;
  std::vector<Case> cases;
  cases.push_back(Make("encrypt_hex/16", Operation::EncryptHex, 16, 20000));
  cases.push_back(Make("decrypt_hex/16", Operation::DecryptHex, 32, 20000));
  cases.push_back(Make("encrypt/16", Operation::Encrypt, 16, 20000));
  cases.push_back(Make("hash/16", Operation::Hash, 16, 50000));
  cases.push_back(Make("encrypt_hex/16777216", Operation::EncryptHex, kBig, 1));
  cases.push_back(Make("decrypt_hex/16777216", Operation::DecryptHex, 2 * kBig, 1));
  cases.push_back(Make("encrypt/16777216", Operation::Encrypt, kBig, 1));
  cases.push_back(Make("hash/16777216", Operation::Hash, kBig, 1));

  std::vector<double> best_capi(cases.size(), 1e9), best_core(cases.size(), 1e9);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[i];
      if (c.value.size() >= kBig && round % 4 != 0) continue;  // the long ones take longer
      // Which side goes first alternates from round to round.
      const bool capiFirst = round % 2 == 0;
      const double first = TimeCalls(c, capiFirst);
      const double second = TimeCalls(c, !capiFirst);
      best_capi[i] = std::min(best_capi[i], capiFirst ? first : second);
      best_core[i] = std::min(best_core[i], capiFirst ? second : first);
    }
  }
  FILE* out = summary != nullptr ? std::fopen(summary, "w") : nullptr;
  std::printf("%-24s %14s %14s %8s\n", "case", "C library", "core", "ratio");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::size_t bytes = cases[i].value.size();
    std::printf("%-24s %12.1f ns %12.1f ns %7.3fx\n", cases[i].name.c_str(), best_capi[i] * 1e9,
                best_core[i] * 1e9, best_capi[i] / best_core[i]);
    if (out != nullptr) {
      std::fprintf(out, "%s %.12g %.12g %zu\n", cases[i].name.c_str(), best_capi[i], best_core[i],
                   bytes);
    }
  }
  if (out != nullptr) std::fclose(out);
  return 0;
}
