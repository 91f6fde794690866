#include "operations.h"

#include "TextRules/text_rules.h"

namespace corvell::cli {
namespace {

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

rules::ByteView View(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result Apply(Operation operation, std::string_view key, std::string_view value,
             std::int32_t digits) {
  const rules::Operation rule = RuleOperation(operation);
  Result result;
  const rules::Status status =
      rules::Check(rule, View(value), rules::Reading::Lenient);
  if (status != rules::Status::Ok) {
    result.error = rules::Message(status);
    return result;
  }
  result.ignored = static_cast<std::size_t>(rules::UnreadLength(rule, value.size()));
  result.bytes.resize(
      static_cast<std::size_t>(rules::ResultCapacity(rule, value.size(), digits)));
  result.bytes.resize(rules::Convert(
      rule, View(key), View(value), digits,
      reinterpret_cast<std::uint8_t*>(result.bytes.data())));
  return result;
}

}  // namespace corvell::cli
