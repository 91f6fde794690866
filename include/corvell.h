/*
 * corvell.h: calling Corvell.dll from a 32-bit C or C++ host built with GCC
 * or Clang.
 *
 * Calling convention: every export takes its arguments in EAX, EDX and ECX
 * (in that order), returns its result in EAX, removes nothing from the stack
 * and keeps EBX, ESI, EDI and EBP. GCC and Clang produce exactly this for
 * __attribute__((regparm(3))) functions with no stack arguments.
 *
 * Text arguments of the text exports are counted texts: a pointer to the
 * first character, with a 32-bit reference count and a 32-bit length in the
 * 8 bytes before it and a NUL after the last character. The length, not the
 * first NUL, ends the text; null is the empty text. corvell_text() builds
 * one in storage of the caller's.
 *
 * Results are NUL-terminated texts owned by the library, valid until the same
 * thread calls the same export again. Copy them; never free them. EncryStr's
 * result is raw cipher bytes that may hold zero bytes: read
 * CORVELL_CIPHER_LENGTH(text length) of them, not up to the first NUL.
 *
 * Errors leave an export as a structured exception with code
 * CORVELL_EXCEPTION_CODE instead of a return; corvell_error_message() reads
 * the message out of the caught exception record.
 */
#ifndef CORVELL_H
#define CORVELL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(__i386__)
#error "Corvell.dll is a 32-bit x86 library: build the host with -m32 / i686"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CORVELL_API __attribute__((regparm(3)))

/* The exports, as function-pointer types for GetProcAddress. */
typedef const char *(CORVELL_API *CorvellCryptFn)(const char *text, const char *key);
typedef const char *(CORVELL_API *CorvellHashStringFn)(const char *text, int32_t digits);
typedef const char *(CORVELL_API *CorvellSelectDirectoryFn)(uint32_t owner, const char *title,
                                                            const char *initial_dir);
typedef uint32_t (CORVELL_API *CorvellGetVolumeSerialNumberFn)(uint32_t drive_letter);
typedef const char *(CORVELL_API *CorvellGetCurrentUserNameFn)(void);

/* Export ordinals. */
enum {
  CORVELL_ORD_DeCryStrHex = 1,
  CORVELL_ORD_DeCryStr = 2,
  CORVELL_ORD_EncryStrHex = 3,
  CORVELL_ORD_EncryStr = 4,
  CORVELL_ORD_SelectDirectory = 5,
  CORVELL_ORD_HashString = 6,
  CORVELL_ORD_GetVolumeSerialNumber = 7,
  CORVELL_ORD_GetCurrentUserName = 8
};

/* The layout in front of a counted text's first character. */
typedef struct CorvellTextHeader {
  int32_t ref_count; /* -1: a constant text nobody changes or frees */
  int32_t length;    /* in bytes, never negative */
} CorvellTextHeader;

/* Bytes of storage that corvell_text() needs for a text of `length` bytes. */
#define CORVELL_TEXT_STORAGE(length) (sizeof(CorvellTextHeader) + (size_t)(length) + 1)

/* Builds a constant counted text of `length` bytes in `storage` (at least
 * CORVELL_TEXT_STORAGE(length) bytes, 4-byte aligned) and returns the
 * pointer to pass to an export. `bytes` may hold NUL characters. A length
 * below 0 counts as 0, since a counted text's length is never negative. */
static inline const char *corvell_text(void *storage, const void *bytes, int32_t length) {
  CorvellTextHeader *header = (CorvellTextHeader *)storage;
  char *chars = (char *)(header + 1);
  if (length < 0) length = 0;
  header->ref_count = -1;
  header->length = length;
  if (length > 0) memcpy(chars, bytes, (size_t)length);
  chars[length] = '\0';
  return chars;
}

/* The length of EncryStr's raw cipher text for a text of `text_length`
 * bytes: rounded up to a multiple of 8 (0 for the empty text). EncryStrHex
 * writes twice as many digits. */
#define CORVELL_CIPHER_LENGTH(text_length) ((((size_t)(text_length)) + 7) / 8 * 8)

/* The messages of the library's errors, word for word
 * (CORVELL_MESSAGE_LAST_CHAR_NUL: EncryStr, EncryStrHex; CORVELL_MESSAGE_NOT_HEX:
 * DeCryStrHex; CORVELL_MESSAGE_OUT_OF_MEMORY: any export). The error object's
 * class reference and these texts are what tell the errors apart. */
#include "corvell_messages.h"

/* The structured exception that carries the library's errors. */
#define CORVELL_EXCEPTION_CODE 0x0EEDFADEu
#define CORVELL_EXCEPTION_PARAMS 7
/* Parameters: [0] code address of the raise, [1] the error object,
 * [2..6] EBX, ESI, EDI, EBP, ESP at the raise. */

/* The error object that parameter 1 points to. `message` is a counted text;
 * `class_ref` tells the error classes apart (Exception, EOutOfMemory). */
typedef struct CorvellErrorObject {
  const void *class_ref;
  const char *message;
} CorvellErrorObject;

/* The message of a caught exception, or null when the exception is not one
 * of the library's. `length` (may be null) receives the message's length.
 * `code`, `param_count` and `params` are the exception record's
 * ExceptionCode, NumberParameters and ExceptionInformation. */
static inline const char *corvell_error_message(uint32_t code, uint32_t param_count,
                                                const uintptr_t *params, int32_t *length) {
  const CorvellErrorObject *object;
  if (code != CORVELL_EXCEPTION_CODE || param_count != CORVELL_EXCEPTION_PARAMS) return NULL;
  object = (const CorvellErrorObject *)params[1];
  if (object == NULL || object->message == NULL) return NULL;
  if (length != NULL) memcpy(length, object->message - 4, sizeof *length);
  return object->message;
}

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_H */
