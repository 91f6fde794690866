// HashString: the first digits (0 to 30) of a text's SHA-1 digest in capital
// hex. The engine and its staging buffer live on the call's stack, so the
// memory a call takes does not grow with the text.
#include "Corvell/boundary.h"
#include "SHA1/hash_text.h"

CORVELL_EXPORT const char* HashString(const char* textArg, std::int32_t digits) {
  const corvell::TextView text = corvell::ReadCountedText(textArg);
  char hex[corvell::sha1::kHexDigits + 1];
  const std::size_t count =
      corvell::sha1::HashText(text.data, text.size, digits, hex);
  if (count == 0) return corvell::EmptyResult();
  const char* result =
      corvell::StoreResult(corvell::ResultSlot::HashString, hex, count);
  if (result == nullptr) corvell::Raise(corvell::Error::OutOfMemory);
  return result;
}
