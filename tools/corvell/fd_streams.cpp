/*
 * Moves bytes between descriptors and the caller's buffers, turning system errors into messages
 * that carry the stream's name. A read returns what one successful call gives, so short counts are
 * normal and a count of 0 with true is the end. A write returns true only when all bytes are out.
 */
#include "fd_streams.h"

#include <cerrno>

namespace corvell::cli {

bool FdSource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                    std::string& error) {
  if (WasClosedAtStart(fd_)) {
    error = "cannot read " + name_ + ": it is closed";
    return false;
  }
  for (;;) {
    const long n = ReadSome(fd_, buffer, capacity);
    if (n > 0) {
      count = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      count = 0;
      // The end of a regular file is its end only if nothing cut it.
      if (state_.regular) {
        // A file opened at 100 bytes whose reads end at 60 fails here instead of passing for a
        // complete input.
        error = ChangedSince(fd_, state_, true, PositionOf(fd_), name_);
        if (!error.empty()) return false;
      }
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitUntilReady(fd_, false);
      continue;
    }
    error = Failure("read", name_, errno);
    return false;
  }
}

bool FdSource::Intact(std::string& error) {
  // With atEnd false the position 0 is ignored; only size and time are compared, so this can be
  // asked before the end.
  error = ChangedSince(fd_, state_, false, 0, name_);
  return error.empty();
}

bool FdSink::Write(const std::uint8_t* bytes, std::size_t count, std::string& error) {
  if (WasClosedAtStart(fd_)) {
    error = "cannot write " + name_ + ": it is closed";
    return false;
  }
  while (count != 0) {
    const long n = WriteSome(fd_, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitUntilReady(fd_, true);
      continue;
    }
    if (n <= 0) {
      // A result of 0 sets no errno, so EIO stands in; retrying it could loop forever.
      error = Failure("write", name_, n < 0 ? errno : EIO);
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace corvell::cli
