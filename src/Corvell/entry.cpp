// Module entry: sets up result storage at load, frees a thread's results when
// it ends and everything at unload. No unit of the library has other start-up
// or shut-down work.
#include <windows.h>

#include "Corvell/boundary.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      corvell::BoundaryAttach();
      break;
    case DLL_THREAD_DETACH:
      corvell::BoundaryThreadDetach();
      break;
    case DLL_PROCESS_DETACH:
      // At process exit (reserved != null) other threads were stopped at
      // arbitrary points and the system reclaims everything: touch nothing.
      if (reserved == nullptr) {
        corvell::BoundaryThreadDetach();
        corvell::BoundaryDetach();
      }
      break;
    default:
      break;
  }
  return TRUE;
}
