/* reg_call: see reg_call.h. The register work is reg_call_body, in reg_call.S. */
#include "reg_call.h"

#include <stddef.h>

void reg_call_body(void *call);

/* reg_call.S reads the fields at these offsets. */
_Static_assert(offsetof(RegCall, eax) == 0 && offsetof(RegCall, edx) == 4 &&
                   offsetof(RegCall, ecx) == 8 && offsetof(RegCall, result) == 12 &&
                   offsetof(RegCall, esp_ok) == 16 && offsetof(RegCall, ebx) == 20 &&
                   offsetof(RegCall, esi) == 24 && offsetof(RegCall, edi) == 28 &&
                   offsetof(RegCall, ebp) == 32 && offsetof(RegCall, fn) == 36,
               "RegCall layout used by reg_call.S");

void reg_call(const void *fn, RegCall *call) {
  call->fn = fn;
  call->esp_ok = 0;
  corvell_seh_call(reg_call_body, call, &call->caught);
}
