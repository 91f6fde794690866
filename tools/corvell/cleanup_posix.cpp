// The signals that end the tool, caught on POSIX systems to remove the
// temporary files first.
#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "cleanup.h"

namespace corvell::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTempFilesAndRaise(int signalNumber) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (const char* path = ListedFile(slot)) unlink(path);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

// Catches the signals that end the tool, unless they are ignored (a
// SIGPIPE that the caller ignores must stay ignored: the write then fails
// with a message).
void WatchSignals() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  for (int signalNumber : kSignals) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempFilesAndRaise;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace corvell::cli
