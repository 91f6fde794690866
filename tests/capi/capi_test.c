/*
 * capi_test: the C library's contract, as a C caller sees it. The same
 * program is built natively against libcorvell.so.1 and for 32- and 64-bit
 * Windows against libcorvell-1.dll (run under Wine), so every build of the
 * library meets the same checks. It ends with "N passed, N failed".
 *
 * Known answers: FIPS 81 (DES ECB example), FIPS 180-1 (SHA-1 "abc" and the
 * 56-character message), and the values the README shows for Corvell.dll.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "corvell_c.h"

static int g_passed, g_failed, g_case_failed;
static const char *g_case;

static void fail(const char *file, int line, const char *format, ...) {
  va_list args;
  if (!g_case_failed) printf("FAIL %s\n", g_case);
  g_case_failed = 1;
  printf("       %s:%d: ", file, line);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
}

#define CHECK(cond, ...) \
  do { if (!(cond)) fail(__FILE__, __LINE__, __VA_ARGS__); } while (0)

static void run(const char *name, void (*test)(void)) {
  g_case = name;
  g_case_failed = 0;
  test();
  if (g_case_failed) {
    ++g_failed;
  } else {
    ++g_passed;
    printf("ok   %s\n", name);
  }
  fflush(stdout);
}

/* Bytes as capital hex, for results and failure messages. */
static const char *hex(const void *bytes, size_t length) {
  static char text[4][1024];
  static int next;
  char *out = text[next++ % 4];
  size_t i;
  for (i = 0; i < length && i < 500; ++i) sprintf(out + 2 * i, "%02X", ((const unsigned char *)bytes)[i]);
  out[2 * i] = '\0';
  return out;
}

static const char *status_name(corvell_status s) {
  static const char *names[] = {"OK", "LAST_CHAR_NUL", "NOT_HEX_STRING", "PARTIAL_BLOCK",
                                "BUFFER_TOO_SMALL", "INVALID_ARGUMENT", "OUT_OF_MEMORY"};
  return (unsigned)s < 7 ? names[s] : "?";
}

enum op { ENCRYPT, ENCRYPT_HEX, DECRYPT, DECRYPT_HEX, HASH };
static const char *op_names[] = {"encrypt", "encrypt_hex", "decrypt", "decrypt_hex", "hash"};

/* One call of any of the five, with (pointer, length) for value and key. */
static corvell_status call(enum op op, const void *value, size_t length, const void *key,
                           size_t key_length, int strict, int32_t digits, void *out,
                           size_t capacity, size_t *out_length) {
  switch (op) {
    case ENCRYPT: return corvell_encrypt(value, length, key, key_length, out, capacity, out_length);
    case ENCRYPT_HEX:
      return corvell_encrypt_hex(value, length, key, key_length, out, capacity, out_length);
    case DECRYPT:
      return corvell_decrypt(value, length, key, key_length, strict, out, capacity, out_length);
    case DECRYPT_HEX:
      return corvell_decrypt_hex(value, length, key, key_length, strict, out, capacity, out_length);
    case HASH: return corvell_hash(value, length, digits, out, capacity, out_length);
  }
  return CORVELL_INVALID_ARGUMENT;
}

static size_t size_for(enum op op, size_t length, int32_t digits) {
  switch (op) {
    case ENCRYPT: return corvell_encrypt_size(length);
    case ENCRYPT_HEX: return corvell_encrypt_hex_size(length);
    case DECRYPT: return corvell_decrypt_size(length);
    case DECRYPT_HEX: return corvell_decrypt_hex_size(length);
    case HASH: return corvell_hash_size(digits);
  }
  return 0;
}

/* ---- known answers ---------------------------------------------------- */

typedef struct Known {
  const char *source;
  enum op op;
  const char *value;
  size_t length;
  const char *key;
  size_t key_length;
  int32_t digits;
  const char *want; /* the result; for encrypt, as hex digits */
  size_t want_length;
} Known;

#define T(s) s, sizeof s - 1
static const Known kKnown[] = {
    {"FIPS 81 ECB", ENCRYPT_HEX, T("Now is the time for all "), T("\x01\x23\x45\x67\x89\xAB\xCD\xEF"), 0,
     T("3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53")},
    {"FIPS 81 ECB, raw", ENCRYPT, T("Now is the time for all "), T("\x01\x23\x45\x67\x89\xAB\xCD\xEF"), 0,
     T("3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53")},
    {"FIPS 81 ECB, back", DECRYPT_HEX, T("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"),
     T("\x01\x23\x45\x67\x89\xAB\xCD\xEF"), 0, T("Now is the time for all ")},
    {"README", ENCRYPT_HEX, T("Hello, World!"), T("key"), 0, T("DEDB143C0E2D3DCD00ACD55E1FCFD508")},
    {"README, key block NUL-padded", ENCRYPT_HEX, T("Hello, World!"), T("key\0\0\0\0\0"), 0,
     T("DEDB143C0E2D3DCD00ACD55E1FCFD508")},
    {"README, back, NUL padding dropped", DECRYPT_HEX, T("DEDB143C0E2D3DCD00ACD55E1FCFD508"), T("key"), 0,
     T("Hello, World!")},
    {"README, odd last digit not read", DECRYPT_HEX, T("DEDB143C0E2D3DCD00ACD55E1FCFD508Z"), T("key"), 0,
     T("Hello, World!")},
    {"README, part block ignored", DECRYPT_HEX, T("DEDB143C0E2D3DCD00ACD55E1FCFD508FFFF"), T("key"), 0,
     T("Hello, World!")},
    {"empty text", ENCRYPT_HEX, "", 0, T("key"), 0, "", 0},
    {"empty hex text", DECRYPT_HEX, "", 0, T("key"), 0, "", 0},
    {"one odd character", DECRYPT_HEX, T("G"), T("key"), 0, "", 0},
    {"fewer than 8 bytes", DECRYPT, T("1234567"), T("key"), 0, "", 0},
    {"FIPS 180-1 abc", HASH, T("abc"), "", 0, 30, T("A9993E364706816ABA3E25717850C2")},
    {"FIPS 180-1 abc, 8 digits", HASH, T("abc"), "", 0, 8, T("A9993E36")},
    {"FIPS 180-1 abc, 1 digit", HASH, T("abc"), "", 0, 1, T("A")},
    {"FIPS 180-1 abc, 0 digits", HASH, T("abc"), "", 0, 0, "", 0},
    {"FIPS 180-1 abc, -1 digits", HASH, T("abc"), "", 0, -1, "", 0},
    {"FIPS 180-1 abc, INT32_MIN digits", HASH, T("abc"), "", 0, INT32_MIN, "", 0},
    {"FIPS 180-1 abc, 31 digits", HASH, T("abc"), "", 0, 31, T("A9993E364706816ABA3E25717850C2")},
    {"FIPS 180-1 abc, INT32_MAX digits", HASH, T("abc"), "", 0, INT32_MAX,
     T("A9993E364706816ABA3E25717850C2")},
    {"FIPS 180-1 empty", HASH, "", 0, "", 0, 30, T("DA39A3EE5E6B4B0D3255BFEF956018")},
    {"FIPS 180-1 56 characters", HASH, T("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "", 0, 30,
     T("84983E441C3BD26EBAAE4AA1F95129")},
    {"a NUL inside", HASH, T("a\0b"), "", 0, 30, T("4A3DEC2D1F8245280855C42DB0EE42")},
};

static int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

static void test_known_answers(void) {
  size_t i;
  for (i = 0; i < sizeof kKnown / sizeof kKnown[0]; ++i) {
    const Known *k = &kKnown[i];
    unsigned char want[256], out[256];
    size_t want_length = k->want_length, length = 999, j;
    corvell_status s;
    memcpy(want, k->want, want_length);
    if (k->op == ENCRYPT) { /* the table holds raw results as hex */
      for (j = 0; j < k->want_length / 2; ++j)
        want[j] = (unsigned char)(hex_digit(k->want[2 * j]) * 16 + hex_digit(k->want[2 * j + 1]));
      want_length /= 2;
    }
    s = call(k->op, k->value, k->length, k->key, k->key_length, 0, k->digits, out,
             size_for(k->op, k->length, k->digits), &length);
    CHECK(s == CORVELL_OK, "%s (%s): status %s", k->source, op_names[k->op], status_name(s));
    CHECK(length == want_length && memcmp(out, want, want_length) == 0,
          "%s (%s): got %s, want %s", k->source, op_names[k->op], hex(out, length),
          hex(want, want_length));
  }
}

/* ---- sizes -------------------------------------------------------------- */

static void test_sizes(void) {
  static const struct { enum op op; size_t length; int32_t digits; size_t want; } cases[] = {
      {ENCRYPT, 0, 0, 0},        {ENCRYPT, 1, 0, 8},       {ENCRYPT, 8, 0, 8},
      {ENCRYPT, 9, 0, 16},       {ENCRYPT_HEX, 0, 0, 0},   {ENCRYPT_HEX, 1, 0, 16},
      {ENCRYPT_HEX, 9, 0, 32},   {DECRYPT, 7, 0, 0},       {DECRYPT, 8, 0, 8},
      {DECRYPT, 15, 0, 8},       {DECRYPT_HEX, 15, 0, 0},  {DECRYPT_HEX, 16, 0, 8},
      {DECRYPT_HEX, 31, 0, 8},   {DECRYPT_HEX, 33, 0, 16}, {HASH, 0, INT32_MIN, 0},
      {HASH, 0, 0, 0},           {HASH, 0, 17, 17},        {HASH, 0, 31, 30},
      {HASH, 0, INT32_MAX, 30},
      /* the largest inputs: saturate at SIZE_MAX instead of wrapping */
      {ENCRYPT, SIZE_MAX - 7, 0, SIZE_MAX - 7},
      {ENCRYPT, SIZE_MAX - 6, 0, SIZE_MAX},
      {ENCRYPT, SIZE_MAX, 0, SIZE_MAX},
      {ENCRYPT_HEX, SIZE_MAX / 2 - 7, 0, SIZE_MAX - 15},
      {ENCRYPT_HEX, SIZE_MAX / 2 - 6, 0, SIZE_MAX},
      {ENCRYPT_HEX, SIZE_MAX, 0, SIZE_MAX},
      {DECRYPT, SIZE_MAX, 0, SIZE_MAX - 7},
      {DECRYPT_HEX, SIZE_MAX, 0, (SIZE_MAX / 2) / 8 * 8},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    size_t got = size_for(cases[i].op, cases[i].length, cases[i].digits);
    CHECK(got == cases[i].want, "%s size of %zu (digits %ld): got %zu, want %zu",
          op_names[cases[i].op], cases[i].length, (long)cases[i].digits, got, cases[i].want);
  }
}

/* ---- refusals ----------------------------------------------------------- */

typedef struct Refusal {
  const char *what;
  enum op op;
  const void *value;
  size_t length;
  const void *key;
  size_t key_length;
  int strict;
  size_t capacity_less; /* capacity = size_for() - this; or SIZE_MAX: no out */
  corvell_status want;
} Refusal;

static const unsigned char kByte[1] = {'x'};

static const Refusal kRefusals[] = {
    {"text ends in NUL", ENCRYPT, T("abc\0"), T("key"), 0, 0, CORVELL_LAST_CHAR_NUL},
    {"text ends in NUL", ENCRYPT_HEX, T("abc\0"), T("key"), 0, 0, CORVELL_LAST_CHAR_NUL},
    {"a single NUL", ENCRYPT, T("\0"), T("key"), 0, 0, CORVELL_LAST_CHAR_NUL},
    {"refusal before the capacity", ENCRYPT_HEX, T("abc\0"), T("key"), 0, 1, CORVELL_LAST_CHAR_NUL},
    {"G in the first pair", DECRYPT_HEX, T("G0"), T("key"), 0, 0, CORVELL_NOT_HEX_STRING},
    {"blank in the last whole pair", DECRYPT_HEX, T("00112233445566 7"), T("k"), 0, 0,
     CORVELL_NOT_HEX_STRING},
    {"sign in a pair past the last block", DECRYPT_HEX, T("0011223344556677-8"), T("k"), 0, 0,
     CORVELL_NOT_HEX_STRING},
    {"NUL in a pair", DECRYPT_HEX, T("0\0"), T("k"), 0, 0, CORVELL_NOT_HEX_STRING},
    {"byte 0xB0 in a pair", DECRYPT_HEX, T("\xB0" "0"), T("k"), 0, 0, CORVELL_NOT_HEX_STRING},
    {"strict: a part block", DECRYPT, T("123456789"), T("k"), 1, 0, CORVELL_PARTIAL_BLOCK},
    {"strict: fewer than 8 bytes", DECRYPT, T("1"), T("k"), 1, 0, CORVELL_PARTIAL_BLOCK},
    {"strict: an odd digit", DECRYPT_HEX, T("00112233445566770"), T("k"), 1, 0, CORVELL_PARTIAL_BLOCK},
    {"strict: a part block of digits", DECRYPT_HEX, T("001122334455667788"), T("k"), 1, 0,
     CORVELL_PARTIAL_BLOCK},
    {"strict: not hex comes first", DECRYPT_HEX, T("0G1"), T("k"), 1, 0, CORVELL_NOT_HEX_STRING},
    {"one byte short", ENCRYPT, T("abc"), T("k"), 0, 1, CORVELL_BUFFER_TOO_SMALL},
    {"one byte short", ENCRYPT_HEX, T("abcdefghi"), T("k"), 0, 1, CORVELL_BUFFER_TOO_SMALL},
    {"one byte short", DECRYPT, T("12345678"), T("k"), 0, 1, CORVELL_BUFFER_TOO_SMALL},
    {"one byte short", DECRYPT_HEX, T("0011223344556677"), T("k"), 0, 1, CORVELL_BUFFER_TOO_SMALL},
    {"one byte short", HASH, T("abc"), "", 0, 0, 1, CORVELL_BUFFER_TOO_SMALL},
    {"null text", ENCRYPT, NULL, 1, T("k"), 0, 0, CORVELL_INVALID_ARGUMENT},
    {"null text", DECRYPT_HEX, NULL, 16, T("k"), 0, 0, CORVELL_INVALID_ARGUMENT},
    {"null text", HASH, NULL, 3, "", 0, 0, 0, CORVELL_INVALID_ARGUMENT},
    {"null key", ENCRYPT_HEX, T("abc"), NULL, 3, 0, 0, CORVELL_INVALID_ARGUMENT},
    {"null key", DECRYPT, T("12345678"), NULL, 1, 0, 0, CORVELL_INVALID_ARGUMENT},
    {"null out", ENCRYPT, T("abc"), T("k"), 0, SIZE_MAX, CORVELL_INVALID_ARGUMENT},
    {"null out", HASH, T("abc"), "", 0, 0, SIZE_MAX, CORVELL_INVALID_ARGUMENT},
    /* Lengths whose result could not be held: refused before the text is
     * read (the one byte behind the pointer is all there is). */
    {"text of SIZE_MAX bytes", ENCRYPT, kByte, SIZE_MAX, T("k"), 0, 0, CORVELL_BUFFER_TOO_SMALL},
    {"text of SIZE_MAX - 6 bytes", ENCRYPT, kByte, SIZE_MAX - 6, T("k"), 0, 0,
     CORVELL_BUFFER_TOO_SMALL},
    {"text of SIZE_MAX / 2 - 6 bytes", ENCRYPT_HEX, kByte, SIZE_MAX / 2 - 6, T("k"), 0, 0,
     CORVELL_BUFFER_TOO_SMALL},
};

static void test_refusals(void) {
  size_t i;
  for (i = 0; i < sizeof kRefusals / sizeof kRefusals[0]; ++i) {
    const Refusal *r = &kRefusals[i];
    unsigned char out[256];
    size_t need = size_for(r->op, r->length, 30), capacity, length = 999;
    void *target = out;
    corvell_status s;
    memset(out, 0xA5, sizeof out);
    if (r->capacity_less == SIZE_MAX) {
      target = NULL;
      capacity = 16;
    } else if (need == SIZE_MAX) {
      capacity = sizeof out;
    } else {
      capacity = need - r->capacity_less;
    }
    s = call(r->op, r->value, r->length, r->key, r->key_length, r->strict, 30, target, capacity,
             &length);
    CHECK(s == r->want, "%s (%s): status %s, want %s", r->what, op_names[r->op], status_name(s),
          status_name(r->want));
    CHECK(length == 0, "%s (%s): out_length %zu after a refusal", r->what, op_names[r->op], length);
    {
      size_t j, touched = 0;
      for (j = 0; j < sizeof out; ++j) touched += out[j] != 0xA5;
      CHECK(touched == 0, "%s (%s): %zu bytes written after a refusal", r->what, op_names[r->op],
            touched);
    }
  }
}

static void test_empty_inputs_take_null_pointers(void) {
  size_t length = 999;
  CHECK(corvell_encrypt(NULL, 0, NULL, 0, NULL, 0, &length) == CORVELL_OK && length == 0,
        "encrypt of (null, 0) under (null, 0) into (null, 0)");
  CHECK(corvell_decrypt_hex(NULL, 0, NULL, 0, 1, NULL, 0, &length) == CORVELL_OK && length == 0,
        "strict decrypt_hex of (null, 0)");
  CHECK(corvell_hash(NULL, 0, 0, NULL, 0, NULL) == CORVELL_OK, "hash of (null, 0), 0 digits, no length");
  {
    char out[30];
    CHECK(corvell_hash(NULL, 0, 4, out, sizeof out, &length) == CORVELL_OK && length == 4 &&
              memcmp(out, "DA39", 4) == 0,
          "hash of (null, 0): %s", hex(out, length));
  }
}

/* ---- messages ----------------------------------------------------------- */

static void test_messages(void) {
  static const struct { corvell_status status; const char *want; } cases[] = {
      {CORVELL_OK, "OK"},
      {CORVELL_LAST_CHAR_NUL, "Error: the last char is NULL char."},
      {CORVELL_NOT_HEX_STRING, "Error: not a Hex String"},
      {CORVELL_PARTIAL_BLOCK, CORVELL_MESSAGE_PARTIAL_BLOCK},
      {CORVELL_BUFFER_TOO_SMALL, CORVELL_MESSAGE_BUFFER_TOO_SMALL},
      {CORVELL_INVALID_ARGUMENT, CORVELL_MESSAGE_INVALID_ARGUMENT},
      {CORVELL_OUT_OF_MEMORY, "Out of memory"},
      {(corvell_status)7, CORVELL_MESSAGE_INVALID_ARGUMENT},
      {(corvell_status)-1, CORVELL_MESSAGE_INVALID_ARGUMENT},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char *got = corvell_message(cases[i].status);
    CHECK(got != NULL && strcmp(got, cases[i].want) == 0, "message of %d: \"%s\", want \"%s\"",
          (int)cases[i].status, got ? got : "(null)", cases[i].want);
  }
}

/* ---- properties --------------------------------------------------------- */

static uint32_t g_seed = 12345u;
static uint32_t next_random(void) {
  g_seed ^= g_seed << 13;
  g_seed ^= g_seed >> 17;
  g_seed ^= g_seed << 5;
  return g_seed;
}

static void random_bytes(unsigned char *out, size_t length) {
  size_t i;
  for (i = 0; i < length; ++i) {
    uint32_t r = next_random();
    out[i] = (unsigned char)(r % 5 == 0 ? 0 : r >> 8); /* many zero bytes */
  }
}

static void test_round_trips_and_forms(void) {
  size_t length, key_length;
  for (length = 0; length <= 40; ++length) {
    for (key_length = 0; key_length <= 12; key_length += 3) {
      unsigned char text[40], key[16], raw[48], back[48];
      char digits[96], digits_small[96];
      size_t raw_length, hex_length, back_length, i;
      random_bytes(text, length);
      random_bytes(key, key_length);
      if (length > 0 && text[length - 1] == 0) text[length - 1] = 'z';
      CHECK(corvell_encrypt(text, length, key, key_length, raw, sizeof raw, &raw_length) == CORVELL_OK &&
                raw_length == corvell_encrypt_size(length),
            "encrypt %zu bytes", length);
      CHECK(corvell_encrypt_hex(text, length, key, key_length, digits, sizeof digits, &hex_length) ==
                    CORVELL_OK &&
                hex_length == 2 * raw_length && memcmp(digits, hex(raw, raw_length), hex_length) == 0,
            "encrypt_hex of %zu bytes is not the raw cipher text in capitals", length);
      CHECK(corvell_decrypt(raw, raw_length, key, key_length, 1, back, sizeof back, &back_length) ==
                    CORVELL_OK &&
                back_length == length && memcmp(back, text, length) == 0,
            "decrypt did not give back %s: %s", hex(text, length), hex(back, back_length));
      for (i = 0; i < hex_length; ++i)
        digits_small[i] = (char)(digits[i] >= 'A' && i % 3 ? digits[i] - 'A' + 'a' : digits[i]);
      CHECK(corvell_decrypt_hex(digits_small, hex_length, key, key_length, 1, back, sizeof back,
                                &back_length) == CORVELL_OK &&
                back_length == length && memcmp(back, text, length) == 0,
            "decrypt_hex of mixed-case digits did not give back %s", hex(text, length));
    }
  }
}

static void test_key_block(void) {
  unsigned char a[16], b[16];
  size_t n;
  /* Only the first 8 bytes count, and a short key is NUL-padded to 8. */
  corvell_encrypt(T("some text"), T("12345678"), a, sizeof a, &n);
  corvell_encrypt(T("some text"), T("12345678 and more"), b, sizeof b, &n);
  CHECK(memcmp(a, b, 16) == 0, "bytes after the eighth key byte changed the result");
  corvell_encrypt(T("some text"), T("abc"), a, sizeof a, &n);
  corvell_encrypt(T("some text"), T("abc\0\0\0\0\0"), b, sizeof b, &n);
  CHECK(memcmp(a, b, 16) == 0, "a 3-byte key is not the same key NUL-padded to 8");
  corvell_encrypt(T("some text"), "", 0, a, sizeof a, &n);
  corvell_encrypt(T("some text"), T("\0\0\0\0\0\0\0\0"), b, sizeof b, &n);
  CHECK(memcmp(a, b, 16) == 0, "the empty key is not 8 NUL bytes");
  /* DES ignores each key byte's lowest bit. */
  corvell_encrypt(T("some text"), T("\x02\x04\x06\x08\x0A\x0C\x0E\x10"), a, sizeof a, &n);
  corvell_encrypt(T("some text"), T("\x03\x05\x07\x09\x0B\x0D\x0F\x11"), b, sizeof b, &n);
  CHECK(memcmp(a, b, 16) == 0, "the key bytes' lowest bits changed the result");
}

static void test_decryption_drops_trailing_nuls_only(void) {
  unsigned char raw[16], back[16];
  size_t n, m;
  /* NULs inside survive; NULs at the end of a decryption all go. */
  CHECK(corvell_encrypt(T("a\0b\0\0c"), T("k"), raw, sizeof raw, &n) == CORVELL_OK, "encrypt");
  CHECK(corvell_decrypt(raw, n, T("k"), 0, back, sizeof back, &m) == CORVELL_OK && m == 6 &&
            memcmp(back, "a\0b\0\0c", 6) == 0,
        "NULs inside: %s", hex(back, m));
  /* A block that decrypts to eight NULs gives the empty text. */
  CHECK(corvell_encrypt(T("\0\0\0\0\0\0\0\0x"), T("k"), raw, sizeof raw, &n) == CORVELL_OK, "encrypt");
  CHECK(corvell_decrypt(raw, 8, T("k"), 0, back, sizeof back, &m) == CORVELL_OK && m == 0,
        "eight NULs decrypt to %s", hex(back, m));
  CHECK(corvell_decrypt(raw, 8, T("other"), 0, back, sizeof back, &m) == CORVELL_OK && m <= 8,
        "a wrong key gives bytes, not a refusal");
  /* Lenient: 8k + r bytes decrypt as the first 8k. */
  {
    unsigned char cipher[24];
    size_t r;
    CHECK(corvell_encrypt(T("0123456789abcdef"), T("k"), cipher, sizeof cipher, &n) == CORVELL_OK, "e");
    for (r = 1; r < 8; ++r) {
      cipher[16 + r - 1] = (unsigned char)(0x11 * r);
      CHECK(corvell_decrypt(cipher, 16 + r, T("k"), 0, back, sizeof back, &m) == CORVELL_OK && m == 16 &&
                memcmp(back, "0123456789abcdef", 16) == 0,
            "%zu bytes after the last whole block changed the result", r);
    }
  }
}

static void test_out_length_may_be_null_and_capacity_may_be_larger(void) {
  unsigned char out[64];
  memset(out, 0xA5, sizeof out);
  CHECK(corvell_encrypt_hex(T("abc"), T("key"), out, sizeof out, NULL) == CORVELL_OK, "status");
  CHECK(out[16] == 0xA5, "wrote past the result: byte 16 is %02X", out[16]);
}

/* ---- many threads ------------------------------------------------------- */

enum { kThreads = 8, kCallsPerThread = 3000 };

/* Each thread cycles through kRounds cases of its own, with its own key,
 * and holds every result against the same case's result computed alone
 * before the threads started. */
enum { kRounds = 5 };

typedef struct Work {
  int index;
  int failures;
  char expected[kRounds][5][64];
  size_t expected_length[kRounds][5];
} Work;

static void one_round(int index, int round, char results[5][64], size_t lengths[5]) {
  unsigned char text[32], key[16], raw[32];
  size_t length = (size_t)(round * 5 + index) % 24 + 1, key_length = (size_t)(index % 10), i;
  for (i = 0; i < length; ++i) text[i] = (unsigned char)('a' + (index * 7 + round + (int)i) % 26);
  for (i = 0; i < key_length; ++i) key[i] = (unsigned char)(index * 31 + (int)i);
  corvell_encrypt(text, length, key, key_length, raw, sizeof raw, &lengths[0]);
  memcpy(results[0], raw, lengths[0]);
  corvell_encrypt_hex(text, length, key, key_length, results[1], 64, &lengths[1]);
  corvell_decrypt(raw, lengths[0], key, key_length, 0, results[2], 64, &lengths[2]);
  corvell_decrypt_hex(results[1], lengths[1], key, key_length, 0, results[3], 64, &lengths[3]);
  corvell_hash(text, length, index + round, results[4], 64, &lengths[4]);
}

static void worker(Work *work) {
  int call, k;
  for (call = 0; call < kCallsPerThread; ++call) {
    const int round = call % kRounds;
    char results[5][64];
    size_t lengths[5];
    one_round(work->index, round, results, lengths);
    for (k = 0; k < 5; ++k) {
      if (lengths[k] != work->expected_length[round][k] ||
          memcmp(results[k], work->expected[round][k], lengths[k]) != 0)
        ++work->failures;
    }
  }
}

/* Runs body(item) for each of the kThreads items of `items` (each
   `item_size` bytes), every one on a thread of its own, all at once, and
   returns when all have ended. */
typedef struct {
  void (*body)(void *);
  void *item;
} ThreadStart;

#ifdef _WIN32
static DWORD WINAPI thread_main(LPVOID arg) {
  const ThreadStart *start = (const ThreadStart *)arg;
  start->body(start->item);
  return 0;
}
#else
static void *thread_main(void *arg) {
  const ThreadStart *start = (const ThreadStart *)arg;
  start->body(start->item);
  return NULL;
}
#endif

static void run_in_threads(void (*body)(void *), void *items, size_t item_size) {
  ThreadStart starts[kThreads];
  int i, started = 0;
#ifdef _WIN32
  HANDLE threads[kThreads];
#else
  pthread_t threads[kThreads];
#endif
  for (i = 0; i < kThreads; ++i, ++started) {
    starts[i].body = body;
    starts[i].item = (char *)items + (size_t)i * item_size;
#ifdef _WIN32
    threads[i] = CreateThread(NULL, 0, thread_main, &starts[i], 0, NULL);
    if (threads[i] == NULL) {
#else
    if (pthread_create(&threads[i], NULL, thread_main, &starts[i]) != 0) {
#endif
      CHECK(0, "thread %d could not be started", i);
      break;
    }
  }
  for (i = 0; i < started; ++i) {
#ifdef _WIN32
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
#else
    pthread_join(threads[i], NULL);
#endif
  }
}

static void work_body(void *arg) { worker((Work *)arg); }

static void test_many_threads_at_once(void) {
  static Work work[kThreads];
  int i, j;
  for (i = 0; i < kThreads; ++i) {
    work[i].index = i;
    work[i].failures = 0;
    for (j = 0; j < kRounds; ++j) one_round(i, j, work[i].expected[j], work[i].expected_length[j]);
  }
  run_in_threads(work_body, work, sizeof work[0]);
  for (i = 0; i < kThreads; ++i) {
    CHECK(work[i].failures == 0, "thread %d: %d results differ from the same call alone", i,
          work[i].failures);
  }
}

/* ---- many values, one key ---------------------------------------------- */

static const corvell_operation kManyOp[] = {CORVELL_OP_ENCRYPT, CORVELL_OP_ENCRYPT_HEX,
                                            CORVELL_OP_DECRYPT, CORVELL_OP_DECRYPT_HEX,
                                            CORVELL_OP_HASH};

enum { kManyValues = 700, kManyLongest = 3000 };

/* Values for `op`: mostly 0 to 40 bytes, some long, some refused (a last
 * NUL, a non-hex pair, a part block). Returns the count; `store` holds them. */
static size_t many_values(enum op op, const unsigned char *key, size_t key_length,
                          unsigned char *store, corvell_value *values) {
  size_t i, used = 0;
  for (i = 0; i < kManyValues; ++i) {
    size_t length = next_random() % 41, n;
    unsigned char *at = store + used;
    if (i % 97 == 5) length = 100 + next_random() % kManyLongest;
    random_bytes(at, length);
    if (length > 0 && at[length - 1] == 0) at[length - 1] = 'z';
    if ((op == ENCRYPT || op == ENCRYPT_HEX) && i % 13 == 0 && length > 0) at[length - 1] = 0;
    if (op == DECRYPT || op == DECRYPT_HEX) {
      unsigned char raw[kManyLongest + 8];
      size_t k;
      corvell_encrypt(at, length, key, key_length, raw, sizeof raw, &n);
      if (op == DECRYPT) {
        memcpy(at, raw, n);
        length = n;
        if (i % 11 == 0) length += 3; /* a part block */
      } else {
        for (k = 0; k < n; ++k) sprintf((char *)at + 2 * k, "%02X", raw[k]);
        length = 2 * n;
        if (i % 11 == 0) at[length++] = 'A'; /* an odd digit */
        if (i % 17 == 0 && length > 0) at[next_random() % length] = 'g';
      }
    }
    values[i].data = length == 0 && i % 2 == 0 ? NULL : at;
    values[i].length = length;
    used += 2 * length + 16;
  }
  return kManyValues;
}

static void test_many_values_give_the_single_answers(void) {
  static unsigned char store[kManyValues * (2 * kManyLongest + 216)];
  static corvell_value values[kManyValues];
  static corvell_result results[kManyValues];
  static unsigned char single[4 * kManyLongest + 64];
  const unsigned char key[] = "one key";
  int o, strict;
  for (o = 0; o < 5; ++o) {
    const enum op op = (enum op)o;
    const size_t count = many_values(op, key, 7, store, values);
    for (strict = 0; strict < 2; ++strict) {
      const int32_t digits = strict ? 13 : 30;
      const size_t size = corvell_many_size(kManyOp[o], values, count, digits);
      unsigned char *out = malloc(size + 1);
      corvell_key *k = NULL;
      size_t i, offset = 0;
      CHECK(corvell_key_create(key, 7, &k) == CORVELL_OK && k != NULL, "key_create");
      CHECK(corvell_many(o == HASH ? NULL : k, kManyOp[o], values, count, digits, strict, out,
                         size, results) == CORVELL_OK,
            "%s many", op_names[o]);
      for (i = 0; i < count; ++i) {
        size_t n = 0;
        const corvell_status want = call(op, values[i].data, values[i].length, key, 7, strict,
                                         digits, single, sizeof single, &n);
        CHECK(results[i].status == want, "%s value %zu (%zu bytes): status %s, alone %s",
              op_names[o], i, values[i].length, status_name(results[i].status),
              status_name(want));
        CHECK(results[i].offset == offset, "%s value %zu: offset %zu, want %zu", op_names[o], i,
              results[i].offset, offset);
        CHECK(results[i].length == n &&
                  (n == 0 || memcmp(out + results[i].offset, single, n) == 0),
              "%s value %zu (%zu bytes): %s, alone %s", op_names[o], i, values[i].length,
              hex(out + results[i].offset, results[i].length), hex(single, n));
        offset += size_for(op, values[i].length, digits);
      }
      CHECK(offset == size, "%s: size %zu, places add up to %zu", op_names[o], size, offset);
      corvell_key_destroy(k);
      free(out);
    }
  }
}

static void test_many_refusals_write_nothing(void) {
  corvell_key *k = (corvell_key *)1;
  corvell_value v[2] = {{"abc", 3}, {"de", 2}};
  corvell_result r[2];
  unsigned char out[64];
  memset(out, 0xA5, sizeof out);
  memset(r, 0x5A, sizeof r);
  CHECK(corvell_key_create(NULL, 1, &k) == CORVELL_INVALID_ARGUMENT && k == NULL,
        "key_create with (null, 1)");
  CHECK(corvell_key_create("k", 1, NULL) == CORVELL_INVALID_ARGUMENT, "key_create into null");
  CHECK(corvell_key_create(NULL, 0, &k) == CORVELL_OK && k != NULL, "key_create of the empty key");
  CHECK(corvell_many(NULL, CORVELL_OP_ENCRYPT, v, 2, 0, 0, out, sizeof out, r) ==
            CORVELL_INVALID_ARGUMENT, "null key");
  CHECK(corvell_many(k, (corvell_operation)9, v, 2, 0, 0, out, sizeof out, r) ==
            CORVELL_INVALID_ARGUMENT, "no such operation");
  CHECK(corvell_many(k, CORVELL_OP_ENCRYPT, NULL, 2, 0, 0, out, sizeof out, r) ==
            CORVELL_INVALID_ARGUMENT, "null values");
  CHECK(corvell_many(k, CORVELL_OP_ENCRYPT, v, 2, 0, 0, out, sizeof out, NULL) ==
            CORVELL_INVALID_ARGUMENT, "null results");
  v[1].data = NULL;
  CHECK(corvell_many(k, CORVELL_OP_ENCRYPT, v, 2, 0, 0, out, sizeof out, r) ==
            CORVELL_INVALID_ARGUMENT, "a null value with a length");
  v[1].data = "de";
  CHECK(corvell_many_size(CORVELL_OP_ENCRYPT_HEX, v, 2, 0) == 32, "size of two short values");
  CHECK(corvell_many(k, CORVELL_OP_ENCRYPT_HEX, v, 2, 0, 0, out, 31, r) ==
            CORVELL_BUFFER_TOO_SMALL, "one byte short");
  {
    size_t i, untouched = 1;
    for (i = 0; i < sizeof out; ++i) untouched &= out[i] == 0xA5;
    for (i = 0; i < sizeof r; ++i) untouched &= ((unsigned char *)r)[i] == 0x5A;
    CHECK(untouched, "a refused call wrote to out or results");
  }
  CHECK(corvell_many(k, CORVELL_OP_ENCRYPT_HEX, v, 0, 0, 0, NULL, 0, NULL) == CORVELL_OK,
        "no values");
  CHECK(corvell_many_size(CORVELL_OP_HASH, v, 2, 0) == 0 &&
            corvell_many(NULL, CORVELL_OP_HASH, v, 2, 0, 0, NULL, 0, r) == CORVELL_OK &&
            r[0].status == CORVELL_OK && r[0].length == 0 && r[1].length == 0,
        "hashing to no digits into the empty (null) area");
  CHECK(corvell_many(NULL, CORVELL_OP_HASH, v, 2, 4, 0, out, 8, r) == CORVELL_OK &&
            r[1].offset == 4 && r[1].length == 4, "hash without a key");
  corvell_key_destroy(k);
  corvell_key_destroy(NULL);
}

/* One key, many threads: each thread converts its own values with the key
 * all share and holds them to the answers computed before they started. */
typedef struct ManyWork {
  const corvell_key *key;
  corvell_value values[64];
  unsigned char text[64][40];
  unsigned char want[64 * 80];
  int failures;
} ManyWork;

static void many_worker(ManyWork *w) {
  int call_index;
  for (call_index = 0; call_index < 300; ++call_index) {
    unsigned char out[64 * 80];
    corvell_result r[64];
    const size_t size = corvell_many_size(CORVELL_OP_ENCRYPT_HEX, w->values, 64, 0);
    if (corvell_many(w->key, CORVELL_OP_ENCRYPT_HEX, w->values, 64, 0, 0, out, size, r) !=
            CORVELL_OK ||
        memcmp(out, w->want, size) != 0)
      ++w->failures;
  }
}

static void many_body(void *arg) { many_worker((ManyWork *)arg); }

static void test_one_key_many_threads(void) {
  static ManyWork work[kThreads];
  corvell_key *key = NULL;
  corvell_result r[64];
  int i, j;
  CHECK(corvell_key_create(T("shared"), &key) == CORVELL_OK, "key_create");
  for (i = 0; i < kThreads; ++i) {
    size_t size;
    work[i].key = key;
    work[i].failures = 0;
    for (j = 0; j < 64; ++j) {
      const size_t length = (size_t)(i + j) % 39 + 1;
      random_bytes(work[i].text[j], length);
      work[i].text[j][length - 1] = 'x';
      work[i].values[j].data = work[i].text[j];
      work[i].values[j].length = length;
    }
    size = corvell_many_size(CORVELL_OP_ENCRYPT_HEX, work[i].values, 64, 0);
    corvell_many(key, CORVELL_OP_ENCRYPT_HEX, work[i].values, 64, 0, 0, work[i].want, size, r);
  }
  run_in_threads(many_body, work, sizeof work[0]);
  for (i = 0; i < kThreads; ++i) {
    CHECK(work[i].failures == 0, "thread %d: %d batches differ from the same batch alone", i,
          work[i].failures);
  }
  corvell_key_destroy(key);
}

int main(void) {
  run("known answers", test_known_answers);
  run("sizes, saturating at SIZE_MAX", test_sizes);
  run("every refusal writes nothing", test_refusals);
  run("empty inputs take null pointers", test_empty_inputs_take_null_pointers);
  run("messages", test_messages);
  run("round trips, hex is raw in capitals, small letters read", test_round_trips_and_forms);
  run("key block", test_key_block);
  run("decryption drops trailing NULs only", test_decryption_drops_trailing_nuls_only);
  run("out_length may be null, capacity may be larger", test_out_length_may_be_null_and_capacity_may_be_larger);
  run("many threads at once", test_many_threads_at_once);
  run("many values give the single calls' answers", test_many_values_give_the_single_answers);
  run("many values: refusals write nothing", test_many_refusals_write_nothing);
  run("one key, many threads", test_one_key_many_threads);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
