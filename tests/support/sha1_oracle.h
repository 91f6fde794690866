// OpenSSL's SHA-1 as an independent oracle: what the library's 15-byte
// digest and its 30 digits must be.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <string>

#include "support/hex.h"

namespace corvell::test {

// The first 30 capital hex digits of the SHA-1 digest of `n` bytes.
inline std::string OracleHex(const void* data, std::size_t n) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(static_cast<const unsigned char*>(data), n, md);
  return Hex(md, 15);
}

}  // namespace corvell::test
