/* Copies a caught exception record for seh_call.S. */
#include <windows.h>

#include "seh_call.h"

void seh_record(const EXCEPTION_RECORD *record, SehCaught *caught) {
  DWORD i, count = record->NumberParameters;
  caught->raised = 1;
  caught->code = record->ExceptionCode;
  caught->flags = record->ExceptionFlags;
  caught->address = (uint32_t)(uintptr_t)record->ExceptionAddress;
  caught->param_count = count;
  /* Every slot is written, so no parameter of an earlier exception stays behind: with a count of
     2, params[2] to params[14] become 0. */
  for (i = 0; i < 15; ++i) caught->params[i] = i < count ? record->ExceptionInformation[i] : 0;
}
