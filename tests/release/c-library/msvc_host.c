/*
 * A 64-bit host of the C library in MSVC syntax, built only from the
 * C library's release archive: include/corvell_c.h and x64/lib/corvell.lib
 * (clang for x86_64-pc-windows-msvc, linked by lld-link, no C run-time
 * start-up code). It imports libcorvell-1.dll at load time, calls every
 * kind of function once and holds the answers against the known ones: the
 * README's cipher text, the SHA-1 of "abc", the refusals with the DLL's
 * messages. Prints one line per check and "N passed, M failed".
 *
 * No Windows header is used: the few platform functions it needs are
 * declared below and imported from libraries made from the .def files of msvc-imports.
 */
#include "corvell_c.h"

#define IMPORT __declspec(dllimport)
IMPORT void __stdcall ExitProcess(unsigned code);
int __cdecl printf(const char *format, ...);
int __cdecl fflush(void *stream);
int __cdecl memcmp(const void *a, const void *b, size_t n);
size_t __cdecl strlen(const char *text);

static int passed, failed;

static void check(int ok, const char *what) {
  if (ok) ++passed; else ++failed;
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
}

static int same(const char *got, size_t got_length, const char *want) {
  return got_length == strlen(want) && memcmp(got, want, got_length) == 0;
}

void host_start(void) {
  static const char text[] = "Hello, World!";
  static const char cipher_hex[] = "DEDB143C0E2D3DCD00ACD55E1FCFD508";
  char out[64];
  size_t length = 99;
  corvell_status status;

  check(corvell_encrypt_hex_size(sizeof text - 1) == 32, "corvell_encrypt_hex_size(13) is 32");
  status = corvell_encrypt_hex(text, sizeof text - 1, "key", 3, out, sizeof out, &length);
  check(status == CORVELL_OK && same(out, length, cipher_hex),
        "corvell_encrypt_hex gives the README's cipher text");
  status = corvell_decrypt_hex(cipher_hex, 32, "key", 3, 1, out, sizeof out, &length);
  check(status == CORVELL_OK && same(out, length, text), "corvell_decrypt_hex gives the text back");
  status = corvell_encrypt(text, sizeof text - 1, "key", 3, out, sizeof out, &length);
  check(status == CORVELL_OK && length == 16, "corvell_encrypt gives two raw blocks");
  status = corvell_decrypt(out, 16, "key", 3, 1, out + 16, sizeof out - 16, &length);
  check(status == CORVELL_OK && same(out + 16, length, text), "corvell_decrypt gives the text back");
  status = corvell_hash("abc", 3, 8, out, sizeof out, &length);
  check(status == CORVELL_OK && same(out, length, "A9993E36"), "corvell_hash of abc, 8 digits");

  status = corvell_encrypt("a\0", 2, "key", 3, out, sizeof out, &length);
  check(status == CORVELL_LAST_CHAR_NUL && length == 0 &&
            same(corvell_message(status), strlen(corvell_message(status)),
                 CORVELL_MESSAGE_LAST_CHAR_NUL),
        "a text ending in NUL is refused with the DLL's message");
  status = corvell_decrypt_hex("ZZ", 2, "key", 3, 0, out, sizeof out, &length);
  check(status == CORVELL_NOT_HEX_STRING &&
            same(corvell_message(status), strlen(corvell_message(status)), CORVELL_MESSAGE_NOT_HEX),
        "a pair that is no hex is refused with the DLL's message");
  status = corvell_encrypt_hex(text, sizeof text - 1, "key", 3, out, 31, &length);
  check(status == CORVELL_BUFFER_TOO_SMALL && length == 0, "a buffer one byte short is refused");

  printf("%d passed, %d failed\n", passed, failed);
  fflush(0);
  ExitProcess(failed ? 1 : 0);
}
