// SHA-1 against OpenSSL: arbitrary bytes fed to the engine in arbitrary
// pieces (empty ones included) give the first 15 bytes of OpenSSL's SHA-1
// digest, Finish leaves every working field zero, and the text digest
// behind HashString gives the same digits, cut to the requested count.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/sha.h>

#include <cstring>

#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"
#include "fuzz_support.h"
#include "support/hex.h"

using namespace corvell::sha1;
using fuzz::Bytes;

namespace {

bool AllZero(const void* p, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto digits = input.ConsumeIntegral<std::int32_t>();

  TSHA1 engine{};
  engine.Reset();
  Bytes message;
  while (input.remaining_bytes() > 0) {
    // Each piece in storage of its own size, so a read past it is caught.
    const Bytes piece = input.ConsumeBytes<std::uint8_t>(
        input.ConsumeIntegralInRange<std::size_t>(0, 3000));
    engine.Update(piece.empty() ? nullptr : piece.data(),
                  static_cast<std::uint32_t>(piece.size()));
    message.insert(message.end(), piece.begin(), piece.end());
  }
  engine.Finish();

  std::uint8_t want[SHA_DIGEST_LENGTH];
  SHA1(message.data(), message.size(), want);
  FUZZ_CHECK(std::memcmp(engine.Digest, want, kDigestBytes) == 0);
  FUZZ_CHECK(AllZero(engine.HashWords, sizeof engine.HashWords));
  FUZZ_CHECK(engine.CountLow == 0 && engine.CountHigh == 0);
  FUZZ_CHECK(AllZero(engine.Schedule, sizeof engine.Schedule));
  FUZZ_CHECK(AllZero(engine.Pending, sizeof engine.Pending));

  const std::string wantHex = corvell::test::Hex(want, kDigestBytes);
  char hex[kHexDigits];
  engine.HexDigest(hex);
  FUZZ_CHECK(std::string(hex, kHexDigits) == wantHex);

  // The whole message as one text, read in place.
  char out[kHexDigits + 1];
  std::memset(out, 'x', sizeof out);
  const std::size_t count = HashText(message.empty() ? nullptr : message.data(),
                                     message.size(), digits, out);
  const std::size_t wantCount =
      digits <= 0 ? 0 : digits >= 30 ? 30 : static_cast<std::size_t>(digits);
  FUZZ_CHECK(count == wantCount);
  FUZZ_CHECK(std::string(out, count) == wantHex.substr(0, count));
  FUZZ_CHECK(out[count] == '\0');
  return 0;
}
