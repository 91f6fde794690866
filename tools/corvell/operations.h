// The tool's five commands and what they share: the rule operation each one
// runs (rules::Operation, one command for each), and the words for input
// that a decryption reads only in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TextRules/text_rules.h"

namespace corvell::cli {

using rules::Operation;

// The digit count that hash uses when none is given.
inline constexpr std::int32_t kDefaultDigits = 30;

inline rules::ByteView View(const void* bytes, std::size_t size) {
  return {static_cast<const std::uint8_t*>(bytes), size};
}

// "3 bytes after the last whole 8-byte block" (decrypt) or "1 character
// after the last whole block of 16 hex digits" (decrypt-hex).
std::string UnreadInput(Operation operation, std::uint64_t count);

}  // namespace corvell::cli
