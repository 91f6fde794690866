/*
 * capi_batch: answers a case file through the C library, for the identity
 * test (the same source for libcorvell.so.1 and both libcorvell-1.dll).
 *
 *   capi_batch CASE_FILE ANSWER_FILE
 *
 * Each result goes into heap storage of exactly the size the library's size
 * function gives, so a write past it would not go unseen under a checker.
 * Exit status: 0 done; 1 a file could not be read or written or is damaged;
 * 2 a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cases.h"
#include "corvell_c.h"

static corvell_status run_case(const TestCase *c, unsigned char *out, size_t capacity, size_t *length) {
  switch (c->operation) {
    case 0:
      return corvell_encrypt(c->value, c->value_length, c->key, c->key_length, out, capacity, length);
    case 1:
      return corvell_decrypt(c->value, c->value_length, c->key, c->key_length, (int)c->strict, out,
                             capacity, length);
    case 2:
      return corvell_encrypt_hex(c->value, c->value_length, c->key, c->key_length, out, capacity,
                                 length);
    case 3:
      return corvell_decrypt_hex(c->value, c->value_length, c->key, c->key_length, (int)c->strict,
                                 out, capacity, length);
    default: return corvell_hash(c->value, c->value_length, c->digits, out, capacity, length);
  }
}

static size_t capacity_of(const TestCase *c) {
  switch (c->operation) {
    case 0: return corvell_encrypt_size(c->value_length);
    case 1: return corvell_decrypt_size(c->value_length);
    case 2: return corvell_encrypt_hex_size(c->value_length);
    case 3: return corvell_decrypt_hex_size(c->value_length);
    default: return corvell_hash_size(c->digits);
  }
}

int main(int argc, char **argv) {
  size_t size = 0, offset = 8;
  unsigned char *data;
  FILE *out;
  TestCase c;
  int more;
  if (argc != 3) {
    fputs("usage: capi_batch CASE_FILE ANSWER_FILE\n", stderr);
    return 2;
  }
  data = cases_read_file(argv[1], &size);
  if (data == NULL || size < 8 || memcmp(data, "CVCASES1", 8) != 0) {
    fprintf(stderr, "capi_batch: cannot read the cases in %s\n", argv[1]);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "capi_batch: cannot write %s\n", argv[2]);
    return 1;
  }
  while ((more = cases_next(data, size, &offset, &c)) == 1) {
    size_t capacity = capacity_of(&c), length = 0;
    unsigned char *result = (unsigned char *)malloc(capacity ? capacity : 1);
    corvell_status status;
    int written;
    if (result == NULL) return 1;
    status = run_case(&c, result, capacity, &length);
    if (status == CORVELL_OK) {
      written = cases_write_answer(out, 0, "", 0, result, length);
    } else {
      const char *message = corvell_message(status);
      written = cases_write_answer(out, (unsigned)status, message, strlen(message), "", 0);
    }
    free(result);
    if (!written) {
      fprintf(stderr, "capi_batch: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  if (more < 0 || fclose(out) != 0) {
    fprintf(stderr, "capi_batch: %s\n", more < 0 ? "the case file is damaged" : "cannot write the answers");
    return 1;
  }
  free(data);
  return 0;
}
