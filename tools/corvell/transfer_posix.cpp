// The transfer calls of descriptors.h on POSIX systems: one read, one
// write, one flush, and the waits. In a file of their own so that a test
// can put faults in their place (tests/fuzz/fuzz_cli_io.cpp).
#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <unistd.h>

#include "descriptors.h"

namespace corvell::cli {

bool FlushToDisk(int fd) {
  return fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

long ReadSome(int fd, void* buffer, std::size_t count) {
  return static_cast<long>(::read(fd, buffer, std::min<std::size_t>(count, SSIZE_MAX)));
}

long WriteSome(int fd, const void* bytes, std::size_t count) {
  return static_cast<long>(::write(fd, bytes, std::min<std::size_t>(count, SSIZE_MAX)));
}

void WaitUntilReady(int fd, bool writing) {
  struct pollfd pollFd {};
  pollFd.fd = fd;
  pollFd.events = writing ? POLLOUT : POLLIN;
  poll(&pollFd, 1, -1);
}

bool ReadWouldNotWait(int fd) {
  struct pollfd pollFd {};
  pollFd.fd = fd;
  pollFd.events = POLLIN;
  return poll(&pollFd, 1, 0) == 1;
}

}  // namespace corvell::cli
