// Hex text for test data and failure messages, written without the
// library: the capital digits of bytes, and the bytes of trusted digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvell::test {

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two capital digits per byte, high four bits first.
inline std::string Hex(const void* data, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Any container of bytes with data() and size(): std::array, std::vector.
template <typename Bytes>
std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}

// The bytes of a run of hex digits (test data, trusted); an odd last digit
// is dropped.
inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(HexDigitValue(hex[2 * i]) * 16 +
                                       HexDigitValue(hex[2 * i + 1]));
  }
  return out;
}

}  // namespace corvell::test
