// The text digest behind HashString.
#include "SHA1/hash_text.h"

#include <cstring>

namespace corvell::sha1 {

void UpdateText(TSHA1& engine, const std::uint8_t* text, std::size_t length) {
  // The text's length is a size_t and the engine counts in 32 bits, so the
  // text goes in through a fixed buffer, a chunk at a time, and no single
  // Update ever sees more than kStagingBytes.
  std::uint8_t staging[kStagingBytes];
  std::memset(staging, 0, sizeof staging);
  const std::size_t n = text == nullptr ? 0 : length;
  std::size_t position = 0;

  while (n - position > kStagingBytes) {
    std::memcpy(staging, text + position, kStagingBytes);
    engine.Update(staging, static_cast<std::uint32_t>(kStagingBytes));
    position += kStagingBytes;
  }

  // The last 0..kStagingBytes bytes; an empty text feeds nothing.
  const std::size_t rest = n - position;
  std::memset(staging, 0, sizeof staging);
  if (rest != 0) std::memcpy(staging, text + position, rest);
  engine.Update(staging, static_cast<std::uint32_t>(rest));
}

std::size_t HashText(const std::uint8_t* text, std::size_t length,
                     std::int32_t digits, char out[kHexDigits + 1]) {
  TSHA1 engine{};  // every field zero, as a new engine is
  engine.Reset();
  UpdateText(engine, text, length);
  engine.Finish();

  char hex[kHexDigits];
  engine.HexDigest(hex);
  const std::size_t count = ClampDigits(digits);
  std::memcpy(out, hex, count);
  out[count] = '\0';
  return count;
}

}  // namespace corvell::sha1
