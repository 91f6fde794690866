// Any text under any key. A text that does not end in NUL comes back whole
// from its cipher text, through the raw and through the hex form, and the
// hex form is the raw form written as capital digits. A text that ends in
// NUL is exactly what the encryption exports refuse.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "DES/des_text.h"
#include "fuzz_support.h"
#include "support/hex.h"

using namespace corvell::des;
using fuzz::Bytes;
using fuzz::DataOrNull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Keys of up to 12 bytes: shorter than, exactly and longer than a key block.
  const Bytes key = input.ConsumeBytes<std::uint8_t>(
      input.ConsumeIntegralInRange<std::size_t>(0, 12));
  const Bytes text = input.ConsumeRemainingBytes<std::uint8_t>();
  const std::size_t n = text.size();

  const bool endsWithNul = n > 0 && text[n - 1] == 0;
  FUZZ_CHECK(EndsWithNul(DataOrNull(text), n) == endsWithNul);
  if (endsWithNul) return 0;

  const std::size_t padded = PaddedLength(n);
  FUZZ_CHECK(padded % 8 == 0 && padded >= n && padded < n + 8);

  Bytes cipher(padded);
  EncryptTextWithKey(DataOrNull(key), key.size(), DataOrNull(text), n,
                     DataOrNull(cipher));
  std::string hex(2 * padded, '\0');
  EncryptTextHexWithKey(DataOrNull(key), key.size(), DataOrNull(text), n,
                        hex.data());
  FUZZ_CHECK(hex == corvell::test::Hex(cipher.data(), padded));
  FUZZ_CHECK(IsHexCipherText(hex.data(), hex.size()));

  // Only the key block counts: the first 8 bytes, NUL-padded.
  std::uint8_t block[8] = {};
  if (!key.empty()) std::memcpy(block, key.data(), key.size() < 8 ? key.size() : 8);
  Bytes underBlock(padded);
  EncryptTextWithKey(block, 8, DataOrNull(text), n, DataOrNull(underBlock));
  FUZZ_CHECK(underBlock == cipher);

  Bytes plain(WholeBlockLength(padded));
  const std::size_t kept = DecryptTextWithKey(
      DataOrNull(key), key.size(), DataOrNull(cipher), padded, DataOrNull(plain));
  FUZZ_CHECK(kept == n);
  FUZZ_CHECK(n == 0 || std::memcmp(plain.data(), text.data(), n) == 0);

  Bytes fromHex(WholeBlockLength(padded));
  const std::size_t keptHex = DecryptHexTextWithKey(
      DataOrNull(key), key.size(), hex.empty() ? nullptr : hex.data(),
      hex.size(), DataOrNull(fromHex));
  FUZZ_CHECK(keptHex == n);
  FUZZ_CHECK(fromHex == plain);
  return 0;
}
