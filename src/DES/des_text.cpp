// Text encryption with DES in ECB mode: key block, NUL padding, block by
// block transform, trailing-NUL removal, and the hex form of cipher text.
#include "DES/des_text.h"

#include <array>
#include <cstring>

namespace corvell::des {
namespace {

constexpr std::uint8_t kNotHex = 0xFF;

// Value of each character as a hex digit, or kNotHex.
constexpr std::array<std::uint8_t, 256> MakeHexValues() {
  std::array<std::uint8_t, 256> values{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') {
      values[c] = static_cast<std::uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    } else {
      values[c] = kNotHex;
    }
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> kHexValues = MakeHexValues();

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::uint8_t HexValue(char c) {
  return kHexValues[static_cast<unsigned char>(c)];
}

void WriteHex(const std::uint8_t* bytes, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

// Length of `text` once every trailing NUL is dropped.
std::size_t WithoutTrailingNuls(const std::uint8_t* text, std::size_t length) {
  while (length > 0 && text[length - 1] == 0) --length;
  return length;
}

// Runs `work` with the round keys of `key`, then wipes the key block and the
// round keys from this frame.
template <typename Work>
void WithRoundKeys(const std::uint8_t* key, std::size_t keyLength,
                   Work&& work) {
  std::uint8_t block[8];
  RoundKeyTable table;
  MakeKeyBlock(key, keyLength, block);
  BuildRoundKeys(block, table);
  work(static_cast<const RoundKeyTable&>(table));
  SecureWipe(block, sizeof block);
  SecureWipe(&table, sizeof table);
}

}  // namespace

bool EndsWithNul(const std::uint8_t* text, std::size_t length) {
  return length > 0 && text[length - 1] == 0;
}

void MakeKeyBlock(const std::uint8_t* key, std::size_t length,
                  std::uint8_t block[8]) {
  const std::size_t used = length < 8 ? length : 8;
  std::memset(block, 0, 8);
  if (used > 0) std::memcpy(block, key, used);
}

void EncryptText(const RoundKeyTable& table, const std::uint8_t* text,
                 std::size_t length, std::uint8_t* out) {
  CipherKeys keys;
  PrepareCipherKeys(CipherDirection::Encrypt, table, keys);
  const std::size_t whole = length / 8;
  CryptBlocks(keys, text, whole, out);
  const std::size_t rest = length % 8;
  if (rest > 0) {
    // The last, short block is padded with NULs in a block of its own, so
    // the caller's text is never read past its end.
    std::uint8_t last[8] = {};
    std::memcpy(last, text + 8 * whole, rest);
    CryptBlock(keys, last, out + 8 * whole);
    SecureWipe(last, sizeof last);
  }
  SecureWipe(&keys, sizeof keys);
}

void EncryptTextHex(const RoundKeyTable& table, const std::uint8_t* text,
                    std::size_t length, char* out) {
  CipherKeys keys;
  PrepareCipherKeys(CipherDirection::Encrypt, table, keys);
  std::uint8_t block[8];
  for (std::size_t done = 0; done < length; done += 8) {
    const std::size_t take = length - done < 8 ? length - done : 8;
    if (take == 8) {
      CryptBlock(keys, text + done, block);
    } else {
      std::memset(block, 0, 8);
      std::memcpy(block, text + done, take);
      CryptBlock(keys, block, block);
    }
    WriteHex(block, 8, out + 2 * done);
  }
  SecureWipe(block, sizeof block);
  SecureWipe(&keys, sizeof keys);
}

std::size_t DecryptText(const RoundKeyTable& table, const std::uint8_t* cipher,
                        std::size_t length, std::uint8_t* out) {
  CipherKeys keys;
  PrepareCipherKeys(CipherDirection::Decrypt, table, keys);
  const std::size_t whole = length / 8;
  CryptBlocks(keys, cipher, whole, out);
  SecureWipe(&keys, sizeof keys);
  return WithoutTrailingNuls(out, 8 * whole);
}

bool HexStrToInt(const char* digits, std::size_t length, std::uint32_t& value) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t digit = HexValue(digits[i]);
    if (digit == kNotHex) return false;
    v = v * 16 + digit;
  }
  value = v;
  return true;
}

bool IsHexCipherText(const char* hex, std::size_t length) {
  const std::size_t paired = length / 2 * 2;
  for (std::size_t i = 0; i < paired; ++i) {
    if (HexValue(hex[i]) == kNotHex) return false;
  }
  return true;
}

std::size_t DecryptHexText(const RoundKeyTable& table, const char* hex,
                           std::size_t length, std::uint8_t* out) {
  CipherKeys keys;
  PrepareCipherKeys(CipherDirection::Decrypt, table, keys);
  const std::size_t whole = length / 16;
  for (std::size_t b = 0; b < whole; ++b) {
    // Each block's 16 digits are decoded into its place in `out` and
    // deciphered there.
    const char* digits = hex + 16 * b;
    std::uint8_t* block = out + 8 * b;
    for (unsigned i = 0; i < 8; ++i) {
      // The text has been checked; the mask only keeps an unchecked
      // character from reaching outside a byte.
      block[i] = static_cast<std::uint8_t>(
          ((HexValue(digits[2 * i]) & 0x0F) << 4) |
          (HexValue(digits[2 * i + 1]) & 0x0F));
    }
    CryptBlock(keys, block, block);
  }
  SecureWipe(&keys, sizeof keys);
  return WithoutTrailingNuls(out, 8 * whole);
}

void EncryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                        const std::uint8_t* text, std::size_t length,
                        std::uint8_t* out) {
  WithRoundKeys(key, keyLength, [&](const RoundKeyTable& table) {
    EncryptText(table, text, length, out);
  });
}

void EncryptTextHexWithKey(const std::uint8_t* key, std::size_t keyLength,
                           const std::uint8_t* text, std::size_t length,
                           char* out) {
  WithRoundKeys(key, keyLength, [&](const RoundKeyTable& table) {
    EncryptTextHex(table, text, length, out);
  });
}

std::size_t DecryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                               const std::uint8_t* cipher, std::size_t length,
                               std::uint8_t* out) {
  std::size_t kept = 0;
  WithRoundKeys(key, keyLength, [&](const RoundKeyTable& table) {
    kept = DecryptText(table, cipher, length, out);
  });
  return kept;
}

std::size_t DecryptHexTextWithKey(const std::uint8_t* key,
                                  std::size_t keyLength, const char* hex,
                                  std::size_t length, std::uint8_t* out) {
  std::size_t kept = 0;
  WithRoundKeys(key, keyLength, [&](const RoundKeyTable& table) {
    kept = DecryptHexText(table, hex, length, out);
  });
  return kept;
}

}  // namespace corvell::des
