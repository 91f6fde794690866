// corvell_bench_host.exe: times Corvell.dll's text exports as a 32-bit host
// calls them, beside the same work done by the 32-bit build of the cores
// linked straight in, so that what the boundary and the 32-bit build cost
// shows. Plain timing loops with QueryPerformanceCounter; the export and the
// core take turns round by round, and for each figure the fastest round
// counts, the one least disturbed by other work on the machine. Run under
// Wine by scripts/bench.sh.
//
//   corvell_bench_host.exe [--summary=FILE] [--quick]
//
// Before timing, every export's result is compared with the core's for the
// same text and key, so a figure never belongs to a wrong answer.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "corvell.h"

namespace {

constexpr char kKey[] = "Corvell!";
constexpr std::size_t kKeyLength = 8;

// A counted text in storage of its own, 4-byte aligned as the layout needs.
class Text {
 public:
  explicit Text(const std::string& bytes)
      : storage_((CORVELL_TEXT_STORAGE(bytes.size()) + 3) / 4) {
    chars_ = corvell_text(storage_.data(), bytes.data(),
                          static_cast<std::int32_t>(bytes.size()));
  }
  const char* arg() const { return chars_; }
  const std::uint8_t* bytes() const {
    return reinterpret_cast<const std::uint8_t*>(chars_);
  }

 private:
  std::vector<std::uint32_t> storage_;
  const char* chars_;
};

// Printable characters; the last is never NUL, so encryption accepts it.
std::string MakeText(std::size_t n) {
  std::string text(n, ' ');
  std::uint32_t x = 0x12345678u;
  for (auto& c : text) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(' ' + (x >> 24) % 95);
  }
  return text;
}

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

volatile std::uintptr_t g_sink;

// Enough calls of `body` for one round to last about `seconds`.
template <typename Body>
std::uint64_t CallsPerRound(Body&& body, double seconds) {
  std::uint64_t calls = 1;
  for (;;) {
    const double start = Now();
    for (std::uint64_t i = 0; i < calls; ++i) body();
    const double took = Now() - start;
    if (took >= seconds / 4 || calls >= (1ull << 40)) {
      return took <= 0 ? calls * 4
                       : static_cast<std::uint64_t>(calls * seconds / took) + 1;
    }
    calls *= 4;
  }
}

// Seconds per call of `first` and of `second`: the fastest of `rounds`
// rounds each, the two taking turns round by round so that both meet the
// same disturbances from the rest of the machine.
template <typename First, typename Second>
void TimeSideBySide(First&& first, Second&& second, double seconds,
                    int rounds, double& firstPerCall, double& secondPerCall) {
  const std::uint64_t firstCalls = CallsPerRound(first, seconds);
  const std::uint64_t secondCalls = CallsPerRound(second, seconds);
  firstPerCall = secondPerCall = 1e30;
  for (int r = 0; r < rounds; ++r) {
    double start = Now();
    for (std::uint64_t i = 0; i < firstCalls; ++i) first();
    double perCall = (Now() - start) / static_cast<double>(firstCalls);
    if (perCall < firstPerCall) firstPerCall = perCall;
    start = Now();
    for (std::uint64_t i = 0; i < secondCalls; ++i) second();
    perCall = (Now() - start) / static_cast<double>(secondCalls);
    if (perCall < secondPerCall) secondPerCall = perCall;
  }
}

// Committed private memory, summed over the address space: independent of
// which process counters the platform keeps up to date.
std::uint64_t PrivateBytes() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* p = nullptr;
       VirtualQuery(p, &info, sizeof info) == sizeof info;
       p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
      total += info.RegionSize;
    }
    if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < p) break;
  }
  return total;
}

struct Exports {
  CorvellCryptFn EncryStr;
  CorvellCryptFn EncryStrHex;
  CorvellCryptFn DeCryStrHex;
  CorvellHashStringFn HashString;
};

// An export by name, as the register-convention pointer type it has.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool LoadExports(Exports& exports) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dll(path, n);
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "Corvell.dll";
  HMODULE module = LoadLibraryA(dll.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", dll.c_str());
    return false;
  }
  exports.EncryStr = Resolve<CorvellCryptFn>(module, "EncryStr");
  exports.EncryStrHex = Resolve<CorvellCryptFn>(module, "EncryStrHex");
  exports.DeCryStrHex = Resolve<CorvellCryptFn>(module, "DeCryStrHex");
  exports.HashString = Resolve<CorvellHashStringFn>(module, "HashString");
  return exports.EncryStr && exports.EncryStrHex && exports.DeCryStrHex &&
         exports.HashString;
}

struct Row {
  std::string name;     // as in the summary: operation/size
  std::size_t bytes;    // text bytes per call
  bool throughput;      // MB/s, or else time per call
  double dll;           // seconds per call
  double core;
  std::int64_t growth;  // private bytes the export's call added, or -1
};

struct MemoryCase {
  const char* name;
  std::size_t result;
  const char* (*call)(const Exports&, const Text&, const Text&, const Text&);
};

// One export called twice on a thread of its own, with the private bytes
// the process gained over each call.
struct MemoryJob {
  const MemoryCase* c;
  const Exports* e;
  const Text* t;
  const Text* h;
  const Text* k;
  std::int64_t first;
  std::int64_t next;
};

DWORD WINAPI RunMemoryJob(void* p) {
  MemoryJob& j = *static_cast<MemoryJob*>(p);
  const std::uint64_t before = PrivateBytes();
  g_sink = reinterpret_cast<std::uintptr_t>(j.c->call(*j.e, *j.t, *j.h, *j.k));
  const std::uint64_t middle = PrivateBytes();
  g_sink = reinterpret_cast<std::uintptr_t>(j.c->call(*j.e, *j.t, *j.h, *j.k));
  const std::uint64_t after = PrivateBytes();
  j.first = static_cast<std::int64_t>(middle) - static_cast<std::int64_t>(before);
  j.next = static_cast<std::int64_t>(after) - static_cast<std::int64_t>(middle);
  return 0;
}

std::string Figure(bool throughput, double seconds, std::size_t bytes) {
  char text[32];
  if (throughput) {
    std::snprintf(text, sizeof text, "%.0f MB/s", bytes / seconds / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* summaryPath = nullptr;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--summary=", 10) == 0) summaryPath = argv[i] + 10;
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
  }
  Exports dll{};
  if (!LoadExports(dll)) return 1;
  const double seconds = quick ? 0.02 : 0.1;
  const int rounds = quick ? 3 : 11;
  const Text key(std::string(kKey, kKeyLength));
  const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(kKey);

  std::printf("features: %s%s%s\n",
              corvell::cpu::Has(corvell::cpu::kAvx2) ? "avx2 " : "",
              corvell::cpu::Has(corvell::cpu::kShaExtensions) ? "sha " : "",
              corvell::cpu::Has(corvell::cpu::kSse2) ? "sse2" : "");

  std::vector<Row> rows;
  bool agree = true;
  for (std::size_t size : {std::size_t{16}, std::size_t{64},
                           std::size_t{64} << 10, std::size_t{16} << 20}) {
    const bool bulk = size >= 1024;
    const std::string plain = MakeText(size);
    const Text text(plain);
    const std::size_t padded = corvell::des::PaddedLength(size);
    std::vector<std::uint8_t> raw(padded);
    std::vector<char> hex(2 * padded + 1);
    std::vector<std::uint8_t> decrypted(padded);
    char digest[corvell::sha1::kHexDigits + 1];

    // The core's answers, and the exports' checked against them.
    corvell::des::EncryptTextWithKey(keyBytes, kKeyLength, text.bytes(), size,
                                     raw.data());
    corvell::des::EncryptTextHexWithKey(keyBytes, kKeyLength, text.bytes(),
                                        size, hex.data());
    hex[2 * padded] = '\0';
    const Text hexText(std::string(hex.data(), 2 * padded));
    corvell::sha1::HashText(text.bytes(), size, 30, digest);
    const char* r = dll.EncryStr(text.arg(), key.arg());
    agree &= std::memcmp(r, raw.data(), padded) == 0;
    r = dll.EncryStrHex(text.arg(), key.arg());
    agree &= std::strcmp(r, hex.data()) == 0;
    r = dll.DeCryStrHex(hexText.arg(), key.arg());
    agree &= std::strcmp(r, plain.c_str()) == 0;
    r = dll.HashString(text.arg(), 30);
    agree &= std::strcmp(r, digest) == 0;
    if (!agree) {
      std::fprintf(stderr, "the DLL and the core disagree at %zu bytes\n", size);
      return 1;
    }

    const std::string at = "/" + std::to_string(size);
    auto add = [&](const std::string& name, auto&& viaDll, auto&& viaCore,
                   bool measureGrowth) {
      Row row{name + at, size, bulk, 0, 0, -1};
      if (measureGrowth) {
        viaDll();  // the result slot at its size, and the stack in use
        const std::uint64_t before = PrivateBytes();
        viaDll();
        row.growth = static_cast<std::int64_t>(PrivateBytes()) -
                     static_cast<std::int64_t>(before);
      }
      TimeSideBySide(viaDll, viaCore, seconds, rounds, row.dll, row.core);
      rows.push_back(row);
    };
    add("EncryStr",
        [&] { g_sink = reinterpret_cast<std::uintptr_t>(dll.EncryStr(text.arg(), key.arg())); },
        [&] {
          corvell::des::EncryptTextWithKey(keyBytes, kKeyLength, text.bytes(),
                                           size, raw.data());
          g_sink = raw[0];
        },
        false);
    add("EncryStrHex",
        [&] { g_sink = reinterpret_cast<std::uintptr_t>(dll.EncryStrHex(text.arg(), key.arg())); },
        [&] {
          corvell::des::EncryptTextHexWithKey(keyBytes, kKeyLength,
                                              text.bytes(), size, hex.data());
          g_sink = static_cast<std::uintptr_t>(hex[0]);
        },
        false);
    add("DeCryStrHex",
        [&] { g_sink = reinterpret_cast<std::uintptr_t>(dll.DeCryStrHex(hexText.arg(), key.arg())); },
        [&] {
          g_sink = corvell::des::DecryptHexTextWithKey(
              keyBytes, kKeyLength, hex.data(), 2 * padded, decrypted.data());
        },
        false);
    add("HashString",
        [&] { g_sink = reinterpret_cast<std::uintptr_t>(dll.HashString(text.arg(), 30)); },
        [&] {
          g_sink = corvell::sha1::HashText(text.bytes(), size, 30, digest);
        },
        false);
  }

  // Memory: what a second call with a 16 MiB text adds to the process's
  // private bytes once the first has sized the result slot (zero when the
  // export keeps its memory flat), and what the first call of each export
  // needs beyond its result.
  std::printf("\nMemory of one call with a 16 MiB text (private bytes)\n");
  std::printf("%-14s %14s %14s %14s\n", "export", "result", "first call",
              "next call");
  {
    const std::size_t size = std::size_t{16} << 20;
    const std::string plain = MakeText(size);
    const Text text(plain);
    const std::size_t padded = corvell::des::PaddedLength(size);
    std::string hexPlain;
    {
      std::vector<char> hex(2 * padded);
      corvell::des::EncryptTextHexWithKey(keyBytes, kKeyLength, text.bytes(),
                                          size, hex.data());
      hexPlain.assign(hex.data(), hex.size());
    }
    const Text hexText(hexPlain);
    const MemoryCase cases[] = {
        {"EncryStr", padded,
         [](const Exports& e, const Text& t, const Text&, const Text& k) {
           return e.EncryStr(t.arg(), k.arg());
         }},
        {"EncryStrHex", 2 * padded,
         [](const Exports& e, const Text& t, const Text&, const Text& k) {
           return e.EncryStrHex(t.arg(), k.arg());
         }},
        {"DeCryStrHex", padded,
         [](const Exports& e, const Text&, const Text& h, const Text& k) {
           return e.DeCryStrHex(h.arg(), k.arg());
         }},
        {"HashString", 30,
         [](const Exports& e, const Text& t, const Text&, const Text&) {
           return e.HashString(t.arg(), 30);
         }},
    };
    // A new thread per export, so that each starts with empty result slots.
    for (const MemoryCase& c : cases) {
      MemoryJob job{&c, &dll, &text, &hexText, &key, 0, 0};
      HANDLE thread = CreateThread(nullptr, 0, RunMemoryJob, &job, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      std::printf("%-14s %14zu %14lld %14lld\n", c.name, c.result,
                  static_cast<long long>(job.first),
                  static_cast<long long>(job.next));
      if (summaryPath != nullptr) {
        rows.push_back(Row{std::string("memory-") + c.name, c.result, false,
                           static_cast<double>(job.first),
                           static_cast<double>(job.next), -2});
      }
    }
  }

  std::printf("\nCorvell.dll exports beside the 32-bit core called directly "
              "(MB = 10^6 bytes of text)\n");
  std::printf("%-22s %14s %14s %10s\n", "call", "DLL export", "32-bit core",
              "DLL/core");
  std::FILE* file = summaryPath ? std::fopen(summaryPath, "w") : nullptr;
  for (const Row& row : rows) {
    if (row.growth == -2) {
      if (file) std::fprintf(file, "%s %.0f %.0f %zu\n", row.name.c_str(), row.dll, row.core, row.bytes);
      continue;
    }
    std::printf("%-22s %14s %14s %9.2fx\n", row.name.c_str(),
                Figure(row.throughput, row.dll, row.bytes).c_str(),
                Figure(row.throughput, row.core, row.bytes).c_str(),
                row.dll / row.core);
    if (file) {
      std::fprintf(file, "%s %.9e %.9e %zu\n", row.name.c_str(), row.dll,
                   row.core, row.bytes);
    }
  }
  std::printf("DLL/core: time of the export over time of the core (1.00x: "
              "the boundary costs nothing)\n");
  if (file) std::fclose(file);
  return 0;
}
