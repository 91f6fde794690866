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
 *   decrypt        see read_decrypted()
 *   decrypt-hex    see read_decrypted()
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

#define CORVELL_NO_PROTOTYPES /* the exports are bound with GetProcAddress */
#include "corvell.h"
#include "corvell_seh.h"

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

typedef struct Call {
  CorvellCryptFn crypt;       /* the four encryption exports */
  CorvellHashStringFn hash;   /* or HashString */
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

/*
 * DeCryStr's and DeCryStrHex's results carry no length: a host reads them
 * up to the first NUL, which would hide a NUL inside the text. The text is
 * at most the cipher's whole blocks long, and the library writes all of
 * those bytes into its result before it ends the text, so the oracle reads
 * that many and drops the trailing NULs as the library did. A result that
 * held anything else past its text would show as a difference.
 */
static size_t read_decrypted(const char *result, size_t cipher_bytes) {
  size_t length = cipher_bytes / 8 * 8;
  while (length > 0 && result[length - 1] == '\0') --length;
  return length;
}

static int known_message(const char *message, int32_t length, const char *known) {
  return (size_t)length == strlen(known) && memcmp(message, known, (size_t)length) == 0;
}

static int usage(void) {
  fputs("usage: corvell_dll_oracle encrypt|decrypt|encrypt-hex|decrypt-hex|hash "
        "TEXT_FILE KEY_FILE OUT_FILE [DIGITS]\n",
        stderr);
  return 2;
}

int main(int argc, char **argv) {
  char dll_path[MAX_PATH];
  DWORD n;
  HMODULE dll;
  Call call;
  CorvellException caught;
  Bytes text, key = {NULL, 0};
  const char *operation, *export_name;
  size_t result_size;
  FILE *out;

  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc != 5 && argc != 6) return usage();
  operation = argv[1];
  memset(&call, 0, sizeof call);
  call.digits = argc == 6 ? (int32_t)strtol(argv[5], NULL, 10) : 30;

  if (strcmp(operation, "encrypt") == 0) export_name = "EncryStr";
  else if (strcmp(operation, "decrypt") == 0) export_name = "DeCryStr";
  else if (strcmp(operation, "encrypt-hex") == 0) export_name = "EncryStrHex";
  else if (strcmp(operation, "decrypt-hex") == 0) export_name = "DeCryStrHex";
  else if (strcmp(operation, "hash") == 0) export_name = "HashString";
  else return usage();

  if (!read_file(argv[2], &text)) {
    fprintf(stderr, "oracle: cannot read %s\n", argv[2]);
    return 2;
  }
  if (strcmp(operation, "hash") != 0 && !read_file(argv[3], &key)) {
    fprintf(stderr, "oracle: cannot read %s\n", argv[3]);
    return 2;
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
  /* Through void (*)(void), the generic function pointer type: the export
   * has the library's register convention, not FARPROC's. */
  if (strcmp(operation, "hash") == 0) {
    call.hash = (CorvellHashStringFn)(void (*)(void))GetProcAddress(dll, export_name);
  } else {
    call.crypt = (CorvellCryptFn)(void (*)(void))GetProcAddress(dll, export_name);
  }
  if (call.hash == NULL && call.crypt == NULL) {
    fprintf(stderr, "oracle: Corvell.dll has no export %s\n", export_name);
    return 3;
  }
  call.text = counted(&text);
  call.key = counted(&key);
  if (call.text == NULL || call.key == NULL) return 3;

  if (corvell_seh_call(make_call, &call, &caught)) {
    const int32_t length = caught.message_length;
    const char *message = caught.message;
    if (message == NULL) {
      fprintf(stderr, "oracle: exception %08lX, not the library's\n",
              (unsigned long)caught.code);
      return 3;
    }
    fwrite(message, 1, (size_t)length, stderr);
    fputc('\n', stderr);
    /* The messages that corvell.h promises hosts, held against the DLL. */
    if (!known_message(message, length, CORVELL_MESSAGE_LAST_CHAR_NUL) &&
        !known_message(message, length, CORVELL_MESSAGE_NOT_HEX) &&
        !known_message(message, length, CORVELL_MESSAGE_OUT_OF_MEMORY)) {
      fputs("oracle: a message that corvell.h does not name\n", stderr);
      return 3;
    }
    return 1;
  }

  if (call.result == NULL) {
    fprintf(stderr, "oracle: %s returned null\n", export_name);
    return 3;
  }
  if (strcmp(operation, "encrypt") == 0) {
    result_size = CORVELL_CIPHER_LENGTH(text.size);
  } else if (strcmp(operation, "decrypt") == 0) {
    result_size = read_decrypted(call.result, text.size);
  } else if (strcmp(operation, "decrypt-hex") == 0) {
    result_size = read_decrypted(call.result, text.size / 2);
  } else {
    result_size = strlen(call.result);
  }

  out = fopen(argv[4], "wb");
  if (out == NULL || fwrite(call.result, 1, result_size, out) != result_size ||
      fclose(out) != 0) {
    fprintf(stderr, "oracle: cannot write %s\n", argv[4]);
    return 3;
  }
  return 0;
}
