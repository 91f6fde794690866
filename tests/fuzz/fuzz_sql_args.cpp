// The argument rules the SQL extensions share (extensions/corvell_sql_args.c),
// free of any database's API: the words of the text check, the compare of a
// kept key with a row's, and each result's capacity, each with arguments
// from the fuzzer (words near the right ones and any bytes, keys equal or
// differing in one byte or in length, any operation code, length and digit
// count), every one in an exactly sized heap copy.
//
// Checked: a word is taken exactly when its bytes are one of the words the
// extensions document ('none' only where it is allowed), and a refused one
// leaves the check as it was; two keys are the same exactly when their
// lengths and bytes are; the capacity is the C library's corvell_*_size for
// the operation, and SIZE_MAX for a code that names none.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "corvell_c.h"
#include "corvell_sql_args.h"
#include "fuzz_support.h"
#include "sql_callers.h"

namespace {

using fuzz::Bytes;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The word's check as the extensions' documentation gives it, or false.
bool Named(const Bytes& word, bool allowNone, int& check) {
  const std::string w(word.begin(), word.end());
  if (w == "bytes") return check = CORVELL_TEXT_BYTES, true;
  if (w == "utf-8" || w == "utf8") return check = CORVELL_TEXT_UTF8, true;
  if (allowNone && w == "none") return check = CORVELL_SQL_CHECK_NONE, true;
  return false;
}

void CheckWord(FuzzedDataProvider& in) {
  static const char* const kNear[] = {"bytes", "utf-8", "utf8", "none", "BYTES", "byte",
                                      "bytess", "utf-8 ", "UTF-8", "Utf8", "non", "", "utf"};
  Bytes word;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: word = Of(in.ConsumeRandomLengthString(8)); break;
    case 1: {  // a near word with one byte changed, added or cut
      word = Of(kNear[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNear) - 1)]);
      const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, word.size());
      const auto byte = in.ConsumeIntegral<std::uint8_t>();
      switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: if (at < word.size()) word[at] = byte; break;
        case 1: word.insert(word.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default:
          if (at < word.size()) word.erase(word.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
      break;
    }
    default: word = Of(kNear[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNear) - 1)]);
  }
  const bool allowNone = in.ConsumeBool();
  int want = 12345;
  const bool named = Named(word, allowNone, want);
  int got = 12345;
  const int taken = corvell_sql_text_check(reinterpret_cast<const char*>(fuzz::DataOrNull(word)),
                                           word.size(), allowNone ? 1 : 0, &got);
  FUZZ_CHECK(taken == (named ? 1 : 0));
  FUZZ_CHECK(got == (named ? want : 12345));
}

void CheckKeys(FuzzedDataProvider& in) {
  const Bytes a = Of(in.ConsumeRandomLengthString(24));
  Bytes b = a;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;  // the same bytes
    case 1:  // one byte differs, anywhere
      if (!b.empty()) {
        b[in.ConsumeIntegralInRange<std::size_t>(0, b.size() - 1)] ^=
            static_cast<std::uint8_t>(in.ConsumeIntegralInRange<int>(1, 255));
      }
      break;
    case 2:  // longer or shorter, the rest alike
      if (in.ConsumeBool() || b.empty()) b.push_back(in.ConsumeIntegral<std::uint8_t>());
      else b.pop_back();
      break;
    default: b = Of(in.ConsumeRandomLengthString(24)); break;
  }
  const bool same = a == b;
  FUZZ_CHECK(corvell_sql_same_key(fuzz::DataOrNull(a), a.size(), fuzz::DataOrNull(b),
                                  b.size()) == (same ? 1 : 0));
  FUZZ_CHECK(corvell_sql_same_key(fuzz::DataOrNull(b), b.size(), fuzz::DataOrNull(a),
                                  a.size()) == (same ? 1 : 0));
}

void CheckCapacity(FuzzedDataProvider& in) {
  const int code = in.ConsumeIntegralInRange<int>(-2, 7);
  std::size_t length = in.ConsumeIntegral<std::size_t>();
  if (in.ConsumeBool()) length %= 4096;  // ordinary lengths as well as huge ones
  const auto digits = in.ConsumeIntegral<std::int32_t>();
  std::size_t want = SIZE_MAX;
  switch (code) {
    case CORVELL_OP_ENCRYPT: want = corvell_encrypt_size(length); break;
    case CORVELL_OP_ENCRYPT_HEX: want = corvell_encrypt_hex_size(length); break;
    case CORVELL_OP_DECRYPT: want = corvell_decrypt_size(length); break;
    case CORVELL_OP_DECRYPT_HEX: want = corvell_decrypt_hex_size(length); break;
    case CORVELL_OP_HASH: want = corvell_hash_size(digits); break;
    default: break;
  }
  FUZZ_CHECK(fuzz_sql_capacity(code, length, digits) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  while (in.remaining_bytes() != 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: CheckWord(in); break;
      case 1: CheckKeys(in); break;
      default: CheckCapacity(in); break;
    }
  }
  return 0;
}
