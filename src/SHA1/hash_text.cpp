// The text digest behind HashString.
#include "SHA1/hash_text.h"

#include <cstring>


namespace corvell::sha1 {

void UpdateText(TSHA1& engine, const std::uint8_t* text, std::size_t length) {
  // The text's length is a size_t and the engine counts in 32 bits, so the
  // text goes in a chunk of at most kChunkBytes at a time. The digest
  // depends only on the sequence of bytes, not on how it is cut, and the
  // engine reads the caller's bytes in place, so nothing is copied here.
  const std::size_t n = text == nullptr ? 0 : length;
  std::size_t position = 0;
  while (n - position > kChunkBytes) {
    engine.Update(text + position, static_cast<std::uint32_t>(kChunkBytes));
    position += kChunkBytes;
  }
  // The last 0..kChunkBytes bytes; an empty text feeds nothing.
  engine.Update(text == nullptr ? nullptr : text + position,
                static_cast<std::uint32_t>(n - position));
}

std::size_t HashTextEngine(const std::uint8_t* text, std::size_t length,
                           std::int32_t digits, char out[kHexDigits + 1]) {
  // No zero-fill of the new engine: Reset sets the chaining words and the
  // count, every other field is written before it is read, and Finish
  // leaves the working fields zero. The digits are the same as from an
  // engine that starts with every field zero; the stores are not.
  TSHA1 engine;
  engine.Reset();
  UpdateText(engine, text, length);
  engine.Finish();

  // All 30 digits go into `out`, and the NUL cuts them to the count.
  engine.HexDigest(out);
  const std::size_t count = ClampDigits(digits);
  out[count] = '\0';
  return count;
}

}  // namespace corvell::sha1
