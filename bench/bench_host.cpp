// corvell_bench_host.exe: times Corvell.dll's text exports as a 32-bit host
// calls them, beside the same work done by the 32-bit build of the cores
// linked straight in, so that what the boundary and the 32-bit build cost
// shows. Plain timing loops with QueryPerformanceCounter; the export and the
// core take turns round by round, and for each figure the fastest round
// counts, the one least disturbed by other work on the machine. Run under
// Wine by scripts/bench.sh.
//
//   corvell_bench_host.exe [--summary=FILE] [--quick] [--size=N]
//
// --size=N times the texts of N bytes only and skips the memory figures:
// quick turns while working on one call.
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
#include "addition_chain.h"
#include "corvell.h"
#include "private_bytes.h"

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

// The fastest run of corvell::bench::AdditionChain in any round of
// TimeSideBySide, in seconds: the process's clock at its fastest, by which
// scripts/bench.sh turns this host's figures into cycles.
double g_chainSeconds = 1e30;

// Seconds per call of `first` and of `second`: the fastest of `rounds`
// rounds each, the two and the clock's chain taking turns round by round so
// that all meet the same disturbances from the rest of the machine.
template <typename First, typename Second>
void TimeSideBySide(First&& first, Second&& second, double seconds,
                    int rounds, double& firstPerCall, double& secondPerCall) {
  const std::uint64_t firstCalls = CallsPerRound(first, seconds);
  const std::uint64_t secondCalls = CallsPerRound(second, seconds);
  const std::uint64_t chainCalls =
      CallsPerRound(corvell::bench::AdditionChain, seconds / 10);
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
    start = Now();
    for (std::uint64_t i = 0; i < chainCalls; ++i) corvell::bench::AdditionChain();
    perCall = (Now() - start) / static_cast<double>(chainCalls);
    if (perCall < g_chainSeconds) g_chainSeconds = perCall;
  }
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

const std::uint8_t* KeyBytes() { return reinterpret_cast<const std::uint8_t*>(kKey); }

// The cipher text of `text` under kKey in hex digits.
std::string HexCipherText(const Text& text, std::size_t size) {
  std::vector<char> hex(2 * corvell::des::PaddedLength(size));
  corvell::des::EncryptTextHexWithKey(KeyBytes(), kKeyLength, text.bytes(), size, hex.data());
  return std::string(hex.data(), hex.size());
}

// What the cases of one text size work on: the text, its hex cipher text
// under kKey (the input of DeCryStrHex), and room for the core's answer.
// Where these land on the heap matters: the core's short DES calls take
// about a tenth longer or shorter with the place of `out` (171 or 188 ns
// for 16 characters), so a change here moves the core's figures.
struct Inputs {
  explicit Inputs(std::size_t n)
      : size(n),
        padded(corvell::des::PaddedLength(n)),
        plain(MakeText(n)),
        text(plain),
        hexText(HexCipherText(text, n)),
        out(2 * padded + corvell::sha1::kHexDigits + 1) {}

  const std::size_t size;    // text bytes
  const std::size_t padded;  // the text's length rounded up to a multiple of 8
  const std::string plain;
  const Text text;
  const Text hexText;
  std::vector<std::uint8_t> out;
};

// The cases: each export beside the core function it runs, one small
// struct apiece with the same three parts, visited in this order by
// ForEachCase. They are types rather than a table of function pointers so
// that the timing loops call the core directly, with no call of their own
// added to its figures.
//   Dll(exports, key, in)  the export's call, as a host makes it;
//   Core(in)               the same work by the 32-bit core linked in, its
//                          answer in in.out;
//   ResultBytes(in)        the bytes of the answer, without its NUL.
struct EncryStrCase {
  static constexpr const char* kName = "EncryStr";
  static const char* Dll(const Exports& e, const Text& key, const Inputs& in) {
    return e.EncryStr(in.text.arg(), key.arg());
  }
  static void Core(Inputs& in) {
    corvell::des::EncryptTextWithKey(KeyBytes(), kKeyLength, in.text.bytes(),
                                     in.size, in.out.data());
    g_sink = in.out[0];
  }
  static std::size_t ResultBytes(const Inputs& in) { return in.padded; }
};

struct EncryStrHexCase {
  static constexpr const char* kName = "EncryStrHex";
  static const char* Dll(const Exports& e, const Text& key, const Inputs& in) {
    return e.EncryStrHex(in.text.arg(), key.arg());
  }
  static void Core(Inputs& in) {
    char* hex = reinterpret_cast<char*>(in.out.data());
    corvell::des::EncryptTextHexWithKey(KeyBytes(), kKeyLength, in.text.bytes(),
                                        in.size, hex);
    g_sink = static_cast<std::uintptr_t>(hex[0]);
  }
  static std::size_t ResultBytes(const Inputs& in) { return 2 * in.padded; }
};

struct DeCryStrHexCase {
  static constexpr const char* kName = "DeCryStrHex";
  static const char* Dll(const Exports& e, const Text& key, const Inputs& in) {
    return e.DeCryStrHex(in.hexText.arg(), key.arg());
  }
  static void Core(Inputs& in) {
    g_sink = corvell::des::DecryptHexTextWithKey(KeyBytes(), kKeyLength,
                                                 in.hexText.arg(), 2 * in.padded,
                                                 in.out.data());
  }
  static std::size_t ResultBytes(const Inputs& in) { return in.size; }
};

struct HashStringCase {
  static constexpr const char* kName = "HashString";
  static const char* Dll(const Exports& e, const Text&, const Inputs& in) {
    return e.HashString(in.text.arg(), 30);
  }
  static void Core(Inputs& in) {
    g_sink = corvell::sha1::HashText(in.text.bytes(), in.size, 30,
                                     reinterpret_cast<char*>(in.out.data()));
  }
  static std::size_t ResultBytes(const Inputs&) { return corvell::sha1::kHexDigits; }
};

template <typename Visit>
void ForEachCase(Visit&& visit) {
  visit(EncryStrCase{});
  visit(EncryStrHexCase{});
  visit(DeCryStrHexCase{});
  visit(HashStringCase{});
}

// Whether the export's result is the core's answer, byte for byte, and
// ends there.
template <typename Case>
bool Agrees(const Exports& dll, const Text& key, Inputs& in) {
  Case::Core(in);
  const std::size_t n = Case::ResultBytes(in);
  const char* result = Case::Dll(dll, key, in);
  return std::memcmp(result, in.out.data(), n) == 0 && result[n] == '\0';
}

// Seconds per call of an export and of its core function.
struct Timing {
  std::string name;   // as in the summary: export/size
  std::size_t bytes;  // text bytes per call
  double dll;
  double core;
};

// The private bytes the process gained over a thread's first call of an
// export and over its second.
struct Memory {
  const char* name;
  std::size_t result;  // bytes of the result
  std::int64_t first;
  std::int64_t next;
};

struct MemoryJob {
  const Exports* dll;
  const Text* key;
  const Inputs* in;
  Memory* memory;
};

template <typename Case>
DWORD WINAPI RunMemoryJob(void* p) {
  const MemoryJob& j = *static_cast<const MemoryJob*>(p);
  const std::uint64_t before = host::PrivateBytes();
  g_sink = reinterpret_cast<std::uintptr_t>(Case::Dll(*j.dll, *j.key, *j.in));
  const std::uint64_t middle = host::PrivateBytes();
  g_sink = reinterpret_cast<std::uintptr_t>(Case::Dll(*j.dll, *j.key, *j.in));
  const std::uint64_t after = host::PrivateBytes();
  j.memory->first = static_cast<std::int64_t>(middle) - static_cast<std::int64_t>(before);
  j.memory->next = static_cast<std::int64_t>(after) - static_cast<std::int64_t>(middle);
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

// What the first call of each export with a 16 MiB text adds to the
// process's private bytes beyond its result, and what a second call adds
// once the first has sized the result slot (zero when the export keeps its
// memory flat). A new thread per export, so that each starts with empty
// result slots.
std::vector<Memory> MeasureMemory(const Exports& dll, const Text& key) {
  std::vector<Memory> memory;
  const Inputs in(std::size_t{16} << 20);
  ForEachCase([&](auto c) {
    using Case = decltype(c);
    Memory m{Case::kName, Case::ResultBytes(in), 0, 0};
    MemoryJob job{&dll, &key, &in, &m};
    HANDLE thread = CreateThread(nullptr, 0, RunMemoryJob<Case>, &job, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    memory.push_back(m);
  });
  return memory;
}

void Print(const std::vector<Timing>& timings, const std::vector<Memory>& memory) {
  std::printf("\nMemory of one call with a 16 MiB text (private bytes)\n");
  std::printf("%-14s %14s %14s %14s\n", "export", "result", "first call", "next call");
  for (const Memory& m : memory) {
    std::printf("%-14s %14zu %14lld %14lld\n", m.name, m.result,
                static_cast<long long>(m.first), static_cast<long long>(m.next));
  }
  std::printf("\nCorvell.dll exports beside the 32-bit core called directly "
              "(MB = 10^6 bytes of text)\n");
  std::printf("%-22s %14s %14s %10s\n", "call", "DLL export", "32-bit core", "DLL/core");
  for (const Timing& t : timings) {
    // Sizes of 1 KiB and more as throughput, the others per call.
    const bool throughput = t.bytes >= 1024;
    std::printf("%-22s %14s %14s %9.2fx\n", t.name.c_str(),
                Figure(throughput, t.dll, t.bytes).c_str(),
                Figure(throughput, t.core, t.bytes).c_str(), t.dll / t.core);
  }
  std::printf("DLL/core: time of the export over time of the core (1.00x: "
              "the boundary costs nothing)\n");
  if (g_chainSeconds < 1e30) {
    std::printf("clock: %.2f GHz by a chain of dependent additions, timed in "
                "turns with the calls\n",
                corvell::bench::kChainCycles / g_chainSeconds / 1e9);
  }
}

// The summary that scripts/bench.sh reads: "name dll core bytes" per timing
// (seconds per call), "memory-name first next result" per export, and
// "clock hz", the clock by the fastest chain of additions.
bool WriteSummary(const char* path, const std::vector<Timing>& timings,
                  const std::vector<Memory>& memory) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  for (const Timing& t : timings) {
    std::fprintf(file, "%s %.9e %.9e %zu\n", t.name.c_str(), t.dll, t.core, t.bytes);
  }
  for (const Memory& m : memory) {
    std::fprintf(file, "memory-%s %lld %lld %zu\n", m.name, static_cast<long long>(m.first),
                 static_cast<long long>(m.next), m.result);
  }
  if (g_chainSeconds < 1e30) {
    std::fprintf(file, "clock %.6e\n", corvell::bench::kChainCycles / g_chainSeconds);
  }
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* summaryPath = nullptr;
  bool quick = false;
  std::size_t onlySize = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--summary=", 10) == 0) summaryPath = argv[i] + 10;
    if (std::strncmp(argv[i], "--size=", 7) == 0) {
      onlySize = std::strtoull(argv[i] + 7, nullptr, 10);
    }
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
  }
  Exports dll{};
  if (!LoadExports(dll)) return 1;
  const Text key(std::string(kKey, kKeyLength));

  std::printf("features: %s%s%s%s\n",
              corvell::cpu::Has(corvell::cpu::kAvx512) ? "avx512 " : "",
              corvell::cpu::Has(corvell::cpu::kAvx2) ? "avx2 " : "",
              corvell::cpu::Has(corvell::cpu::kShaExtensions) ? "sha " : "",
              corvell::cpu::Has(corvell::cpu::kSse2) ? "sse2" : "");
  const double seconds = quick ? 0.02 : 0.1;
  const int rounds = quick ? 3 : 11;

  // Every case at every size, the export beside the core, once their
  // answers agree.
  std::vector<Timing> timings;
  for (std::size_t size : {std::size_t{16}, std::size_t{64},
                           std::size_t{64} << 10, std::size_t{16} << 20}) {
    if (onlySize != 0 && size != onlySize) continue;
    Inputs in(size);
    bool agree = true;
    ForEachCase([&](auto c) {
      using Case = decltype(c);
      if (!Agrees<Case>(dll, key, in)) {
        std::fprintf(stderr, "%s and the core disagree at %zu bytes\n", Case::kName, size);
        agree = false;
      }
    });
    if (!agree) return 1;
    ForEachCase([&](auto c) {
      using Case = decltype(c);
      Timing t{std::string(Case::kName) + "/" + std::to_string(size), size, 0, 0};
      TimeSideBySide(
          [&] { g_sink = reinterpret_cast<std::uintptr_t>(Case::Dll(dll, key, in)); },
          [&] { Case::Core(in); }, seconds, rounds, t.dll, t.core);
      timings.push_back(t);
    });
  }

  const std::vector<Memory> memory =
      onlySize != 0 ? std::vector<Memory>{} : MeasureMemory(dll, key);
  Print(timings, memory);
  if (summaryPath != nullptr && !WriteSummary(summaryPath, timings, memory)) return 1;
  return 0;
}
