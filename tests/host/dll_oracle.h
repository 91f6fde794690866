/*
 * dll_oracle: Corvell.dll called as a host calls it, for the oracles that
 * hold other builds' results against the DLL's (tests/cli's
 * corvell_dll_oracle, tests/capi's dll_batch_oracle).
 *
 * dll_oracle_open() loads the Corvell.dll beside the running program, never
 * one found elsewhere, and binds the five text exports. dll_oracle_call()
 * calls one with counted texts (corvell_text()) inside the host's own
 * structured-exception frame (corvell_seh_call). The caller keeps the texts
 * alive for the call; the result is the library's, valid until this thread
 * calls that export again.
 */
#ifndef CORVELL_DLL_ORACLE_H
#define CORVELL_DLL_ORACLE_H

#include <stddef.h>
#include <stdint.h>

#define CORVELL_NO_PROTOTYPES /* the exports are bound with GetProcAddress */
#include "corvell_seh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operations, numbered as the case files number them. */
enum {
  DLL_ORACLE_ENCRYPT,
  DLL_ORACLE_DECRYPT,
  DLL_ORACLE_ENCRYPT_HEX,
  DLL_ORACLE_DECRYPT_HEX,
  DLL_ORACLE_HASH,
  DLL_ORACLE_OPERATIONS
};

/* The export of each operation: EncryStr, DeCryStr, ..., HashString. */
extern const char *const dll_oracle_export_names[DLL_ORACLE_OPERATIONS];

typedef struct DllOracle {
  void *exports[DLL_ORACLE_OPERATIONS];
} DllOracle;

/* 1 when Corvell.dll is loaded and every export bound; else 0, after
 * saying on standard error what is missing. */
int dll_oracle_open(DllOracle *oracle);

/* Calls the operation's export on `text` and `key` (HashString: `text` and
 * `digits`; `key` is not passed). Returns 0 with *result set when the call
 * returned, 1 when a structured exception left it (`caught` tells which;
 * caught->message is null unless it is the library's). */
int dll_oracle_call(const DllOracle *oracle, int operation, const char *text, const char *key,
                    int32_t digits, const char **result, CorvellException *caught);

/* How many of the result's bytes are the answer, for a text (or cipher, or
 * hex cipher) argument of text_size bytes: EncryStr's whole padded length,
 * the decryptions' whole blocks less every trailing NUL, and the hex
 * results and the digest up to their NUL. */
size_t dll_oracle_result_size(int operation, const char *result, size_t text_size);

/* The message of corvell.h (CORVELL_MESSAGE_...) that `message` is, or
 * null when it is none of them. */
const char *dll_oracle_named_message(const char *message, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
