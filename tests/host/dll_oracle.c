/* dll_oracle: see dll_oracle.h. */
#include "dll_oracle.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

const char *const dll_oracle_export_names[DLL_ORACLE_OPERATIONS] = {
    "EncryStr", "DeCryStr", "EncryStrHex", "DeCryStrHex", "HashString"};

int dll_oracle_open(DllOracle *oracle) {
  char dll_path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, dll_path, MAX_PATH);
  HMODULE dll;
  int i;
  while (n > 0 && dll_path[n - 1] != '\\' && dll_path[n - 1] != '/') --n;
  if (n + sizeof "Corvell.dll" > MAX_PATH) {
    fputs("oracle: the program's path is too long\n", stderr);
    return 0;
  }
  strcpy(dll_path + n, "Corvell.dll");
  dll = LoadLibraryA(dll_path);
  if (dll == NULL) {
    fprintf(stderr, "oracle: cannot load %s (error %lu)\n", dll_path, GetLastError());
    return 0;
  }
  for (i = 0; i < DLL_ORACLE_OPERATIONS; ++i) {
    oracle->exports[i] = (void *)GetProcAddress(dll, dll_oracle_export_names[i]);
    if (oracle->exports[i] == NULL) {
      fprintf(stderr, "oracle: Corvell.dll has no export %s\n", dll_oracle_export_names[i]);
      return 0;
    }
  }
  return 1;
}

typedef struct Call {
  const void *export_fn;
  int operation;
  const char *text;
  const char *key;
  int32_t digits;
  const char *result;
} Call;

/* Through void (*)(void), the generic function pointer type: the exports
 * have the library's register convention, not FARPROC's. */
static void make_call(void *context) {
  Call *call = (Call *)context;
  if (call->operation == DLL_ORACLE_HASH) {
    call->result = ((CorvellHashStringFn)(void (*)(void))call->export_fn)(call->text, call->digits);
  } else {
    call->result = ((CorvellCryptFn)(void (*)(void))call->export_fn)(call->text, call->key);
  }
}

int dll_oracle_call(const DllOracle *oracle, int operation, const char *text, const char *key,
                    int32_t digits, const char **result, CorvellException *caught) {
  Call call;
  call.export_fn = oracle->exports[operation];
  call.operation = operation;
  call.text = text;
  call.key = key;
  call.digits = digits;
  call.result = NULL;
  if (corvell_seh_call(make_call, &call, caught)) return 1;
  *result = call.result;
  return 0;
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

size_t dll_oracle_result_size(int operation, const char *result, size_t text_size) {
  switch (operation) {
    case DLL_ORACLE_ENCRYPT: return CORVELL_CIPHER_LENGTH(text_size);
    case DLL_ORACLE_DECRYPT: return read_decrypted(result, text_size);
    case DLL_ORACLE_DECRYPT_HEX: return read_decrypted(result, text_size / 2);
    default: return strlen(result);
  }
}

const char *dll_oracle_named_message(const char *message, int32_t length) {
  static const char *const named[] = {CORVELL_MESSAGE_LAST_CHAR_NUL, CORVELL_MESSAGE_NOT_HEX,
                                      CORVELL_MESSAGE_OUT_OF_MEMORY};
  size_t i;
  if (message == NULL || length < 0) return NULL;
  for (i = 0; i < sizeof named / sizeof named[0]; ++i) {
    if ((size_t)length == strlen(named[i]) && memcmp(message, named[i], (size_t)length) == 0) {
      return named[i];
    }
  }
  return NULL;
}
