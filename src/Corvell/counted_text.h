// Text arguments as hosts pass them: a pointer to the first character, or
// null for the empty text. A 32-bit reference count and a 32-bit length stand
// in the 8 bytes before the first character, and a NUL follows the last.
//
// The library reads such a text in place by its length field (the first NUL
// does not end it) and never writes its characters, length or count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvell {

struct TextView {
  const std::uint8_t* data;  // valid for `size` bytes; may be null when empty
  std::size_t size;
};

inline TextView ReadCountedText(const char* text) {
  if (text == nullptr) return {nullptr, 0};
  std::int32_t length;
  std::memcpy(&length, text - 4, sizeof length);
  // A negative length never comes from a well-formed host text; reading it
  // as empty is the only safe answer.
  if (length <= 0) return {nullptr, 0};
  return {reinterpret_cast<const std::uint8_t*>(text),
          static_cast<std::size_t>(length)};
}

}  // namespace corvell
