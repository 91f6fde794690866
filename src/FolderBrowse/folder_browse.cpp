// SelectDirectory: the shell's folder dialog, modal to the host's window,
// with an optional folder selected when it opens. Returns the accepted
// folder's full path, or null when the user cancels or the item has no
// file-system path.
#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "Corvell/boundary.h"

namespace {

// The dialog's callback. The initial folder travels as the callback data, so
// overlapping dialogs on several threads each see their own. Nothing here can
// throw: this code is built without C++ exceptions.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    const char* initialDir = reinterpret_cast<const char*>(data);
    if (initialDir != nullptr && initialDir[0] != '\0') {
      SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    }
  }
  return 0;
}

}  // namespace

CORVELL_EXPORT const char* SelectDirectory(HWND owner, const char* title,
                                           const char* initialDir) {
  char path[264];
  path[0] = '\0';
  BROWSEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;
  info.pszDisplayName = path;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(initialDir);

  PIDLIST_ABSOLUTE items = SHBrowseForFolderA(&info);
  if (items == nullptr) return nullptr;
  const BOOL havePath = SHGetPathFromIDListA(items, path);
  CoTaskMemFree(items);
  if (!havePath) return nullptr;
  path[sizeof path - 1] = '\0';
  const char* result = corvell::StoreResult(corvell::ResultSlot::SelectDirectory,
                                            path, std::strlen(path));
  if (result == nullptr) corvell::Raise(corvell::ExportError::OutOfMemory);
  return result;
}
