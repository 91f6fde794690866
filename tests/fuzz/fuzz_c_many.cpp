// The C library's key objects, many-values call and checks under any
// arguments. corvell_many on any values, operation (valid or not), key,
// digit count, strictness and capacity must give each value exactly its
// single call's status and result, at the offset corvell_many_size
// describes, or refuse as a whole (an invalid operation, too little room)
// writing nothing; corvell_key_create refuses what the contract refuses.
// corvell_key_check_value is the first 3 bytes of OpenSSL's DES encryption
// of a zero block under the key block, in capital hex digits;
// corvell_is_text's single-byte reading is checked against the rule itself
// and its UTF-8 reading against that one and its own first bad offset.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/des.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "c_callers.h"
#include "corvell_c.h"
#include "fuzz_support.h"

using fuzz::Bytes;

namespace {

constexpr std::uint8_t kCanary = 0xA5;

std::size_t SingleSize(int op, std::size_t n, std::int32_t digits) {
  switch (op) {
    case CORVELL_OP_ENCRYPT: return corvell_encrypt_size(n);
    case CORVELL_OP_ENCRYPT_HEX: return corvell_encrypt_hex_size(n);
    case CORVELL_OP_DECRYPT: return corvell_decrypt_size(n);
    case CORVELL_OP_DECRYPT_HEX: return corvell_decrypt_hex_size(n);
    default: return corvell_hash_size(digits);
  }
}

corvell_status Single(int op, const Bytes& v, const Bytes& key, int strict,
                      std::int32_t digits, Bytes& out, std::size_t* length) {
  const void* value = fuzz::DataOrNull(v);
  const void* k = fuzz::DataOrNull(key);
  void* o = fuzz::DataOrNull(out);
  switch (op) {
    case CORVELL_OP_ENCRYPT:
      return corvell_encrypt(value, v.size(), k, key.size(), o, out.size(), length);
    case CORVELL_OP_ENCRYPT_HEX:
      return corvell_encrypt_hex(value, v.size(), k, key.size(), o, out.size(), length);
    case CORVELL_OP_DECRYPT:
      return corvell_decrypt(value, v.size(), k, key.size(), strict, o, out.size(), length);
    case CORVELL_OP_DECRYPT_HEX:
      return corvell_decrypt_hex(value, v.size(), k, key.size(), strict, o, out.size(), length);
    default: return corvell_hash(value, v.size(), digits, o, out.size(), length);
  }
}

void CheckKeyCheckValue(const Bytes& key) {
  char kcv[CORVELL_KEY_CHECK_LENGTH + 1] = {};
  std::size_t length = 0;
  FUZZ_CHECK(corvell_key_check_value(fuzz::DataOrNull(key), key.size(), kcv,
                                     CORVELL_KEY_CHECK_LENGTH, &length) == CORVELL_OK);
  FUZZ_CHECK(length == CORVELL_KEY_CHECK_LENGTH);
  // The key block: the first 8 key bytes, NUL-padded.
  DES_cblock block = {};
  if (!key.empty()) std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&block, &schedule);
  DES_cblock zero = {};
  DES_cblock cipher;
  DES_ecb_encrypt(&zero, &cipher, &schedule, DES_ENCRYPT);
  char want[CORVELL_KEY_CHECK_LENGTH + 1];
  std::snprintf(want, sizeof want, "%02X%02X%02X", cipher[0], cipher[1], cipher[2]);
  FUZZ_CHECK(std::memcmp(kcv, want, CORVELL_KEY_CHECK_LENGTH) == 0);

  char small[CORVELL_KEY_CHECK_LENGTH - 1];
  length = 7;
  FUZZ_CHECK(corvell_key_check_value(fuzz::DataOrNull(key), key.size(), small, sizeof small,
                                     &length) == CORVELL_BUFFER_TOO_SMALL);
  FUZZ_CHECK(length == 0);
  if (!key.empty()) {
    FUZZ_CHECK(corvell_key_check_value(nullptr, key.size(), kcv, sizeof kcv, &length) ==
               CORVELL_INVALID_ARGUMENT);
  }
}

bool IsControl(std::uint8_t b) {
  return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
}

void CheckIsText(const Bytes& text) {
  const void* data = fuzz::DataOrNull(text);
  std::size_t control = text.size();
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) ascii = false;
    if (IsControl(text[i]) && control == text.size()) control = i;
  }
  std::size_t bad = SIZE_MAX;
  const int bytes = corvell_is_text(data, text.size(), CORVELL_TEXT_BYTES, &bad);
  FUZZ_CHECK(bytes == (control == text.size() ? 1 : 0));
  if (bytes == 0) FUZZ_CHECK(bad == control);

  bad = SIZE_MAX;
  const int utf8 = corvell_is_text(data, text.size(), CORVELL_TEXT_UTF8, &bad);
  if (ascii) FUZZ_CHECK(utf8 == bytes);
  if (utf8 == 1) FUZZ_CHECK(bytes == 1);
  if (utf8 == 0) {
    // Everything before the first bad byte is text, and it is no later than
    // the first control character.
    FUZZ_CHECK(bad < text.size() && bad <= control);
    FUZZ_CHECK(corvell_is_text(data, bad, CORVELL_TEXT_UTF8, nullptr) == 1);
  }
  bad = 1;
  FUZZ_CHECK(fuzz_is_text(data, text.size(), 2 + text.size() % 3 * 1000, &bad) == 0);
  FUZZ_CHECK(bad == 0);
  if (!text.empty()) {
    FUZZ_CHECK(corvell_is_text(nullptr, text.size(), CORVELL_TEXT_BYTES, nullptr) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // 5 and -1 stand for an operation that is none of the five.
  int op = input.ConsumeIntegralInRange(0, 6);
  if (op == 6) op = -1;
  const int strict = input.ConsumeBool() ? 1 : 0;
  const std::int32_t digits = input.ConsumeIntegralInRange<std::int32_t>(-2, 33);
  const std::uint8_t capacityChoice = input.ConsumeIntegral<std::uint8_t>();
  const Bytes key =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 12));
  const bool mapped = input.ConsumeBool();
  std::vector<Bytes> values;
  while (input.remaining_bytes() > 0 && values.size() < 64) {
    Bytes v = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    if (mapped) {  // mostly hex digits, so decryption of hex gets far
      static const char kDigits[] = "0123456789ABCDEFabcdef";
      for (auto& b : v) {
        if (b < 0xF8) b = static_cast<std::uint8_t>(kDigits[b % 22]);
      }
    }
    values.push_back(std::move(v));
  }

  corvell_key* made = reinterpret_cast<corvell_key*>(&made);
  FUZZ_CHECK(corvell_key_create(nullptr, key.size() + 1, &made) == CORVELL_INVALID_ARGUMENT);
  FUZZ_CHECK(made == nullptr);
  FUZZ_CHECK(corvell_key_create(fuzz::DataOrNull(key), key.size(), nullptr) ==
             CORVELL_INVALID_ARGUMENT);
  corvell_key* handle = nullptr;
  FUZZ_CHECK(corvell_key_create(fuzz::DataOrNull(key), key.size(), &handle) == CORVELL_OK);
  FUZZ_CHECK(handle != nullptr);

  std::vector<corvell_value> views;
  for (const Bytes& v : values) views.push_back({fuzz::DataOrNull(v), v.size()});
  const bool valid = op >= CORVELL_OP_ENCRYPT && op <= CORVELL_OP_HASH;
  std::size_t need = 0;
  if (valid) {
    for (const Bytes& v : values) need += SingleSize(op, v.size(), digits);
  }
  const std::size_t manySize =
      fuzz_many_size(op, views.empty() ? nullptr : views.data(), views.size(), digits);
  FUZZ_CHECK(manySize == (valid ? need : SIZE_MAX));

  // An area of exactly its capacity: the size needed, less or more.
  std::size_t capacity = need;
  if (capacityChoice < 48 && need > 0) capacity = need - 1 - capacityChoice % need;
  else if (capacityChoice >= 192) capacity = need + capacityChoice % 17;
  Bytes area(capacity, kCanary);
  const corvell_result untouched = {CORVELL_OUT_OF_MEMORY, 12345, 54321};
  std::vector<corvell_result> results(values.size(), untouched);

  const corvell_status want = !valid             ? CORVELL_INVALID_ARGUMENT
                              : capacity < need ? CORVELL_BUFFER_TOO_SMALL
                                                : CORVELL_OK;
  const corvell_status got =
      fuzz_many(handle, op, views.empty() ? nullptr : views.data(), views.size(),
                   digits, strict, fuzz::DataOrNull(area), capacity,
                   results.empty() ? nullptr : results.data());
  FUZZ_CHECK(got == want);
  if (got != CORVELL_OK) {
    for (std::uint8_t b : area) FUZZ_CHECK(b == kCanary);
    for (const corvell_result& r : results) {
      FUZZ_CHECK(r.status == untouched.status && r.offset == untouched.offset &&
                 r.length == untouched.length);
    }
  } else {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      Bytes single(SingleSize(op, values[i].size(), digits));
      std::size_t length = 0;
      const corvell_status status = Single(op, values[i], key, strict, digits, single, &length);
      FUZZ_CHECK(results[i].status == status);
      if (status == CORVELL_OK) {
        FUZZ_CHECK(results[i].offset == offset && results[i].length == length);
        FUZZ_CHECK(length == 0 || std::memcmp(area.data() + offset, single.data(), length) == 0);
      } else {
        FUZZ_CHECK(results[i].length == 0);
      }
      offset += single.size();
    }
    for (std::size_t i = need; i < capacity; ++i) FUZZ_CHECK(area[i] == kCanary);
  }
  // Hashing needs no key; the others refuse its absence.
  if (valid) {
    results.assign(values.size(), untouched);
    const corvell_status keyless =
        fuzz_many(nullptr, op, views.empty() ? nullptr : views.data(), views.size(),
                     digits, strict, fuzz::DataOrNull(area), capacity,
                     results.empty() ? nullptr : results.data());
    FUZZ_CHECK(op == CORVELL_OP_HASH ? keyless == want : keyless == CORVELL_INVALID_ARGUMENT);
  }
  corvell_key_destroy(handle);
  corvell_key_destroy(nullptr);
  // A status that is none (-7, 993, ...): the message of an invalid argument.
  FUZZ_CHECK(std::strcmp(fuzz_message(digits * 1000 - 7),
                         corvell_message(CORVELL_INVALID_ARGUMENT)) == 0);

  CheckKeyCheckValue(key);
  for (const Bytes& v : values) CheckIsText(v);
  return 0;
}
