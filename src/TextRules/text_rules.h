// The rules that turn one value into its result, kept once and run by every
// surface: Corvell.dll's text exports, the C library and the corvell tool.
//
// A value is a run of bytes (a zero byte is an ordinary byte); a key is any
// run of bytes of which the first 8, NUL-padded, are the DES key. Encrypt and
// EncryptHex refuse a value that ends in NUL; DecryptHex refuses a value
// with a non-hex character in a whole pair. Decryption reads whole 8-byte
// blocks (16 hex digits) and drops every trailing NUL of the result. Read
// leniently, as Corvell.dll reads, the bytes or digits after the last whole
// block are ignored; read strictly, they are refused (PartialBlock). Hash
// gives the first `digits` capital hex digits of the SHA-1 digest, with the
// count clamped to 0..30.
//
// Nothing here allocates, keeps state or fails in any way not listed; calls
// may run on many threads at once. The sizes and the checks are inline:
// they are on the path of every short call, where a call of their own cost
// more than their work (on 32-bit x86 the operation, passed on the stack as
// one byte and loaded as four, made each call wait for the store).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DES/des_text.h"
#include "SHA1/hash_text.h"

namespace corvell::rules {

enum class Status : std::uint8_t {
  Ok,
  LastCharNul,      // Encrypt, EncryptHex: the value ends in NUL
  NotHexString,     // DecryptHex: a non-hex character in a whole pair
  PartialBlock,     // strict reading: input after the last whole block
  BufferTooSmall,   // Apply: the output storage is smaller than needed
  InvalidArgument,  // Apply: a null pointer with a length that is not 0
  OutOfMemory,      // a surface could not get storage for the result
};

// The status's message, word for word the library's own; "OK" for Ok.
const char* Message(Status status);

enum class Operation : std::uint8_t { Encrypt, Decrypt, EncryptHex, DecryptHex, Hash };

enum class Reading : std::uint8_t {
  Lenient,  // as Corvell.dll: input after the last whole block is ignored
  Strict,   // input after the last whole block is refused
};

// A run of bytes read in place; `data` may be null only when `size` is 0.
struct ByteView {
  const std::uint8_t* data;
  std::size_t size;
};

// Bytes of output storage the operation needs for a value of `length` bytes
// (before decryption drops trailing NULs): Encrypt the length rounded up to
// a multiple of 8, EncryptHex twice that, Decrypt the whole blocks of the
// value, DecryptHex the whole blocks of its whole pairs, Hash the clamped
// digit count. No terminator is counted. 64-bit, so that no length
// overflows it on a 32-bit target.
inline std::uint64_t ResultCapacity(Operation operation, std::uint64_t length,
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

// Input bytes (Decrypt) or characters (DecryptHex) after the last whole
// block, which decryption does not read; 0 for the other operations.
inline std::uint64_t UnreadLength(Operation operation, std::uint64_t length) {
  switch (operation) {
    case Operation::Decrypt: return length - des::WholeBlockLength(length);
    case Operation::DecryptHex: return length - 2 * des::WholeBlockLength(length / 2);
    default: return 0;
  }
}

// The refusal the value meets, or Ok. Reads only the value.
inline Status Check(Operation operation, ByteView value, Reading reading) {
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

// Writes the result of a value that Check accepted into `out`, which holds
// ResultCapacity bytes and does not overlap the value, and returns the
// result's length (for decryption, once every trailing NUL is dropped).
// Writes nothing when the capacity is 0. The key's material lives only on
// this call's stack and is wiped before it returns. One Finish of a
// Converter (converter.h).
std::size_t Convert(Operation operation, ByteView key, ByteView value,
                    std::int32_t digits, std::uint8_t* out);

struct Outcome {
  Status status;
  std::size_t length;  // the result's length when status is Ok, else 0
};

// Check, then the pointers and the capacity, then Convert. On any status but
// Ok nothing has been written to `out`.
Outcome Apply(Operation operation, ByteView key, ByteView value,
              std::int32_t digits, Reading reading, std::uint8_t* out,
              std::size_t capacity);

}  // namespace corvell::rules
