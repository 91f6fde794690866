/*
 * corvell_dll_oracle: one call of Corvell.dll per run, made as a host makes
 * it, so that a script can hold the corvell tool's results against the
 * DLL's byte for byte.
 *
 *   corvell_dll_oracle OPERATION TEXT_FILE KEY_FILE OUT_FILE [DIGITS]
 *
 * OPERATION is encrypt, decrypt, encrypt-hex, decrypt-hex or hash (which
 * reads no key: pass - as KEY_FILE). Both files are taken byte for byte and
 * passed as counted texts built with corvell_text(); the call runs inside
 * the host's own structured-exception frame (corvell_seh_call). The result's bytes
 * go to OUT_FILE:
 *   encrypt        the text's padded length: the whole raw cipher text
 *   encrypt-hex    up to the NUL
 *   decrypt        the whole blocks less every trailing NUL
 *   decrypt-hex    the same, of the cipher the hex stands for
 *   hash           up to the NUL; DIGITS is the digit count (default 30)
 *
 * Exit status: 0 done; 1 the library raised its error: its message and a
 * newline on standard error, OUT_FILE not written; 2 a usage error; 3 the
 * DLL could not be used, raised something not its own, or raised a message
 * that corvell.h does not name.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dll_oracle.h"

typedef struct Bytes {
  char *data;
  size_t size;
} Bytes;

static int read_file(const char *path, Bytes *bytes) {
  FILE *file = fopen(path, "rb");
  char chunk[4096];
  size_t count;
  bytes->data = NULL;
  bytes->size = 0;
  if (file == NULL) return 0;
  while ((count = fread(chunk, 1, sizeof chunk, file)) != 0) {
    char *grown = (char *)realloc(bytes->data, bytes->size + count);
    if (grown == NULL) {
      fclose(file);
      return 0;
    }
    bytes->data = grown;
    memcpy(bytes->data + bytes->size, chunk, count);
    bytes->size += count;
  }
  count = (size_t)ferror(file);
  fclose(file);
  return count == 0;
}

/* A counted text in storage of its own; 4-byte aligned, as malloc gives. */
static const char *counted(const Bytes *bytes) {
  void *storage = malloc(CORVELL_TEXT_STORAGE(bytes->size));
  if (storage == NULL) return NULL;
  return corvell_text(storage, bytes->data, (int32_t)bytes->size);
}

static int usage(void) {
  fputs("usage: corvell_dll_oracle encrypt|decrypt|encrypt-hex|decrypt-hex|hash "
        "TEXT_FILE KEY_FILE OUT_FILE [DIGITS]\n",
        stderr);
  return 2;
}

int main(int argc, char **argv) {
  static const char *const operations[DLL_ORACLE_OPERATIONS] = {
      "encrypt", "decrypt", "encrypt-hex", "decrypt-hex", "hash"};
  DllOracle oracle;
  CorvellException caught;
  Bytes text, key = {NULL, 0};
  const char *counted_text, *counted_key, *result = NULL;
  int operation = 0;
  int32_t digits;
  size_t result_size;
  FILE *out;

  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc != 5 && argc != 6) return usage();
  while (operation < DLL_ORACLE_OPERATIONS && strcmp(argv[1], operations[operation]) != 0) {
    ++operation;
  }
  if (operation == DLL_ORACLE_OPERATIONS) return usage();
  digits = argc == 6 ? (int32_t)strtol(argv[5], NULL, 10) : 30;

  if (!read_file(argv[2], &text)) {
    fprintf(stderr, "oracle: cannot read %s\n", argv[2]);
    return 2;
  }
  if (operation != DLL_ORACLE_HASH && !read_file(argv[3], &key)) {
    fprintf(stderr, "oracle: cannot read %s\n", argv[3]);
    return 2;
  }

  if (!dll_oracle_open(&oracle)) return 3;
  counted_text = counted(&text);
  counted_key = counted(&key);
  if (counted_text == NULL || counted_key == NULL) return 3;

  if (dll_oracle_call(&oracle, operation, counted_text, counted_key, digits, &result, &caught)) {
    if (caught.message == NULL) {
      fprintf(stderr, "oracle: exception %08lX, not the library's\n",
              (unsigned long)caught.code);
      return 3;
    }
    fwrite(caught.message, 1, (size_t)caught.message_length, stderr);
    fputc('\n', stderr);
    /* The messages that corvell.h promises hosts, held against the DLL. */
    if (dll_oracle_named_message(caught.message, caught.message_length) == NULL) {
      fputs("oracle: a message that corvell.h does not name\n", stderr);
      return 3;
    }
    return 1;
  }

  if (result == NULL) {
    fprintf(stderr, "oracle: %s returned null\n", dll_oracle_export_names[operation]);
    return 3;
  }
  result_size = dll_oracle_result_size(operation, result, text.size);
  out = fopen(argv[4], "wb");
  if (out == NULL || fwrite(result, 1, result_size, out) != result_size || fclose(out) != 0) {
    fprintf(stderr, "oracle: cannot write %s\n", argv[4]);
    return 3;
  }
  return 0;
}
