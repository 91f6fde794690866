// HashString: the first digits (0 to 30) of a text's SHA-1 digest in capital
// hex. The engine lives on the call's stack and reads the text in place, so
// the memory a call takes does not grow with the text.
#include "Corvell/boundary.h"
#include "SHA1/hash_text.h"

static_assert(corvell::kDigitsResult >= corvell::sha1::kHexDigits + 1,
              "HashString's storage holds all 30 digits and the NUL");

CORVELL_EXPORT const char* HashString(const char* textArg, std::int32_t digits) {
  if (corvell::sha1::ClampDigits(digits) == 0) return corvell::EmptyResult();
  // The digits go straight into the thread's storage for them, which has
  // room for all 30 and the NUL that cuts them to the count. The text is
  // read after the storage is found, so that its length need not be kept
  // across that call.
  char* result = corvell::DigitsResultBuffer();
  if (result == nullptr) corvell::Raise(corvell::ExportError::OutOfMemory);
  const corvell::TextView text = corvell::ReadCountedText(textArg);
  corvell::sha1::HashText(text.data, text.size, digits, result);
  return result;
}
