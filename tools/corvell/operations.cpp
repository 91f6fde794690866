#include "operations.h"

#include "DES/des_text.h"
#include "SHA1/hash_text.h"

namespace corvell::cli {
namespace {

const std::uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::uint8_t* Bytes(std::string& text) {
  return reinterpret_cast<std::uint8_t*>(&text[0]);
}

}  // namespace

Result Apply(Operation operation, std::string_view key, std::string_view value,
             std::int32_t digits) {
  // string_view::data() may be null for an empty view; the cores take any
  // pointer for a length of 0, but a real one costs nothing.
  if (key.empty()) key = std::string_view("", 0);
  if (value.empty()) value = std::string_view("", 0);

  Result result;
  switch (operation) {
    case Operation::Encrypt:
    case Operation::EncryptHex: {
      if (des::EndsWithNul(Bytes(value), value.size())) {
        result.error = kLastCharNulMessage;
        return result;
      }
      const auto padded = static_cast<std::size_t>(des::PaddedLength(value.size()));
      if (operation == Operation::Encrypt) {
        result.bytes.resize(padded);
        if (padded != 0) {
          des::EncryptTextWithKey(Bytes(key), key.size(), Bytes(value),
                                  value.size(), Bytes(result.bytes));
        }
      } else {
        result.bytes.resize(2 * padded);
        if (padded != 0) {
          des::EncryptTextHexWithKey(Bytes(key), key.size(), Bytes(value),
                                     value.size(), &result.bytes[0]);
        }
      }
      return result;
    }
    case Operation::Decrypt: {
      const auto whole = static_cast<std::size_t>(des::WholeBlockLength(value.size()));
      result.ignored = value.size() - whole;
      result.bytes.resize(whole);
      if (whole != 0) {
        result.bytes.resize(des::DecryptTextWithKey(
            Bytes(key), key.size(), Bytes(value), value.size(), Bytes(result.bytes)));
      }
      return result;
    }
    case Operation::DecryptHex: {
      if (!des::IsHexCipherText(value.data(), value.size())) {
        result.error = kNotHexMessage;
        return result;
      }
      const auto whole =
          static_cast<std::size_t>(des::WholeBlockLength(value.size() / 2));
      result.ignored = value.size() - 2 * whole;
      result.bytes.resize(whole);
      if (whole != 0) {
        result.bytes.resize(des::DecryptHexTextWithKey(
            Bytes(key), key.size(), value.data(), value.size(), Bytes(result.bytes)));
      }
      return result;
    }
    case Operation::Hash: {
      char digest[sha1::kHexDigits + 1];
      const std::size_t count = sha1::HashText(Bytes(value), value.size(), digits, digest);
      result.bytes.assign(digest, count);
      return result;
    }
  }
  return result;
}

}  // namespace corvell::cli
