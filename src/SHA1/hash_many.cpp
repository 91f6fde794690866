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

// The forms for short texts on this processor. A run of texts goes to
// `wide` in whole batches of `lanes`; what is left over (at the end of a
// call) goes to `wide` too when there are at least `fewest` (a batch costs
// the same however many of its lanes are used), else to `few` when there
// are at least `fewestFew`, else to HashText one at a time. The counts are
// where each choice first costs less than the next one down on the
// machine docs/speed-hash-many.md names; a form that stages its blocks
// gains nothing on a handful of texts.
struct ShortForms {
  many::ShortForm wide;  // null: one HashText per text
  std::size_t lanes;
  std::size_t fewest;
  many::ShortForm few;
  std::size_t fewestFew;
};

// The order is by measured speed on one-block texts: 16 lanes of AVX-512
// first; then the SHA extensions two texts at a time, which hide half the
// latency of one text's chain of rounds; then 8 lanes of AVX2, whose 80
// steps of several operations each cost more per text than the
// extensions' 20 round instructions but far less than the portable
// rounds. AVX2 split into halves does half the work per instruction and
// is left to HashText, as is everything without AVX2.
//
// The 32-bit build has eight vector registers: the interleaved pair and
// the lanes spill there, and HashText's one-pass form on the SHA
// extensions is as fast as the best of them or faster, so where the
// extensions are present every text goes to it.
ShortForms ChooseShortForms() {
#if CORVELL_SHA1_X86
  const bool sha = ShaExtensionsUsable();
#if defined(__i386__)
  if (sha) return {nullptr, 1, 1, nullptr, 0};
#endif
  if (cpu::Has(cpu::kAvx512)) {
    return sha ? ShortForms{many::ShortDigitsAvx512, 16, 13,
                            many::ShortDigitsShaExtensions, 8}
               : ShortForms{many::ShortDigitsAvx512, 16, 4, nullptr, 0};
  }
  if (sha) return {many::ShortDigitsShaExtensions, 8, 8, nullptr, 0};
  if (cpu::Has(cpu::kAvx2 | cpu::kAvx2FullWidth)) {
    return {many::ShortDigitsAvx2, 8, 5, nullptr, 0};
  }
#endif
  return {nullptr, 1, 1, nullptr, 0};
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

// Texts in runs of up to kRun short ones through the forms; the longer
// ones through HashText as they come.
__attribute__((noinline)) void HashInRuns(const ShortForms& forms,
                                          const Text* texts, std::size_t count,
                                          std::int32_t digits,
                                          char (*out)[kHexDigits + 1]) {
  const std::size_t kept = ClampDigits(digits);
  const bool endAt30 = ShortTextsEndAt30();
  const Text* run[kRun];
  char* runOut[kRun];
  std::size_t held = 0;
  const auto flush = [&] {
    std::size_t wide = held / forms.lanes * forms.lanes;
    if (held - wide >= forms.fewest) wide = held;
    if (wide != 0) forms.wide(run, runOut, wide);
    std::size_t done = wide;
    if (forms.few != nullptr && held - wide >= forms.fewestFew) {
      forms.few(run + wide, runOut + wide, held - wide);
      done = held;
    }
    // The forms write the digits; the same bytes as HashText after them.
    for (std::size_t j = 0; j < done; ++j) {
      if (endAt30) runOut[j][kHexDigits] = '\0';
      runOut[j][kept] = '\0';
    }
    for (std::size_t j = done; j < held; ++j) {
      HashText(run[j]->data, run[j]->size, digits, runOut[j]);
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

}  // namespace

void HashTexts(const Text* texts, std::size_t count, std::int32_t digits,
               char (*out)[kHexDigits + 1]) {
  const ShortForms forms = ChooseShortForms();
  // A call of fewer texts than any form gains on goes straight to HashText.
  const std::size_t fewest =
      forms.few != nullptr && forms.fewestFew < forms.fewest ? forms.fewestFew
                                                             : forms.fewest;
  if (forms.wide == nullptr || count < fewest) {
    for (std::size_t i = 0; i < count; ++i) {
      HashText(texts[i].data, texts[i].size, digits, out[i]);
    }
    return;
  }
  HashInRuns(forms, texts, count, digits, out);
}

}  // namespace corvell::sha1
