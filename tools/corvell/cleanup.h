// Temporary output files removed when a signal ends the tool (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE; Ctrl+C and a closed console on Windows), so
// that an interrupted run leaves nothing behind. The list is plain arrays
// that the handler reads and nothing else: the handler only removes files.
#pragma once

#include <string>

namespace corvell::cli {

// Puts `path` on the list and starts watching the signals; its place, or -1
// when the list is full or the path too long (the file then stays if the
// tool is interrupted).
int RemoveOnSignal(const std::string& path);
// Takes the file at `slot` (-1: none) off the list.
void KeepOnSignal(int slot);

// The list's size, and the file at `slot` on it (null when none): for the
// signal handlers, which remove each.
inline constexpr int kSlots = 2;
const char* ListedFile(int slot);

// The platform's part: the handlers, watching from the first file on.
void WatchSignals();

}  // namespace corvell::cli
