/*
 * A small host for Corvell.dll: loads it with LoadLibrary, calls its exports
 * with the register convention and counted texts, and catches the library's
 * structured exception, printing what it sends and what comes back.
 *
 *   corvell_demo [--dialog]
 *
 * --dialog also opens the folder dialog (it needs a display).
 */
#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <string.h>

#define CORVELL_NO_PROTOTYPES /* the exports are bound with GetProcAddress */
#include "corvell.h"
#include "corvell_seh.h"

/* Binds every export by name before the first cipher call, then runs a hex round trip, a raw round
   trip, two hashes, a decryption meant to fail and the host queries, printing each result. The
   cipher and hash inputs are built as counted texts, and so is a result that goes back in as an
   argument. The module handle is set once in main, read by the lookup helper and released last.
   The exit status is 1 when the library, an export or the expected exception is missing. */
static HMODULE g_dll;

/* Ends the process itself when an export is missing, so main can cast and call the result without
   a check. g_dll has to be loaded first. */
static FARPROC need(const char *name) {
  FARPROC fn = GetProcAddress(g_dll, name);
  if (fn == NULL) {
    fprintf(stderr, "demo: Corvell.dll has no export %s\n", name);
    ExitProcess(1);
  }
  return fn;
}

/* Counted texts for the demo's inputs, in static storage. */
static const char *text(void *storage, const char *s, int32_t length) {
  return corvell_text(storage, s, length);
}

static void print_quoted(const char *label, const char *s) {
  printf("  %-22s \"%s\"\n", label, s);
}

/* Carries a call's arguments in and its result out through the one context pointer that the
   guarded callback receives. */
struct HexCall {
  CorvellCryptFn fn;
  const char *hex;
  const char *key;
  const char *result;
};

/* Runs under corvell_seh_call. If fn raises, the assignment is never reached and result keeps the
   NULL main gave it. */
static void call_decrypt_hex(void *context) {
  struct HexCall *call = (struct HexCall *)context;
  call->result = call->fn(call->hex, call->key);
}

int main(int argc, char **argv) {
  /* Texts that are in use together need separate arrays: the key, for one, is passed again in the
     last decryption. */
  static uint32_t s_text[16], s_key[8], s_hex[16], s_bad[4], s_hash[16];
  int want_dialog = argc > 1 && strcmp(argv[1], "--dialog") == 0;

  g_dll = LoadLibraryA("Corvell.dll");
  if (g_dll == NULL) {
    fprintf(stderr, "demo: cannot load Corvell.dll (error %lu)\n", GetLastError());
    return 1;
  }
  printf("Corvell.dll loaded at %p\n\n", (void *)g_dll);

  CorvellCryptFn EncryStr = (CorvellCryptFn)need("EncryStr");
  CorvellCryptFn DeCryStr = (CorvellCryptFn)need("DeCryStr");
  CorvellCryptFn EncryStrHex = (CorvellCryptFn)need("EncryStrHex");
  CorvellCryptFn DeCryStrHex = (CorvellCryptFn)need("DeCryStrHex");
  CorvellHashStringFn HashString = (CorvellHashStringFn)need("HashString");
  CorvellGetCurrentUserNameFn GetCurrentUserName =
      (CorvellGetCurrentUserNameFn)need("GetCurrentUserName");
  CorvellGetVolumeSerialNumberFn GetVolumeSerialNumber =
      (CorvellGetVolumeSerialNumberFn)need("GetVolumeSerialNumber");
  CorvellSelectDirectoryFn SelectDirectory = (CorvellSelectDirectoryFn)need("SelectDirectory");

  const char *plain = text(s_text, "Hello, World!", 13);
  const char *key = text(s_key, "key", 3);

  printf("EncryStrHex / DeCryStrHex\n");
  print_quoted("text", plain);
  print_quoted("key", key);
  const char *hex = EncryStrHex(plain, key);
  print_quoted("EncryStrHex ->", hex);
  /* Hex digits contain no zero byte, so strlen gives the full length here. */
  const char *hex_arg = text(s_hex, hex, (int32_t)strlen(hex));
  print_quoted("DeCryStrHex ->", DeCryStrHex(hex_arg, key));

  printf("\nEncryStr / DeCryStr (raw cipher bytes)\n");
  const char *raw = EncryStr(plain, key);
  printf("  %-22s 16 bytes:", "EncryStr ->");
  /* Without the cast, a byte such as E3 would be sign-extended where char is signed and print as
     FFFFFFE3. */
  for (int i = 0; i < 16; ++i) printf(" %02X", (unsigned char)raw[i]);
  printf("\n");
  static uint32_t s_raw[16];
  /* Raw cipher bytes may include a zero, where strlen would stop short, so the length is given as
     16. */
  print_quoted("DeCryStr ->", DeCryStr(text(s_raw, raw, 16), key));

  printf("\nHashString\n");
  const char *abc = text(s_hash, "abc", 3);
  print_quoted("text", abc);
  print_quoted("30 digits ->", HashString(abc, 30));
  print_quoted("8 digits ->", HashString(abc, 8));

  printf("\nAn error, caught by the host's structured-exception frame\n");
  /* "zz" has an even length but no hex digits, which is what provokes the exception. */
  struct HexCall bad = {DeCryStrHex, text(s_bad, "zz", 2), key, NULL};
  CorvellException caught;
  print_quoted("DeCryStrHex of", bad.hex);
  if (corvell_seh_call(call_decrypt_hex, &bad, &caught)) {
    /* The precision limits the print to message_length characters, so the message needs no
       terminator. */
    printf("  caught exception code %08lX at %08lX: \"%.*s\"\n", (unsigned long)caught.code,
           (unsigned long)caught.address, (int)caught.message_length,
           caught.message ? caught.message : "");
  } else {
    printf("  no exception (unexpected)\n");
    return 1;
  }

  printf("\nHost identity\n");
  print_quoted("GetCurrentUserName ->", GetCurrentUserName());
  printf("  %-22s %08lX\n", "GetVolumeSerialNumber('C') ->",
         (unsigned long)GetVolumeSerialNumber('C'));

  if (want_dialog) {
    printf("\nSelectDirectory\n");
    /* The shell's dialog needs a single-threaded apartment on the calling
     * thread; setting it up is the host's part. */
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    const char *dir = SelectDirectory(0, "Choose a folder for the demo", "C:\\windows");
    print_quoted("SelectDirectory ->", dir ? dir : "(null: cancelled)");
    CoUninitialize();
  }

  /* The function pointers above lead into the module, so no export may be called after this. */
  FreeLibrary(g_dll);
  return 0;
}
