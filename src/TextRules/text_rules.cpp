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

std::uint64_t ResultCapacity(Operation operation, std::uint64_t length,
                             std::int32_t digits) {
  switch (operation) {
    case Operation::Encrypt: return des::PaddedLength(length);
    case Operation::EncryptHex: return 2 * des::PaddedLength(length);
    case Operation::Decrypt: return des::WholeBlockLength(length);
    case Operation::DecryptHex: return des::WholeBlockLength(length / 2);
    case Operation::Hash: return sha1::ClampDigits(digits);
  }
  return 0;
}

std::uint64_t UnreadLength(Operation operation, std::uint64_t length) {
  switch (operation) {
    case Operation::Decrypt: return length - des::WholeBlockLength(length);
    case Operation::DecryptHex: return length - 2 * des::WholeBlockLength(length / 2);
    default: return 0;
  }
}

Status Check(Operation operation, ByteView value, Reading reading) {
  switch (operation) {
    case Operation::Encrypt:
    case Operation::EncryptHex:
      return des::EndsWithNul(value.data, value.size) ? Status::LastCharNul
                                                      : Status::Ok;
    case Operation::DecryptHex:
      if (!des::IsHexCipherText(reinterpret_cast<const char*>(value.data),
                                value.size)) {
        return Status::NotHexString;
      }
      break;
    case Operation::Decrypt:
      break;
    case Operation::Hash:
      return Status::Ok;
  }
  if (reading == Reading::Strict && UnreadLength(operation, value.size) != 0) {
    return Status::PartialBlock;
  }
  return Status::Ok;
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
