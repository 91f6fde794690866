#include "input_file.h"

#include <cerrno>

namespace corvell::cli {

Source& InputFile::textSource() {
  // Small files gain nothing; files that say they are empty (as those of
  // /proc do) are read, so that what they hold is read too.
  constexpr std::uint64_t kMapFrom = std::uint64_t{1} << 20;
  if (!mapped_ && state_.regular && state_.size >= kMapFrom) {
    mapped_.emplace();
    if (!mapped_->Open(fd_, state_, sourceName_)) mapped_.reset();
  }
  if (mapped_) return *mapped_;
  return *source_;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (!owned_) return;
  owned_ = false;
  CloseFd(fd_);
}

bool InputFile::Open(const std::string& path, std::string& error) {
  std::string name = "standard input";
  if (IsStandardStream(path)) {
    if (WasClosedAtStart(0)) {
      error = "cannot read standard input: it is closed";
      return false;
    }
    fd_ = 0;
  } else {
    name = path;
    fd_ = OpenForReading(path);
    if (fd_ < 0) {
      error = Failure("read", path, errno);
      return false;
    }
    owned_ = true;
  }
  state_ = StateOf(fd_);
  identity_ = IdentifyDescriptor(fd_);
  source_.emplace(fd_, name, state_);
  sourceName_ = name;
  return true;
}

}  // namespace corvell::cli
