/*
 * Keeps up to kSlots paths in fixed arrays, so the lookup made by signal handlers needs no
 * allocation or lock.
 */
#include "cleanup.h"

#include <csignal>
#include <cstring>

namespace corvell::cli {
namespace {

char g_paths[kSlots][4096];
volatile std::sig_atomic_t g_used[kSlots];

}  // namespace

int RemoveOnSignal(const std::string& path) {
  if (path.size() >= sizeof g_paths[0]) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i]) {
      std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
      // Set only after the path and its NUL are copied, since ListedFile hides an unmarked slot.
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

const char* ListedFile(int slot) { return g_used[slot] ? g_paths[slot] : nullptr; }

}  // namespace corvell::cli
