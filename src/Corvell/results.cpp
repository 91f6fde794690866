// Per-thread result storage.
//
// Each thread that receives a text result gets one block of slots, one slot
// per text-returning export, found through a Win32 TLS index. HashString's
// result, never more than 31 bytes, lives in the block itself; every other
// buffer comes from a heap of the library's own. A thread's block is freed
// when the thread ends, and destroying the heap at unload releases whatever
// threads still alive held.
#include <windows.h>

#include <cstring>

#include "Corvell/boundary.h"

namespace corvell {
namespace {

struct Slot {
  char* data;
  std::uint32_t capacity;
};

struct ThreadResults {
  Slot slots[static_cast<unsigned>(ResultSlot::Count)];
  char digits[kDigitsResult];
};

DWORD g_tlsIndex = TLS_OUT_OF_INDEXES;
HANDLE g_heap = nullptr;

// A buffer is kept for the next result when it is large enough and does not
// exceed the need by more than this; otherwise it is given back, so that one
// huge result does not pin its memory for the thread's lifetime.
constexpr std::uint32_t kSlack = 64 * 1024;
// Results stay below 2 GiB: larger requests count as memory exhaustion,
// which also keeps every size computation clear of 32-bit overflow.
constexpr std::uint64_t kMaxResult = 0x7FFF0000u;

const char kEmpty[1] = {0};

// The calling thread's block, or null before its first result. For the
// first 64 indexes this is the slot TlsGetValue itself reads, the TEB's
// TlsSlots array (FS:0xE10 on 32-bit x86, as winternl.h lays it out), read
// in one load: the short exports run this on every call, and the call into
// kernel32 took a tenth of a 16-character HashString.
inline ThreadResults* KeptThreadResults() {
#if defined(__i386__)
  if (g_tlsIndex < 64) {
    void* value;
    __asm__("movl %%fs:0xE10(,%1,4), %0" : "=r"(value) : "r"(g_tlsIndex));
    return static_cast<ThreadResults*>(value);
  }
#endif
  return static_cast<ThreadResults*>(TlsGetValue(g_tlsIndex));
}

ThreadResults* CurrentThreadResults() {
  if (g_tlsIndex == TLS_OUT_OF_INDEXES || g_heap == nullptr) return nullptr;
  ThreadResults* results = KeptThreadResults();
  if (results != nullptr) return results;
  results = static_cast<ThreadResults*>(
      HeapAlloc(g_heap, HEAP_ZERO_MEMORY, sizeof(ThreadResults)));
  if (results == nullptr) return nullptr;
  if (!TlsSetValue(g_tlsIndex, results)) {
    HeapFree(g_heap, 0, results);
    return nullptr;
  }
  return results;
}

void FreeThreadResults(ThreadResults* results) {
  for (Slot& slot : results->slots) {
    if (slot.data != nullptr) HeapFree(g_heap, 0, slot.data);
  }
  HeapFree(g_heap, 0, results);
}

}  // namespace

const char* EmptyResult() { return kEmpty; }

char* ResultBuffer(ResultSlot which, std::uint64_t size) {
  if (size >= kMaxResult) return nullptr;
  ThreadResults* results = CurrentThreadResults();
  if (results == nullptr) return nullptr;
  Slot& slot = results->slots[static_cast<unsigned>(which)];
  const auto need = static_cast<std::uint32_t>(size + 1);
  if (slot.data != nullptr && slot.capacity >= need &&
      slot.capacity - need <= kSlack) {
    return slot.data;
  }
  if (slot.data != nullptr) {
    HeapFree(g_heap, 0, slot.data);
    slot.data = nullptr;
    slot.capacity = 0;
  }
  const std::uint32_t capacity = (need + 63u) & ~63u;
  slot.data = static_cast<char*>(HeapAlloc(g_heap, 0, capacity));
  if (slot.data == nullptr) return nullptr;
  slot.capacity = capacity;
  return slot.data;
}

// DigitsResultBuffer's path for a thread without a block yet (and for TLS
// indexes the TEB does not hold inline), apart so that the path of every
// later call needs no frame.
__attribute__((noinline)) char* FirstDigitsResultBuffer() {
  ThreadResults* results = CurrentThreadResults();
  return results == nullptr ? nullptr : results->digits;
}

char* DigitsResultBuffer() {
#if defined(__i386__)
  // After the thread's first result, a load from the TEB and a check.
  if (g_tlsIndex < 64) {
    ThreadResults* kept = KeptThreadResults();
    if (kept != nullptr) return kept->digits;
  }
#endif
  return FirstDigitsResultBuffer();
}

char* StoreResult(ResultSlot which, const void* bytes, std::size_t size) {
  char* out = ResultBuffer(which, size);
  if (out == nullptr) return nullptr;
  if (size != 0) std::memcpy(out, bytes, size);
  out[size] = '\0';
  return out;
}

bool BoundaryAttach() {
  g_tlsIndex = TlsAlloc();
  g_heap = HeapCreate(0, 0, 0);
  // Without either the library still loads; every text result then fails
  // as memory exhaustion instead of crashing.
  return true;
}

void BoundaryThreadDetach() {
  if (g_tlsIndex == TLS_OUT_OF_INDEXES) return;
  auto* results = static_cast<ThreadResults*>(TlsGetValue(g_tlsIndex));
  if (results == nullptr) return;
  TlsSetValue(g_tlsIndex, nullptr);
  FreeThreadResults(results);
}

void BoundaryDetach() {
  // Destroying the heap releases the blocks of threads that are still alive;
  // their TLS values die with the index.
  if (g_heap != nullptr) {
    HeapDestroy(g_heap);
    g_heap = nullptr;
  }
  if (g_tlsIndex != TLS_OUT_OF_INDEXES) {
    TlsFree(g_tlsIndex);
    g_tlsIndex = TLS_OUT_OF_INDEXES;
  }
}

}  // namespace corvell
