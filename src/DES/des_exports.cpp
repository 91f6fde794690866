// The four text encryption exports: EncryStr, DeCryStr, EncryStrHex and
// DeCryStrHex. Each reads its counted texts in place, checks its input
// before any key material exists, writes its result straight into the
// calling thread's result storage, and raises only after everything it made
// is gone.
#include "Corvell/boundary.h"
#include "DES/des_text.h"

namespace corvell {
namespace {

const char* Encrypt(ResultSlot slot, bool hex, const char* textArg,
                    const char* keyArg, Error& error) {
  const TextView text = ReadCountedText(textArg);
  const TextView key = ReadCountedText(keyArg);
  if (des::EndsWithNul(text.data, text.size)) {
    error = Error::LastCharNul;
    return nullptr;
  }
  if (text.size == 0) return EmptyResult();
  const std::uint64_t size = des::PaddedLength(text.size) * (hex ? 2 : 1);
  char* out = ResultBuffer(slot, size);
  if (out == nullptr) {
    error = Error::OutOfMemory;
    return nullptr;
  }
  if (hex) {
    des::EncryptTextHexWithKey(key.data, key.size, text.data, text.size, out);
  } else {
    des::EncryptTextWithKey(key.data, key.size, text.data, text.size,
                            reinterpret_cast<std::uint8_t*>(out));
  }
  out[size] = '\0';
  return out;
}

const char* Decrypt(ResultSlot slot, const char* cipherArg, const char* keyArg,
                    Error& error) {
  const TextView cipher = ReadCountedText(cipherArg);
  const TextView key = ReadCountedText(keyArg);
  const std::uint64_t whole = des::WholeBlockLength(cipher.size);
  if (whole == 0) return EmptyResult();
  char* out = ResultBuffer(slot, whole);
  if (out == nullptr) {
    error = Error::OutOfMemory;
    return nullptr;
  }
  const std::size_t length =
      des::DecryptTextWithKey(key.data, key.size, cipher.data, cipher.size,
                              reinterpret_cast<std::uint8_t*>(out));
  out[length] = '\0';
  return out;
}

const char* DecryptHex(const char* hexArg, const char* keyArg, Error& error) {
  const TextView hexText = ReadCountedText(hexArg);
  const TextView key = ReadCountedText(keyArg);
  const auto* hex = reinterpret_cast<const char*>(hexText.data);
  if (!des::IsHexCipherText(hex, hexText.size)) {
    error = Error::NotHexString;
    return nullptr;
  }
  const std::uint64_t whole = des::WholeBlockLength(hexText.size / 2);
  if (whole == 0) return EmptyResult();
  char* out = ResultBuffer(ResultSlot::DeCryStrHex, whole);
  if (out == nullptr) {
    error = Error::OutOfMemory;
    return nullptr;
  }
  const std::size_t length =
      des::DecryptHexTextWithKey(key.data, key.size, hex, hexText.size,
                                 reinterpret_cast<std::uint8_t*>(out));
  out[length] = '\0';
  return out;
}

}  // namespace
}  // namespace corvell

using corvell::Error;
using corvell::ResultSlot;

CORVELL_EXPORT const char* EncryStr(const char* text, const char* key) {
  Error error = Error::None;
  const char* result =
      corvell::Encrypt(ResultSlot::EncryStr, false, text, key, error);
  if (error != Error::None) corvell::Raise(error);
  return result;
}

CORVELL_EXPORT const char* DeCryStr(const char* cipher, const char* key) {
  Error error = Error::None;
  const char* result = corvell::Decrypt(ResultSlot::DeCryStr, cipher, key, error);
  if (error != Error::None) corvell::Raise(error);
  return result;
}

CORVELL_EXPORT const char* EncryStrHex(const char* text, const char* key) {
  Error error = Error::None;
  const char* result =
      corvell::Encrypt(ResultSlot::EncryStrHex, true, text, key, error);
  if (error != Error::None) corvell::Raise(error);
  return result;
}

CORVELL_EXPORT const char* DeCryStrHex(const char* hex, const char* key) {
  Error error = Error::None;
  const char* result = corvell::DecryptHex(hex, key, error);
  if (error != Error::None) corvell::Raise(error);
  return result;
}
