// corvell_stage_host.exe: the stages of the 16-character calls in the
// 32-bit build (bench_stages.h), timed in turns with the same calls through
// Corvell.dll's exports. The export less the 32-bit core's whole call is
// the export's own part: its entry and exit, reading the counted texts, the
// checks and the thread's result storage. With --batches it prints the
// bitsliced batches' speeds instead (bench_batches.h). Run under Wine:
//
//   wine build/win32/bin/corvell_stage_host.exe [--batches]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_batches.h"
#include "bench_stages.h"
#include "corvell.h"

namespace {

using corvell::bench::Form;
using corvell::bench::Stage;
using corvell::bench::StageData;

volatile std::uintptr_t g_sink;
CorvellCryptFn g_encryStrHex;
CorvellHashStringFn g_hashString;
std::uint32_t g_textStorage[(CORVELL_TEXT_STORAGE(16) + 3) / 4];
std::uint32_t g_keyStorage[(CORVELL_TEXT_STORAGE(8) + 3) / 4];
const char* g_text;
const char* g_key;

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Stage kExports[] = {
    {"EncryStrHex/16", "the export", Form::Whole,
     [](StageData&) {
       g_sink = reinterpret_cast<std::uintptr_t>(g_encryStrHex(g_text, g_key));
     }},
    {"HashString/16", "the export", Form::Whole,
     [](StageData&) {
       g_sink = reinterpret_cast<std::uintptr_t>(g_hashString(g_text, 30));
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--batches") {
    corvell::bench::PrintProcessor(stdout);
    corvell::bench::PrintBatchSpeeds(stdout, 0.02, 15);
    return 0;
  }
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dll(path, n);
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "Corvell.dll";
  HMODULE module = LoadLibraryA(dll.c_str());
  if (module != nullptr) {
    g_encryStrHex = Resolve<CorvellCryptFn>(module, "EncryStrHex");
    g_hashString = Resolve<CorvellHashStringFn>(module, "HashString");
  }
  if (g_encryStrHex == nullptr || g_hashString == nullptr) {
    std::fprintf(stderr, "cannot load the exports of %s\n", dll.c_str());
    return 1;
  }
  g_text = corvell_text(g_textStorage, "user@example.org", 16);
  g_key = corvell_text(g_keyStorage, "Corvell!", 8);
  corvell::bench::PrintProcessor(stdout);
  corvell::bench::PrintPaths(stdout);
  corvell::bench::PrintStageBreakdown(stdout, 0.02, 15, kExports,
                                      sizeof kExports / sizeof kExports[0],
                                      "Corvell.dll's export");
  return 0;
}
