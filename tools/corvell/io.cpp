#include "io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#endif

namespace corvell::cli {
namespace {

bool g_closedAtStart[3];

std::string Failure(const char* what, const std::string& name, int error) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(error);
}

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

// Temporary output files, removed by the signal handler. Plain arrays, so
// that the handler does nothing but remove them.
constexpr int kTempSlots = 2;
char g_tempPaths[kTempSlots][4096];
volatile std::sig_atomic_t g_tempUsed[kTempSlots];

#ifdef _WIN32

constexpr unsigned kMaxTransfer = 1u << 30;

BOOL WINAPI RemoveTempFiles(DWORD) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_tempUsed[i]) DeleteFileA(g_tempPaths[i]);
  }
  return FALSE;
}

void WatchSignals() {
  static bool watching = false;
  if (!watching) SetConsoleCtrlHandler(RemoveTempFiles, TRUE);
  watching = true;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTempFilesAndRaise(int signalNumber) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_tempUsed[i]) unlink(g_tempPaths[i]);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Catches the signals that end the tool, unless they are ignored (a
// SIGPIPE that the caller ignores must stay ignored: the write then fails
// with a message).
void WatchSignals() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  for (int signalNumber : kSignals) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempFilesAndRaise;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signalNumber, &action, nullptr);
  }
}

#endif

int TakeSlot(const std::string& path) {
  if (path.size() >= sizeof g_tempPaths[0]) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    if (!g_tempUsed[i]) {
      std::memcpy(g_tempPaths[i], path.c_str(), path.size() + 1);
      g_tempUsed[i] = 1;
      WatchSignals();
      return i;
    }
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot >= 0) g_tempUsed[slot] = 0;
}

int CloseFd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return close(fd);
#endif
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  DeleteFileA(path.c_str());
#else
  unlink(path.c_str());
#endif
}

// Puts `temp` where `target` stands, replacing it. On failure `why` is the
// reason as the rest of a message: " (error N)" or ": <strerror>". Once the
// new file is in place, a folder that cannot be flushed is no failure (the
// answer is whole, and under its name) but a `warning`.
bool PutInPlace(const std::string& temp, const std::string& target, std::string& why,
                std::string& warning) {
#ifdef _WIN32
  // Written through: the move is on the disk when the call returns.
  (void)warning;
  if (MoveFileExA(temp.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  why = " (error " + std::to_string(GetLastError()) + ")";
#else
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
#endif
}

// Flushes the data written through `fd` to the disk; a descriptor that
// cannot be flushed (a pipe, a device) counts as flushed.
bool FlushToDisk(int fd) {
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  if (FlushFileBuffers(handle)) return true;
  errno = EIO;
  return false;
#else
  return fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
#endif
}

}  // namespace

void PrepareStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
#ifdef _WIN32
    const intptr_t handle = _get_osfhandle(fd);
    const bool closed = handle == -1 || handle == -2 || handle == 0;
#else
    const bool closed = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
#endif
    if (!closed) continue;
    g_closedAtStart[fd] = true;
#ifdef _WIN32
    const int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
#else
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
#endif
  }
#ifdef _WIN32
  for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_BINARY);
#endif
}

bool WasClosedAtStart(int fd) { return fd >= 0 && fd < 3 && g_closedAtStart[fd]; }

bool IsTerminal(int fd) {
  if (WasClosedAtStart(fd)) return false;
#ifdef _WIN32
  DWORD mode;
  return _isatty(fd) != 0 &&
         GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
#else
  return isatty(fd) != 0;
#endif
}

#ifdef _WIN32

namespace {

FileIdentity FromHandle(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return identity;
  }
  identity.known = true;
  identity.device = information.dwVolumeSerialNumber;
  identity.inode = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return identity;
}

}  // namespace

FileIdentity IdentifyPath(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileIdentity();
  const FileIdentity identity = FromHandle(handle);
  CloseHandle(handle);
  return identity;
}

FileIdentity IdentifyDescriptor(int fd) {
  if (WasClosedAtStart(fd)) return FileIdentity();
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2) return FileIdentity();
  return FromHandle(reinterpret_cast<HANDLE>(handle));
}

FileState StateOf(int fd) {
  FileState state;
  struct _stati64 status;
  if (WasClosedAtStart(fd) || _fstati64(fd, &status) != 0 ||
      (status.st_mode & _S_IFMT) != _S_IFREG) {
    return state;
  }
  state.regular = true;
  state.size = static_cast<std::uint64_t>(status.st_size);
  state.modifiedSeconds = static_cast<std::int64_t>(status.st_mtime);
  return state;
}

std::uint64_t PositionOf(int fd) { return static_cast<std::uint64_t>(_lseeki64(fd, 0, SEEK_CUR)); }

#else

namespace {

FileIdentity FromStatus(const struct stat& status) {
  FileIdentity identity;
  if (!S_ISREG(status.st_mode)) return identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

}  // namespace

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
  if (fstatfs(fd, &system) == 0 &&
      (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC)) {
    state.sizeIsContent = false;
  }
#endif
  return state;
}

std::uint64_t PositionOf(int fd) { return static_cast<std::uint64_t>(lseek(fd, 0, SEEK_CUR)); }

#endif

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

bool FdSource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                    std::string& error) {
  if (WasClosedAtStart(fd_)) {
    error = "cannot read " + name_ + ": it is closed";
    return false;
  }
  for (;;) {
#ifdef _WIN32
    const int n = _read(fd_, buffer, static_cast<unsigned>(std::min<std::size_t>(capacity, kMaxTransfer)));
    // A pipe whose writer has gone reads as its end.
    if (n < 0 && GetLastError() == ERROR_BROKEN_PIPE) {
      count = 0;
      return true;
    }
#else
    const ssize_t n = ::read(fd_, buffer, std::min<std::size_t>(capacity, SSIZE_MAX));
#endif
    if (n > 0) {
      count = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      count = 0;
      // The end of a regular file is its end only if nothing cut it.
      if (state_.regular) {
        error = ChangedSince(fd_, state_, true, PositionOf(fd_), name_);
        if (!error.empty()) return false;
      }
      return true;
    }
    if (errno == EINTR) continue;
#ifndef _WIN32
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd pollFd {};
      pollFd.fd = fd_;
      pollFd.events = POLLIN;
      poll(&pollFd, 1, -1);
      continue;
    }
#endif
    error = Failure("read", name_, errno);
    return false;
  }
}

bool FdSource::Intact(std::string& error) {
  error = ChangedSince(fd_, state_, false, 0, name_);
  return error.empty();
}

bool FdSource::Ready() {
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return true;
    case FILE_TYPE_PIPE: {
      // A pipe that cannot be asked (it has ended, or it is not a named
      // pipe) counts as one that may wait: a flush too many costs little.
      DWORD available = 0;
      return PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) && available != 0;
    }
    default: return false;
  }
#else
  struct pollfd pollFd {};
  pollFd.fd = fd_;
  pollFd.events = POLLIN;
  return poll(&pollFd, 1, 0) == 1;
#endif
}

bool FdSink::Write(const std::uint8_t* bytes, std::size_t count, std::string& error) {
  if (WasClosedAtStart(fd_)) {
    error = "cannot write " + name_ + ": it is closed";
    return false;
  }
  while (count != 0) {
#ifdef _WIN32
    const int n = _write(fd_, bytes, static_cast<unsigned>(std::min<std::size_t>(count, kMaxTransfer)));
#else
    const ssize_t n = ::write(fd_, bytes, std::min<std::size_t>(count, SSIZE_MAX));
#endif
    if (n < 0 && errno == EINTR) continue;
#ifndef _WIN32
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pollFd {};
      pollFd.fd = fd_;
      pollFd.events = POLLOUT;
      poll(&pollFd, 1, -1);
      continue;
    }
#endif
    if (n <= 0) {
      int why = n < 0 ? errno : EIO;
#ifdef _WIN32
      // The C runtime calls a pipe whose reader has gone an invalid
      // argument; it is what a POSIX system calls a broken pipe.
      const DWORD last = GetLastError();
      if (last == ERROR_BROKEN_PIPE || last == ERROR_NO_DATA || last == ERROR_PIPE_NOT_CONNECTED) {
        why = EPIPE;
      }
#endif
      error = Failure("write", name_, why);
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

#ifdef _WIN32

// Windows reads every file through the C runtime.
MappedSource::~MappedSource() = default;
bool MappedSource::Open(int, const FileState&, std::string) { return false; }
bool MappedSource::Read(std::uint8_t*, std::size_t, std::size_t&, std::string& error) {
  error = "no mapped input on this system";
  return false;
}
bool MappedSource::Peek(std::size_t, const std::uint8_t*&, std::size_t&, bool&,
                        std::string& error) {
  error = "no mapped input on this system";
  return false;
}
bool MappedSource::Intact(std::string&) { return true; }

#else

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

#endif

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
#ifdef _WIN32
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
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
    slot_ = TakeSlot(temp);
  }
  sink_.emplace(fd_, name_);
}

#ifdef _WIN32

bool OutputFile::OpenFile(const std::string& path, const FileIdentity&, std::string& error) {
  // A file on disk, or none yet, gets a temporary file beside it; devices
  // (NUL, CON) and pipes are written in place.
  bool inPlace = false;
  const HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    inPlace = GetFileType(probe) != FILE_TYPE_DISK;
    CloseHandle(probe);
  } else {
    const DWORD why = GetLastError();
    inPlace = why != ERROR_FILE_NOT_FOUND;
  }
  if (inPlace) {
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      error = Failure("write", path, errno);
      return false;
    }
    Own(fd, "", "");
    return true;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = path + ".corvell-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++) + ".tmp";
    // Shared for deletion, so that the Ctrl+C handler can remove it while
    // it is open.
    const HANDLE handle =
        CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      error = "cannot write " + path + ": cannot create a temporary file beside it (error " +
              std::to_string(GetLastError()) + ")";
      return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileA(temp.c_str());
      error = Failure("write", path, errno);
      return false;
    }
    Own(fd, temp, path);
    return true;
  }
  error = "cannot write " + path + ": no free temporary name beside it";
  return false;
}

#else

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
  if (linked && FromStatus(status) == input) {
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

#endif

bool OutputFile::Flush(std::string& error) {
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
  FreeSlot(slot_);
  tempPath_.clear();
  return ok;
}

void OutputFile::Discard() {
  if (!owned_) return;
  owned_ = false;
  CloseFd(fd_);
  if (!tempPath_.empty()) RemoveFile(tempPath_);
  FreeSlot(slot_);
  tempPath_.clear();
}

}  // namespace corvell::cli
