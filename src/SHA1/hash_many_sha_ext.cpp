// Short texts on the SHA extensions, several at a time. One block's 80
// rounds are a chain of 20 dependent sha1rnds4, so a single text waits on
// their latency; the rounds of independent texts, issued side by side,
// fill the time between them.
#include "SHA1/hash_many_paths.h"

#if CORVELL_SHA1_X86

#include <immintrin.h>

#include "Support/secure_wipe.h"

namespace corvell::sha1::many {
namespace {

#define CORVELL_SHA_MANY_TARGET \
  __attribute__((target("sha,sse4.1"), always_inline)) inline

// The texts compressed side by side: two keep every chain's working
// registers in the sixteen of x86-64; more only add spills there and in
// the eight of 32-bit x86 (docs/speed.md has the figures).
constexpr std::size_t kChains = 2;

// Reverses the 16 bytes: word order and byte order in one shuffle.
CORVELL_SHA_MANY_TARGET __m128i ByteSwapMask() {
  return _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
}

template <int F>
CORVELL_SHA_MANY_TARGET __m128i Rounds4(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

// Writes the 30 digits of the digest's first 15 bytes, held in the top
// 15 bytes of `abcd` (H0 in the top lane), into out[0..29].
CORVELL_SHA_MANY_TARGET void WriteDigits(__m128i abcd, char* out) {
  const __m128i digest = _mm_shuffle_epi8(
      abcd, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(digest, 4), nibble);
  const __m128i low = _mm_and_si128(digest, nibble);
  const __m128i alphabet =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                    'C', 'D', 'E', 'F');
  const __m128i first =
      _mm_shuffle_epi8(alphabet, _mm_unpacklo_epi8(high, low));
  const __m128i second =
      _mm_shuffle_epi8(alphabet, _mm_unpackhi_epi8(high, low));
  // Digits 0..15, then digits 14..29 over out[14..29].
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 14),
                   _mm_alignr_epi8(second, first, 14));
}

// The digests of C one-block texts, compressed together from the initial
// hash value. The rounds of group i use schedule words 4i..4i+3, kept in a
// ring of four: from group 4 on, m[i % 4] becomes
// msg2(msg1(W(i-4), W(i-3)) ^ W(i-2), W(i-1)) in place.
template <std::size_t C>
CORVELL_SHA_MANY_TARGET void Compress(const std::uint8_t (*blocks)[64],
                                      char* const* outs) {
  const __m128i byteSwap = ByteSwapMask();
  const __m128i initial =
      _mm_set_epi32(0x67452301, static_cast<int>(0xEFCDAB89u),
                    static_cast<int>(0x98BADCFEu), 0x10325476);
  const __m128i initialE =
      _mm_set_epi32(static_cast<int>(0xC3D2E1F0u), 0, 0, 0);
  __m128i m[C][4];
  __m128i abcd[C];
  __m128i before[C];
  for (std::size_t c = 0; c < C; ++c) {
    for (std::size_t k = 0; k < 4; ++k) {
      m[c][k] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[c] + 16 * k)),
          byteSwap);
    }
    abcd[c] = initial;
    before[c] = initial;
  }
#pragma GCC unroll 20
  for (int i = 0; i < 20; ++i) {
    for (std::size_t c = 0; c < C; ++c) {
      if (i >= 4) {
        m[c][i % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[c][i % 4], m[c][(i + 1) % 4]),
                          m[c][(i + 2) % 4]),
            m[c][(i + 3) % 4]);
      }
      const __m128i e = i == 0 ? _mm_add_epi32(initialE, m[c][0])
                               : _mm_sha1nexte_epu32(before[c], m[c][i % 4]);
      before[c] = abcd[c];
      switch (i / 5) {
        case 0:
          abcd[c] = Rounds4<0>(abcd[c], e);
          break;
        case 1:
          abcd[c] = Rounds4<1>(abcd[c], e);
          break;
        case 2:
          abcd[c] = Rounds4<2>(abcd[c], e);
          break;
        default:
          abcd[c] = Rounds4<3>(abcd[c], e);
          break;
      }
    }
  }
  // Only H0..H3 reach the digits, so the last E is not needed.
  for (std::size_t c = 0; c < C; ++c) {
    WriteDigits(_mm_add_epi32(abcd[c], initial), outs[c]);
  }
}

}  // namespace

__attribute__((target("sha,sse4.1"), flatten)) void ShortDigitsShaExtensions(
    const Text* const* texts, char* const* outs, std::size_t n) {
  // All blocks of a run are staged before the first is read back, so that
  // no load waits for the stores that wrote its block.
  constexpr std::size_t kStaged = 64;
  alignas(16) std::uint8_t blocks[kStaged][64];
  for (std::size_t start = 0; start < n; start += kStaged) {
    const std::size_t run = n - start < kStaged ? n - start : kStaged;
    const std::size_t paired = run / kChains * kChains;
    for (std::size_t j = 0; j < paired; ++j) {
      StageBlock(*texts[start + j], blocks[j]);
    }
    std::size_t i = 0;
    for (; i < paired; i += kChains) {
      Compress<kChains>(blocks + i, outs + start + i);
    }
    // The texts left over: the one-pass form, which reads a text in place
    // and costs less for one than staging its block.
    for (; i < run; ++i) {
      const Text& text = *texts[start + i];
      char digits[kHexDigits + 1];
      HashShortHexShaExtensions(text.data,
                                static_cast<std::uint32_t>(text.size), digits);
      std::memcpy(outs[start + i], digits, kHexDigits);
    }
  }
  // The staged blocks hold the texts' bytes: as HashText's engine clears
  // its copy of them, so do the forms.
  support::SecureWipe(blocks, (n < kStaged ? n : kStaged) * 64);
}

}  // namespace corvell::sha1::many

#endif  // CORVELL_SHA1_X86
