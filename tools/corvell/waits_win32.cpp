// The waits of descriptors.h on Windows, through the C runtime's
// descriptors.
#include <io.h>
#include <windows.h>

#include "descriptors.h"

namespace corvell::cli {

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
