/*
 * Carries an output from opening to its end: Open picks standard output or a named file, Own takes
 * the descriptor, and Commit or Discard finishes it. owned_ is true only while a file is still to
 * be finished; standard output never sets it, so Flush, Commit and Discard leave it alone.
 */
#include "output_file.h"

#include <cerrno>

#include "cleanup.h"

namespace corvell::cli {

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, const FileIdentity& input, std::string& error) {
  if (IsStandardStream(path)) {
    name_ = "standard output";
    if (WasClosedAtStart(1)) {
      error = "cannot write standard output: it is closed";
      return false;
    }
    fd_ = 1;
    sink_.emplace(fd_, name_);
    return true;
  }
  name_ = path;
  return OpenFile(path, input, error);
}

void OutputFile::Own(int fd, const std::string& temp, const std::string& target) {
  fd_ = fd;
  owned_ = true;
  if (!temp.empty()) {
    tempPath_ = temp;
    finalPath_ = target;
    slot_ = RemoveOnSignal(temp);
  }
  sink_.emplace(fd_, name_);
}

bool OutputFile::Flush(std::string& error) {
  // flushed_ lets Commit call Flush again at no cost after a caller's own Flush.
  if (!owned_ || flushed_) return true;
  if (FlushToDisk(fd_)) {
    flushed_ = true;
    return true;
  }
  error = Failure("write", name_, errno);
  Discard();
  return false;
}

bool OutputFile::Commit(std::string& error) {
  if (!owned_) return true;
  if (!Flush(error)) return false;
  // Cleared before the close, so that the destructor's Discard cannot close the descriptor a
  // second time.
  owned_ = false;
  const bool closed = CloseFd(fd_) == 0;
  const int saved = errno;
  bool ok = true;
  std::string why;
  std::string flushWarning;
  if (!closed) {
    error = Failure("write", name_, saved);
    ok = false;
  } else if (!tempPath_.empty() && !PutInPlace(tempPath_, finalPath_, why, flushWarning)) {
    error = "cannot write " + name_ + ": cannot put the new file in place" + why;
    ok = false;
  }
  if (!ok && !tempPath_.empty()) RemoveFile(tempPath_);
  if (!flushWarning.empty()) {
    warning_ += (warning_.empty() ? "" : "\ncorvell: ") + flushWarning;
  }
  // Released only after the rename or removal: until then a signal must still find the temporary
  // file listed.
  KeepOnSignal(slot_);
  tempPath_.clear();
  return ok;
}

void OutputFile::Discard() {
  if (!owned_) return;
  owned_ = false;
  CloseFd(fd_);
  if (!tempPath_.empty()) RemoveFile(tempPath_);
  KeepOnSignal(slot_);
  tempPath_.clear();
}

}  // namespace corvell::cli
