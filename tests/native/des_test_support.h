// Helpers shared by the DES tests: blocks and bytes from readable hex,
// seeded random data, and OpenSSL's DES as an independent oracle.
#pragma once

#include <openssl/des.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"

namespace corvell::test {

using Block = std::array<std::uint8_t, 8>;
using Bytes = std::vector<std::uint8_t>;

inline Block BlockFromHex(const std::string& hex) {
  const Bytes bytes = FromHex(hex);
  Block block{};
  std::memcpy(block.data(), bytes.data(), block.size());
  return block;
}

inline Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Deterministic random data, so a failure can be reproduced.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}

  std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_() & 0xFF); }

  // A number from 0 to limit - 1.
  std::size_t Below(std::size_t limit) {
    return static_cast<std::size_t>(engine_() % limit);
  }

  Block NextBlock() {
    Block block;
    for (auto& b : block) b = Byte();
    return block;
  }

  Bytes NextBytes(std::size_t count) {
    Bytes bytes(count);
    for (auto& b : bytes) b = Byte();
    return bytes;
  }

 private:
  std::mt19937 engine_;
};

// One block through OpenSSL's DES with the same 8 key bytes.
inline Block OpenSslCrypt(const Block& key, const Block& in, bool encrypt) {
  DES_cblock keyBlock;
  std::memcpy(keyBlock, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, in.data(), 8);
  DES_ecb_encrypt(&input, &output, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  Block out;
  std::memcpy(out.data(), output, 8);
  return out;
}

}  // namespace corvell::test
