// Rules every export keeps at the boundary with its host: the register
// calling convention, per-thread result storage, and errors that leave as a
// structured exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Corvell/counted_text.h"

// Arguments in EAX, EDX, ECX; result in EAX; nothing popped. The stack is
// realigned on entry because hosts guarantee only 4-byte alignment.
#define CORVELL_EXPORT \
  extern "C" __attribute__((regparm(3), force_align_arg_pointer, used))

namespace corvell {

// One result storage per thread for each export that returns a text.
enum class ResultSlot : unsigned {
  DeCryStrHex,
  DeCryStr,
  EncryStrHex,
  EncryStr,
  SelectDirectory,
  HashString,
  GetCurrentUserName,
  Count
};

// Storage for a result of `size` bytes and its NUL in the calling thread's
// slot, replacing what the slot held; null when memory runs out. The caller
// writes the bytes and the NUL.
char* ResultBuffer(ResultSlot slot, std::uint64_t size);

// HashString's result storage in the calling thread: kDigitsResult bytes
// that stay valid until the thread's next HashString or its end; null when
// memory runs out. Unlike ResultBuffer it never allocates after the
// thread's first result.
constexpr std::size_t kDigitsResult = 32;
char* DigitsResultBuffer();

// Copies `size` bytes and a NUL into the slot; null when memory runs out.
char* StoreResult(ResultSlot slot, const void* bytes, std::size_t size);

// The empty result: a NUL byte that stays valid while the library is loaded.
const char* EmptyResult();

// The errors an export raises, each with its fixed message and class.
enum class ExportError : std::uint8_t { LastCharNul, NotHexString, OutOfMemory };

// Leaves the export with the error object of `error` as a structured
// exception (code 0x0EEDFADE, non-continuable, seven parameters).
// Everything the call made must already be released: with this compiler no
// destructor runs while a host unwinds.
[[noreturn]] void Raise(ExportError error);

// Called by the module entry.
bool BoundaryAttach();
void BoundaryThreadDetach();
void BoundaryDetach();

}  // namespace corvell
