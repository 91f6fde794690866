// The descriptor calls of descriptors.h on POSIX systems.
#include "descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace corvell::cli {
namespace {

// Anything but a regular file returns with known still false, and operator== then finds it equal
// to nothing, not even itself.
FileIdentity FromStatus(const struct stat& status) {
  FileIdentity identity;
  if (!S_ISREG(status.st_mode)) return identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

}  // namespace

void PrepareStandardDescriptors() {
  // Ascending order matters: open returns the lowest free number. With 0 and 2 closed, the first
  // open gives 0 and the next gives 2, so null equals fd and must stay open; dup2 is for any other
  // number.
  for (int fd = 0; fd < 3; ++fd) {
    if (!(fcntl(fd, F_GETFD) == -1 && errno == EBADF)) continue;
    // Once the null device fills the number, the system reports it as open, so only this flag
    // still tells the two apart.
    MarkClosedAtStart(fd);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool IsTerminal(int fd) { return !WasClosedAtStart(fd) && isatty(fd) != 0; }

FileIdentity IdentifyPath(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return FileIdentity();
  return FromStatus(status);
}

FileIdentity IdentifyDescriptor(int fd) {
  struct stat status;
  if (WasClosedAtStart(fd) || fstat(fd, &status) != 0) return FileIdentity();
  return FromStatus(status);
}

FileState StateOf(int fd) {
  FileState state;
  struct stat status;
  if (WasClosedAtStart(fd) || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return state;
  state.regular = true;
  state.size = static_cast<std::uint64_t>(status.st_size);
  state.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  state.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
#ifdef __linux__
  // The kernel's own files give what they hold, whatever size they show.
  struct statfs system;
  // ChangedSince then skips its position checks. Otherwise a sysfs file that shows 4096 bytes but
  // gives 10 would be reported as having become shorter.
  if (fstatfs(fd, &system) == 0 &&
      (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC)) {
    state.sizeIsContent = false;
  }
#endif
  return state;
}

// Seeking by 0 moves nothing. A pipe cannot seek, and its -1 becomes the largest 64-bit value, so
// ask only for regular files.
std::uint64_t PositionOf(int fd) { return static_cast<std::uint64_t>(lseek(fd, 0, SEEK_CUR)); }

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int CloseFd(int fd) { return close(fd); }

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace corvell::cli
