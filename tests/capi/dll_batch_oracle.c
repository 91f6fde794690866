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
#include "corvell.h"
#include "corvell_seh.h"

typedef struct Call {
  CorvellCryptFn crypt;
  CorvellHashStringFn hash;
  const char *text;
  const char *key;
  int32_t digits;
  const char *result;
} Call;

static void make_call(void *context) {
  Call *call = (Call *)context;
  call->result = call->hash != NULL ? call->hash(call->text, call->digits)
                                    : call->crypt(call->text, call->key);
}

static size_t read_decrypted(const char *result, size_t cipher_bytes) {
  size_t length = cipher_bytes / 8 * 8;
  while (length > 0 && result[length - 1] == '\0') --length;
  return length;
}

static int message_is(const char *message, int32_t length, const char *known) {
  return (size_t)length == strlen(known) && memcmp(message, known, (size_t)length) == 0;
}

int main(int argc, char **argv) {
  static const char *names[5] = {"EncryStr", "DeCryStr", "EncryStrHex", "DeCryStrHex", "HashString"};
  void *exports[5];
  char dll_path[MAX_PATH];
  size_t size = 0, offset = 8;
  unsigned char *data;
  HMODULE dll;
  FILE *out;
  TestCase c;
  DWORD n;
  int more, i;

  if (argc != 3) {
    fputs("usage: dll_batch_oracle CASE_FILE ANSWER_FILE\n", stderr);
    return 2;
  }
  data = cases_read_file(argv[1], &size);
  if (data == NULL || size < 8 || memcmp(data, "CVCASES1", 8) != 0) {
    fprintf(stderr, "oracle: cannot read the cases in %s\n", argv[1]);
    return 1;
  }
  /* The Corvell.dll beside this program, never one found elsewhere. */
  n = GetModuleFileNameA(NULL, dll_path, MAX_PATH);
  while (n > 0 && dll_path[n - 1] != '\\' && dll_path[n - 1] != '/') --n;
  if (n + sizeof "Corvell.dll" > MAX_PATH) return 3;
  strcpy(dll_path + n, "Corvell.dll");
  dll = LoadLibraryA(dll_path);
  if (dll == NULL) {
    fprintf(stderr, "oracle: cannot load %s (error %lu)\n", dll_path, GetLastError());
    return 3;
  }
  for (i = 0; i < 5; ++i) {
    exports[i] = (void *)GetProcAddress(dll, names[i]);
    if (exports[i] == NULL) {
      fprintf(stderr, "oracle: Corvell.dll has no export %s\n", names[i]);
      return 3;
    }
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "oracle: cannot write %s\n", argv[2]);
    return 1;
  }

  while ((more = cases_next(data, size, &offset, &c)) == 1) {
    void *text_storage = malloc(CORVELL_TEXT_STORAGE(c.value_length));
    void *key_storage = malloc(CORVELL_TEXT_STORAGE(c.key_length));
    CorvellException caught;
    Call call;
    int written;
    if (c.strict) {
      fputs("oracle: Corvell.dll has no strict reading\n", stderr);
      return 2;
    }
    if (text_storage == NULL || key_storage == NULL) return 3;
    memset(&call, 0, sizeof call);
    /* Through void (*)(void): the exports have the library's register
     * convention, not FARPROC's. */
    if (c.operation == 4) {
      call.hash = (CorvellHashStringFn)(void (*)(void))exports[4];
    } else {
      call.crypt = (CorvellCryptFn)(void (*)(void))exports[c.operation];
    }
    call.text = corvell_text(text_storage, c.value, (int32_t)c.value_length);
    call.key = corvell_text(key_storage, c.key, (int32_t)c.key_length);
    call.digits = c.digits;

    if (corvell_seh_call(make_call, &call, &caught)) {
      int32_t length = 0;
      const char *message =
          corvell_error_message(caught.code, caught.param_count, caught.params, &length);
      unsigned status;
      if (message == NULL) {
        fprintf(stderr, "oracle: exception %08lX, not the library's\n", (unsigned long)caught.code);
        return 3;
      }
      if (message_is(message, length, CORVELL_MESSAGE_LAST_CHAR_NUL)) status = 1;
      else if (message_is(message, length, CORVELL_MESSAGE_NOT_HEX)) status = 2;
      else if (message_is(message, length, CORVELL_MESSAGE_OUT_OF_MEMORY)) status = 6;
      else {
        fputs("oracle: a message that corvell.h does not name\n", stderr);
        return 3;
      }
      written = cases_write_answer(out, status, message, (size_t)length, "", 0);
    } else {
      size_t result_size;
      if (call.result == NULL) {
        fprintf(stderr, "oracle: %s returned null\n", names[c.operation]);
        return 3;
      }
      switch (c.operation) {
        case 0: result_size = CORVELL_CIPHER_LENGTH(c.value_length); break;
        case 1: result_size = read_decrypted(call.result, c.value_length); break;
        case 3: result_size = read_decrypted(call.result, c.value_length / 2); break;
        default: result_size = strlen(call.result); break;
      }
      written = cases_write_answer(out, 0, "", 0, call.result, result_size);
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
