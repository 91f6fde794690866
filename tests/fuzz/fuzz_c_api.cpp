// The C library of corvell_c.h under any arguments: any operation, text,
// key, digit count and strictness, null pointers with any length, storage of
// any capacity, and lengths no storage could answer. The status must be the
// one the contract gives, decided here independently of the library (null
// pointer, then the value's refusal, then the capacity); a refusal writes
// nothing; a result stays inside the storage given (exactly sized heap
// storage, so AddressSanitizer sees one byte past it) and is the right one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstring>

#include "corvell_c.h"
#include "fuzz_support.h"
#include "support/hex.h"

using fuzz::Bytes;

namespace {

enum Op { kEncrypt, kDecrypt, kEncryptHex, kDecryptHex, kHash };

constexpr std::uint8_t kCanary = 0xA5;

std::size_t Need(int op, std::size_t n, std::int32_t digits) {
  switch (op) {
    case kEncrypt: return (n + 7) / 8 * 8;
    case kEncryptHex: return 2 * ((n + 7) / 8 * 8);
    case kDecrypt: return n / 8 * 8;
    case kDecryptHex: return n / 2 / 8 * 8;
    default: return digits <= 0 ? 0 : digits >= 30 ? 30 : static_cast<std::size_t>(digits);
  }
}

std::size_t SizeFunction(int op, std::size_t n, std::int32_t digits) {
  switch (op) {
    case kEncrypt: return corvell_encrypt_size(n);
    case kEncryptHex: return corvell_encrypt_hex_size(n);
    case kDecrypt: return corvell_decrypt_size(n);
    case kDecryptHex: return corvell_decrypt_hex_size(n);
    default: return corvell_hash_size(digits);
  }
}

corvell_status Call(int op, const void* value, std::size_t n, const void* key, std::size_t k,
                    int strict, std::int32_t digits, void* out, std::size_t capacity,
                    std::size_t* length) {
  switch (op) {
    case kEncrypt: return corvell_encrypt(value, n, key, k, out, capacity, length);
    case kEncryptHex: return corvell_encrypt_hex(value, n, key, k, out, capacity, length);
    case kDecrypt: return corvell_decrypt(value, n, key, k, strict, out, capacity, length);
    case kDecryptHex: return corvell_decrypt_hex(value, n, key, k, strict, out, capacity, length);
    default: return corvell_hash(value, n, digits, out, capacity, length);
  }
}

// memcmp that allows the null pointer of an empty run.
bool Same(const void* a, const void* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

bool WholePairsAreHex(const Bytes& hex) {
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!std::isxdigit(hex[i]) || !std::isxdigit(hex[i + 1])) return false;
  }
  return true;
}

corvell_status Expected(int op, const Bytes& value, bool strict) {
  const std::size_t n = value.size();
  switch (op) {
    case kEncrypt:
    case kEncryptHex:
      return n > 0 && value[n - 1] == 0 ? CORVELL_LAST_CHAR_NUL : CORVELL_OK;
    case kDecrypt:
      return strict && n % 8 != 0 ? CORVELL_PARTIAL_BLOCK : CORVELL_OK;
    case kDecryptHex:
      if (!WholePairsAreHex(value)) return CORVELL_NOT_HEX_STRING;
      return strict && n % 16 != 0 ? CORVELL_PARTIAL_BLOCK : CORVELL_OK;
    default: return CORVELL_OK;
  }
}

// A result of Ok, held against what the other functions say of it.
void CheckResult(int op, const Bytes& value, const Bytes& key, std::int32_t digits,
                 const std::uint8_t* result, std::size_t length) {
  const void* k = key.empty() ? nullptr : key.data();
  switch (op) {
    case kEncrypt: {
      Bytes back(length);
      std::size_t m = 1;
      FUZZ_CHECK(corvell_decrypt(result, length, k, key.size(), 1, back.data(), back.size(), &m) ==
                 CORVELL_OK);
      FUZZ_CHECK(m == value.size() && Same(back.data(), value.data(), m));
      break;
    }
    case kEncryptHex: {
      Bytes raw(length / 2);
      std::size_t m = 0;
      FUZZ_CHECK(corvell_encrypt(value.data(), value.size(), k, key.size(), raw.data(), raw.size(),
                                 &m) == CORVELL_OK);
      FUZZ_CHECK(corvell::test::Hex(raw.data(), m) ==
                 std::string(reinterpret_cast<const char*>(result), length));
      break;
    }
    case kDecrypt:
    case kDecryptHex:
      FUZZ_CHECK(length == 0 || result[length - 1] != 0);
      if (op == kDecryptHex) {
        // The same as decrypting the bytes that the whole pairs stand for.
        Bytes decoded(value.size() / 2), plain(decoded.size());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
          char pair[3] = {static_cast<char>(value[2 * i]), static_cast<char>(value[2 * i + 1]), 0};
          decoded[i] = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
        }
        std::size_t m = 0;
        FUZZ_CHECK(corvell_decrypt(decoded.data(), decoded.size(), k, key.size(), 0, plain.data(),
                                   plain.size(), &m) == CORVELL_OK);
        FUZZ_CHECK(m == length && Same(plain.data(), result, m));
      }
      break;
    default: {
      char all[30];
      std::size_t m = 0;
      FUZZ_CHECK(corvell_hash(value.data(), value.size(), 30, all, sizeof all, &m) == CORVELL_OK);
      FUZZ_CHECK(m == 30 && Same(all, result, length));
      for (std::size_t i = 0; i < m; ++i) FUZZ_CHECK(std::strchr("0123456789ABCDEF", all[i]));
      (void)digits;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int op = input.ConsumeIntegralInRange(0, 4);
  const bool strict = input.ConsumeBool();
  const std::uint8_t nulls = input.ConsumeIntegral<std::uint8_t>();
  const std::int32_t digits = input.ConsumeIntegral<std::int32_t>();
  const std::uint8_t capacityChoice = input.ConsumeIntegral<std::uint8_t>();
  const Bytes key = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 12));
  const bool mapped = input.ConsumeBool();
  Bytes value = input.ConsumeRemainingBytes<std::uint8_t>();
  if (mapped) {  // mostly hex digits, so decryption of hex gets far
    static const char kDigits[] = "0123456789ABCDEFabcdef";
    for (auto& b : value) {
      if (b < 0xF8) b = static_cast<std::uint8_t>(kDigits[b % 22]);
    }
  }
  const std::size_t n = value.size();
  const std::size_t need = Need(op, n, digits);
  FUZZ_CHECK(SizeFunction(op, n, digits) == need);

  // Storage of exactly `capacity` bytes: the size needed, a little less or
  // a little more.
  std::size_t capacity = need;
  if (capacityChoice < 64 && need > 0) capacity = need - 1 - capacityChoice % need;
  else if (capacityChoice >= 192) capacity = need + capacityChoice % 17;
  Bytes out(capacity, kCanary);

  // Pointers: each may be null, keeping its length (so a non-empty one is an
  // invalid argument), or point at the real bytes.
  const bool nullValue = (nulls & 1) != 0 && (nulls & 8) != 0;
  const bool nullKey = (nulls & 2) != 0 && (nulls & 16) != 0;
  const bool nullOut = (nulls & 4) != 0 && (nulls & 32) != 0;
  const void* valueArg = nullValue || n == 0 ? nullptr : value.data();
  const void* keyArg = nullKey || key.empty() ? nullptr : key.data();
  void* outArg = nullOut || capacity == 0 ? nullptr : out.data();
  const bool invalid = (valueArg == nullptr && n != 0) ||
                       (op != kHash && keyArg == nullptr && !key.empty()) ||
                       (outArg == nullptr && capacity != 0);

  corvell_status want = invalid ? CORVELL_INVALID_ARGUMENT : Expected(op, value, strict);
  if (want == CORVELL_OK && capacity < need) want = CORVELL_BUFFER_TOO_SMALL;

  std::size_t length = 12345;
  const corvell_status got = Call(op, valueArg, n, op == kHash ? nullptr : keyArg,
                                  op == kHash ? 0 : key.size(), strict, digits, outArg, capacity,
                                  &length);
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(std::strcmp(corvell_message(got), corvell_message(want)) == 0);
  if (got != CORVELL_OK) {
    FUZZ_CHECK(length == 0);
    for (std::uint8_t b : out) FUZZ_CHECK(b == kCanary);
  } else {
    FUZZ_CHECK(length <= need);
    // Decryption writes its whole blocks, the dropped NULs included; nothing
    // is written past the size needed.
    const std::size_t written = op == kDecrypt || op == kDecryptHex ? need : length;
    for (std::size_t i = length; i < written; ++i) FUZZ_CHECK(out[i] == 0);
    for (std::size_t i = written; i < capacity; ++i) FUZZ_CHECK(out[i] == kCanary);
    CheckResult(op, value, key, digits, out.data(), length);
  }

  // A length whose result no storage could hold is refused before the text
  // is read: the one byte behind the pointer is all there is.
  if (op == kEncrypt || op == kEncryptHex) {
    const std::uint8_t one = 'x';
    const std::size_t huge = op == kEncrypt ? SIZE_MAX - (capacityChoice % 7)
                                            : SIZE_MAX / 2 - (capacityChoice % 7);
    std::size_t m = 1;
    FUZZ_CHECK(SizeFunction(op, huge, 0) == SIZE_MAX);
    FUZZ_CHECK(Call(op, &one, huge, keyArg, keyArg ? key.size() : 0, 0, 0, out.data(),
                    capacity, &m) == CORVELL_BUFFER_TOO_SMALL);
    FUZZ_CHECK(m == 0);
  }
  return 0;
}
