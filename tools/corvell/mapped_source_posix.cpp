#include "mapped_source.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace corvell::cli {

namespace {

// The window in use, for the bus-error handler.
std::uint8_t* volatile g_window;
volatile std::size_t g_windowLength;
volatile std::sig_atomic_t g_inputShrank;

// A bus error in the window means the file shrank under it: zero pages
// take the window's place, the instruction reads them, and Intact tells.
// Any other bus error is the default's.
extern "C" void OnBusError(int signalNumber, siginfo_t* info, void*) {
  auto* at = static_cast<std::uint8_t*>(info->si_addr);
  std::uint8_t* window = g_window;
  if (window != nullptr && at >= window && at < window + g_windowLength &&
      mmap(window, g_windowLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED) {
    g_inputShrank = 1;
    return;
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Bytes mapped at a time: large enough that mapping costs nothing beside
// the work, small enough to stay a few MiB of resident memory.
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;

}  // namespace

MappedSource::~MappedSource() {
  Unmap();
  // The descriptor's offset where a read would have left it, for whoever
  // shares it (a script that goes on reading its standard input).
  if (fd_ >= 0) lseek(fd_, static_cast<off_t>(position_), SEEK_SET);
}

void MappedSource::Unmap() {
  if (window_ == nullptr) return;
  g_window = nullptr;
  munmap(window_, windowLength_);
  window_ = nullptr;
}

bool MappedSource::Map(std::uint64_t offset, std::size_t length, std::string& error) {
  Unmap();
  void* window = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(offset));
  if (window == MAP_FAILED) {
    error = Failure("read", name_, errno);
    return false;
  }
  madvise(window, length, MADV_SEQUENTIAL);
  window_ = static_cast<std::uint8_t*>(window);
  windowOffset_ = offset;
  windowLength_ = length;
  g_windowLength = length;
  g_window = window_;
  return true;
}

bool MappedSource::Open(int fd, const FileState& state, std::string name) {
  // From where the descriptor stands: standard input may have been read
  // in part before.
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) return false;
  fd_ = fd;
  state_ = state;
  size_ = state.size;
  position_ = static_cast<std::uint64_t>(start);
  name_ = std::move(name);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  std::string ignored;
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t offset = position_ / page * page;
  if (position_ >= size_ ||
      !Map(offset, static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, kWindowBytes)),
           ignored)) {
    fd_ = -1;
    return false;
  }
  sigaction(SIGBUS, &action, nullptr);
  return true;
}

bool MappedSource::Peek(std::size_t wanted, const std::uint8_t*& data, std::size_t& count,
                        bool& ended, std::string& error) {
  if (g_inputShrank) return Intact(error);
  count = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size_ - position_));
  ended = position_ + count == size_;
  if (position_ < windowOffset_ || position_ + count > windowOffset_ + windowLength_) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t offset = position_ / page * page;
    const std::uint64_t length =
        std::min<std::uint64_t>(std::max<std::uint64_t>(kWindowBytes, position_ - offset + count),
                                size_ - offset);
    if (length != 0 && !Map(offset, static_cast<std::size_t>(length), error)) return false;
  }
  data = count == 0 ? nullptr : window_ + (position_ - windowOffset_);
  return true;
}

bool MappedSource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                        std::string& error) {
  const std::uint8_t* data = nullptr;
  bool ended = false;
  if (!Peek(capacity, data, count, ended, error)) return false;
  if (count != 0) std::memcpy(buffer, data, count);
  Skip(count);
  return true;
}

bool MappedSource::Intact(std::string& error) {
  if (g_inputShrank) {
    error = "cannot read " + name_ + ": the file became shorter while it was read";
    return false;
  }
  // Asked after the bytes were read: a cut inside the last page leaves
  // zeros there and no bus error, and only the file's size tells.
  error = ChangedSince(fd_, state_, false, 0, name_);
  return error.empty();
}

}  // namespace corvell::cli
