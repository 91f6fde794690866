// The waits of descriptors.h on POSIX systems: until a descriptor that
// failed with EAGAIN is ready, and whether a read would return at once.
#include <poll.h>

#include "descriptors.h"

namespace corvell::cli {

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
