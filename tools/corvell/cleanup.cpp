#include "cleanup.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvell::cli {
namespace {

constexpr int kSlots = 2;
char g_paths[kSlots][4096];
volatile std::sig_atomic_t g_used[kSlots];

}  // namespace

int RemoveOnSignal(const std::string& path) {
  if (path.size() >= sizeof g_paths[0]) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i]) {
      std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
      g_used[i] = 1;
      WatchSignals();
      return i;
    }
  }
  return -1;
}

void KeepOnSignal(int slot) {
  if (slot >= 0) g_used[slot] = 0;
}

void RemoveListedFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i]) continue;
#ifdef _WIN32
    DeleteFileA(g_paths[i]);
#else
    unlink(g_paths[i]);
#endif
  }
}

}  // namespace corvell::cli
