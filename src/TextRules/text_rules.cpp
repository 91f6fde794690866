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

std::size_t Convert(Operation operation, ByteView key, ByteView value,
                    std::int32_t digits, std::uint8_t* out) {
  if (ResultCapacity(operation, value.size, digits) == 0) return 0;
  switch (operation) {
    case Operation::Encrypt:
      des::EncryptTextWithKey(key.data, key.size, value.data, value.size, out);
      return static_cast<std::size_t>(des::PaddedLength(value.size));
    case Operation::EncryptHex:
      des::EncryptTextHexWithKey(key.data, key.size, value.data, value.size,
                                 reinterpret_cast<char*>(out));
      return static_cast<std::size_t>(2 * des::PaddedLength(value.size));
    case Operation::Decrypt:
      return des::DecryptTextWithKey(key.data, key.size, value.data,
                                     value.size, out);
    case Operation::DecryptHex:
      return des::DecryptHexTextWithKey(
          key.data, key.size, reinterpret_cast<const char*>(value.data),
          value.size, out);
    case Operation::Hash: {
      // HashText writes all 30 digits and a NUL; the caller's storage may
      // hold just the digits asked for.
      char digest[sha1::kHexDigits + 1];
      const std::size_t count =
          sha1::HashText(value.data, value.size, digits, digest);
      std::memcpy(out, digest, count);
      return count;
    }
  }
  return 0;
}

Outcome Apply(Operation operation, ByteView key, ByteView value,
              std::int32_t digits, Reading reading, std::uint8_t* out,
              std::size_t capacity) {
  if ((value.data == nullptr && value.size != 0) ||
      (key.data == nullptr && key.size != 0) ||
      (out == nullptr && capacity != 0)) {
    return {Status::InvalidArgument, 0};
  }
  const Status status = Check(operation, value, reading);
  if (status != Status::Ok) return {status, 0};
  if (ResultCapacity(operation, value.size, digits) > capacity) {
    return {Status::BufferTooSmall, 0};
  }
  return {Status::Ok, Convert(operation, key, value, digits, out)};
}

}  // namespace corvell::rules
