// Load on the library: 32 threads of mixed calls at once, thousands of
// short-lived threads, the library loaded and unloaded again and again
// while other threads hold its results, and a million calls on one thread.
// Every result is checked against answers computed before the load starts:
// cipher texts by the bit-by-bit reference DES of the cores, digests by the
// platform's SHA-1. Every count is fixed and every wait has a limit, so the
// program ends by itself; a case that overruns its limit fails.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/des_reference.h"
#include "host.h"

using corvell::test::Hex;
using host::Call;
using host::Text;
namespace des = corvell::des;

namespace {

// ---------------------------------------------------------------------------
// Expected answers.

std::string ReferenceCipher(const std::string& key, const std::string& text) {
  std::uint8_t block[8] = {};
  std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
  des::reference::RoundKeyTable table;
  des::reference::BuildRoundKeys(block, table);
  std::string cipher = text;
  cipher.resize((text.size() + 7) / 8 * 8, '\0');
  for (std::size_t at = 0; at < cipher.size(); at += 8) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&cipher[at]);
    des::reference::CryptBlock(des::CipherDirection::Encrypt, table, bytes, bytes);
  }
  return cipher;
}

// One text under one key, with every input and answer of the five text
// exports, built before any load starts.
struct Job {
  Job(const std::string& keyBytes, const std::string& textBytes)
      : plain(textBytes),
        raw(ReferenceCipher(keyBytes, textBytes)),
        hex(Hex(raw)),
        digest(host::PlatformDigest(textBytes.data(), textBytes.size())),
        key(keyBytes),
        text(textBytes),
        rawCipher(raw),
        hexCipher(hex) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string plain, raw, hex, digest;
  const Text key, text, rawCipher, hexCipher;
};

using Jobs = std::vector<std::unique_ptr<Job>>;

enum Op { kEncryStr, kDeCryStr, kEncryStrHex, kDeCryStrHex, kHashString, kOps };
const char* const kOpNames[kOps] = {"EncryStr", "DeCryStr", "EncryStrHex", "DeCryStrHex",
                                    "HashString"};

struct Exports {
  const void* fn[kOps];
};

Exports ExportsOf(const host::Library& lib) {
  return {{lib.EncryStr, lib.DeCryStr, lib.EncryStrHex, lib.DeCryStrHex, lib.HashString}};
}

// The whole result an export must give for a job: raw cipher texts have
// their padded length, everything else is read up to its NUL. Points into
// the job, so that checking a call takes no memory of its own.
struct Want {
  const char* bytes;
  std::size_t size;
};

Want WantOf(Op op, const Job& job, std::int32_t digits) {
  switch (op) {
    case kEncryStr: return {job.raw.data(), job.raw.size()};
    case kEncryStrHex: return {job.hex.data(), job.hex.size()};
    case kDeCryStr:
    case kDeCryStrHex: return {job.plain.data(), job.plain.size()};
    case kHashString:
    default:
      return {job.digest.data(),
              static_cast<std::size_t>(digits <= 0 ? 0 : digits > 30 ? 30 : digits)};
  }
}

bool Holds(const char* result, Want want) {
  return result != nullptr && std::memcmp(result, want.bytes, want.size) == 0 &&
         result[want.size] == '\0';
}

// Calls one export for a job; false when the result is not what it must be.
bool CallAndCheck(const Exports& lib, Op op, const Job& job, std::int32_t digits,
                  const char** result) {
  host::Outcome o;
  switch (op) {
    case kEncryStr:
    case kEncryStrHex: o = Call(lib.fn[op], job.text.arg(), job.key.arg()); break;
    case kDeCryStr: o = Call(lib.fn[op], job.rawCipher.arg(), job.key.arg()); break;
    case kDeCryStrHex: o = Call(lib.fn[op], job.hexCipher.arg(), job.key.arg()); break;
    case kHashString:
    default:
      o = Call(lib.fn[op], reinterpret_cast<std::uintptr_t>(job.text.arg()),
               static_cast<std::uint32_t>(digits));
      break;
  }
  *result = o.text();
  return !o.raised() && Holds(o.text(), WantOf(op, job, digits));
}

// Texts of several block counts, NULs inside included, distinct for `seed`.
std::vector<std::string> TextsFor(unsigned seed, std::size_t longest) {
  const std::string tag = std::to_string(seed);
  return {
      tag.substr(0, 1),
      "t" + tag + std::string(7 - tag.size() % 7, '.'),
      "thread " + tag + ", one block and a bit",
      std::string("nul\0inside ", 11) + tag,
      std::string(longest, static_cast<char>('a' + seed % 26)) + tag,
  };
}

// Distinct for every seed below 128 (the first byte differs in more than
// its parity bit); 1 to 12 characters, so short, exact and long keys, some
// with NULs, all take part.
std::string KeyFor(unsigned seed) {
  std::string key = std::string(1, static_cast<char>(2 * seed + 1)) +
                    std::to_string(seed * 7919) + std::string(seed % 5, '\0') + "key";
  return key.substr(0, 1 + seed % 12);
}

// Waits for every thread; a thread that has not ended by the limit fails
// the run at once, since the case cannot go on safely.
void JoinAll(const std::vector<HANDLE>& threads, DWORD limitMs, const char* what) {
  const DWORD start = GetTickCount();
  for (HANDLE h : threads) {
    const DWORD spent = GetTickCount() - start;
    const DWORD left = spent < limitMs ? limitMs - spent : 0;
    if (WaitForSingleObject(h, left) != WAIT_OBJECT_0) {
      wt::Fail(__FILE__, __LINE__, std::string(what) + ": threads still running after " +
                                       std::to_string(limitMs / 1000) + " s");
      std::printf("0 passed, 1 failed\n");
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
  for (HANDLE h : threads) CloseHandle(h);
}

std::int64_t Growth(std::uint64_t before, std::uint64_t after) {
  return static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
}

// ---------------------------------------------------------------------------
// 32 threads at once.

constexpr int kWorkers = 32;
constexpr int kCallsPerWorker = 10000;

// Input that an export refuses, and the message it must raise.
struct Refusal {
  Op op;
  Text input;
  const char* message;
};

struct Worker {
  Jobs jobs;
  std::vector<std::unique_ptr<Refusal>> refusals;
  Exports lib{};
  HANDLE start = nullptr;  // all workers begin together
  LARGE_INTEGER began{}, ended{};
  int failures = 0;
  std::string firstFailure;
};

// The most workers that were making calls at the same moment.
int PeakOverlap(const std::vector<Worker>& workers) {
  int peak = 0;
  for (const Worker& w : workers) {
    int running = 0;
    for (const Worker& other : workers) {
      if (other.began.QuadPart <= w.began.QuadPart && w.began.QuadPart < other.ended.QuadPart) {
        ++running;
      }
    }
    if (running > peak) peak = running;
  }
  return peak;
}

void Note(Worker& w, const std::string& what) {
  if (w.failures++ == 0) w.firstFailure = what;
}

DWORD WINAPI MixedCalls(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  // The latest result of each export, which must stay intact until this
  // thread calls that export again, whatever the other threads do.
  const char* held[kOps] = {};
  Want heldWant[kOps] = {};
  WaitForSingleObject(w->start, 60 * 1000);
  QueryPerformanceCounter(&w->began);
  for (int i = 0; i < kCallsPerWorker; ++i) {
    const Op op = static_cast<Op>(i % kOps);
    const Job& job = *w->jobs[static_cast<std::size_t>(i / kOps) % w->jobs.size()];
    const std::int32_t digits = i % 34 - 2;  // -2 to 31
    if (i % 50 == 49) {
      // Every 50th call is refused, raising one of the library's errors on
      // many threads at once. It counts as a call of its export.
      const Refusal& r = *w->refusals[static_cast<std::size_t>(i / 50) % w->refusals.size()];
      const host::Outcome o = Call(w->lib.fn[r.op], r.input.arg(), job.key.arg());
      if (!o.raised() || host::ErrorMessage(o.caught) != r.message) {
        Note(*w, std::string(kOpNames[r.op]) + " did not refuse at call " + std::to_string(i));
      }
      held[r.op] = nullptr;
      continue;
    }
    const char* result = nullptr;
    if (!CallAndCheck(w->lib, op, job, digits, &result)) {
      Note(*w, std::string(kOpNames[op]) + " gave a wrong result at call " + std::to_string(i));
    }
    held[op] = result;
    heldWant[op] = WantOf(op, job, digits);
    for (int other = 0; other < kOps; ++other) {
      if (held[other] != nullptr && !Holds(held[other], heldWant[other])) {
        Note(*w, std::string(kOpNames[other]) + "'s result changed by call " +
                     std::to_string(i));
        held[other] = nullptr;
      }
    }
  }
  QueryPerformanceCounter(&w->ended);
  return 0;
}

// ---------------------------------------------------------------------------
// Short-lived threads: each makes one call of every export and ends.

struct Churn {
  const Jobs* jobs;
  Exports lib;
  std::size_t index;
  volatile LONG* failures;
};

DWORD WINAPI OneCallOfEach(void* arg) {
  const auto* c = static_cast<const Churn*>(arg);
  const Job& job = *(*c->jobs)[c->index % c->jobs->size()];
  for (int op = 0; op < kOps; ++op) {
    const char* result = nullptr;
    const std::int32_t digits = static_cast<std::int32_t>(c->index % 31);
    if (!CallAndCheck(c->lib, static_cast<Op>(op), job, digits, &result)) {
      InterlockedIncrement(c->failures);
    }
  }
  return 0;
}

// Runs `count` threads, `wave` at a time.
int RunShortLivedThreads(const Jobs& jobs, int count, int wave) {
  volatile LONG failures = 0;
  std::vector<Churn> churn(static_cast<std::size_t>(wave));
  for (int started = 0; started < count; started += wave) {
    std::vector<HANDLE> threads;
    for (int t = 0; t < wave && started + t < count; ++t) {
      churn[t] = {&jobs, ExportsOf(host::Lib()), static_cast<std::size_t>(started + t), &failures};
      HANDLE h = CreateThread(nullptr, 64 * 1024, OneCallOfEach, &churn[t],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (h == nullptr) {
        wt::Fail(__FILE__, __LINE__, "CreateThread failed");
        break;
      }
      threads.push_back(h);
    }
    JoinAll(threads, 60 * 1000, "short-lived threads");
  }
  return failures;
}

// ---------------------------------------------------------------------------
// Loading and unloading.

// A copy of the DLL under a name of its own, so that unloading it is not
// held back by the copy the other cases keep loaded.
class DllCopy {
 public:
  DllCopy() {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    path_ = std::string(dir) + "corvell-stress-" + std::to_string(GetCurrentProcessId()) + ".dll";
    ok_ = CopyFileA(host::DllPath().c_str(), path_.c_str(), FALSE) != 0;
  }
  ~DllCopy() { DeleteFileA(path_.c_str()); }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

host::Library Load(const std::string& path) {
  host::Library lib;
  lib.module = LoadLibraryA(path.c_str());
  if (lib.module == nullptr) return lib;
  auto get = [&](const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(lib.module, name));
  };
  lib.EncryStr = get("EncryStr");
  lib.DeCryStr = get("DeCryStr");
  lib.EncryStrHex = get("EncryStrHex");
  lib.DeCryStrHex = get("DeCryStrHex");
  lib.HashString = get("HashString");
  return lib;
}

// A thread that takes a result from every export and keeps it while the
// library is unloaded under it.
struct Holder {
  const Job* job;
  Exports lib;
  HANDLE holding;  // set once it holds its results
  HANDLE release;  // set once the library is gone
  int failures = 0;
};

DWORD WINAPI HoldResults(void* arg) {
  auto* h = static_cast<Holder*>(arg);
  for (int op = 0; op < kOps; ++op) {
    const char* result = nullptr;
    if (!CallAndCheck(h->lib, static_cast<Op>(op), *h->job, 30, &result)) {
      ++h->failures;
    }
  }
  SetEvent(h->holding);
  WaitForSingleObject(h->release, 60 * 1000);
  return 0;
}

constexpr int kHolders = 3;

// One cycle: load, call on this thread, let holders take results, unload
// while they still run, let them end. False when the library stayed loaded.
bool LoadCallUnload(const DllCopy& dll, const Jobs& small, const Job& big, int& failures) {
  const host::Library lib = Load(dll.path());
  if (lib.module == nullptr) {
    wt::Fail(__FILE__, __LINE__, "LoadLibrary(" + dll.path() + ") failed");
    return false;
  }
  const Exports exports = ExportsOf(lib);
  for (const auto& job : small) {
    for (int op = 0; op < kOps; ++op) {
      const char* result = nullptr;
      if (!CallAndCheck(exports, static_cast<Op>(op), *job, 30, &result)) {
        ++failures;
      }
    }
  }
  std::vector<Holder> holders(kHolders);
  std::vector<HANDLE> threads;
  std::vector<HANDLE> holding;
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (Holder& h : holders) {
    h = {&big, exports, CreateEventA(nullptr, TRUE, FALSE, nullptr), release};
    holding.push_back(h.holding);
    threads.push_back(CreateThread(nullptr, 0, HoldResults, &h, 0, nullptr));
  }
  if (WaitForMultipleObjects(kHolders, holding.data(), TRUE, 60 * 1000) != WAIT_OBJECT_0) {
    wt::Fail(__FILE__, __LINE__, "holder threads did not take their results in time");
  }
  FreeLibrary(lib.module);
  MEMORY_BASIC_INFORMATION image{};
  const bool unloaded = VirtualQuery(lib.module, &image, sizeof image) == sizeof image &&
                        image.State == MEM_FREE;
  SetEvent(release);
  JoinAll(threads, 60 * 1000, "holder threads");
  for (const Holder& h : holders) {
    failures += h.failures;
    CloseHandle(h.holding);
  }
  CloseHandle(release);
  return unloaded;
}

}  // namespace

WINE_TEST(ThirtyTwoThreadsOfMixedCalls) {
  std::vector<Worker> workers(kWorkers);
  for (unsigned t = 0; t < kWorkers; ++t) {
    for (const std::string& text : TextsFor(t, 40 + 9 * t)) {
      workers[t].jobs.push_back(std::make_unique<Job>(KeyFor(t), text));
    }
    workers[t].lib = ExportsOf(host::Lib());
    const std::string endsInNul = "thread " + std::to_string(t) + std::string(1, '\0');
    const char* const kLastCharNul = "Error: the last char is NULL char.";
    workers[t].refusals.push_back(
        std::unique_ptr<Refusal>(new Refusal{kEncryStr, Text(endsInNul), kLastCharNul}));
    workers[t].refusals.push_back(
        std::unique_ptr<Refusal>(new Refusal{kEncryStrHex, Text(endsInNul), kLastCharNul}));
    workers[t].refusals.push_back(std::unique_ptr<Refusal>(
        new Refusal{kDeCryStrHex, Text("00" + std::to_string(t) + "zz"), "Error: not a Hex String"}));
  }
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  for (Worker& w : workers) {
    w.start = go;
    threads.push_back(CreateThread(nullptr, 0, MixedCalls, &w, 0, nullptr));
  }
  Sleep(100);  // let every thread reach the start
  const DWORD start = GetTickCount();
  SetEvent(go);
  JoinAll(threads, 120 * 1000, "32 threads of mixed calls");
  const DWORD elapsed = GetTickCount() - start;
  CloseHandle(go);
  int failures = 0;
  for (unsigned t = 0; t < kWorkers; ++t) {
    if (workers[t].failures == 0) continue;
    failures += workers[t].failures;
    wt::Fail(__FILE__, __LINE__, "thread " + std::to_string(t) + ": " +
                                     std::to_string(workers[t].failures) +
                                     " failures, the first: " + workers[t].firstFailure);
  }
  std::printf("  %d threads x %d calls = %d calls in %lu ms, up to %d threads at once, "
              "%d failures\n",
              kWorkers, kCallsPerWorker, kWorkers * kCallsPerWorker, elapsed,
              PeakOverlap(workers), failures);
}

WINE_TEST(FiveThousandShortLivedThreads) {
  // 8 KiB texts: a thread whose results outlived it would leave some 40 KiB,
  // 200 MB over the run.
  Jobs jobs;
  for (unsigned i = 0; i < 16; ++i) {
    jobs.push_back(std::make_unique<Job>(KeyFor(i), std::string(8 * 1024, 'c') +
                                                        std::to_string(i)));
  }
  int failures = RunShortLivedThreads(jobs, 200, 8);  // warm-up
  const std::uint64_t before = host::PrivateBytes();
  const DWORD start = GetTickCount();
  failures += RunShortLivedThreads(jobs, 5000, 8);
  const DWORD elapsed = GetTickCount() - start;
  const std::uint64_t after = host::PrivateBytes();
  CHECK_EQ(failures, 0);
  if (Growth(before, after) > 16 * 1024 * 1024) {
    wt::Fail(__FILE__, __LINE__, "private memory grew by " +
                                     std::to_string(Growth(before, after)) + " bytes");
  }
  std::printf("  5000 threads, 8 at a time, 5 calls each, in %lu ms; private memory %llu -> %llu\n",
              elapsed, static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(after));
}

WINE_TEST(TwoHundredLoadUnloadCyclesWithResultsHeld) {
  const DllCopy dll;
  CHECK(dll.ok());
  if (!dll.ok()) return;
  Jobs small;
  for (unsigned i = 0; i < 3; ++i) small.push_back(std::make_unique<Job>(KeyFor(i + 3), "cycle " + std::to_string(i)));
  // Each holder keeps some 160 KiB of results: leaked at every unload, 200
  // cycles would grow the process by about 90 MiB.
  const Job big(KeyFor(7), std::string(32 * 1024, 'h'));

  int failures = 0;
  int stayedLoaded = 0;
  std::uint64_t before = 0;
  const DWORD start = GetTickCount();
  for (int cycle = 0; cycle < 200; ++cycle) {
    if (cycle == 10) before = host::PrivateBytes();  // after warm-up
    if (!LoadCallUnload(dll, small, big, failures)) ++stayedLoaded;
  }
  const DWORD elapsed = GetTickCount() - start;
  const std::uint64_t after = host::PrivateBytes();
  CHECK_EQ(failures, 0);
  CHECK_EQ(stayedLoaded, 0);
  if (Growth(before, after) > 8 * 1024 * 1024) {
    wt::Fail(__FILE__, __LINE__, "private memory grew by " +
                                     std::to_string(Growth(before, after)) + " bytes");
  }
  std::printf("  200 cycles with %d holder threads each in %lu ms; private memory %llu -> %llu\n",
              kHolders, elapsed, static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(after));
}

WINE_TEST(AMillionCallsOnOneThreadInFlatMemory) {
  Jobs jobs;
  for (unsigned i = 0; i < 4; ++i) {
    for (const std::string& text : TextsFor(100 + i, 24)) {
      jobs.push_back(std::make_unique<Job>(KeyFor(100 + i), text));
    }
  }
  // Every 1001st call (every export in turn) has a result of over 64 KiB,
  // which the next small result of the same export does not keep: the
  // library then gives the large buffer back and takes a small one, about
  // a thousand times in the run.
  const Job big(KeyFor(110), std::string(72 * 1024, 'b'));
  const Exports lib = ExportsOf(host::Lib());
  constexpr int kCalls = 1000000;
  constexpr int kWarmUp = 20000;
  int failures = 0;
  std::uint64_t baseline = 0;
  std::uint64_t peak = 0;
  const DWORD start = GetTickCount();
  for (int i = 0; i < kCalls; ++i) {
    const Op op = static_cast<Op>(i % kOps);
    const Job& job =
        i % 1001 == 1000 ? big : *jobs[static_cast<std::size_t>(i / kOps) % jobs.size()];
    const std::int32_t digits = i % 33 - 1;
    const char* result = nullptr;
    if (!CallAndCheck(lib, op, job, digits, &result)) ++failures;
    if (i + 1 == kWarmUp) baseline = peak = host::PrivateBytes();
    if (i + 1 > kWarmUp && (i + 1) % 100000 == 0) {
      const std::uint64_t now = host::PrivateBytes();
      if (now > peak) peak = now;
    }
  }
  const DWORD elapsed = GetTickCount() - start;
  CHECK_EQ(failures, 0);
  if (Growth(baseline, peak) > 1024 * 1024) {
    wt::Fail(__FILE__, __LINE__, "private memory grew by " +
                                     std::to_string(Growth(baseline, peak)) + " bytes");
  }
  std::printf("  %d calls in %lu ms; private memory after warm-up %llu, peak %llu\n", kCalls,
              elapsed, static_cast<unsigned long long>(baseline),
              static_cast<unsigned long long>(peak));
}
