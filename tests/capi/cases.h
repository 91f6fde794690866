/*
 * The case and answer files of the identity test, read and written by
 * capi_batch.c (the C library) and dll_batch_oracle.c (Corvell.dll), and
 * by tests/capi/identity_test.py. All numbers are little-endian.
 *
 * Case file: the 8 bytes "CVCASES1", then one record per case:
 *   u8 operation (0 encrypt, 1 decrypt, 2 encrypt-hex, 3 decrypt-hex,
 *   4 hash), u8 strict (0 or 1), u8[2] zero, i32 digits (hash),
 *   u32 key length, u32 value length, the key's bytes, the value's bytes.
 * Answer file: one record per case, in order:
 *   u8 status (corvell_status), u8[3] zero, u32 message length,
 *   u32 result length, the message's bytes (none for CORVELL_OK), the
 *   result's bytes (none for a refusal).
 */
#ifndef CORVELL_TEST_CASES_H
#define CORVELL_TEST_CASES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct TestCase {
  unsigned operation;
  unsigned strict;
  int32_t digits;
  const unsigned char *key;
  uint32_t key_length;
  const unsigned char *value;
  uint32_t value_length;
} TestCase;

static uint32_t cases_u32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void cases_put_u32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

/* The whole file in one allocation; null when it cannot be read. */
static unsigned char *cases_read_file(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  unsigned char *data = NULL;
  size_t used = 0, room = 0, n;
  if (file == NULL) return NULL;
  for (;;) {
    if (used == room) {
      unsigned char *grown = (unsigned char *)realloc(data, room = room * 2 + 65536);
      if (grown == NULL) break;
      data = grown;
    }
    n = fread(data + used, 1, room - used, file);
    if (n == 0) break;
    used += n;
  }
  if (ferror(file) || (used == room && !feof(file))) {
    free(data);
    data = NULL;
  }
  fclose(file);
  *size = used;
  return data;
}

/* The next case at *offset; 0 at the end, -1 when the file is damaged. */
static int cases_next(const unsigned char *data, size_t size, size_t *offset, TestCase *c) {
  size_t at = *offset;
  if (at == size) return 0;
  if (size - at < 16) return -1;
  c->operation = data[at];
  c->strict = data[at + 1];
  c->digits = (int32_t)cases_u32(data + at + 4);
  c->key_length = cases_u32(data + at + 8);
  c->value_length = cases_u32(data + at + 12);
  at += 16;
  if (c->operation > 4 || c->strict > 1 || size - at < c->key_length ||
      size - at - c->key_length < c->value_length)
    return -1;
  c->key = data + at;
  c->value = data + at + c->key_length;
  *offset = at + c->key_length + c->value_length;
  return 1;
}

/* One answer record; 0 when it could not be written. */
static int cases_write_answer(FILE *out, unsigned status, const char *message, size_t message_length,
                              const void *result, size_t result_length) {
  unsigned char head[12] = {0};
  head[0] = (unsigned char)status;
  cases_put_u32(head + 4, (uint32_t)message_length);
  cases_put_u32(head + 8, (uint32_t)result_length);
  return fwrite(head, 1, sizeof head, out) == sizeof head &&
         fwrite(message, 1, message_length, out) == message_length &&
         fwrite(result, 1, result_length, out) == result_length;
}

#endif
