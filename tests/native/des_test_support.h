// Helpers shared by the DES tests: hex conversion for readable cases and
// failure messages, seeded random data, and OpenSSL's DES as an independent
// oracle.
#pragma once

#include <openssl/des.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace corvell::des::support {

using Block = std::array<std::uint8_t, 8>;
using Bytes = std::vector<std::uint8_t>;

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes an even-length run of hex digits (test data, trusted).
inline Bytes FromHex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(HexDigitValue(hex[2 * i]) * 16 +
                                       HexDigitValue(hex[2 * i + 1]));
  }
  return out;
}

inline Block BlockFromHex(const std::string& hex) {
  const Bytes bytes = FromHex(hex);
  Block block{};
  std::memcpy(block.data(), bytes.data(), block.size());
  return block;
}

inline std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

inline std::string Hex(const Block& block) {
  return Hex(block.data(), block.size());
}

inline std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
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

}  // namespace corvell::des::support
