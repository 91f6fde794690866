#include "descriptors.h"

#include <cstring>

namespace corvell::cli {
namespace {

bool g_closedAtStartFlags[3];

}  // namespace

void MarkClosedAtStart(int fd) { g_closedAtStartFlags[fd] = true; }

bool WasClosedAtStart(int fd) { return fd >= 0 && fd < 3 && g_closedAtStartFlags[fd]; }

std::string Failure(const char* what, const std::string& name, int error) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(error);
}

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

std::string ChangedSince(int fd, const FileState& opened, bool atEnd, std::uint64_t position,
                         const std::string& name) {
  if (!opened.regular) return std::string();
  const FileState now = StateOf(fd);
  // An empty file that gives bytes is one of the kernel's, or one written
  // to while it was read: its time tells which.
  const bool sized = opened.sizeIsContent && opened.size != 0;
  if (!now.regular || now.size < opened.size || (atEnd && sized && position < opened.size)) {
    return "cannot read " + name + ": the file became shorter while it was read";
  }
  if (now.size != opened.size || now.modifiedSeconds != opened.modifiedSeconds ||
      now.modifiedNanoseconds != opened.modifiedNanoseconds ||
      (atEnd && sized && position != opened.size)) {
    return "cannot read " + name + ": the file changed while it was read";
  }
  return std::string();
}

}  // namespace corvell::cli
