// The one place that turns an operation into the DES and SHA-1 calls that
// carry it out, for a text fed in pieces and for one whole value.
#include "TextRules/converter.h"

#include <cstring>

#include "DES/des_text.h"
#include "SHA1/hash_text.h"

namespace corvell::rules {
namespace {

// How the input is cut: pieces of whole `unit`s, with at least `reserve`
// bytes held back until the input ends.
struct Cut {
  std::size_t unit;
  std::size_t reserve;
};

constexpr Cut CutFor(Operation operation) {
  switch (operation) {
    case Operation::Encrypt:
    case Operation::EncryptHex: return {8, 1};    // the last byte
    case Operation::Decrypt: return {8, 8};       // the last whole block
    case Operation::DecryptHex: return {16, 18};  // the last block and a line ending
    case Operation::Hash: break;
  }
  return {1, 0};
}

std::size_t WithoutTrailingNuls(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

}  // namespace

std::size_t Converter::Ready(std::size_t have) const {
  const Cut cut = CutFor(operation_);
  return have > cut.reserve ? (have - cut.reserve) / cut.unit * cut.unit : 0;
}

std::uint64_t Converter::FeedCapacity(Operation operation, std::uint64_t count) {
  return operation == Operation::Hash ? 0 : ResultCapacity(operation, count, 0);
}

Step Converter::Decrypted(const std::uint8_t* out, std::size_t whole) {
  Step step;
  step.length = WithoutTrailingNuls(out, whole);
  if (step.length == 0) {
    held_ += whole;
  } else {
    step.zeros = held_;
    held_ = whole - step.length;
  }
  return step;
}

Step Converter::Feed(ByteView input, std::uint8_t* out) {
  const std::size_t ready = Ready(input.size);
  Step step;
  if (ready != 0) {
    switch (operation_) {
      case Operation::Encrypt:
        des::EncryptText(*key_, input.data, ready, out);
        step.length = ready;
        break;
      case Operation::EncryptHex:
        des::EncryptTextHex(*key_, input.data, ready, reinterpret_cast<char*>(out));
        step.length = 2 * ready;
        break;
      case Operation::Decrypt:
        des::DecryptText(*key_, input.data, ready, out);
        step = Decrypted(out, ready);
        break;
      case Operation::DecryptHex: {
        const char* hex = reinterpret_cast<const char*>(input.data);
        if (!des::IsHexCipherText(hex, ready)) {
          step.status = Status::NotHexString;
          return step;
        }
        des::DecryptHexText(*key_, hex, ready, out);
        step = Decrypted(out, ready / 2);
        break;
      }
      case Operation::Hash:
        if (!fed_) engine_.Reset();
        fed_ = true;
        sha1::UpdateText(engine_, input.data, ready);
        break;
    }
  }
  step.consumed = ready;
  return step;
}

Step Converter::Finish(ByteView last, std::uint8_t* out) {
  Step step;
  step.status = Check(operation_, last, reading_);
  if (step.status != Status::Ok) return step;
  if (operation_ == Operation::Hash && fed_) {
    char digits[sha1::kHexDigits];
    sha1::UpdateText(engine_, last.data, last.size);
    engine_.Finish();
    engine_.HexDigest(digits);
    step.length = sha1::ClampDigits(digits_);
    std::memcpy(out, digits, step.length);
    return step;
  }
  const std::size_t length = FinishAccepted(last, out);
  if (operation_ == Operation::Decrypt || operation_ == Operation::DecryptHex) {
    step = Decrypted(out, static_cast<std::size_t>(ResultCapacity(operation_, last.size, 0)));
  } else {
    step.length = length;
  }
  return step;
}

std::size_t Converter::FinishAccepted(ByteView value, std::uint8_t* out) {
  if (ResultCapacity(operation_, value.size, digits_) == 0) return 0;
  switch (operation_) {
    case Operation::Encrypt:
      des::EncryptText(*key_, value.data, value.size, out);
      return static_cast<std::size_t>(des::PaddedLength(value.size));
    case Operation::EncryptHex:
      des::EncryptTextHex(*key_, value.data, value.size, reinterpret_cast<char*>(out));
      return static_cast<std::size_t>(2 * des::PaddedLength(value.size));
    case Operation::Decrypt:
      return des::DecryptText(*key_, value.data, value.size, out);
    case Operation::DecryptHex:
      return des::DecryptHexText(*key_, reinterpret_cast<const char*>(value.data),
                                 value.size, out);
    case Operation::Hash: {
      // HashText writes all 30 digits and a NUL; the caller's storage may
      // hold just the digits asked for.
      char digest[sha1::kHexDigits + 1];
      const std::size_t count = sha1::HashText(value.data, value.size, digits_, digest);
      std::memcpy(out, digest, count);
      return count;
    }
  }
  return 0;
}

// The Key lives in this frame, which is not inlined into the caller's.
__attribute__((noinline)) std::size_t Convert(Operation operation, ByteView key,
                                              ByteView value, std::int32_t digits,
                                              std::uint8_t* out) {
  if (operation == Operation::Hash) {
    return Converter(operation, nullptr, Reading::Lenient, digits).FinishAccepted(value, out);
  }
  des::Key k(key.data, key.size);
  return Converter(operation, &k, Reading::Lenient, digits).FinishAccepted(value, out);
}

}  // namespace corvell::rules
