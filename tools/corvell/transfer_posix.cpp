// The transfer calls of descriptors.h on POSIX systems: one read, one
// write, one flush. In a file of their own so that a test can put faults
// in their place (tests/fuzz/fuzz_cli_io.cpp); the waits are in
// waits_posix.cpp.
#include <algorithm>
#include <cerrno>
#include <climits>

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

}  // namespace corvell::cli
