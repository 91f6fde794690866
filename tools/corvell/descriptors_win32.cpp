// The descriptor calls of descriptors.h on Windows, through the C
// runtime's descriptors and the handles behind them.
#include "descriptors.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace corvell::cli {
namespace {

// The C runtime moves at most this much in one call.
constexpr unsigned kMaxTransfer = 1u << 30;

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

void PrepareStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (!(handle == -1 || handle == -2 || handle == 0)) continue;
    MarkClosedAtStart(fd);
    const int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_BINARY);
}

bool IsTerminal(int fd) {
  if (WasClosedAtStart(fd)) return false;
  DWORD mode;
  return _isatty(fd) != 0 &&
         GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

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

int OpenForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }

int CloseFd(int fd) { return _close(fd); }

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

bool FlushToDisk(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  if (FlushFileBuffers(handle)) return true;
  errno = EIO;
  return false;
}

long ReadSome(int fd, void* buffer, std::size_t count) {
  const int n = _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(count, kMaxTransfer)));
  // A pipe whose writer has gone reads as its end.
  if (n < 0 && GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return n;
}

long WriteSome(int fd, const void* bytes, std::size_t count) {
  const int n = _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, kMaxTransfer)));
  if (n < 0) {
    // The C runtime calls a pipe whose reader has gone an invalid
    // argument; it is what a POSIX system calls a broken pipe.
    const DWORD last = GetLastError();
    if (last == ERROR_BROKEN_PIPE || last == ERROR_NO_DATA || last == ERROR_PIPE_NOT_CONNECTED) {
      errno = EPIPE;
    }
  }
  return n;
}

// The C runtime's descriptors never fail with EAGAIN.
void WaitUntilReady(int, bool) {}

bool ReadWouldNotWait(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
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
}

}  // namespace corvell::cli
