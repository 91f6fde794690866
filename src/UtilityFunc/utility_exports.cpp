// GetCurrentUserName and GetVolumeSerialNumber: one platform call each, the
// answer handed back as it comes. Platform failures are not raised: the user
// name is then the empty text and the serial number 0.
#include <windows.h>

#include <cstring>

#include "Corvell/boundary.h"

CORVELL_EXPORT const char* GetCurrentUserName() {
  char name[256];
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size)) return corvell::EmptyResult();
  name[sizeof name - 1] = '\0';
  const char* result = corvell::StoreResult(
      corvell::ResultSlot::GetCurrentUserName, name, std::strlen(name));
  if (result == nullptr) corvell::Raise(corvell::ExportError::OutOfMemory);
  return result;
}

// The drive letter is the low byte of EAX; the rest of the register is
// ignored, and the letter goes to the platform unchanged.
CORVELL_EXPORT DWORD GetVolumeSerialNumber(unsigned int driveLetter) {
  const char root[4] = {static_cast<char>(driveLetter & 0xFFu), ':', '\\', '\0'};
  DWORD serial = 0;
  DWORD maxComponentLength = 0;
  DWORD flags = 0;
  if (!GetVolumeInformationA(root, nullptr, 0, &serial, &maxComponentLength,
                             &flags, nullptr, 0)) {
    return 0;
  }
  return serial;
}
