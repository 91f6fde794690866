// The descriptor calls of descriptors.h on Windows, through the C
// runtime's descriptors and the handles behind them.
#include "descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace corvell::cli {
namespace {

// GetFileType turns away pipes and consoles before the file query. The high half of the index is
// widened before the shift, since shifting a 32-bit value by 32 is undefined; halves 1 and 2 give
// 0x100000002.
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
    // The runtime gives -1 for a bad descriptor and -2 for a standard one with no stream behind
    // it, as in a process without a console.
    if (!(handle == -1 || handle == -2 || handle == 0)) continue;
    MarkClosedAtStart(fd);
    const int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  // This runs after the gaps are filled, so it covers all three. Text mode would write LF as CR LF
  // and take Ctrl-Z as the end of the input.
  for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_BINARY);
}

bool IsTerminal(int fd) {
  if (WasClosedAtStart(fd)) return false;
  DWORD mode;
  // _isatty is also true for other character devices, such as NUL; GetConsoleMode succeeds only on
  // a console.
  return _isatty(fd) != 0 &&
         GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

FileIdentity IdentifyPath(const std::string& path) {
  // Access 0 asks for attributes only, and full sharing lets the call succeed beside other users
  // of the file. The backup flag lets a directory open too, which FromHandle then gives no
  // identity.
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
  // Only whole seconds are available here; modifiedNanoseconds stays 0 in each state, so
  // ChangedSince finds that field equal.
  state.modifiedSeconds = static_cast<std::int64_t>(status.st_mtime);
  return state;
}

std::uint64_t PositionOf(int fd) { return static_cast<std::uint64_t>(_lseeki64(fd, 0, SEEK_CUR)); }

int OpenForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }

int CloseFd(int fd) { return _close(fd); }

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace corvell::cli
