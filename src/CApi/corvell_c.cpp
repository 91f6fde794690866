// The C library: each function hands its (pointer, length) pairs to
// rules::Apply, the value rules that Corvell.dll's exports run too, and
// turns the outcome into a status. What this file adds is only what C
// callers need around it: sizes that saturate instead of wrapping, and the
// length written through a pointer.
#include "corvell_c.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "TextRules/batch.h"
#include "TextRules/text_rules.h"

// A key made ready for both directions and every path at creation, so that
// the calls that use it only read it (Key::Crypt, after PrepareAll) and
// may share it across threads.
struct corvell_key {
  corvell_key(const std::uint8_t* text, std::size_t length) : key(text, length) {
    key.PrepareAll();
  }
  mutable corvell::rules::Key key;
};

namespace {

// The code a C caller passed for an enumeration. C lets any int through
// where C++ allows only the enumerators' range; reading the parameter's
// bytes (never its value) keeps an out-of-range code defined behaviour, so
// it is refused.
template <typename Enum>
int CodeOf(const Enum& value) {
  static_assert(sizeof(Enum) == sizeof(int));
  int code;
  std::memcpy(&code, &value, sizeof code);
  return code;
}

using corvell::rules::Operation;
using corvell::rules::Reading;
using corvell::rules::Status;

static_assert(static_cast<int>(Status::Ok) == CORVELL_OK);
static_assert(static_cast<int>(Status::LastCharNul) == CORVELL_LAST_CHAR_NUL);
static_assert(static_cast<int>(Status::NotHexString) == CORVELL_NOT_HEX_STRING);
static_assert(static_cast<int>(Status::PartialBlock) == CORVELL_PARTIAL_BLOCK);
static_assert(static_cast<int>(Status::BufferTooSmall) == CORVELL_BUFFER_TOO_SMALL);
static_assert(static_cast<int>(Status::InvalidArgument) == CORVELL_INVALID_ARGUMENT);
static_assert(static_cast<int>(Status::OutOfMemory) == CORVELL_OUT_OF_MEMORY);

// The longest texts whose encryption fits in size_t: the padded length
// (a multiple of 8) and twice it must stay at most SIZE_MAX. Beyond them
// the rules' 64-bit arithmetic would wrap on a 64-bit target.
constexpr std::size_t kLongestText = SIZE_MAX - 7;
constexpr std::size_t kLongestHexText = SIZE_MAX / 2 - 7;

bool Fits(Operation operation, std::size_t length) {
  switch (operation) {
    case Operation::Encrypt: return length <= kLongestText;
    case Operation::EncryptHex: return length <= kLongestHexText;
    default: return true;  // decryption and digests are never longer than their input or 30
  }
}

std::size_t Size(Operation operation, std::size_t length, std::int32_t digits) {
  if (!Fits(operation, length)) return SIZE_MAX;
  return static_cast<std::size_t>(
      corvell::rules::ResultCapacity(operation, length, digits));
}

corvell_status Run(Operation operation, const void* value, std::size_t valueLength,
                   const void* key, std::size_t keyLength, std::int32_t digits,
                   int strict, void* out, std::size_t capacity,
                   std::size_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  // A length no storage can answer is refused before anything is read.
  if (!Fits(operation, valueLength)) return CORVELL_BUFFER_TOO_SMALL;
  const corvell::rules::Outcome outcome = corvell::rules::Apply(
      operation, {static_cast<const std::uint8_t*>(key), keyLength},
      {static_cast<const std::uint8_t*>(value), valueLength}, digits,
      strict != 0 ? Reading::Strict : Reading::Lenient,
      static_cast<std::uint8_t*>(out), capacity);
  if (outcome.status == Status::Ok && outLength != nullptr) {
    *outLength = outcome.length;
  }
  return static_cast<corvell_status>(outcome.status);
}

// Values converted by one ConvertBatch: their views and results fit this
// frame, and they are enough to fill the gathered batches.
constexpr std::size_t kChunkValues = 512;

bool ValidOperation(const corvell_operation& operation) {
  const int code = CodeOf(operation);
  return code >= CORVELL_OP_ENCRYPT && code <= CORVELL_OP_HASH;
}

// The area's size, or SIZE_MAX when it would not fit in memory.
std::size_t ManySize(Operation operation, const corvell_value* values, std::size_t count,
                     std::int32_t digits) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = Size(operation, values[i].length, digits);
    if (size == SIZE_MAX || size >= SIZE_MAX - total) return SIZE_MAX;
    total += size;
  }
  return total;
}

}  // namespace

extern "C" {

const char* corvell_message(corvell_status status) {
  // Read as an int: a C caller may pass any value.
  const int code = CodeOf(status);
  if (code < CORVELL_OK || code > CORVELL_OUT_OF_MEMORY) {
    return corvell::rules::Message(Status::InvalidArgument);
  }
  return corvell::rules::Message(static_cast<Status>(code));
}

size_t corvell_encrypt_size(size_t length) {
  return Size(Operation::Encrypt, length, 0);
}

size_t corvell_encrypt_hex_size(size_t length) {
  return Size(Operation::EncryptHex, length, 0);
}

size_t corvell_decrypt_size(size_t length) {
  return Size(Operation::Decrypt, length, 0);
}

size_t corvell_decrypt_hex_size(size_t length) {
  return Size(Operation::DecryptHex, length, 0);
}

size_t corvell_hash_size(int32_t digits) { return Size(Operation::Hash, 0, digits); }

corvell_status corvell_encrypt(const void* text, size_t text_length, const void* key,
                               size_t key_length, void* out, size_t out_capacity,
                               size_t* out_length) {
  return Run(Operation::Encrypt, text, text_length, key, key_length, 0, 0, out,
             out_capacity, out_length);
}

corvell_status corvell_encrypt_hex(const void* text, size_t text_length,
                                   const void* key, size_t key_length, void* out,
                                   size_t out_capacity, size_t* out_length) {
  return Run(Operation::EncryptHex, text, text_length, key, key_length, 0, 0, out,
             out_capacity, out_length);
}

corvell_status corvell_decrypt(const void* cipher, size_t cipher_length,
                               const void* key, size_t key_length, int strict,
                               void* out, size_t out_capacity, size_t* out_length) {
  return Run(Operation::Decrypt, cipher, cipher_length, key, key_length, 0, strict,
             out, out_capacity, out_length);
}

corvell_status corvell_decrypt_hex(const void* hex, size_t hex_length, const void* key,
                                   size_t key_length, int strict, void* out,
                                   size_t out_capacity, size_t* out_length) {
  return Run(Operation::DecryptHex, hex, hex_length, key, key_length, 0, strict, out,
             out_capacity, out_length);
}

corvell_status corvell_hash(const void* text, size_t text_length, int32_t digits,
                            void* out, size_t out_capacity, size_t* out_length) {
  return Run(Operation::Hash, text, text_length, nullptr, 0, digits, 0, out,
             out_capacity, out_length);
}

corvell_status corvell_key_create(const void* key, size_t key_length,
                                  corvell_key** out_key) {
  if (out_key == nullptr) return CORVELL_INVALID_ARGUMENT;
  *out_key = nullptr;
  if (key == nullptr && key_length != 0) return CORVELL_INVALID_ARGUMENT;
  void* storage = std::malloc(sizeof(corvell_key));
  if (storage == nullptr) return CORVELL_OUT_OF_MEMORY;
  *out_key = new (storage) corvell_key(static_cast<const std::uint8_t*>(key), key_length);
  return CORVELL_OK;
}

void corvell_key_destroy(corvell_key* key) {
  if (key == nullptr) return;
  key->~corvell_key();  // wipes the key's material
  std::free(key);
}

size_t corvell_many_size(corvell_operation operation, const corvell_value* values,
                         size_t count, int32_t digits) {
  if (!ValidOperation(operation) || (values == nullptr && count != 0)) return SIZE_MAX;
  return ManySize(static_cast<Operation>(operation), values, count, digits);
}

corvell_status corvell_many(const corvell_key* key, corvell_operation operation,
                            const corvell_value* values, size_t count, int32_t digits,
                            int strict, void* out, size_t out_capacity,
                            corvell_result* results) {
  if (!ValidOperation(operation)) return CORVELL_INVALID_ARGUMENT;
  const auto rule = static_cast<Operation>(operation);
  if ((key == nullptr && rule != Operation::Hash) ||
      ((values == nullptr || results == nullptr) && count != 0) ||
      (out == nullptr && out_capacity != 0)) {
    return CORVELL_INVALID_ARGUMENT;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i].data == nullptr && values[i].length != 0) return CORVELL_INVALID_ARGUMENT;
  }
  const std::size_t needed = ManySize(rule, values, count, digits);
  if (needed == SIZE_MAX || needed > out_capacity) return CORVELL_BUFFER_TOO_SMALL;

  corvell::rules::Key* desKey = key != nullptr ? &key->key : nullptr;
  const Reading reading = strict != 0 ? Reading::Strict : Reading::Lenient;
  auto* area = static_cast<std::uint8_t*>(out);
  std::size_t base = 0;
  for (std::size_t first = 0; first < count; first += kChunkValues) {
    const std::size_t n = count - first < kChunkValues ? count - first : kChunkValues;
    corvell::rules::ByteView views[kChunkValues];
    corvell::rules::BatchResult chunk[kChunkValues];
    for (std::size_t i = 0; i < n; ++i) {
      views[i] = {static_cast<const std::uint8_t*>(values[first + i].data),
                  values[first + i].length};
    }
    corvell::rules::ConvertBatch(rule, desKey, views, n, digits, reading, area + base, chunk);
    std::size_t end = base;
    for (std::size_t i = 0; i < n; ++i) {
      corvell_result& r = results[first + i];
      r.status = static_cast<corvell_status>(chunk[i].status);
      r.offset = base + static_cast<std::size_t>(chunk[i].offset);
      r.length = chunk[i].length;
      end = r.offset + Size(rule, values[first + i].length, digits);
    }
    base = end;
  }
  return CORVELL_OK;
}

}  // extern "C"

// Checks for migrations: the key check value and the text check.
#include "DES/des.h"
#include "DES/des_text.h"
#include "Support/secure_wipe.h"

namespace {

// A control character of the single-byte reading: 0x00-0x1F but TAB, LF
// and CR, and DEL.
constexpr bool IsControl(std::uint8_t byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there
// is none or it encodes a C1 control character.
std::size_t Utf8Sequence(const std::uint8_t* text, std::size_t length, std::size_t at) {
  const std::uint8_t lead = text[at];
  if (lead < 0x80) return 1;
  std::size_t count;
  std::uint32_t point;
  std::uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2, point = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3, point = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4, point = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (length - at < count) return 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint8_t next = text[at + i];
    if ((next & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (next & 0x3Fu);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  if (point >= 0x80 && point <= 0x9F) return 0;
  return count;
}

}  // namespace

extern "C" {

corvell_status corvell_key_check_value(const void* key, size_t key_length, void* out,
                                       size_t out_capacity, size_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if ((key == nullptr && key_length != 0) || out == nullptr) return CORVELL_INVALID_ARGUMENT;
  if (out_capacity < CORVELL_KEY_CHECK_LENGTH) return CORVELL_BUFFER_TOO_SMALL;
  std::uint8_t block[8];
  corvell::des::MakeKeyBlock(static_cast<const std::uint8_t*>(key), key_length, block);
  corvell::des::CipherKeys keys;
  corvell::des::PrepareCipherKeysFromKey(corvell::des::CipherDirection::Encrypt, block, keys);
  std::uint8_t cipher[8] = {};
  corvell::des::CryptBlock(keys, cipher, cipher);
  corvell::support::SecureWipe(block, sizeof block);
  corvell::support::SecureWipe(&keys, sizeof keys);
  corvell::support::WipeStackBelowCaller<2048>();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* digits = static_cast<char*>(out);
  for (int i = 0; i < 3; ++i) {
    digits[2 * i] = kDigits[cipher[i] >> 4];
    digits[2 * i + 1] = kDigits[cipher[i] & 0x0F];
  }
  if (out_length != nullptr) *out_length = CORVELL_KEY_CHECK_LENGTH;
  return CORVELL_OK;
}

int corvell_is_text(const void* text, size_t text_length, corvell_text_encoding encoding,
                    size_t* first_bad) {
  const int code = CodeOf(encoding);
  if ((text == nullptr && text_length != 0) ||
      (code != CORVELL_TEXT_BYTES && code != CORVELL_TEXT_UTF8)) {
    if (first_bad != nullptr) *first_bad = 0;
    return 0;
  }
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(text);
  std::size_t at = 0;
  // The printable ASCII bytes 0x20-0x7E are text in either reading: runs of
  // them are passed eight at a time, and a word holding any other byte is
  // read byte by byte below.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  for (; text_length - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    const std::uint64_t below = (word - 0x20 * kOnes) & ~word;  // a byte < 0x20
    const std::uint64_t above = (word + kOnes) | word;          // a byte > 0x7E
    if (((below | above) & kHigh) != 0) break;
  }
  while (at < text_length) {
    std::size_t step = 1;
    if (IsControl(bytes[at])) {
      step = 0;
    } else if (code == CORVELL_TEXT_UTF8) {
      step = Utf8Sequence(bytes, text_length, at);
    }
    if (step == 0) {
      if (first_bad != nullptr) *first_bad = at;
      return 0;
    }
    at += step;
  }
  return 1;
}

}  // extern "C"

// One value under a key object, for the database extensions
// (corvell_c_keyed.h): Run's checks in Run's order, then the value
// converted with the key's prepared schedule.
#include "CApi/corvell_c_keyed.h"

extern "C" {

corvell_status corvell_key_convert(const corvell_key* key, corvell_operation operation,
                                   const void* value, size_t length, int strict, void* out,
                                   size_t out_capacity, size_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if (key == nullptr || !ValidOperation(operation) || CodeOf(operation) == CORVELL_OP_HASH) {
    return CORVELL_INVALID_ARGUMENT;
  }
  const auto rule = static_cast<Operation>(operation);
  if (!Fits(rule, length)) return CORVELL_BUFFER_TOO_SMALL;
  if ((value == nullptr && length != 0) || (out == nullptr && out_capacity != 0)) {
    return CORVELL_INVALID_ARGUMENT;
  }
  const corvell::rules::ByteView view{static_cast<const std::uint8_t*>(value), length};
  const Reading reading = strict != 0 ? Reading::Strict : Reading::Lenient;
  const Status status = corvell::rules::Check(rule, view, reading);
  if (status != Status::Ok) return static_cast<corvell_status>(status);
  if (corvell::rules::ResultCapacity(rule, length, 0) > out_capacity) {
    return CORVELL_BUFFER_TOO_SMALL;
  }
  const std::size_t written = corvell::rules::Converter(rule, &key->key, reading, 0)
                                  .FinishAccepted(view, static_cast<std::uint8_t*>(out));
  if (out_length != nullptr) *out_length = written;
  return CORVELL_OK;
}

}  // extern "C"

// A hex cipher text re-encrypted in one call (corvell_c_keyed.h): the
// decryption and the encryption are the text rules' own, as in
// corvell_key_convert, with the plain text between them checked where it
// lies in the caller's storage.
extern "C" {

corvell_status corvell_key_rekey_hex(const corvell_key* old_key, const corvell_key* new_key,
                                     const void* hex, size_t hex_length, int strict, int check,
                                     void* plain, size_t plain_capacity, void* out,
                                     size_t out_capacity, size_t* out_length, int* is_text) {
  if (out_length != nullptr) *out_length = 0;
  if (is_text != nullptr) *is_text = 0;
  if (old_key == nullptr || new_key == nullptr || is_text == nullptr ||
      (check != CORVELL_KEYED_NO_CHECK && check != CORVELL_TEXT_BYTES &&
       check != CORVELL_TEXT_UTF8) ||
      (hex == nullptr && hex_length != 0) || (plain == nullptr && plain_capacity != 0) ||
      (out == nullptr && out_capacity != 0)) {
    return CORVELL_INVALID_ARGUMENT;
  }
  const corvell::rules::ByteView view{static_cast<const std::uint8_t*>(hex), hex_length};
  const Reading reading = strict != 0 ? Reading::Strict : Reading::Lenient;
  const Status refusal = corvell::rules::Check(Operation::DecryptHex, view, reading);
  if (refusal != Status::Ok) return static_cast<corvell_status>(refusal);
  const auto whole = static_cast<std::size_t>(
      corvell::rules::ResultCapacity(Operation::DecryptHex, hex_length, 0));
  if (whole > plain_capacity) return CORVELL_BUFFER_TOO_SMALL;
  auto* bytes = static_cast<std::uint8_t*>(plain);
  const std::size_t length =
      corvell::rules::Converter(Operation::DecryptHex, &old_key->key, reading, 0)
          .FinishAccepted(view, bytes);
  corvell_status status = CORVELL_OK;
  if (check == CORVELL_KEYED_NO_CHECK ||
      corvell_is_text(bytes, length, static_cast<corvell_text_encoding>(check), nullptr)) {
    const corvell::rules::ByteView text{bytes, length};
    if (corvell::rules::ResultCapacity(Operation::EncryptHex, length, 0) > out_capacity) {
      status = CORVELL_BUFFER_TOO_SMALL;
    } else {
      const std::size_t written =
          corvell::rules::Converter(Operation::EncryptHex, &new_key->key, reading, 0)
              .FinishAccepted(text, static_cast<std::uint8_t*>(out));
      *is_text = 1;
      if (out_length != nullptr) *out_length = written;
    }
  }
  corvell::support::SecureWipe(bytes, whole);
  return status;
}

}  // extern "C"
