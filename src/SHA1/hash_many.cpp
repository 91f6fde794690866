// Many text digests: the short texts gathered into runs for the fastest
// form this processor has, every other text through HashText.
#include "SHA1/hash_many.h"

#include "Cpu/cpu_features.h"
#include "SHA1/hash_many_paths.h"
#include "SHA1/hash_text.h"

namespace corvell::sha1 {
namespace {

// The texts handed to a short form at a time: a whole number of batches
// of every lane width.
constexpr std::size_t kRun = 64;

// The form for short texts, or null for one HashText per text. The order
// is by measured speed on one-block texts (docs/speed-hash-many.md): 16
// lanes of AVX-512 first; then the SHA extensions two texts at a time,
// which hide half the latency of one text's chain of rounds; then 8 lanes
// of AVX2, whose 80 steps of several operations each cost more per text
// than the extensions' 20 round instructions but far less than the
// portable rounds. AVX2 split into halves does half the work per
// instruction and is left to HashText, as is everything without AVX2.
many::ShortForm ChooseShortForm() {
#if CORVELL_SHA1_X86
  if (cpu::Has(cpu::kAvx512)) return many::ShortDigitsAvx512;
  if (ShaExtensionsUsable()) return many::ShortDigitsShaExtensions;
  if (cpu::Has(cpu::kAvx2 | cpu::kAvx2FullWidth)) return many::ShortDigitsAvx2;
#endif
  return nullptr;
}

// Whether HashText writes a NUL after the 30th digit of a short text: it
// does where it takes its one-pass form for short texts.
bool ShortTextsEndAt30() {
#if CORVELL_SHA1_X86
  static_assert(many::kOneBlockBytes == kShortMessageBytes);
  return ShaExtensionsUsable();
#else
  return false;
#endif
}

}  // namespace

void HashTexts(const Text* texts, std::size_t count, std::int32_t digits,
               char (*out)[kHexDigits + 1]) {
  const many::ShortForm form = ChooseShortForm();
  if (form == nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      HashText(texts[i].data, texts[i].size, digits, out[i]);
    }
    return;
  }
  const std::size_t kept = ClampDigits(digits);
  const bool endAt30 = ShortTextsEndAt30();
  const Text* run[kRun];
  char* runOut[kRun];
  std::size_t held = 0;
  const auto flush = [&] {
    form(run, runOut, held);
    // All short texts here, so the same bytes as HashText after the
    // digits.
    for (std::size_t j = 0; j < held; ++j) {
      if (endAt30) runOut[j][kHexDigits] = '\0';
      runOut[j][kept] = '\0';
    }
    held = 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i].size > many::kOneBlockBytes) {
      HashText(texts[i].data, texts[i].size, digits, out[i]);
      continue;
    }
    run[held] = &texts[i];
    runOut[held] = out[i];
    if (++held == kRun) flush();
  }
  if (held != 0) flush();
}

}  // namespace corvell::sha1
