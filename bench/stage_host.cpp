// corvell_stage_host.exe: the stages of the 16-character calls in the
// 32-bit build (bench_stages.h), and the same calls through Corvell.dll's
// exports beside the 32-bit core, whose difference is the export's own
// part: its entry and exit, reading the counted texts, the checks and the
// thread's result storage. Run under Wine:
//
//   wine build/win32/bin/corvell_stage_host.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_stages.h"
#include "corvell.h"

namespace {

volatile std::uintptr_t g_sink;

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dll(path, n);
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "Corvell.dll";
  HMODULE module = LoadLibraryA(dll.c_str());
  const auto encryStrHex = module ? Resolve<CorvellCryptFn>(module, "EncryStrHex") : nullptr;
  const auto hashString = module ? Resolve<CorvellHashStringFn>(module, "HashString") : nullptr;
  if (encryStrHex == nullptr || hashString == nullptr) {
    std::fprintf(stderr, "cannot load the exports of %s\n", dll.c_str());
    return 1;
  }
  corvell::bench::PrintProcessor(stdout);
  corvell::bench::PrintStageBreakdown(stdout, 0.02, 15);

  std::vector<std::uint32_t> textStorage((CORVELL_TEXT_STORAGE(16) + 3) / 4);
  std::vector<std::uint32_t> keyStorage((CORVELL_TEXT_STORAGE(8) + 3) / 4);
  const char* text = corvell_text(textStorage.data(), "user@example.org", 16);
  const char* key = corvell_text(keyStorage.data(), "Corvell!", 8);
  corvell::bench::StageData& d = corvell::bench::Data();
  const double hexExport = corvell::bench::SecondsPerRun(
      [&] { g_sink = reinterpret_cast<std::uintptr_t>(encryStrHex(text, key)); },
      0.05, 7);
  const double hexCore = corvell::bench::SecondsPerRun(
      [&] { corvell::des::EncryptTextHexWithKey(d.key, 8, d.text, 16, d.hex); },
      0.05, 7);
  const double hashExport = corvell::bench::SecondsPerRun(
      [&] { g_sink = reinterpret_cast<std::uintptr_t>(hashString(text, 30)); },
      0.05, 7);
  const double hashCore = corvell::bench::SecondsPerRun(
      [&] { corvell::sha1::HashText(d.text, 16, 30, d.digest); }, 0.05, 7);
  std::printf("\nThe exports beside the 32-bit core\n");
  std::printf("%-15s %12s %12s %12s\n", "call", "export ns", "core ns", "export's part");
  std::printf("%-15s %12.1f %12.1f %12.1f\n", "EncryStrHex/16", hexExport * 1e9,
              hexCore * 1e9, (hexExport - hexCore) * 1e9);
  std::printf("%-15s %12.1f %12.1f %12.1f\n", "HashString/16", hashExport * 1e9,
              hashCore * 1e9, (hashExport - hashCore) * 1e9);
  return 0;
}
