/*
 * Words the count of input left after a decryption's last whole block: characters for DecryptHex,
 * bytes for any other operation.
 */
#include "operations.h"

namespace corvell::cli {

std::string UnreadInput(Operation operation, std::uint64_t count) {
  const bool hex = operation == Operation::DecryptHex;
  const char* what = hex ? (count == 1 ? "character" : "characters")
                         : (count == 1 ? "byte" : "bytes");
  return std::to_string(count) + " " + what + " after the last whole " +
         (hex ? "block of 16 hex digits" : "8-byte block");
}

}  // namespace corvell::cli
