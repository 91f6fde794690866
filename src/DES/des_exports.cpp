// The four text encryption exports: EncryStr, DeCryStr, EncryStrHex and
// DeCryStrHex. Each reads its counted texts in place, checks its input
// before any key material exists, writes its result straight into the
// calling thread's result storage, and raises only after everything it made
// is gone.
#include "Corvell/boundary.h"
#include "TextRules/text_rules.h"

namespace corvell {
namespace {

using rules::Operation;
using rules::Status;

// Runs one text export: the value's refusal first, so a refused value leaves
// the thread's previous result in place, then the result storage, then the
// conversion. `status` is Ok unless the call must raise.
const char* RunTextExport(ResultSlot slot, Operation operation,
                          const char* valueArg, const char* keyArg,
                          Status& status) {
  const TextView value = ReadCountedText(valueArg);
  const TextView key = ReadCountedText(keyArg);
  const rules::ByteView valueBytes{value.data, value.size};
  status = rules::Check(operation, valueBytes, rules::Reading::Lenient);
  if (status != Status::Ok) return nullptr;
  const std::uint64_t capacity =
      rules::ResultCapacity(operation, value.size, 0);
  if (capacity == 0) return EmptyResult();
  char* out = ResultBuffer(slot, capacity);
  if (out == nullptr) {
    status = Status::OutOfMemory;
    return nullptr;
  }
  const std::size_t length =
      rules::Convert(operation, {key.data, key.size}, valueBytes, 0,
                     reinterpret_cast<std::uint8_t*>(out));
  out[length] = '\0';
  return out;
}

// The export's last act: its result, or the raise after everything the call
// made is gone. The rules refuse a text export's value with LastCharNul or
// NotHexString only (the lenient reading has no PartialBlock); the other
// failure is storage.
inline const char* Finish(const char* result, Status status) {
  if (status == Status::LastCharNul) Raise(ExportError::LastCharNul);
  if (status == Status::NotHexString) Raise(ExportError::NotHexString);
  if (status != Status::Ok) Raise(ExportError::OutOfMemory);
  return result;
}

}  // namespace
}  // namespace corvell

using corvell::ResultSlot;
using corvell::rules::Operation;
using corvell::rules::Status;

CORVELL_EXPORT const char* EncryStr(const char* text, const char* key) {
  Status status;
  const char* result = corvell::RunTextExport(ResultSlot::EncryStr,
                                              Operation::Encrypt, text, key, status);
  return corvell::Finish(result, status);
}

CORVELL_EXPORT const char* DeCryStr(const char* cipher, const char* key) {
  Status status;
  const char* result = corvell::RunTextExport(ResultSlot::DeCryStr,
                                              Operation::Decrypt, cipher, key, status);
  return corvell::Finish(result, status);
}

CORVELL_EXPORT const char* EncryStrHex(const char* text, const char* key) {
  Status status;
  const char* result = corvell::RunTextExport(
      ResultSlot::EncryStrHex, Operation::EncryptHex, text, key, status);
  return corvell::Finish(result, status);
}

CORVELL_EXPORT const char* DeCryStrHex(const char* hex, const char* key) {
  Status status;
  const char* result = corvell::RunTextExport(
      ResultSlot::DeCryStrHex, Operation::DecryptHex, hex, key, status);
  return corvell::Finish(result, status);
}
