// The transfer calls of descriptors.h on Windows: one read, one write,
// one flush, through the C runtime's descriptors; the waits are in
// waits_win32.cpp.
#include <algorithm>
#include <cerrno>

#include <io.h>
#include <windows.h>

#include "descriptors.h"

namespace corvell::cli {
namespace {

// The C runtime moves at most this much in one call.
constexpr unsigned kMaxTransfer = 1u << 30;

}  // namespace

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

}  // namespace corvell::cli
