/*
 * dll_batch_oracle: answers a case file through Corvell.dll, calling its
 * exports as a host does (counted texts, the register convention, the
 * host's own structured-exception frame), all cases in one process.
 *
 *   dll_batch_oracle CASE_FILE ANSWER_FILE
 *
 * The answers have the form capi_batch writes: a raised error becomes the
 * status whose message it carries, with the message as the DLL raised it.
 * Results are read as corvell_dll_oracle reads them: EncryStr's whole
 * padded length, the hex results up to their NUL, the decryptions' whole
 * blocks less every trailing NUL.
 *
 * Exit status: 0 done; 1 a file could not be read or written; 2 a usage
 * error or a case the DLL has no form for (a strict reading); 3 the DLL
 * could not be used, or raised something that is not its own.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cases.h"
#include "dll_oracle.h"

int main(int argc, char **argv) {
  size_t size = 0, offset = 8;
  unsigned char *data;
  DllOracle oracle;
  FILE *out;
  TestCase c;
  int more;

  if (argc != 3) {
    fputs("usage: dll_batch_oracle CASE_FILE ANSWER_FILE\n", stderr);
    return 2;
  }
  data = cases_read_file(argv[1], &size);
  if (data == NULL || size < 8 || memcmp(data, "CVCASES1", 8) != 0) {
    fprintf(stderr, "oracle: cannot read the cases in %s\n", argv[1]);
    return 1;
  }
  if (!dll_oracle_open(&oracle)) return 3;
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "oracle: cannot write %s\n", argv[2]);
    return 1;
  }

  while ((more = cases_next(data, size, &offset, &c)) == 1) {
    void *text_storage = malloc(CORVELL_TEXT_STORAGE(c.value_length));
    void *key_storage = malloc(CORVELL_TEXT_STORAGE(c.key_length));
    CorvellException caught;
    const char *text, *key, *result = NULL;
    int written;
    if (c.strict) {
      fputs("oracle: Corvell.dll has no strict reading\n", stderr);
      return 2;
    }
    if (text_storage == NULL || key_storage == NULL) return 3;
    text = corvell_text(text_storage, c.value, (int32_t)c.value_length);
    key = corvell_text(key_storage, c.key, (int32_t)c.key_length);

    if (dll_oracle_call(&oracle, (int)c.operation, text, key, c.digits, &result, &caught)) {
      const char *named = dll_oracle_named_message(caught.message, caught.message_length);
      unsigned status;
      if (caught.message == NULL) {
        fprintf(stderr, "oracle: exception %08lX, not the library's\n", (unsigned long)caught.code);
        return 3;
      }
      if (named == NULL) {
        fputs("oracle: a message that corvell.h does not name\n", stderr);
        return 3;
      }
      /* capi_batch's statuses for these errors */
      if (strcmp(named, CORVELL_MESSAGE_LAST_CHAR_NUL) == 0) status = 1;
      else if (strcmp(named, CORVELL_MESSAGE_NOT_HEX) == 0) status = 2;
      else status = 6;
      written = cases_write_answer(out, status, caught.message, (size_t)caught.message_length,
                                   "", 0);
    } else {
      if (result == NULL) {
        fprintf(stderr, "oracle: %s returned null\n", dll_oracle_export_names[c.operation]);
        return 3;
      }
      written = cases_write_answer(out, 0, "", 0, result,
                                   dll_oracle_result_size((int)c.operation, result, c.value_length));
    }
    free(text_storage);
    free(key_storage);
    if (!written) {
      fprintf(stderr, "oracle: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  if (more < 0 || fclose(out) != 0) {
    fprintf(stderr, "oracle: %s\n", more < 0 ? "the case file is damaged" : "cannot write the answers");
    return 1;
  }
  return 0;
}
