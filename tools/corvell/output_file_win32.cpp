// Output files on Windows: a file on disk (or none yet) is written under a
// temporary name beside it and moved over it, written through; devices
// (NUL, CON) and pipes are written in place.
#include "output_file.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include "cleanup.h"

namespace corvell::cli {

bool PutInPlace(const std::string& temp, const std::string& target, std::string& why,
                std::string& warning) {
  // Written through: the move is on the disk when the call returns.
  (void)warning;
  if (MoveFileExA(temp.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  why = " (error " + std::to_string(GetLastError()) + ")";
  return false;
}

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

}  // namespace corvell::cli
