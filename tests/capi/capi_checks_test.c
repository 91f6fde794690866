/*
 * capi_checks_test: the migration checks of the C library, the key check
 * value and the text check, as a C caller sees them. Built and run like
 * capi_test against every build of the library. Prints each failing check
 * (the case, what it got and what it wanted) and ends with "N passed, N
 * failed"; exits non-zero on a failure.
 *
 * Known answers: DES of the zero block under the zero key is 8CA64DE9...
 * and under 0123456789ABCDEF is D5D44FF7... (the standard DES test values).
 */
#include <stdio.h>
#include <string.h>

#include "corvell_c.h"
#include "check.h"


static void key_check_values(void) {
  static const struct {
    const char *name;
    const char *key;
    size_t length;
    const char *want;
  } cases[] = {
      {"empty key (zero key block)", "", 0, "8CA64D"},
      {"eight zero bytes", "\0\0\0\0\0\0\0\0", 8, "8CA64D"},
      {"parity bits only", "\1\1\1\1\1\1\1\1", 8, "8CA64D"},
      {"0123456789ABCDEF", "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8, "D5D44F"},
      {"bytes after the eighth play no part", "\x01\x23\x45\x67\x89\xAB\xCD\xEF" "tail", 12, "D5D44F"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char out[CORVELL_KEY_CHECK_LENGTH + 1] = {0};
    size_t length = 99;
    corvell_status status =
        corvell_key_check_value(cases[i].key, cases[i].length, out, CORVELL_KEY_CHECK_LENGTH, &length);
    CHECK(status == CORVELL_OK && length == CORVELL_KEY_CHECK_LENGTH && memcmp(out, cases[i].want, 6) == 0,
          "key check value of %s: status %d, length %zu, got %.6s, want %s", cases[i].name, status,
          length, out, cases[i].want);
  }
  /* Two keys that differ in a key bit have different values. */
  char a[6], b[6];
  CHECK(corvell_key_check_value("old key", 7, a, sizeof a, NULL) == CORVELL_OK &&
            corvell_key_check_value("new key", 7, b, sizeof b, NULL) == CORVELL_OK &&
            memcmp(a, b, 6) != 0,
        "keys 'old key' and 'new key' have the same check value %.6s", a);

  char out[8];
  size_t length = 99;
  CHECK(corvell_key_check_value("k", 1, out, 5, &length) == CORVELL_BUFFER_TOO_SMALL && length == 0,
        "a capacity of 5 is refused as too small");
  CHECK(corvell_key_check_value(NULL, 3, out, sizeof out, &length) == CORVELL_INVALID_ARGUMENT &&
            length == 0,
        "a null key with a length is refused");
}

static void text_checks(void) {
  static const struct {
    const char *name;
    const char *text;
    size_t length;
    int bytes_ok, utf8_ok;
    size_t bad_at; /* the first byte that is not text, where a reading fails */
  } cases[] = {
      {"empty", "", 0, 1, 1, 0},
      {"plain ASCII with TAB, CR, LF", "a\tb\r\nc ~", 8, 1, 1, 0},
      {"NUL inside", "ab\0c", 4, 0, 0, 2},
      {"escape", "ab\x1b[0m", 6, 0, 0, 2},
      {"DEL", "x\x7f", 2, 0, 0, 1},
      {"cp1252 e-acute", "caf\xe9", 4, 1, 0, 3},
      {"UTF-8 e-acute", "caf\xc3\xa9", 5, 1, 1, 0},
      {"UTF-8 euro and a 4-byte form", "\xe2\x82\xac\xf0\x9f\x98\x80", 7, 1, 1, 0},
      {"UTF-8 C1 control U+0085", "a\xc2\x85", 3, 1, 0, 1},
      {"overlong slash", "\xc0\xaf", 2, 1, 0, 0},
      {"surrogate U+D800", "\xed\xa0\x80", 3, 1, 0, 0},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4, 1, 0, 0},
      {"cut short at the end", "ab\xe2\x82", 4, 1, 0, 2},
      {"continuation byte alone", "\x80z", 2, 1, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    for (int utf8 = 0; utf8 <= 1; ++utf8) {
      size_t bad = 12345;
      int want = utf8 ? cases[i].utf8_ok : cases[i].bytes_ok;
      int got = corvell_is_text(cases[i].text, cases[i].length,
                                utf8 ? CORVELL_TEXT_UTF8 : CORVELL_TEXT_BYTES, &bad);
      CHECK(got == want, "%s read as %s: got %d, want %d", cases[i].name, utf8 ? "UTF-8" : "bytes",
            got, want);
      if (!want) {
        CHECK(bad == cases[i].bad_at, "%s read as %s: first bad byte at %zu, want %zu", cases[i].name,
              utf8 ? "UTF-8" : "bytes", bad, cases[i].bad_at);
      }
    }
  }
  CHECK(corvell_is_text(NULL, 0, CORVELL_TEXT_UTF8, NULL) == 1, "(null, 0) is the empty text");
  CHECK(corvell_is_text(NULL, 1, CORVELL_TEXT_BYTES, NULL) == 0, "(null, 1) is not text");
  CHECK(corvell_is_text("a", 1, (corvell_text_encoding)7, NULL) == 0, "an unknown encoding reads nothing");

  /* A wrong key: the values of a small table decrypted under another key
   * fail the check, even read as bytes. */
  int failing = 0;
  for (int row = 0; row < 64; ++row) {
    char text[32], hex[64], plain[32];
    size_t text_length = (size_t)snprintf(text, sizeof text, "customer %d", row), hex_length,
           plain_length;
    corvell_encrypt_hex(text, text_length, "old key", 7, hex, sizeof hex, &hex_length);
    corvell_decrypt_hex(hex, hex_length, "0ld key", 7, 1, plain, sizeof plain, &plain_length);
    failing += !corvell_is_text(plain, plain_length, CORVELL_TEXT_BYTES, NULL);
  }
  CHECK(failing > 0, "none of 64 values decrypted under a wrong key failed the text check");
}

int main(void) {
  key_check_values();
  text_checks();
  return CHECK_SUMMARY();
}
