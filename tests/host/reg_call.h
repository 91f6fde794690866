/*
 * reg_call: the Wine tests' way of calling an export. It loads EAX, EDX and
 * ECX, puts sentinels into EBX, ESI, EDI and EBP, and reports after the call
 * what those registers and ESP hold, so a test can check the export's
 * register convention on every call. The call runs under corvell_seh_call,
 * the SEH helper that the library ships for hosts (include/corvell_seh.h),
 * so an exception that leaves the export lands in `caught`.
 */
#ifndef CORVELL_REG_CALL_H
#define CORVELL_REG_CALL_H

#include <stdint.h>

#include "corvell_seh.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REG_CALL_EBX 0xB0B0B0B0u
#define REG_CALL_ESI 0x51515151u
#define REG_CALL_EDI 0xD1D1D1D1u
#define REG_CALL_EBP 0xEBEBEBEBu

typedef struct RegCall {
  uint32_t eax, edx, ecx;        /* in: the export's arguments */
  uint32_t result;               /* out: EAX after a normal return */
  uint32_t esp_ok;               /* out: ESP back where it was */
  uint32_t ebx, esi, edi, ebp;   /* out: as the export left them */
  const void *fn;                /* the export (set by reg_call) */
  CorvellException caught;       /* out: the exception, if one left */
} RegCall;

void reg_call(const void *fn, RegCall *call);

#ifdef __cplusplus
}
#endif

#endif
