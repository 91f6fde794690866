/*
 * capi_batch: answers a case file through the C library, for the identity
 * test (the same source for libcorvell.so.1 and both libcorvell-1.dll).
 *
 *   capi_batch [--many] CASE_FILE ANSWER_FILE
 *
 * Each result goes into heap storage of exactly the size the library's size
 * function gives, so a write past it would not go unseen under a checker.
 * With --many the cases go through corvell_many instead of one call each:
 * grouped by operation, key, reading and digit count, every group under one
 * key object, the answers written in the cases' order.
 * Exit status: 0 done; 1 a file could not be read or written or is damaged;
 * 2 a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cases.h"
#include "corvell_c.h"

/* Turns the case's operation number into one library call: 0 to 3 are encrypt, decrypt,
   encrypt_hex and decrypt_hex, and any other number hashes. `strict` reaches only the two
   decryptions and `digits` only the hash. capacity_of must keep the same numbering, or the storage
   would not fit the call. */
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

/* The result storage for run_case, asked of the library by length alone. It is an upper bound for
   decryption, whose result can be shorter, so the answer is written with the length the call
   reports and not with this size. */
static size_t capacity_of(const TestCase *c) {
  switch (c->operation) {
    case 0: return corvell_encrypt_size(c->value_length);
    case 1: return corvell_decrypt_size(c->value_length);
    case 2: return corvell_encrypt_hex_size(c->value_length);
    case 3: return corvell_decrypt_hex_size(c->value_length);
    default: return corvell_hash_size(c->digits);
  }
}

/* One case's outcome in the --many run. `result` is a heap block of its own, filled by answer_many
   and freed by run_many once it is written. */
typedef struct Answer {
  corvell_status status;
  unsigned char *result;
  size_t length;
} Answer;

/* The key lengths are compared before memcmp, so it reads no further than either key reaches.
   `strict` and `digits` count even for operations that do not use them; that can only split a
   group, never mix unlike cases. */
static int same_group(const TestCase *a, const TestCase *b) {
  return a->operation == b->operation && a->strict == b->strict && a->digits == b->digits &&
         a->key_length == b->key_length && memcmp(a->key, b->key, a->key_length) == 0;
}

/* Answers every case through corvell_many, a group of like cases at a time.
 * Returns 0 when the library or memory failed. */
static int answer_many(const TestCase *cases, size_t count, Answer *answers) {
  /* One element more than needed keeps the request above zero bytes when there are no cases:
     malloc(0) may return NULL, which `ok` would take for a failure. */
  size_t *members = malloc((count + 1) * sizeof *members);
  corvell_value *values = malloc((count + 1) * sizeof *values);
  corvell_result *results = malloc((count + 1) * sizeof *results);
  char *done = calloc(count + 1, 1);
  size_t i, j;
  int ok = members != NULL && values != NULL && results != NULL && done != NULL;
  /* The first case not yet done leads a group and collects its like from there on; what stands
     before it is done already. Operations 0, 1, 0 with equal keys and settings give the groups {0,
     2} and {1}. */
  for (i = 0; ok && i < count; ++i) {
    const TestCase *first = &cases[i];
    size_t n = 0, need;
    unsigned char *area;
    corvell_key *key = NULL;
    if (done[i]) continue;
    for (j = i; j < count; ++j) {
      if (!done[j] && same_group(first, &cases[j])) {
        done[j] = 1;
        members[n] = j;
        values[n].data = cases[j].value;
        values[n].length = cases[j].value_length;
        ++n;
      }
    }
    need = corvell_many_size((corvell_operation)first->operation, values, n, first->digits);
    /* A group can need no storage at all, so one byte is requested to keep NULL meaning failure;
       the library is still told `need`. */
    area = malloc(need ? need : 1);
    if (area == NULL || corvell_key_create(first->key, first->key_length, &key) != CORVELL_OK ||
        corvell_many(key, (corvell_operation)first->operation, values, n, first->digits,
                     (int)first->strict, area, need, results) != CORVELL_OK) {
      ok = 0;
    }
    for (j = 0; ok && j < n; ++j) {
      /* `members` leads from the place in the group back to the case: in the group {0, 2},
         results[1] goes to answers[2]. */
      Answer *a = &answers[members[j]];
      a->status = results[j].status;
      a->length = results[j].length;
      /* Copied out because `area` holds the whole group's results and is freed at the end of this
         pass. */
      a->result = malloc(a->length ? a->length : 1);
      if (a->result == NULL) {
        ok = 0;
        break;
      }
      memcpy(a->result, area + results[j].offset, a->length);
    }
    corvell_key_destroy(key);
    free(area);
  }
  free(members);
  free(values);
  free(results);
  free(done);
  return ok;
}

/* Loads all cases before converting, since a group may draw on cases from anywhere in the file,
   then writes the answers in file order. Returns 1 on success and 0 on failure. The offset starts
   at 8, past the tag that main has checked. */
static int run_many(const unsigned char *data, size_t size, FILE *out) {
  size_t offset = 8, count = 0, capacity = 1024, i;
  TestCase *cases = malloc(capacity * sizeof *cases);
  Answer *answers;
  int more;
  if (cases == NULL) return 0;
  while ((more = cases_next(data, size, &offset, &cases[count])) == 1) {
    /* Grows as soon as the array is full, so cases[count] is a valid slot for the next read: the
       1024th case raises the capacity to 2048. */
    if (++count == capacity) {
      TestCase *grown = realloc(cases, 2 * capacity * sizeof *cases);
      if (grown == NULL) return 0;
      cases = grown;
      capacity *= 2;
    }
  }
  if (more < 0) return 0;
  answers = calloc(count + 1, sizeof *answers);
  if (answers == NULL || !answer_many(cases, count, answers)) return 0;
  for (i = 0; i < count; ++i) {
    const Answer *a = &answers[i];
    /* A refusal is written as its status and message with an empty result; a success has an empty
       message. */
    const char *message = a->status == CORVELL_OK ? "" : corvell_message(a->status);
    if (!cases_write_answer(out, (unsigned)a->status, message, strlen(message),
                            a->status == CORVELL_OK ? a->result : (const unsigned char *)"",
                            a->status == CORVELL_OK ? a->length : 0))
      return 0;
    free(a->result);
  }
  free(answers);
  free(cases);
  return 1;
}

int main(int argc, char **argv) {
  size_t size = 0, offset = 8;
  unsigned char *data;
  FILE *out;
  TestCase c;
  int more, many = 0;
  /* Shifts the arguments by one, so the file names are argv[1] and argv[2] in both modes. */
  if (argc == 4 && strcmp(argv[1], "--many") == 0) {
    many = 1;
    ++argv;
    --argc;
  }
  if (argc != 3) {
    fputs("usage: capi_batch [--many] CASE_FILE ANSWER_FILE\n", stderr);
    return 2;
  }
  data = cases_read_file(argv[1], &size);
  /* The size is tested first, so memcmp does not read past a file shorter than the tag. */
  if (data == NULL || size < 8 || memcmp(data, "CVCASES1", 8) != 0) {
    fprintf(stderr, "capi_batch: cannot read the cases in %s\n", argv[1]);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "capi_batch: cannot write %s\n", argv[2]);
    return 1;
  }
  if (many) {
    /* fclose counts as part of the run, because buffered output may fail to reach the file only
       then. */
    if (!run_many(data, size, out) || fclose(out) != 0) {
      fprintf(stderr, "capi_batch: the many-values run failed on %s\n", argv[1]);
      return 1;
    }
    free(data);
    return 0;
  }
  while ((more = cases_next(data, size, &offset, &c)) == 1) {
    size_t capacity = capacity_of(&c), length = 0;
    /* A capacity of 0 still gets one byte, so NULL means only that memory ran out; the call itself
       is given the true capacity. */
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
  /* The loop ends on 0 at the end of the cases and on a negative value for damage, which is looked
     at before the file is closed. */
  if (more < 0 || fclose(out) != 0) {
    fprintf(stderr, "capi_batch: %s\n", more < 0 ? "the case file is damaged" : "cannot write the answers");
    return 1;
  }
  free(data);
  return 0;
}
