// The tool's five conversions, each applied to one value with exactly the
// rules and messages of the DLL's text exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvell::cli {

enum class Operation { Encrypt, Decrypt, EncryptHex, DecryptHex, Hash };

// The digit count that hash uses when none is given.
inline constexpr std::int32_t kDefaultDigits = 30;

struct Result {
  // The library's message when the value was refused, else null.
  const char* error = nullptr;
  // The output value: cipher bytes, hex digits, decrypted bytes (every
  // trailing NUL dropped) or digest digits.
  std::string bytes;
  // Decryption only: input bytes (decrypt) or characters (decrypt-hex) after
  // the last whole block, which the decryption does not use.
  std::size_t ignored = 0;
};

// Applies `operation` to `value` under `key` (ignored by Hash); `digits` is
// used by Hash only and is clamped as HashString clamps it.
Result Apply(Operation operation, std::string_view key, std::string_view value,
             std::int32_t digits);

}  // namespace corvell::cli
