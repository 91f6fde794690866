/*
 * corvell_seh.h: catching Corvell.dll's errors in a 32-bit host built with
 * GCC or Clang (mingw-w64), which have no __try/__except. Add corvell_seh.S,
 * which lies beside this header, to the host's build (it needs kernel32 for
 * RtlUnwind, which every Windows program links).
 *
 * corvell_seh_call(body, context, &caught) calls body(context) inside a
 * structured-exception frame of its own, as a try/except block would:
 * - body returns: corvell_seh_call returns 0 and caught.raised is 0.
 * - a structured exception leaves body: the frame copies it into `caught`
 *   (code, flags, address, parameters, and the library's message), unwinds
 *   the frames between with RtlUnwind, and corvell_seh_call returns 1.
 *
 * Every structured exception is caught, the library's and any other (an
 * access violation from a bad pointer, say); caught.message is null for the
 * others, and caught.code tells what they were. Unwinding runs no C++
 * destructors in the frames between (this toolchain unwinds C++ with DWARF
 * tables, not SEH): keep body small and make it hold nothing that needs one.
 *
 *   struct call { const char *text, *key, *result; };
 *   static void encrypt(void *p) {
 *     struct call *c = p;
 *     c->result = EncryStrHex(c->text, c->key);
 *   }
 *   ...
 *   CorvellException caught;
 *   if (corvell_seh_call(encrypt, &call, &caught))
 *     printf("%.*s\n", (int)caught.message_length, caught.message);
 *
 * caught.message points into the library's error object, which the library
 * never frees: it stays readable until the library is unloaded.
 */
#ifndef CORVELL_SEH_H
#define CORVELL_SEH_H

#include "corvell.h"

#ifdef __cplusplus
extern "C" {
#endif

/* In corvell_seh.S: runs body(context) under the frame; the frame hands an
 * exception record to record(exception_record, caught). */
int corvell_seh_enter_(void (*body)(void *context), void *context, CorvellException *caught,
                       void (*record)(const void *exception_record, CorvellException *caught));

CORVELL_INLINE int corvell_seh_call(void (*body)(void *context), void *context,
                                    CorvellException *caught) {
  caught->raised = 0;
  caught->message = NULL;
  caught->message_length = 0;
  return corvell_seh_enter_(body, context, caught, corvell_record_exception);
}

#ifdef __cplusplus
}
#endif

#endif /* CORVELL_SEH_H */
