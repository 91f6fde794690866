// Error objects and their delivery as a structured exception.
//
// An error object holds a reference to its class in its first field and its
// message, as a text in the host's counted layout, in its second. The
// library's messages are fixed, so each error is one object in the module's
// data: raising takes no memory (memory exhaustion included) and nothing is
// left for the host to free.
#include <cstdint>

#include "Corvell/boundary.h"
#include "corvell_messages.h"

namespace corvell {
namespace {

// A constant text in the counted layout: count -1, length, characters, NUL.
template <std::size_t N>
struct CountedLiteral {
  std::int32_t refCount;
  std::int32_t length;
  char chars[N];
};

template <std::size_t N>
constexpr CountedLiteral<N> MakeLiteral(const char (&text)[N]) {
  CountedLiteral<N> literal{-1, static_cast<std::int32_t>(N - 1), {}};
  for (std::size_t i = 0; i < N; ++i) literal.chars[i] = text[i];
  return literal;
}

struct ErrorClass {
  const ErrorClass* parent;
  const char* name;  // counted text
};

struct ErrorObject {
  const ErrorClass* classRef;
  const char* message;  // counted text
};

constexpr auto kExceptionName = MakeLiteral("Exception");
constexpr auto kOutOfMemoryName = MakeLiteral("EOutOfMemory");
constexpr auto kLastCharNulText = MakeLiteral(CORVELL_MESSAGE_LAST_CHAR_NUL);
constexpr auto kNotHexText = MakeLiteral(CORVELL_MESSAGE_NOT_HEX);
constexpr auto kOutOfMemoryText = MakeLiteral(CORVELL_MESSAGE_OUT_OF_MEMORY);

const ErrorClass kExceptionClass = {nullptr, kExceptionName.chars};
const ErrorClass kOutOfMemoryClass = {&kExceptionClass, kOutOfMemoryName.chars};

// Writable, as hosts treat error objects as their own to inspect.
ErrorObject g_lastCharNulError = {&kExceptionClass, kLastCharNulText.chars};
ErrorObject g_notHexError = {&kExceptionClass, kNotHexText.chars};
ErrorObject g_outOfMemoryError = {&kOutOfMemoryClass, kOutOfMemoryText.chars};

}  // namespace
}  // namespace corvell

// Raises code 0x0EEDFADE with the object and the registers at the raise;
// implemented in raise.S. Never returns.
extern "C" [[noreturn]] void CorvellRaiseObject(void* object);

namespace corvell {

void Raise(ExportError error) {
  void* object = &g_outOfMemoryError;
  if (error == ExportError::LastCharNul) object = &g_lastCharNulError;
  if (error == ExportError::NotHexString) object = &g_notHexError;
  CorvellRaiseObject(object);
}

}  // namespace corvell
