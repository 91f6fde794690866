/*
 * capi_keyed_test: the one-value calls under a key object that the
 * database extensions link (CApi/corvell_c_keyed.h), held to the single
 * calls of corvell_c.h: for every operation, value and reading of the table
 * below, the same status, the same bytes and length, and nothing written
 * on a refusal; corvell_key_rekey_hex against decrypt_hex, the text check
 * and encrypt_hex one after another, with its plain text storage wiped.
 * Prints each failing check and ends with "N passed, N failed"; exits
 * non-zero on a failure.
 */
#include <stdio.h>
#include <string.h>

#include "CApi/corvell_c_keyed.h"
#include "corvell_c.h"
#include "check.h"


/* Room for the largest result in these tables: a 40-byte value in EncryptHex needs 2 * 40 = 80
   bytes. The rest stays as a margin in which a write past the result shows. */
#define AREA 256
/* Fills storage before a call. It is neither 0 nor a hex digit, so bytes never written can be told
   from bytes wiped to zero and from hex output. */
#define UNTOUCHED 0xA5

/* Only the first 8 bytes of a key text make the DES key, so the longer text also holds both routes
   to ignoring the same tail. */
static const char *const kKey = "key text, longer than 8";

/* Values of every kind: texts, NUL endings, cipher texts whole and cut,
 * hex with a bad digit in a whole pair or after the blocks, odd lengths. */
static const struct {
  const char *name;
  const char *bytes;
  /* Stated and not measured, because strlen would stop at the NUL inside "a\0b" and give 1 where
     the value has 3 bytes. */
  size_t length;
} kValues[] = {
    {"empty", "", 0},
    {"one byte", "a", 1},
    {"ends in NUL", "ab\0", 3},
    {"NUL inside", "a\0b", 3},
    {"one block", "8 bytes!", 8},
    {"a block and one", "9 bytes!!", 9},
    {"hex block", "DEDB143C0E2D3DCD", 16},
    {"hex, small letters", "dedb143c0e2d3dcd00acd55e1fcfd508", 32},
    {"hex and an odd digit", "DEDB143C0E2D3DCD7", 17},
    {"hex and a pair", "DEDB143C0E2D3DCD7A", 18},
    {"hex, bad digit in the block", "DEDB143C0E2DZDCD", 16},
    {"hex, bad pair after the block", "DEDB143C0E2D3DCDZZ", 18},
    {"hex, bad odd character", "DEDB143C0E2D3DCDZ", 17},
    {"hex of zeros", "00000000000000000000000000000000", 32},
    {"short hex", "ABCDEF", 6},
    {"40 characters", "customer 0000042, account of the system", 40},
};

/* Hash is left out because corvell_key_convert refuses it; rekey_refusals checks that. */
static const corvell_operation kOperations[] = {CORVELL_OP_ENCRYPT, CORVELL_OP_ENCRYPT_HEX,
                                                 CORVELL_OP_DECRYPT, CORVELL_OP_DECRYPT_HEX};

/* The reference side of the comparison: the same operation through the call that takes key text.
   It uses kKey itself, so the key object it is compared with must be made from kKey too. The
   default stands for DecryptHex, and `strict` has no effect on the encryptions. */
static corvell_status single(corvell_operation op, const void *value, size_t length, int strict,
                             void *out, size_t capacity, size_t *out_length) {
  size_t key_length = strlen(kKey);
  switch (op) {
    case CORVELL_OP_ENCRYPT:
      return corvell_encrypt(value, length, kKey, key_length, out, capacity, out_length);
    case CORVELL_OP_ENCRYPT_HEX:
      return corvell_encrypt_hex(value, length, kKey, key_length, out, capacity, out_length);
    case CORVELL_OP_DECRYPT:
      return corvell_decrypt(value, length, kKey, key_length, strict, out, capacity, out_length);
    default:
      return corvell_decrypt_hex(value, length, kKey, key_length, strict, out, capacity,
                                 out_length);
  }
}

/* The exact capacity for an operation, by the same four-way choice as `single`; any other
   operation would get the size for DecryptHex. */
static size_t size_of(corvell_operation op, size_t length) {
  switch (op) {
    case CORVELL_OP_ENCRYPT: return corvell_encrypt_size(length);
    case CORVELL_OP_ENCRYPT_HEX: return corvell_encrypt_hex_size(length);
    case CORVELL_OP_DECRYPT: return corvell_decrypt_size(length);
    default: return corvell_decrypt_hex_size(length);
  }
}

/* Looks at the bytes from `from` up to but not including `to`. An empty range gives 1, which the
   wipe check relies on when a value needs no plain text storage. */
static int all_bytes(const unsigned char *area, size_t from, size_t to, unsigned char byte) {
  for (size_t i = from; i < to; ++i) {
    if (area[i] != byte) return 0;
  }
  return 1;
}

/* corvell_key_convert against the single calls, at the exact capacity, one
 * byte less, and with no storage at all. */
static void convert_as_single_calls(const corvell_key *key) {
  for (size_t o = 0; o < sizeof kOperations / sizeof kOperations[0]; ++o) {
    corvell_operation op = kOperations[o];
    for (size_t v = 0; v < sizeof kValues / sizeof kValues[0]; ++v) {
      for (int strict = 0; strict < 2; ++strict) {
        const char *value = kValues[v].bytes;
        size_t length = kValues[v].length;
        size_t need = size_of(op, length);
        /* A need of 16 is tried as 16, 15 and 0. An empty value needs 0, and the guard then keeps
           need - 1 from wrapping round to the largest size_t. */
        size_t tries[] = {need, need > 0 ? need - 1 : 0, 0};
        for (size_t t = 0; t < 3; ++t) {
          unsigned char want[AREA], got[AREA];
          /* 99 is longer than any result here, so a length that one of the calls leaves unset does
             not pass for a real one. */
          size_t want_length = 99, got_length = 99;
          /* Both areas start alike, so comparing them over their full size covers the bytes after
             the result as well: a stray write by one route alone makes them differ. */
          memset(want, UNTOUCHED, sizeof want);
          memset(got, UNTOUCHED, sizeof got);
          /* Capacity 0 goes with a null pointer, so this try also covers a caller that has no
             storage. */
          void *want_out = tries[t] == 0 ? NULL : want;
          void *got_out = tries[t] == 0 ? NULL : got;
          corvell_status w =
              single(op, value, length, strict, want_out, tries[t], &want_length);
          corvell_status g = corvell_key_convert(key, op, value, length, strict, got_out,
                                                 tries[t], &got_length);
          CHECK(g == w && got_length == want_length && memcmp(got, want, sizeof got) == 0,
                "op %d, %s, strict %d, capacity %zu: status %d length %zu, want %d and %zu",
                (int)op, kValues[v].name, strict, tries[t], (int)g, got_length, (int)w,
                want_length);
          /* Equal areas alone would also pass if both routes wrote the same bytes on a refusal, so
             the filler and the zero length are checked on their own. */
          if (g != CORVELL_OK) {
            CHECK(all_bytes(got, 0, sizeof got, UNTOUCHED) && got_length == 0,
                  "op %d, %s: a refusal wrote to out", (int)op, kValues[v].name);
          }
        }
      }
    }
  }
}

/* The plain text, the text check and the new key's cipher text, by the
 * single calls: CORVELL_OK with *is_text, or the decryption's refusal. */
static corvell_status rekey_by_single_calls(const void *hex, size_t length, int strict,
                                            int check, const char *new_key, void *out,
                                            size_t *out_length, int *is_text) {
  unsigned char plain[AREA];
  size_t plain_length = 0;
  *is_text = 0;
  *out_length = 0;
  /* The old key is kKey here, so the key object given to corvell_key_rekey_hex for comparison must
     be made from it. */
  corvell_status status = corvell_decrypt_hex(hex, length, kKey, strlen(kKey), strict, plain,
                                              sizeof plain, &plain_length);
  /* Both outputs were set to 0 above, so a refusal leaves no length and no text flag. */
  if (status != CORVELL_OK) return status;
  /* Plain text that fails the check is an answer and not an error: the status is CORVELL_OK, with
     the flag and the length left at 0 and nothing encrypted. The no-check value is ruled out
     first, so it is never cast to an encoding. */
  if (check != CORVELL_KEYED_NO_CHECK &&
      !corvell_is_text(plain, plain_length, (corvell_text_encoding)check, NULL)) {
    return CORVELL_OK;
  }
  *is_text = 1;
  /* Decryption has dropped the trailing NULs, so this encryption cannot be refused for a text that
     ends in NUL. `out` must hold AREA bytes, the capacity passed here. */
  return corvell_encrypt_hex(plain, plain_length, new_key, strlen(new_key), out, AREA,
                             out_length);
}

/* Holds the one-call rekey to the three single calls for each cipher text, text check and reading.
   `old_key` must be made from kKey and `new_key` from "new key", the texts the reference uses;
   other keys would make the cipher texts differ without any fault in the library. */
static void rekey_as_single_calls(const corvell_key *old_key, const corvell_key *new_key) {
  /* Cipher texts of texts, of control characters, of bytes that are not
   * UTF-8, and of a text whose last blocks decrypt to NUL bytes. */
  static const struct {
    const char *name;
    const char *plain;
    size_t length;
  } plains[] = {
      {"text", "customer 42 of the old system", 29},
      {"TAB, CR, LF", "a\tb\r\nc", 6},
      {"a control character", "a\001b", 3},
      {"DEL", "abc\177", 4},
      {"Latin-1", "caf\351", 4},
      {"UTF-8", "Zo\303\253", 4},
      {"overlong UTF-8", "\300\257", 2},
      {"one block exactly", "12345678", 8},
  };
  static const int checks[] = {CORVELL_KEYED_NO_CHECK, CORVELL_TEXT_BYTES, CORVELL_TEXT_UTF8};
  char hex[AREA];
  /* The three extra rounds take the ready-made inputs in `bad`: with 8 plain texts, p = 8, 9 and
     10 pick bad[0], bad[1] and bad[2]. */
  for (size_t p = 0; p < sizeof plains / sizeof plains[0] + 3; ++p) {
    size_t length = 0;
    const char *name;
    if (p < sizeof plains / sizeof plains[0]) {
      name = plains[p].name;
      /* Made under kKey, so that decryption under the old key gives the plain text back. */
      corvell_encrypt_hex(plains[p].plain, plains[p].length, kKey, strlen(kKey), hex,
                          sizeof hex, &length);
    } else {
      /* Not hex, a partial block, an empty value. */
      static const char *const bad[] = {"DEDB143C0E2DZDCD", "DEDB143C0E2D3DCD7A", ""};
      /* These inputs serve as their own names in the messages. They are copied without a
         terminator, as `length` alone marks their end. */
      name = bad[p - sizeof plains / sizeof plains[0]];
      length = strlen(name);
      memcpy(hex, name, length);
    }
    for (size_t c = 0; c < sizeof checks / sizeof checks[0]; ++c) {
      for (int strict = 0; strict < 2; ++strict) {
        unsigned char want[AREA], got[AREA], plain[AREA];
        size_t want_length, got_length = 99;
        int want_text, got_text = 99;
        memset(want, UNTOUCHED, sizeof want);
        memset(got, UNTOUCHED, sizeof got);
        memset(plain, UNTOUCHED, sizeof plain);
        /* want_length and want_text need no starting value, since the reference sets both before
           it can return. */
        corvell_status w = rekey_by_single_calls(hex, length, strict, checks[c], "new key",
                                                 want, &want_length, &want_text);
        /* The plain text storage is declared at exactly the size its digits call for, though the
           array is larger: the 29-byte text is padded to 32 bytes, gives 64 digits and so gets a
           capacity of 32. */
        corvell_status g =
            corvell_key_rekey_hex(old_key, new_key, hex, length, strict, checks[c], plain,
                                  corvell_decrypt_hex_size(length), got, sizeof got,
                                  &got_length, &got_text);
        /* A refusal must clear the flag, and the starting value of 99 shows a call that leaves it
           alone. */
        CHECK(g == w && got_text == (w == CORVELL_OK ? want_text : 0) &&
                  got_length == want_length && memcmp(got, want, sizeof got) == 0,
              "rekey %s, check %d, strict %d: status %d text %d length %zu, want %d %d %zu",
              name, checks[c], strict, (int)g, got_text, got_length, (int)w, want_text,
              want_length);
        /* The part of `plain` the call may use; the bytes after it must keep their filler. For the
           18-digit input this is 8 bytes, one whole block. For the empty input it is 0, so the
           whole array must be untouched. */
        size_t used = corvell_decrypt_hex_size(length);
        /* Wiped, or never written (a refusal before the digits). */
        CHECK((all_bytes(plain, 0, used, 0) || all_bytes(plain, 0, used, UNTOUCHED)) &&
                  all_bytes(plain, used, sizeof plain, UNTOUCHED),
              "rekey %s: the plain text's storage is not wiped, or written past its capacity",
              name);
      }
    }
  }
}

/* Each row after the first spoils one argument of a call that otherwise works. The first row
   proves that the common arguments are accepted, so a later refusal can be put down to the
   argument that was changed. */
static void rekey_refusals(const corvell_key *new_key) {
  const char *hex = "DEDB143C0E2D3DCD00ACD55E1FCFD508"; /* "Hello, World!" under "key" */
  corvell_key *hello = NULL;
  /* The cipher text above was made under "key", so the old key object is made from that and not
     from kKey. */
  corvell_key_create("key", 3, &hello);
  /* Exactly what the call needs: 32 digits decrypt to at most 16 bytes, and the 13-byte text,
     padded to 16, becomes 32 digits again. One less in either capacity must therefore be refused,
     as the rows with 15 and 31 expect. */
  unsigned char plain[16], out[32];
  size_t out_length = 99;
  int is_text = 99;
  /* Not static like the other tables, because the rows hold key objects and the addresses of local
     storage, known only at run time. */
  struct {
    const char *name;
    const corvell_key *old_key, *new_key;
    void *plain, *out;
    size_t plain_capacity, out_capacity;
    int check, *is_text;
    corvell_status want;
  } cases[] = {
      {"the answer", hello, new_key, plain, out, 16, 32, CORVELL_TEXT_BYTES, &is_text, CORVELL_OK},
      {"no old key", NULL, new_key, plain, out, 16, 32, CORVELL_TEXT_BYTES, &is_text,
       CORVELL_INVALID_ARGUMENT},
      {"no new key", hello, NULL, plain, out, 16, 32, CORVELL_TEXT_BYTES, &is_text,
       CORVELL_INVALID_ARGUMENT},
      {"no is_text", hello, new_key, plain, out, 16, 32, CORVELL_TEXT_BYTES, NULL,
       CORVELL_INVALID_ARGUMENT},
      {"no such check", hello, new_key, plain, out, 16, 32, 2, &is_text,
       CORVELL_INVALID_ARGUMENT},
      {"null plain storage", hello, new_key, NULL, out, 16, 32, CORVELL_TEXT_BYTES, &is_text,
       CORVELL_INVALID_ARGUMENT},
      {"null out", hello, new_key, plain, NULL, 16, 32, CORVELL_TEXT_BYTES, &is_text,
       CORVELL_INVALID_ARGUMENT},
      {"plain storage too small", hello, new_key, plain, out, 15, 32, CORVELL_TEXT_BYTES,
       &is_text, CORVELL_BUFFER_TOO_SMALL},
      {"out too small", hello, new_key, plain, out, 16, 31, CORVELL_TEXT_BYTES, &is_text,
       CORVELL_BUFFER_TOO_SMALL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Set again for each row, so that the zeros expected after a refusal come from this call and
       not from the row before. */
    out_length = 99;
    is_text = 99;
    memset(plain, UNTOUCHED, sizeof plain);
    corvell_status got = corvell_key_rekey_hex(
        cases[i].old_key, cases[i].new_key, hex, strlen(hex), 1, cases[i].check, cases[i].plain,
        cases[i].plain_capacity, cases[i].out, cases[i].out_capacity, &out_length,
        cases[i].is_text);
    CHECK(got == cases[i].want, "%s: status %d, want %d", cases[i].name, (int)got,
          (int)cases[i].want);
    /* The row without is_text passes NULL, so the local flag keeps its 99; the pointer is tested
       first to leave that row out of the flag check. */
    if (cases[i].want != CORVELL_OK) {
      CHECK(out_length == 0 && (cases[i].is_text == NULL || is_text == 0),
            "%s: a refusal left a length or a text flag", cases[i].name);
    } else {
      unsigned char want[32];
      size_t want_length = 0;
      /* The expected answer comes from the single call on the known plain text, so the rekey is
         checked against a route that does not decrypt. */
      corvell_encrypt_hex("Hello, World!", 13, "new key", 7, want, sizeof want, &want_length);
      CHECK(is_text == 1 && out_length == want_length && memcmp(out, want, want_length) == 0,
            "%s: not the new key's cipher text", cases[i].name);
    }
    /* Either no byte was written or all 16 were wiped; a mixture fails. The row with null plain
       storage never hands over the array, so there is nothing to look at. */
    if (cases[i].plain != NULL) {
      CHECK(all_bytes(plain, 0, sizeof plain, UNTOUCHED) || all_bytes(plain, 0, 16, 0),
            "%s: the plain text's storage holds something other than zeros", cases[i].name);
    }
  }
  /* corvell_key_convert's own refusals: no key, and hashing, which takes
   * none. */
  size_t n = 99;
  /* 8 bytes are enough for a one-byte text padded to a block, so the missing key is the only
     reason to refuse. */
  CHECK(corvell_key_convert(NULL, CORVELL_OP_ENCRYPT, "a", 1, 0, out, 8, &n) ==
                CORVELL_INVALID_ARGUMENT && n == 0,
        "convert without a key");
  /* The key and the storage are in order here, so the refusal has to come from the operation. */
  CHECK(corvell_key_convert(hello, CORVELL_OP_HASH, "a", 1, 0, out, 30, &n) ==
            CORVELL_INVALID_ARGUMENT,
        "convert of CORVELL_OP_HASH");
  corvell_key_destroy(hello);
}

int main(void) {
  corvell_key *key = NULL, *new_key = NULL;
  /* Without both keys there is nothing to compare, so the run ends with a failure before any check
     is made. */
  if (corvell_key_create(kKey, strlen(kKey), &key) != CORVELL_OK ||
      corvell_key_create("new key", 7, &new_key) != CORVELL_OK) {
    printf("FAIL: no key objects\n");
    return 1;
  }
  /* The same key object serves the conversions and then the rekeys, so a call that disturbed its
     state would show in the comparisons after it. */
  convert_as_single_calls(key);
  rekey_as_single_calls(key, new_key);
  rekey_refusals(new_key);
  corvell_key_destroy(key);
  corvell_key_destroy(new_key);
  return CHECK_SUMMARY();
}
