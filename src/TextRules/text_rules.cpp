/*
 * Gives each status its message text, and runs one whole conversion in a single call: the pointer
 * test, the rules' Check and the capacity test come first, and Convert is reached only once they
 * have passed.
 */
#include "TextRules/text_rules.h"

#include <cstring>

#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "corvell_messages.h"

namespace corvell::rules {

const char* Message(Status status) {
  switch (status) {
    case Status::Ok: return "OK";
    case Status::LastCharNul: return CORVELL_MESSAGE_LAST_CHAR_NUL;
    case Status::NotHexString: return CORVELL_MESSAGE_NOT_HEX;
    case Status::PartialBlock: return CORVELL_MESSAGE_PARTIAL_BLOCK;
    case Status::BufferTooSmall: return CORVELL_MESSAGE_BUFFER_TOO_SMALL;
    case Status::InvalidArgument: return CORVELL_MESSAGE_INVALID_ARGUMENT;
    case Status::OutOfMemory: return CORVELL_MESSAGE_OUT_OF_MEMORY;
  }
  return CORVELL_MESSAGE_INVALID_ARGUMENT;
}

Outcome Apply(Operation operation, ByteView key, ByteView value,
              std::int32_t digits, Reading reading, std::uint8_t* out,
              std::size_t capacity) {
  // Tested before Check, which reads the value's bytes; a null pointer with size 0 passes as an
  // empty run.
  if ((value.data == nullptr && value.size != 0) ||
      (key.data == nullptr && key.size != 0) ||
      (out == nullptr && capacity != 0)) {
    return {Status::InvalidArgument, 0};
  }
  const Status status = Check(operation, value, reading);
  if (status != Status::Ok) return {status, 0};
  // The need counts trailing NULs that decryption later drops, so 16 bytes to Decrypt want a
  // capacity of 16 even for a shorter text.
  if (ResultCapacity(operation, value.size, digits) > capacity) {
    return {Status::BufferTooSmall, 0};
  }
  return {Status::Ok, Convert(operation, key, value, digits, out)};
}

}  // namespace corvell::rules
