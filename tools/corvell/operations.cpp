#include "operations.h"

namespace corvell::cli {

rules::Operation RuleOperation(Operation operation) {
  switch (operation) {
    case Operation::Encrypt: return rules::Operation::Encrypt;
    case Operation::Decrypt: return rules::Operation::Decrypt;
    case Operation::EncryptHex: return rules::Operation::EncryptHex;
    case Operation::DecryptHex: return rules::Operation::DecryptHex;
    case Operation::Hash: break;
  }
  return rules::Operation::Hash;
}

std::string UnreadInput(Operation operation, std::uint64_t count) {
  const bool hex = operation == Operation::DecryptHex;
  const char* what = hex ? (count == 1 ? "character" : "characters")
                         : (count == 1 ? "byte" : "bytes");
  return std::to_string(count) + " " + what + " after the last whole " +
         (hex ? "block of 16 hex digits" : "8-byte block");
}

}  // namespace corvell::cli
