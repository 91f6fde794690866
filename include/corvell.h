/*
 * corvell.h: calling Corvell.dll from a 32-bit C or C++ host, built with GCC
 * or Clang (mingw-w64) or with MSVC.
 *
 * Calling convention: every export takes its arguments in EAX, EDX and ECX
 * (in that order), returns its result in EAX, removes nothing from the stack
 * and keeps EBX, ESI, EDI and EBP. GCC and Clang produce exactly this for
 * __attribute__((regparm(3))) functions with no stack arguments. MSVC has no
 * such convention: there each export declared below is a small naked
 * function (cdecl) that loads the registers from its stack arguments and
 * jumps to the export, which returns straight to the caller.
 *
 * Linking: the header declares the eight exports by name, for a host linked
 * at build time against lib/libCorvell.dll.a (GCC, Clang) or lib/Corvell.lib
 * (MSVC). A host that binds them at run time with GetProcAddress and uses
 * the export names for names of its own defines CORVELL_NO_PROTOTYPES before
 * including this header; corvell_call() calls an export through its address
 * with any of the compilers.
 *
 * Text arguments of the text exports are counted texts: a pointer to the
 * first character, with a 32-bit reference count and a 32-bit length in the
 * 8 bytes before it and a NUL after the last character. The length, not the
 * first NUL, ends the text; null is the empty text. corvell_text() builds
 * one in storage of the caller's. The library only reads them.
 *
 * Results are NUL-terminated texts owned by the library, valid until the same
 * thread calls the same export again. Copy them; never free them. EncryStr's
 * result is raw cipher bytes that may hold zero bytes: read
 * CORVELL_CIPHER_LENGTH(text length) of them, not up to the first NUL.
 *
 * Errors leave an export as a structured exception with code
 * CORVELL_EXCEPTION_CODE instead of a return. MSVC hosts catch it with
 * __try/__except (corvell_except_filter()); GCC and Clang hosts with
 * corvell_seh_call() from corvell_seh.h. corvell_error_message() reads the
 * message out of any caught exception record.
 */
#ifndef CORVELL_H
#define CORVELL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(__i386__) && !defined(_M_IX86)
#error "Corvell.dll is a 32-bit x86 library: build the host for i686 (-m32, or MSVC's x86 target)"
#endif

#if defined(_MSC_VER) && !defined(__GNUC__)
#define CORVELL_MSVC_THUNKS 1
#define CORVELL_INLINE static __inline
#else
#define CORVELL_INLINE static __inline__
#endif

#ifdef __cplusplus
extern "C" {
#endif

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

#ifndef CORVELL_MSVC_THUNKS

#define CORVELL_API __attribute__((regparm(3)))

/* The exports, as function-pointer types for GetProcAddress. */
typedef const char *(CORVELL_API *CorvellCryptFn)(const char *text, const char *key);
typedef const char *(CORVELL_API *CorvellHashStringFn)(const char *text, int32_t digits);
typedef const char *(CORVELL_API *CorvellSelectDirectoryFn)(uint32_t owner, const char *title,
                                                            const char *initial_dir);
typedef uint32_t (CORVELL_API *CorvellGetVolumeSerialNumberFn)(uint32_t drive_letter);
typedef const char *(CORVELL_API *CorvellGetCurrentUserNameFn)(void);

#ifndef CORVELL_NO_PROTOTYPES
/* The exports, imported through lib/libCorvell.dll.a. */
__declspec(dllimport) const char *CORVELL_API DeCryStrHex(const char *hex, const char *key);
__declspec(dllimport) const char *CORVELL_API DeCryStr(const char *cipher, const char *key);
__declspec(dllimport) const char *CORVELL_API EncryStrHex(const char *text, const char *key);
__declspec(dllimport) const char *CORVELL_API EncryStr(const char *text, const char *key);
__declspec(dllimport) const char *CORVELL_API SelectDirectory(uint32_t owner, const char *title,
                                                              const char *initial_dir);
__declspec(dllimport) const char *CORVELL_API HashString(const char *text, int32_t digits);
__declspec(dllimport) uint32_t CORVELL_API GetVolumeSerialNumber(uint32_t drive_letter);
__declspec(dllimport) const char *CORVELL_API GetCurrentUserName(void);
#endif

/* Calls the export at `export_fn` (from GetProcAddress) with EAX, EDX and
 * ECX and returns EAX: a result text's address, or the serial number. */
CORVELL_INLINE uint32_t corvell_call(const void *export_fn, uint32_t eax, uint32_t edx,
                                     uint32_t ecx) {
  typedef uint32_t(CORVELL_API * Call3)(uint32_t, uint32_t, uint32_t);
  return ((Call3)(uintptr_t)export_fn)(eax, edx, ecx);
}

#else /* MSVC */

/* Calls the export at `export_fn` (from GetProcAddress) with EAX, EDX and
 * ECX and returns EAX: a result text's address, or the serial number. The
 * export returns straight to the caller, which removes the arguments. */
CORVELL_INLINE __declspec(naked) uint32_t __cdecl corvell_call(const void *export_fn, uint32_t eax,
                                                               uint32_t edx, uint32_t ecx) {
  __asm mov eax, [esp + 8]
  __asm mov edx, [esp + 12]
  __asm mov ecx, [esp + 16]
  __asm jmp dword ptr [esp + 4]
}

#ifndef CORVELL_NO_PROTOTYPES
/* The exports, imported through lib/Corvell.lib: `_imp__Name` is the import
 * address table slot that the import library names __imp__Name. Each thunk
 * reads the slot into a register it does not pass (or onto the stack, for
 * SelectDirectory, which passes all three) and jumps there: the forms that
 * MSVC and clang's MSVC mode read alike as an indirect jump. */
#define CORVELL_IMPORT_SLOT_(name) extern const void *_imp__##name;
CORVELL_IMPORT_SLOT_(DeCryStrHex)
CORVELL_IMPORT_SLOT_(DeCryStr)
CORVELL_IMPORT_SLOT_(EncryStrHex)
CORVELL_IMPORT_SLOT_(EncryStr)
CORVELL_IMPORT_SLOT_(SelectDirectory)
CORVELL_IMPORT_SLOT_(HashString)
CORVELL_IMPORT_SLOT_(GetVolumeSerialNumber)
CORVELL_IMPORT_SLOT_(GetCurrentUserName)
#undef CORVELL_IMPORT_SLOT_

#define CORVELL_TEXT_KEY_THUNK_(name, a, b)                                                   \
  CORVELL_INLINE __declspec(naked) const char *__cdecl name(const char *a, const char *b) { \
    __asm mov eax, [esp + 4] __asm mov edx, [esp + 8]                                       \
    __asm mov ecx, dword ptr [_imp__##name] __asm jmp ecx                                   \
  }
CORVELL_TEXT_KEY_THUNK_(DeCryStrHex, hex, key)
CORVELL_TEXT_KEY_THUNK_(DeCryStr, cipher, key)
CORVELL_TEXT_KEY_THUNK_(EncryStrHex, text, key)
CORVELL_TEXT_KEY_THUNK_(EncryStr, text, key)
#undef CORVELL_TEXT_KEY_THUNK_

CORVELL_INLINE __declspec(naked) const char *__cdecl SelectDirectory(uint32_t owner,
                                                                    const char *title,
                                                                    const char *initial_dir) {
  /* The export's address goes where `ret` takes it from; the caller's
   * return address is then on top again, as the export expects. */
  __asm push dword ptr [_imp__SelectDirectory]
  __asm mov eax, [esp + 8]
  __asm mov edx, [esp + 12]
  __asm mov ecx, [esp + 16]
  __asm ret
}

CORVELL_INLINE __declspec(naked) const char *__cdecl HashString(const char *text, int32_t digits) {
  __asm mov eax, [esp + 4]
  __asm mov edx, [esp + 8]
  __asm mov ecx, dword ptr [_imp__HashString]
  __asm jmp ecx
}

CORVELL_INLINE __declspec(naked) uint32_t __cdecl GetVolumeSerialNumber(uint32_t drive_letter) {
  __asm mov eax, [esp + 4]
  __asm mov ecx, dword ptr [_imp__GetVolumeSerialNumber]
  __asm jmp ecx
}

CORVELL_INLINE __declspec(naked) const char *__cdecl GetCurrentUserName(void) {
  __asm mov ecx, dword ptr [_imp__GetCurrentUserName]
  __asm jmp ecx
}
#endif /* CORVELL_NO_PROTOTYPES */

#endif /* MSVC */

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
CORVELL_INLINE const char *corvell_text(void *storage, const void *bytes, int32_t length) {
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
 * `class_ref` tells the error classes apart (Exception, EOutOfMemory). The
 * library never frees it: it stays readable until the library is unloaded. */
typedef struct CorvellErrorObject {
  const void *class_ref;
  const char *message;
} CorvellErrorObject;

/* The message of a caught exception, or null when the exception is not one
 * of the library's. `length` (may be null) receives the message's length.
 * `code`, `param_count` and `params` are the exception record's
 * ExceptionCode, NumberParameters and ExceptionInformation. */
CORVELL_INLINE const char *corvell_error_message(uint32_t code, uint32_t param_count,
                                                 const uintptr_t *params, int32_t *length) {
  const CorvellErrorObject *object;
  if (code != CORVELL_EXCEPTION_CODE || param_count != CORVELL_EXCEPTION_PARAMS) return NULL;
  object = (const CorvellErrorObject *)params[1];
  if (object == NULL || object->message == NULL) return NULL;
  if (length != NULL) memcpy(length, object->message - 4, sizeof *length);
  return object->message;
}

/* A caught structured exception, as the SEH helpers report it. */
typedef struct CorvellException {
  uint32_t raised;        /* 1 when a structured exception left the call, else 0 */
  uint32_t code;          /* ExceptionCode: CORVELL_EXCEPTION_CODE for the library's errors */
  uint32_t flags;         /* ExceptionFlags */
  uint32_t address;       /* ExceptionAddress */
  uint32_t param_count;   /* NumberParameters */
  uintptr_t params[15];   /* ExceptionInformation; 0 past param_count */
  const char *message;    /* the library's message (see CorvellErrorObject), or null */
  int32_t message_length; /* its length in bytes; 0 without a message */
} CorvellException;

/* Copies a caught exception out of its EXCEPTION_RECORD (the 32-bit
 * layout: code, flags, chained record, address, count, parameters). */
CORVELL_INLINE void corvell_record_exception(const void *exception_record,
                                             CorvellException *caught) {
  const uint32_t *record = (const uint32_t *)exception_record;
  uint32_t i;
  caught->raised = 1;
  caught->code = record[0];
  caught->flags = record[1];
  caught->address = record[3];
  caught->param_count = record[4];
  for (i = 0; i < 15; ++i) caught->params[i] = i < caught->param_count ? record[5 + i] : 0;
  caught->message_length = 0;
  caught->message = corvell_error_message(caught->code, caught->param_count, caught->params,
                                          &caught->message_length);
  if (caught->message == NULL) caught->message_length = 0;
}

#ifdef CORVELL_MSVC_THUNKS
/* The filter of an MSVC host's __except block: records the exception in
 * `caught` and handles it (EXCEPTION_EXECUTE_HANDLER). Every structured
 * exception is handled, the library's and any other; `caught->message` is
 * null for the others.
 *
 *   CorvellException caught;
 *   __try { hex = EncryStrHex(text, key); }
 *   __except (corvell_except_filter(GetExceptionInformation(), &caught)) { ... }
 */
CORVELL_INLINE int corvell_except_filter(const void *exception_pointers, CorvellException *caught) {
  corvell_record_exception(*(const void *const *)exception_pointers, caught);
  return 1;
}
#endif

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_H */
