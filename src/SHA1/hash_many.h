// Many text digests in one call: for each text, the digits HashText gives.
//
// HashTexts writes into out[i], for every i below count, exactly the bytes
// HashText(texts[i].data, texts[i].size, digits, out[i]) leaves there: the
// first ClampDigits(digits) capital hex digits of the text's SHA-1 digest
// and a NUL, with the same scratch bytes after the NUL. Texts may have any
// length, 0 included (`data` may then be null), and lengths may be mixed in
// one call; the texts are read in place and never written. `out` holds
// `count` entries that overlap no text. Nothing is allocated and nothing of
// the texts is kept; safe from any thread.
//
// Short texts (one block with their padding) are hashed several at a time
// on the fastest form this processor has; longer ones one at a time, as
// HashText hashes them. Only the speed depends on the processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SHA1/sha1.h"

namespace corvell::sha1 {

struct Text {
  const std::uint8_t* data;
  std::size_t size;
};

void HashTexts(const Text* texts, std::size_t count, std::int32_t digits,
               char (*out)[kHexDigits + 1]);

}  // namespace corvell::sha1
