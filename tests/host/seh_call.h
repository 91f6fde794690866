/*
 * Host-side helpers for calling Corvell.dll as a host does, with the host's
 * own structured-exception frame around the call.
 *
 * seh_call runs a function under an SEH registration on FS:[0]; when a
 * structured exception passes, the handler records it, unwinds every frame
 * above its own with RtlUnwind and resumes after the call, as a host's
 * try/except block does.
 *
 * reg_call additionally loads EAX, EDX and ECX, puts sentinels into EBX, ESI,
 * EDI and EBP, and reports after the call what those registers and ESP hold,
 * so a test can check the export's register convention.
 */
#ifndef CORVELL_SEH_CALL_H
#define CORVELL_SEH_CALL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SehCaught {
  uint32_t raised;      /* 1 when a structured exception left the call */
  uint32_t code;
  uint32_t flags;
  uint32_t address;     /* the record's ExceptionAddress */
  uint32_t param_count;
  uintptr_t params[15];
} SehCaught;

/* Returns 0 when body returned, 1 when an exception was caught. */
int seh_call(void (*body)(void *context), void *context, SehCaught *caught);

#define REG_CALL_EBX 0xB0B0B0B0u
#define REG_CALL_ESI 0x51515151u
#define REG_CALL_EDI 0xD1D1D1D1u
#define REG_CALL_EBP 0xEBEBEBEBu

typedef struct RegCall {
  uint32_t eax, edx, ecx;        /* in: the export's arguments */
  uint32_t result;               /* out: EAX after a normal return */
  uint32_t esp_ok;               /* out: ESP back where it was */
  uint32_t ebx, esi, edi, ebp;   /* out: as the export left them */
  SehCaught caught;              /* out: the exception, if one left */
} RegCall;

void reg_call(const void *fn, RegCall *call);

#ifdef __cplusplus
}
#endif

#endif
