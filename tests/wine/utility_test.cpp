// GetCurrentUserName and GetVolumeSerialNumber through the DLL, held against
// what the platform itself answers in this process: GetUserNameA and
// GetVolumeInformationA.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host.h"

using host::Call;
using host::Lib;
using host::Read;
using host::Text;

namespace {

const char* CurrentUserName() {
  const host::Outcome o = Call(Lib().GetCurrentUserName, 0);
  CHECK(!o.raised());
  CHECK(o.text() != nullptr);
  return o.text();
}

std::string PlatformUserName() {
  char name[256];
  DWORD size = sizeof name;
  CHECK(GetUserNameA(name, &size));
  return name;
}

std::uint32_t VolumeSerial(std::uint32_t eax) {
  const host::Outcome o = Call(Lib().GetVolumeSerialNumber, eax);
  CHECK(!o.raised());
  return o.eax;
}

// The platform's serial for `root`, or 0 when it has none to give.
std::uint32_t PlatformSerial(const char* root) {
  DWORD serial = 0;
  if (!GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
    return 0;
  return serial;
}

// The serial that scripts/wine-env.sh writes into the prefix for drive C:.
std::uint32_t FixedSerialOfC() {
  const char* value = std::getenv("CORVELL_WINE_SERIAL");
  return static_cast<std::uint32_t>(
      std::strtoul(value != nullptr && *value != '\0' ? value : "C0DE1234", nullptr, 16));
}

struct NameOnOtherThread {
  const char* result = nullptr;
  std::string text;
  std::string platform;
};

DWORD WINAPI AskNameOnOtherThread(void* arg) {
  auto* job = static_cast<NameOnOtherThread*>(arg);
  job->result = CurrentUserName();
  job->text = Read(job->result);
  job->platform = PlatformUserName();
  return 0;
}

}  // namespace

WINE_TEST(UtilityUserNameIsThePlatformsAndOutlivesOtherCalls) {
  const std::string platform = PlatformUserName();
  CHECK(!platform.empty());
  const char* first = CurrentUserName();
  CHECK_EQ(Read(first), platform);

  // Other exports on this thread leave the result alone, a failing one too.
  const Text text("some text");
  const Text key("key");
  CHECK(!Call(Lib().EncryStrHex, text.arg(), key.arg()).raised());
  CHECK(!Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text.arg()), 30).raised());
  CHECK(!Call(Lib().EncryStr, text.arg(), key.arg()).raised());
  CHECK(Call(Lib().DeCryStrHex, Text("zz").arg(), key.arg()).raised());
  VolumeSerial('C');
  CHECK_EQ(Read(first), platform);

  // A call on another thread answers for that thread and leaves ours alone:
  // threads may impersonate different users, so the two results cannot share
  // storage while both are alive.
  NameOnOtherThread job;
  HANDLE thread = CreateThread(nullptr, 0, AskNameOnOtherThread, &job, 0, nullptr);
  CHECK(thread != nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK_EQ(job.text, job.platform);
  CHECK(job.result != first);
  CHECK_EQ(Read(first), platform);

  // The next call on this thread gives the same name again.
  CHECK_EQ(Read(CurrentUserName()), platform);
}

namespace {

// Wine's GetUserNameA answers with the WINEUSERNAME variable of the process
// environment; setting it gives the platform a name of any length.
struct UserNameOverride {
  std::string saved;
  bool had;
  explicit UserNameOverride(const std::string& name) {
    char value[1024];
    const DWORD n = GetEnvironmentVariableA("WINEUSERNAME", value, sizeof value);
    had = n > 0 && n < sizeof value;
    if (had) saved.assign(value, n);
    CHECK(SetEnvironmentVariableA("WINEUSERNAME", name.c_str()));
  }
  ~UserNameOverride() { SetEnvironmentVariableA("WINEUSERNAME", had ? saved.c_str() : nullptr); }
};

}  // namespace

WINE_TEST(UtilityUserNameUpTo255CharactersComesBackWhole) {
  // The name and its NUL must fit 256 bytes; a longer name fails on the
  // platform's side and gives the empty text, never null.
  struct Case {
    std::size_t length;
    bool whole;
  };
  const Case cases[] = {{1, true}, {254, true}, {255, true}, {256, false}, {300, false}};
  for (const Case& c : cases) {
    const std::string name(c.length, 'n');
    const UserNameOverride override(name);
    if (c.whole) CHECK_EQ(PlatformUserName(), name);
    const char* got = CurrentUserName();
    const std::string want = c.whole ? name : std::string();
    if (Read(got) != want)
      wt::Fail(__FILE__, __LINE__, "name of " + std::to_string(c.length) + " characters: got " +
                                       std::to_string(Read(got).size()) + " characters, want " +
                                       std::to_string(want.size()));
  }
  // Afterwards the real name again.
  CHECK_EQ(Read(CurrentUserName()), PlatformUserName());
}

WINE_TEST(UtilityVolumeSerialOfTheSystemDriveIsThePlatforms) {
  const std::uint32_t platform = PlatformSerial("C:\\");
  CHECK_EQ(platform, FixedSerialOfC());
  // Only AL is the letter; whatever the rest of EAX holds is ignored.
  const std::uint32_t eaxValues[] = {'C', 0xFFFFFF43u, 0x12345643u, 0x00000143u, 0x80000043u};
  for (std::uint32_t eax : eaxValues) {
    const std::uint32_t got = VolumeSerial(eax);
    if (got != platform)
      wt::Fail(__FILE__, __LINE__, "EAX " + wt::Show(eax) + ": got " + wt::Show(got) +
                                       ", want " + wt::Show(platform));
  }
}

WINE_TEST(UtilityVolumeSerialOfEveryDriveAndOfNoDrive) {
  const DWORD drives = GetLogicalDrives();
  CHECK(drives != 0);
  char missing = 0;
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    const char root[4] = {letter, ':', '\\', '\0'};
    if (drives & (1u << i)) {
      const std::uint32_t want = PlatformSerial(root);
      const std::uint32_t got = VolumeSerial(static_cast<unsigned char>(letter));
      if (got != want)
        wt::Fail(__FILE__, __LINE__, std::string("drive ") + letter + ": got " +
                                         wt::Show(got) + ", want " + wt::Show(want));
    } else if (missing == 0) {
      missing = letter;
    }
  }
  // A letter with no drive behind it: the platform call fails, the answer is 0.
  CHECK(missing != 0);
  if (missing != 0) {
    const char root[4] = {missing, ':', '\\', '\0'};
    DWORD serial = 0;
    CHECK(!GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    CHECK_EQ(VolumeSerial(static_cast<unsigned char>(missing)), 0u);
    CHECK_EQ(VolumeSerial(0xABCDEF00u | static_cast<unsigned char>(missing)), 0u);
  }
}

WINE_TEST(UtilityVolumeSerialPassesAnyByteToThePlatformUnchanged) {
  // The library neither checks nor converts the letter: each byte gives what
  // the platform answers for that byte followed by ":\" (0 when it fails).
  const unsigned char bytes[] = {'c', 'z', 0x00, '#', '1', '\\', 0xC3, 0xFF};
  for (unsigned char b : bytes) {
    const char root[4] = {static_cast<char>(b), ':', '\\', '\0'};
    const std::uint32_t want = PlatformSerial(root);
    const std::uint32_t got = VolumeSerial(0x55555500u | b);
    if (got != want)
      wt::Fail(__FILE__, __LINE__, "byte " + wt::Show(static_cast<std::uint32_t>(b)) +
                                       ": got " + wt::Show(got) + ", want " + wt::Show(want));
  }
}
