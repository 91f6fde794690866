// Ctrl+C, Ctrl+Break and a closed console, caught on Windows to remove the
// temporary files before the default handler ends the process.
#include <windows.h>

#include "cleanup.h"

namespace corvell::cli {
namespace {

BOOL WINAPI RemoveTempFiles(DWORD) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (const char* path = ListedFile(slot)) DeleteFileA(path);
  }
  return FALSE;
}

}  // namespace

void WatchSignals() {
  static bool watching = false;
  if (!watching) SetConsoleCtrlHandler(RemoveTempFiles, TRUE);
  watching = true;
}

}  // namespace corvell::cli
