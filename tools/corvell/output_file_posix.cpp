// Output files on POSIX systems: a plain file (or none yet) is written
// under a temporary name in its folder and renamed over it, the folder
// flushed after; anything else is written in place.
#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace corvell::cli {

// Once the new file is in place, a folder that cannot be flushed is no
// failure (the answer is whole, and under its name) but a `warning`.
bool PutInPlace(const std::string& temp, const std::string& target, std::string& why,
                std::string& warning) {
  if (rename(temp.c_str(), target.c_str()) != 0) {
    why = std::string(": ") + std::strerror(errno);
    return false;
  }
  // The rename is on the disk only once the folder is: flushed here, so
  // that a crash after exit status 0 finds the new file under its name.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    const bool flushed = fsync(fd) == 0 || errno == EINVAL;
    const int saved = errno;
    close(fd);
    if (!flushed) {
      warning = "warning: " + target + " is in place, but its folder could not be flushed (" +
                std::strerror(saved) + "): a crash before the system writes it may bring back "
                "the old file";
    }
  }
  return true;
}

namespace {

// The permissions a newly created file would get: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool OutputFile::OpenFile(const std::string& path, const FileIdentity& input,
                          std::string& error) {
  // What the name stands for, through symbolic links: a plain file is
  // replaced by way of a temporary file beside the file itself (the link
  // stays a link); anything else, a dangling link included, is written in
  // place. A file with several links is written in place too, so that
  // every link sees the new contents, unless it is the input: that one
  // could only be rewritten after the input is read, and a failure then
  // would lose it, so it is refused.
  struct stat status;
  const bool exists = stat(path.c_str(), &status) == 0;
  struct stat linkStatus;
  const bool dangling = !exists && lstat(path.c_str(), &linkStatus) == 0;
  const bool linked = exists && S_ISREG(status.st_mode) && status.st_nlink > 1;
  if (linked && IdentifyPath(path) == input) {
    error = "-o " + path + " is the input, a file with " + std::to_string(status.st_nlink) +
            " hard links: it could only be rewritten in place, where a failure half-way "
            "would lose it; nothing was done";
    return false;
  }
  if (dangling || (exists && !S_ISREG(status.st_mode)) || linked) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = Failure("write", path, errno);
      return false;
    }
    Own(fd, "", "");
    return true;
  }
  std::string target = path;
  if (exists && lstat(path.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }

  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = directory + "." + base + ".corvell-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    const int saved = errno;
    // Say which: the file may be writable where its directory is not.
    error = "cannot write " + path + ": cannot create a temporary file in " +
            (directory.empty() ? std::string(".") : directory) + ": " + std::strerror(saved);
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
    // The old file's owner and group, where the process may give them
    // (root may; others may keep a group they are in).
    if (fchown(fd, status.st_uid, status.st_gid) != 0) {
      const int ignored = fchown(fd, static_cast<uid_t>(-1), status.st_gid);
      (void)ignored;
    }
    struct stat made;
    if (fstat(fd, &made) == 0 && (made.st_uid != status.st_uid || made.st_gid != status.st_gid)) {
      warning_ = "warning: the new " + path + " belongs to user " + std::to_string(made.st_uid) +
                 " and group " + std::to_string(made.st_gid) + ", the old one to user " +
                 std::to_string(status.st_uid) + " and group " + std::to_string(status.st_gid) +
                 ": only root may give a file away";
    }
  }
  // The new file gets the old one's permissions (after the owner: a change
  // of owner clears set-user-ID), or those of a file made the ordinary way.
  fchmod(fd, exists ? (status.st_mode & 07777) : NewFileMode());
  Own(fd, temp, target);
  return true;
}

}  // namespace corvell::cli
