// Any bytes as a hex cipher text under any key. Only a character that is not
// a hex digit inside a whole pair makes a text unacceptable (a last, odd
// character is never examined), as an independent check here decides; an
// acceptable text decrypts like the bytes its digits stand for, with no read
// or write outside the buffers given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstring>

#include "Support/hex.h"
#include "support/des_reference.h"
#include "DES/des_text.h"
#include "fuzz_support.h"
#include "support/hex.h"

using namespace corvell::des;
using fuzz::Bytes;
using fuzz::DataOrNull;

namespace {

// The C library's idea of a hex digit, which is not the library's code.
bool IsDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool WholePairsAreHex(const std::string& hex) {
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!IsDigit(hex[i]) || !IsDigit(hex[i + 1])) return false;
  }
  return true;
}

unsigned DigitValue(char c) {
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return std::isdigit(lower) ? static_cast<unsigned>(lower - '0')
                             : static_cast<unsigned>(lower - 'a' + 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Random bytes are seldom all hex digits; in the mapped form almost every
  // byte becomes one (capitals and small letters mixed), so the fuzzer
  // reaches long valid texts as well as a stray bad character in them.
  const bool mapped = input.ConsumeBool();
  const Bytes key = input.ConsumeBytes<std::uint8_t>(
      input.ConsumeIntegralInRange<std::size_t>(0, 12));
  std::string hex = input.ConsumeRemainingBytesAsString();
  if (mapped) {
    static const char kDigits[] = "0123456789ABCDEFabcdef";
    for (char& c : hex) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0xF8) c = kDigits[b % 22];
    }
  }
  const char* hexArg = hex.empty() ? nullptr : hex.data();
  const std::size_t n = hex.size();

  const bool acceptable = WholePairsAreHex(hex);
  FUZZ_CHECK(IsHexCipherText(hexArg, n) == acceptable);

  // The named converter over a run of up to 8 characters agrees with the
  // same check.
  const std::size_t run = n < 8 ? n : 8;
  std::uint32_t value = 0;
  bool runIsHex = true;
  std::uint32_t want = 0;
  for (std::size_t i = 0; i < run; ++i) {
    if (!IsDigit(hex[i])) {
      runIsHex = false;
      break;
    }
    want = want * 16 + DigitValue(hex[i]);
  }
  FUZZ_CHECK(corvell::support::ParseHex(hexArg, run, value) == runIsHex);
  FUZZ_CHECK(!runIsHex || value == want);

  if (!acceptable) return 0;

  const Bytes decoded = corvell::test::FromHex(hex);
  const std::size_t whole = WholeBlockLength(n / 2);
  Bytes out(whole);
  const std::size_t kept = DecryptHexTextWithKey(DataOrNull(key), key.size(),
                                                 hexArg, n, DataOrNull(out));
  FUZZ_CHECK(kept <= whole);
  FUZZ_CHECK(kept == 0 || out[kept - 1] != 0);
  for (std::size_t i = kept; i < whole; ++i) FUZZ_CHECK(out[i] == 0);

  Bytes viaBytes(whole);
  const std::size_t keptBytes =
      DecryptTextWithKey(DataOrNull(key), key.size(), DataOrNull(decoded),
                         decoded.size(), DataOrNull(viaBytes));
  FUZZ_CHECK(keptBytes == kept);
  FUZZ_CHECK(viaBytes == out);
  return 0;
}
