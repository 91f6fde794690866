// SelectDirectory through the DLL with the shell's real folder dialog,
// answered unattended. A watcher thread waits for the dialog of the thread
// that called SelectDirectory, reads what it shows (instruction text, owner,
// the tree's selected item) and presses OK or Cancel; a message hook on the
// dialog's thread records every BFFM_SETSELECTIONA that the dialog receives.
// Expected paths come from the platform: the folders this program creates,
// and SHGetPathFromIDListA for the Desktop item.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "host.h"

using host::Call;
using host::Lib;
using host::Read;
using host::Text;

namespace {

// Safety nets for a dialog that does not behave: how long the watcher waits
// for it to appear and to close, and after how long a SelectDirectory call
// that still has not returned ends the whole run.
constexpr DWORD kAppearMs = 20000;
constexpr DWORD kCloseMs = 20000;
constexpr DWORD kAbortMs = 90000;

const char kRoot[] = "C:\\corvell-dialog-test";
const char kSub[] = "C:\\corvell-dialog-test\\sub";
const char kOther[] = "C:\\corvell-dialog-test\\other";

// The folders the dialog is pointed at, present for one test case.
//
// The shell finds the folder to select by comparing item lists, and a
// folder's item carries its last-access time. On a Linux file system mounted
// relatime, reading a new folder, or one not read for a day, moves that
// time, so the path parsed for BFFM_SETSELECTIONA can stop matching the item
// that the tree lists a moment later, and nothing gets selected. An access
// time in the future is one that relatime leaves alone.
struct TestFolders {
  TestFolders() {
    CreateDirectoryA(kRoot, nullptr);
    CreateDirectoryA(kSub, nullptr);
    CreateDirectoryA(kOther, nullptr);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER later;
    later.LowPart = now.dwLowDateTime;
    later.HighPart = now.dwHighDateTime;
    later.QuadPart += 2ull * 24 * 3600 * 10000000;  // two days, in 100 ns units
    const FILETIME accessed = {later.LowPart, later.HighPart};
    for (const char* folder : {kRoot, kSub, kOther}) {
      HANDLE h = CreateFileA(folder, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      CHECK(h != INVALID_HANDLE_VALUE);
      if (h == INVALID_HANDLE_VALUE) continue;
      CHECK(SetFileTime(h, nullptr, &accessed, nullptr));
      CloseHandle(h);
    }
  }
  ~TestFolders() {
    RemoveDirectoryA(kSub);
    RemoveDirectoryA(kOther);
    RemoveDirectoryA(kRoot);
  }
};

// The host's part: the platform's documentation asks for a single-threaded
// COM apartment on a thread that shows the shell's folder dialog.
struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ComApartment() { CHECK(SUCCEEDED(hr)); }
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

bool DisplayPresent() {
  char value[256];
  const DWORD n = GetEnvironmentVariableA("DISPLAY", value, sizeof value);
  return n > 0 && n < sizeof value;
}

enum class Answer { Ok, Cancel };

struct Selection {
  WPARAM wParam;
  LPARAM lParam;
};

// One SelectDirectory call: its arguments, how the watcher answers, and what
// was seen of the dialog.
struct DialogRun {
  HWND owner = nullptr;
  const char* title = nullptr;
  const char* initialDir = nullptr;
  Answer answer = Answer::Cancel;
  // Optional: watchers of overlapping dialogs meet here before answering.
  volatile LONG* stillOpening = nullptr;
  HANDLE allOpen = nullptr;

  bool found = false;
  HWND dialogOwner = nullptr;
  std::vector<std::string> shownTexts;  // visible static controls
  bool treeHasSelection = false;
  std::string treeSelection;            // the selected tree item's text
  std::vector<Selection> selections;    // BFFM_SETSELECTIONA received
  const char* result = nullptr;
  std::string resultText;  // a copy, for reading after the thread has ended
};

struct Watch {
  DWORD thread;  // the thread that runs the dialog
  DialogRun* run;
  HANDLE returned;  // set once SelectDirectory has returned
};

std::string ClassOf(HWND w) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

std::string TextOf(HWND w) {
  char text[512] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

BOOL CALLBACK FindDialog(HWND w, LPARAM arg) {
  DWORD process = 0;
  GetWindowThreadProcessId(w, &process);
  if (process == GetCurrentProcessId() && ClassOf(w) == "#32770" && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(arg) = w;
    return FALSE;
  }
  return TRUE;
}

HWND DialogOf(DWORD thread) {
  HWND dialog = nullptr;
  EnumThreadWindows(thread, FindDialog, reinterpret_cast<LPARAM>(&dialog));
  return dialog;
}

BOOL CALLBACK ReadControl(HWND w, LPARAM arg) {
  auto* run = reinterpret_cast<DialogRun*>(arg);
  const std::string cls = ClassOf(w);
  if (cls == "Static" && IsWindowVisible(w)) run->shownTexts.push_back(TextOf(w));
  if (cls == WC_TREEVIEWA) {
    const auto item =
        reinterpret_cast<HTREEITEM>(SendMessageA(w, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item != nullptr) {
      char text[MAX_PATH] = {};
      TVITEMA tv{};
      tv.mask = TVIF_TEXT;
      tv.hItem = item;
      tv.pszText = text;
      tv.cchTextMax = sizeof text;
      SendMessageA(w, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
      run->treeHasSelection = true;
      run->treeSelection = text;
    }
  }
  return TRUE;
}

// Waits for `returned` while `dialog` (if any) is asked to close; ends the
// run when the call never comes back.
void AwaitReturn(const Watch& watch, HWND dialog, DWORD since) {
  bool failed = false;
  while (WaitForSingleObject(watch.returned, 50) == WAIT_TIMEOUT) {
    if (dialog == nullptr) dialog = DialogOf(watch.thread);
    if (GetTickCount() - since > kCloseMs && dialog != nullptr) {
      if (!failed) wt::Fail(__FILE__, __LINE__, "the dialog did not close; cancelling it");
      failed = true;
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    if (GetTickCount() - since > kAbortMs) {
      std::printf("  SelectDirectory did not return; ending the run\n");
      std::fflush(stdout);
      ExitProcess(3);
    }
  }
}

DWORD WINAPI WatchDialog(void* arg) {
  const Watch& watch = *static_cast<const Watch*>(arg);
  DialogRun& run = *watch.run;
  const DWORD start = GetTickCount();
  HWND dialog = nullptr;
  while (dialog == nullptr) {
    if (WaitForSingleObject(watch.returned, 50) == WAIT_OBJECT_0) return 0;
    if (GetTickCount() - start > kAppearMs) {
      wt::Fail(__FILE__, __LINE__, "no folder dialog appeared within 20 s");
      AwaitReturn(watch, nullptr, start);
      return 0;
    }
    dialog = DialogOf(watch.thread);
  }
  run.found = true;
  // The dialog becomes visible after its initialisation, the callback's
  // BFFM_INITIALIZED included; a message that its thread answers shows that
  // the thread is back in the dialog's modal loop.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, kCloseMs, &ignored);
  if (run.stillOpening != nullptr) {
    if (InterlockedDecrement(run.stillOpening) == 0) SetEvent(run.allOpen);
    if (WaitForSingleObject(run.allOpen, kAppearMs) != WAIT_OBJECT_0)
      wt::Fail(__FILE__, __LINE__, "the other dialog did not open alongside this one");
  }
  run.dialogOwner = GetWindow(dialog, GW_OWNER);
  EnumChildWindows(dialog, ReadControl, reinterpret_cast<LPARAM>(&run));
  PostMessageA(dialog, WM_COMMAND, run.answer == Answer::Ok ? IDOK : IDCANCEL, 0);
  AwaitReturn(watch, dialog, GetTickCount());
  return 0;
}

// The run whose dialog this thread shows, for the message hook.
thread_local DialogRun* t_run = nullptr;

LRESULT CALLBACK RecordSelection(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && t_run != nullptr && msg->message == BFFM_SETSELECTIONA &&
      ClassOf(msg->hwnd) == "#32770") {
    t_run->selections.push_back({msg->wParam, msg->lParam});
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::uint32_t Reg(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Runs SelectDirectory on the calling thread (Owner, Title, InitialDir in
// EAX, EDX, ECX) while a watcher answers the dialog.
void Browse(DialogRun& run) {
  if (!DisplayPresent()) {
    wt::Fail(__FILE__, __LINE__,
             "DISPLAY is not set: the folder dialog tests need a display (run them under xvfb-run)");
    return;
  }
  Watch watch{GetCurrentThreadId(), &run, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE watcher = CreateThread(nullptr, 0, WatchDialog, &watch, 0, nullptr);
  CHECK(watcher != nullptr);
  t_run = &run;
  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, RecordSelection, nullptr, GetCurrentThreadId());
  CHECK(hook != nullptr);
  const host::Outcome o =
      Call(Lib().SelectDirectory, Reg(run.owner), Reg(run.title), Reg(run.initialDir));
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  t_run = nullptr;
  SetEvent(watch.returned);
  WaitForSingleObject(watcher, INFINITE);
  CloseHandle(watcher);
  CloseHandle(watch.returned);
  CHECK(!o.raised());
  CHECK(run.found);
  run.result = o.text();
  run.resultText = Read(run.result);
}

// The instruction text shows as the one visible static text, or, without a
// title, no static text is shown at all.
void CheckTitle(const DialogRun& run, const char* want) {
  std::vector<std::string> nonEmpty;
  for (const std::string& s : run.shownTexts)
    if (!s.empty()) nonEmpty.push_back(s);
  if (want == nullptr) {
    if (!nonEmpty.empty())
      wt::Fail(__FILE__, __LINE__, "a dialog without title shows \"" + nonEmpty[0] + "\"");
  } else if (nonEmpty.size() != 1 || nonEmpty[0] != want) {
    wt::Fail(__FILE__, __LINE__, std::string("title \"") + want + "\" not shown (" +
                                     std::to_string(nonEmpty.size()) + " static texts)");
  }
}

// The dialog was asked to select the caller's own InitialDir text, as a path.
void CheckSelectionSent(const DialogRun& run) {
  CHECK_EQ(run.selections.size(), 1u);
  if (run.selections.size() != 1) return;
  CHECK_EQ(run.selections[0].wParam, static_cast<WPARAM>(TRUE));
  CHECK(reinterpret_cast<const char*>(run.selections[0].lParam) == run.initialDir);
}

// What the platform gives as the file-system path of the Desktop item, the
// item the dialog accepts when nothing is selected; "" when it has none.
std::string DesktopItemPath() {
  PIDLIST_ABSOLUTE desktop = nullptr;
  CHECK(SUCCEEDED(SHGetFolderLocation(nullptr, CSIDL_DESKTOP, nullptr, 0, &desktop)));
  char path[MAX_PATH] = {};
  const BOOL ok = desktop != nullptr && SHGetPathFromIDListA(desktop, path);
  CoTaskMemFree(desktop);
  return ok ? path : "";
}

// A top-level window of the test's own, on the calling thread.
HWND CreateOwnerWindow() {
  static const char kClass[] = "CorvellDialogTestOwner";
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, kClass, "Corvell test host", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                           100, nullptr, nullptr, wc.hInstance, nullptr);
  CHECK(w != nullptr);
  return w;
}

}  // namespace

WINE_TEST(DialogOkReturnsThePathOfTheInitialFolder) {
  const TestFolders folders;
  const ComApartment com;
  // The path comes from the shell's item, not from the text the host gave:
  // other spellings of the folder come back in the folder's own form.
  const Text counted(kSub);
  const char* const spellings[] = {kSub, "C:\\CORVELL-DIALOG-TEST\\SUB",
                                   "C:\\corvell-dialog-test\\sub\\", counted.arg()};
  for (const char* initialDir : spellings) {
    DialogRun run;
    run.title = "Choose the folder for the test";
    run.initialDir = initialDir;
    run.answer = Answer::Ok;
    Browse(run);
    CheckTitle(run, run.title);
    CheckSelectionSent(run);
    CHECK(run.dialogOwner == nullptr);
    CHECK_EQ(run.treeSelection, std::string("sub"));
    CHECK(run.result != nullptr);
    if (Read(run.result) != kSub)
      wt::Fail(__FILE__, __LINE__, std::string("InitialDir \"") + initialDir + "\": got \"" +
                                       Read(run.result) + "\", want \"" + kSub + "\"");
  }
}

WINE_TEST(DialogCancelReturnsNull) {
  const TestFolders folders;
  const ComApartment com;
  struct Case {
    const char* title;
    const char* initialDir;
  };
  // Cancel with every combination of the texts present and absent, and with
  // an InitialDir that names no folder: the library passes it on unexamined.
  const Case cases[] = {
      {"Cancel me", kSub},
      {nullptr, kSub},
      {"Cancel me", nullptr},
      {nullptr, nullptr},
      {"No such folder", "C:\\corvell-dialog-test\\missing"},
      {"Not a path", "not a path at all"},
  };
  for (const Case& c : cases) {
    DialogRun run;
    run.title = c.title;
    run.initialDir = c.initialDir;
    run.answer = Answer::Cancel;
    Browse(run);
    CheckTitle(run, c.title);
    if (c.initialDir != nullptr) CheckSelectionSent(run);
    if (run.result != nullptr)
      wt::Fail(__FILE__, __LINE__, std::string("cancelled dialog returned \"") +
                                       run.result + "\" for InitialDir " +
                                       (c.initialDir ? c.initialDir : "null"));
  }
}

WINE_TEST(DialogWithoutInitialFolderSelectsNothing) {
  const ComApartment com;
  // OK with nothing selected accepts the shell's Desktop item; the result is
  // its path as the platform gives it, or null if it has none.
  const std::string desktop = DesktopItemPath();
  std::printf("  the Desktop item's path: \"%s\"\n", desktop.c_str());
  const Text emptyCounted("");
  const char* const none[] = {nullptr, "", emptyCounted.arg()};
  for (const char* initialDir : none) {
    DialogRun run;
    run.title = "Nothing preselected";
    run.initialDir = initialDir;
    run.answer = Answer::Ok;
    Browse(run);
    CHECK(run.selections.empty());
    CHECK(!run.treeHasSelection);
    if (desktop.empty()) {
      CHECK(run.result == nullptr);
    } else {
      CHECK(run.result != nullptr);
      CHECK_EQ(Read(run.result), desktop);
    }
  }
}

WINE_TEST(DialogIsOwnedByTheHostsWindow) {
  const TestFolders folders;
  const ComApartment com;
  HWND owner = CreateOwnerWindow();
  DialogRun run;
  run.owner = owner;
  run.title = "Owned by the host";
  run.initialDir = kOther;
  run.answer = Answer::Ok;
  Browse(run);
  CHECK(run.dialogOwner == owner);
  CheckTitle(run, run.title);
  CHECK_EQ(Read(run.result), std::string(kOther));
  DestroyWindow(owner);
}

namespace {

DWORD WINAPI BrowseOnThread(void* arg) {
  const ComApartment com;
  Browse(*static_cast<DialogRun*>(arg));
  return 0;
}

}  // namespace

WINE_TEST(DialogPathOutlivesOtherCallsUntilTheNextDialog) {
  const TestFolders folders;
  const ComApartment com;
  DialogRun first;
  first.title = "First";
  first.initialDir = kSub;
  first.answer = Answer::Ok;
  Browse(first);
  CHECK_EQ(Read(first.result), std::string(kSub));

  // Other exports on this thread leave the path alone.
  const Text text("text");
  const Text key("key");
  CHECK(!Call(Lib().EncryStrHex, text.arg(), key.arg()).raised());
  CHECK(!Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text.arg()), 30).raised());
  CHECK(!Call(Lib().GetCurrentUserName, 0).raised());
  CHECK(!Call(Lib().GetVolumeSerialNumber, 'C').raised());
  CHECK(Call(Lib().DeCryStrHex, Text("zz").arg(), key.arg()).raised());
  CHECK_EQ(Read(first.result), std::string(kSub));

  // So does a dialog on another thread that returns a different path.
  DialogRun elsewhere;
  elsewhere.title = "Elsewhere";
  elsewhere.initialDir = kOther;
  elsewhere.answer = Answer::Ok;
  HANDLE thread = CreateThread(nullptr, 0, BrowseOnThread, &elsewhere, 0, nullptr);
  CHECK(thread != nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK(elsewhere.result != nullptr);
  CHECK_EQ(elsewhere.resultText, std::string(kOther));
  CHECK_EQ(Read(first.result), std::string(kSub));

  // The next dialog on this thread may replace it.
  DialogRun second;
  second.title = "Second";
  second.initialDir = kOther;
  second.answer = Answer::Ok;
  Browse(second);
  CHECK_EQ(Read(second.result), std::string(kOther));
}

WINE_TEST(DialogsOnTwoThreadsAtOnceKeepTheirOwnTexts) {
  const TestFolders folders;
  volatile LONG stillOpening = 2;
  HANDLE allOpen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DialogRun runs[2];
  const char* titles[2] = {"Thread one", "Thread two"};
  const char* dirs[2] = {kSub, kOther};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    runs[i].title = titles[i];
    runs[i].initialDir = dirs[i];
    runs[i].answer = Answer::Ok;
    runs[i].stillOpening = &stillOpening;
    runs[i].allOpen = allOpen;
    threads[i] = CreateThread(nullptr, 0, BrowseOnThread, &runs[i], 0, nullptr);
    CHECK(threads[i] != nullptr);
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  CloseHandle(allOpen);
  for (int i = 0; i < 2; ++i) {
    CheckTitle(runs[i], titles[i]);
    CheckSelectionSent(runs[i]);
    CHECK(runs[i].result != nullptr);
    CHECK_EQ(runs[i].resultText, std::string(dirs[i]));
  }
}
