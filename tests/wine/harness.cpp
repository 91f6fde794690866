/*
 * Runs the registered cases in turn and judges each by whether the shared failure count moved
 * while it ran.
 */
#include "harness.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace wt {
namespace {

// Initialised in RunAll, so Fail must not be called before that.
CRITICAL_SECTION g_lock;
volatile LONG g_failures = 0;

}  // namespace

std::vector<Case>& Registry() {
  // Built on first call, so registration from static constructors in other files works in whatever
  // order they run.
  static std::vector<Case> cases;
  return cases;
}

void Fail(const char* file, int line, const std::string& message) {
  InterlockedIncrement(&g_failures);
  EnterCriticalSection(&g_lock);
  std::printf("  %s:%d: %s\n", file, line, message.c_str());
  std::fflush(stdout);
  LeaveCriticalSection(&g_lock);
}

int RunAll(const char* filter) {
  InitializeCriticalSection(&g_lock);
  int passed = 0;
  int failed = 0;
  for (const Case& c : Registry()) {
    if (filter != nullptr && std::strstr(c.name, filter) == nullptr) continue;
    std::printf("[ RUN      ] %s\n", c.name);
    std::fflush(stdout);
    // Three failed checks in one case move the count by three but add one to failed.
    const LONG before = g_failures;
    const DWORD start = GetTickCount();
    c.fn();
    const DWORD elapsed = GetTickCount() - start;
    if (g_failures == before) {
      ++passed;
      std::printf("[       OK ] %s (%lu ms)\n", c.name, elapsed);
    } else {
      ++failed;
      std::printf("[  FAILED  ] %s (%lu ms)\n", c.name, elapsed);
    }
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // A filter that matches no case yields 1, not success.
  return (failed == 0 && passed > 0) ? 0 : 1;
}

}  // namespace wt
