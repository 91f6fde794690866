/*
 * A host of Corvell.dll that is built only from the release archive: its
 * include/ and one of its import libraries. The same source is built twice:
 *
 * - with mingw-w64 GCC, against lib/libCorvell.dll.a, catching the library's
 *   errors with corvell_seh_call (include/corvell_seh.h and .S);
 * - as an MSVC host, by clang for the i686-pc-windows-msvc target (which
 *   takes MSVC's syntax and has no regparm), against lib/Corvell.lib, with
 *   the header's naked thunks and __try/__except.
 *
 * Either way the exports are imported at load time (no LoadLibrary) and
 * called by their names. Each of the eight is called and its answer held
 * against the answers the tree's own tests expect: known answers for the
 * text exports, the platform's own calls for the user name, the volume
 * serial and the Desktop folder. The folder dialog is answered by a watcher
 * thread. Prints one line per check and "N passed, M failed".
 *
 * No Windows header is used: the MSVC build has none here, so the few
 * platform functions the checks need are declared below.
 */
#include "corvell.h"
#ifndef CORVELL_MSVC_THUNKS
#include "corvell_seh.h"
#endif

#define WINAPI __stdcall
#define IMPORT __declspec(dllimport)
typedef unsigned long DWORD;
typedef void *HANDLE;
typedef void *HWND;

IMPORT int WINAPI GetUserNameA(char *name, DWORD *size);
IMPORT int WINAPI GetVolumeInformationA(const char *root, char *name, DWORD name_size,
                                        DWORD *serial, DWORD *max_component, DWORD *flags,
                                        char *fs_name, DWORD fs_name_size);
IMPORT HANDLE WINAPI CreateThread(void *security, size_t stack, DWORD(WINAPI *start)(void *),
                                  void *parameter, DWORD flags, DWORD *thread_id);
IMPORT DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
IMPORT int WINAPI CloseHandle(HANDLE handle);
IMPORT void WINAPI Sleep(DWORD milliseconds);
IMPORT DWORD WINAPI GetCurrentThreadId(void);
IMPORT void WINAPI ExitProcess(unsigned code);
IMPORT HANDLE WINAPI GetModuleHandleA(const char *name);
IMPORT void *WINAPI GetProcAddress(HANDLE module, const char *name);
IMPORT int WINAPI EnumThreadWindows(DWORD thread_id, int(WINAPI *callback)(HWND, intptr_t),
                                    intptr_t parameter);
IMPORT int WINAPI GetClassNameA(HWND window, char *name, int size);
IMPORT int WINAPI IsWindowVisible(HWND window);
IMPORT int WINAPI PostMessageA(HWND window, unsigned message, uintptr_t wparam, intptr_t lparam);
IMPORT long WINAPI CoInitializeEx(void *reserved, DWORD model);
IMPORT void WINAPI CoUninitialize(void);
IMPORT void WINAPI CoTaskMemFree(void *memory);
IMPORT long WINAPI SHGetFolderLocation(HWND owner, int folder, HANDLE token, DWORD reserved,
                                       void **item_list);
IMPORT int WINAPI SHGetPathFromIDListA(const void *item_list, char *path);
int __cdecl printf(const char *format, ...);
int __cdecl fflush(void *stream);

#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
#define CSIDL_DESKTOP 0
#define COINIT_APARTMENTTHREADED 2

static int g_passed, g_failed;

static void check(int ok, const char *what, const char *got, const char *want) {
  if (ok) {
    ++g_passed;
    printf("ok   %s\n", what);
  } else {
    ++g_failed;
    printf("FAIL %s: got \"%s\", want \"%s\"\n", what, got ? got : "(null)",
           want ? want : "(null)");
  }
}

static void check_text(const char *what, const char *got, const char *want) {
  check(got != NULL && strcmp(got, want) == 0, what, got, want);
}

static const char *hex_of(const char *bytes, size_t size, char *out) {
  static const char digits[] = "0123456789ABCDEF";
  size_t i;
  for (i = 0; i < size; ++i) {
    out[2 * i] = digits[(unsigned char)bytes[i] >> 4];
    out[2 * i + 1] = digits[(unsigned char)bytes[i] & 15];
  }
  out[2 * size] = '\0';
  return out;
}

/* The errors: one export call that must raise the library's exception. */
enum { CALL_DECRYPT_HEX, CALL_ENCRYPT, CALL_ENCRYPT_HEX };

typedef struct Call {
  int which;
  const char *text, *key, *result;
} Call;

static void make_call(void *context) {
  Call *call = (Call *)context;
  if (call->which == CALL_DECRYPT_HEX) call->result = DeCryStrHex(call->text, call->key);
  if (call->which == CALL_ENCRYPT) call->result = EncryStr(call->text, call->key);
  if (call->which == CALL_ENCRYPT_HEX) call->result = EncryStrHex(call->text, call->key);
}

static int call_catching(Call *call, CorvellException *caught) {
#ifdef CORVELL_MSVC_THUNKS
  /* An MSVC host writes GetExceptionInformation() (windows.h); it stands
   * for this intrinsic. */
  caught->raised = 0;
  __try {
    make_call(call);
  } __except (corvell_except_filter(_exception_info(), caught)) {
  }
  return (int)caught->raised;
#else
  return corvell_seh_call(make_call, call, caught);
#endif
}

static void check_error(const char *what, int which, const char *text, const char *key,
                        const char *want_message) {
  Call call;
  CorvellException caught;
  char message[64] = "";
  call.which = which;
  call.text = text;
  call.key = key;
  call.result = NULL;
  if (!call_catching(&call, &caught)) {
    check(0, what, "no exception", want_message);
    return;
  }
  if (caught.message != NULL && caught.message_length > 0 &&
      (size_t)caught.message_length < sizeof message) {
    memcpy(message, caught.message, (size_t)caught.message_length);
    message[caught.message_length] = '\0';
  }
  check(caught.code == CORVELL_EXCEPTION_CODE && caught.param_count == CORVELL_EXCEPTION_PARAMS &&
            strcmp(message, want_message) == 0,
        what, message, want_message);
}

/* The folder dialog, answered from a second thread. */
typedef struct Watch {
  DWORD thread;
  unsigned answer;
  HWND dialog;
} Watch;

static int WINAPI find_dialog(HWND window, intptr_t parameter) {
  char name[16];
  if (GetClassNameA(window, name, sizeof name) > 0 && strcmp(name, "#32770") == 0 &&
      IsWindowVisible(window)) {
    ((Watch *)parameter)->dialog = window;
    return 0;
  }
  return 1;
}

static DWORD WINAPI answer_dialog(void *parameter) {
  Watch *watch = (Watch *)parameter;
  int tries;
  for (tries = 0; tries < 400 && watch->dialog == NULL; ++tries) {
    EnumThreadWindows(watch->thread, find_dialog, (intptr_t)watch);
    if (watch->dialog == NULL) Sleep(50);
  }
  if (watch->dialog != NULL) PostMessageA(watch->dialog, WM_COMMAND, watch->answer, 0);
  return watch->dialog != NULL;
}

static const char *browse(unsigned answer, int *answered) {
  Watch watch;
  HANDLE thread;
  const char *result;
  watch.thread = GetCurrentThreadId();
  watch.answer = answer;
  watch.dialog = NULL;
  thread = CreateThread(NULL, 0, answer_dialog, &watch, 0, NULL);
  result = SelectDirectory(0, "Corvell release host", NULL);
  WaitForSingleObject(thread, 0xFFFFFFFFu);
  CloseHandle(thread);
  *answered = watch.dialog != NULL;
  return result;
}

int main(void) {
  static uint32_t s_text[8], s_key[4], s_hex[12], s_raw[8], s_abc[4], s_fips[8], s_fips_key[8];
  static uint32_t s_bad_hex[4], s_ends_nul[4], s_small[12];
  static const char kHello[] = "Hello, World!";
  static const char kHelloHex[] = "DEDB143C0E2D3DCD00ACD55E1FCFD508";
  char hex[40], user[257], desktop[260] = "";
  const char *text = corvell_text(s_text, kHello, 13);
  const char *key = corvell_text(s_key, "key", 3);
  const char *result;
  DWORD size = sizeof user, serial = 0;
  void *desktop_item = NULL;
  int answered;

  /* Text encryption: the README's example, and the FIPS 81 ECB example
   * ("Now is t" under 0123456789ABCDEF). */
  check_text("EncryStrHex(\"Hello, World!\", \"key\")", EncryStrHex(text, key), kHelloHex);
  check_text("DeCryStrHex of it", DeCryStrHex(corvell_text(s_hex, kHelloHex, 32), key), kHello);
  check_text("DeCryStrHex reads small letters",
             DeCryStrHex(corvell_text(s_small, "dedb143c0e2d3dcd00acd55e1fcfd508", 32), key),
             kHello);
  result = EncryStr(text, key);
  check_text("EncryStr(\"Hello, World!\", \"key\") as hex", hex_of(result, 16, hex), kHelloHex);
  check_text("DeCryStr of it", DeCryStr(corvell_text(s_raw, result, 16), key), kHello);
  check_text("EncryStrHex FIPS 81 example",
             EncryStrHex(corvell_text(s_fips, "Now is t", 8),
                         corvell_text(s_fips_key, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8)),
             "3FA40E8A984D4815");

  /* Digests: SHA-1 of "abc" and of the empty text, cut to the count. */
  check_text("HashString(\"abc\", 30)", HashString(corvell_text(s_abc, "abc", 3), 30),
             "A9993E364706816ABA3E25717850C2");
  check_text("HashString(\"abc\", 8)", HashString(corvell_text(s_abc, "abc", 3), 8), "A9993E36");
  check_text("HashString(\"abc\", 0)", HashString(corvell_text(s_abc, "abc", 3), 0), "");
  check_text("HashString(null, 30)", HashString(NULL, 30), "DA39A3EE5E6B4B0D3255BFEF956018");

  /* Errors, caught by the host, and the next call works. */
  check_error("DeCryStrHex(\"zz\") raises", CALL_DECRYPT_HEX, corvell_text(s_bad_hex, "zz", 2),
              key, CORVELL_MESSAGE_NOT_HEX);
  check_error("EncryStr(\"abc\\0\") raises", CALL_ENCRYPT, corvell_text(s_ends_nul, "abc", 4),
              key, CORVELL_MESSAGE_LAST_CHAR_NUL);
  check_error("EncryStrHex(\"abc\\0\") raises", CALL_ENCRYPT_HEX,
              corvell_text(s_ends_nul, "abc", 4), key, CORVELL_MESSAGE_LAST_CHAR_NUL);
  check_text("EncryStrHex after the errors", EncryStrHex(text, key), kHelloHex);

  /* Through corvell_call, as a host that binds with GetProcAddress does. */
  {
    const void *hash = (const void *)(uintptr_t)GetProcAddress(GetModuleHandleA("Corvell.dll"),
                                                                "HashString");
    check_text("corvell_call(GetProcAddress(\"HashString\"), \"abc\", 8)",
               hash == NULL ? NULL
                            : (const char *)(uintptr_t)corvell_call(
                                  hash, (uint32_t)(uintptr_t)corvell_text(s_abc, "abc", 3), 8, 0),
               "A9993E36");
  }

  /* The user and the volume, as the platform reports them. */
  if (!GetUserNameA(user, &size)) user[0] = '\0';
  check_text("GetCurrentUserName", GetCurrentUserName(), user);
  GetVolumeInformationA("C:\\", NULL, 0, &serial, NULL, NULL, NULL, 0);
  {
    char got[9], want[9];
    uint32_t value = GetVolumeSerialNumber('C');
    check(value == serial && serial != 0, "GetVolumeSerialNumber('C')",
          hex_of((const char *)&value, 4, got), hex_of((const char *)&serial, 4, want));
    value = GetVolumeSerialNumber(0xABCDEF00u | 'C');
    check(value == serial, "GetVolumeSerialNumber ignores the upper 24 bits of EAX",
          hex_of((const char *)&value, 4, got), hex_of((const char *)&serial, 4, want));
  }

  /* The folder dialog: Cancel gives null; OK with nothing selected gives
   * the Desktop item's path. */
  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  result = browse(IDCANCEL, &answered);
  check(answered && result == NULL, "SelectDirectory, cancelled", result, NULL);
  if (SHGetFolderLocation(NULL, CSIDL_DESKTOP, NULL, 0, &desktop_item) == 0 &&
      desktop_item != NULL) {
    if (!SHGetPathFromIDListA(desktop_item, desktop)) desktop[0] = '\0';
    CoTaskMemFree(desktop_item);
  }
  result = browse(IDOK, &answered);
  if (desktop[0] != '\0') {
    check(answered && result != NULL && strcmp(result, desktop) == 0,
          "SelectDirectory, OK with nothing selected", result, desktop);
  } else {
    check(answered && result == NULL, "SelectDirectory, OK on a Desktop without a path",
          result, NULL);
  }
  CoUninitialize();

  printf("%d passed, %d failed\n", g_passed, g_failed);
  fflush(NULL);
  return g_failed != 0;
}

#ifdef CORVELL_MSVC_THUNKS
/* The MSVC build links no C run-time start-up code: this is its entry. */
void __stdcall host_start(void) { ExitProcess((unsigned)main()); }
#endif
