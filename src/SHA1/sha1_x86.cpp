// SHA-1 compression with the x86 SHA extensions (sha1rnds4, sha1nexte,
// sha1msg1, sha1msg2), after Intel's description of the instructions. Only
// the functions here are compiled for them; the engine calls them only when
// CPUID reports them, and otherwise runs the portable Transform.
#include "SHA1/sha1_compress.h"

#if CORVELL_SHA1_X86

#include <immintrin.h>

#include <cstring>

namespace corvell::sha1 {
namespace {

#define CORVELL_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four schedule words W(t)..W(t+3) of a block, W(t) in the top lane, as the
// instructions take them: each word read big-endian.
CORVELL_SHA_TARGET inline __m128i LoadWords(const std::uint8_t* p,
                                            __m128i byteSwap) {
  return _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byteSwap);
}

// Four rounds: abcd = sha1rnds4(abcd, e, F), with the A..D they start from
// copied into `saved` first. Written as one piece so that the rounds work
// in place and the copy stays beside the chain of rounds instead of in it:
// left to itself, the compiler may move A..D to a new register before each
// sha1rnds4 and put that move on the block's critical path.
template <int F>
CORVELL_SHA_TARGET __attribute__((always_inline)) inline void FourRounds(
    __m128i& abcd, __m128i e, __m128i& saved) {
  __asm__("movdqa %1, %0\n\tsha1rnds4 %3, %2, %1"
          : "=&x"(saved), "+x"(abcd)
          : "x"(e), "i"(F));
}

// The 80 rounds of one block. abcd holds A (top lane) to D; e0 holds E in
// its top lane, the lower lanes zero, and e0 and e1 then take turns holding
// E added to the next four schedule words. m0..m3 come in holding W(0) to
// W(15), four words each, W(4k) in the top lane of mk, and serve as the
// schedule window, expanded in place three steps ahead of their use so that
// every sha1rnds4 finds its words ready. Leaves the rounds' A..D in abcd
// and in e0 the A..D from four rounds before, from which sha1nexte gives
// the last E; the chaining words are not yet added.
CORVELL_SHA_TARGET __attribute__((always_inline)) inline void Rounds(
    __m128i& abcd, __m128i& e0, __m128i m0, __m128i m1, __m128i m2,
    __m128i m3) {
  __m128i e1;
  // Rounds 0 to 3.
  e0 = _mm_add_epi32(e0, m0);
  FourRounds<0>(abcd, e0, e1);
  // Rounds 4 to 7.
  e1 = _mm_sha1nexte_epu32(e1, m1);
  FourRounds<0>(abcd, e1, e0);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  // Rounds 8 to 11.
  e0 = _mm_sha1nexte_epu32(e0, m2);
  FourRounds<0>(abcd, e0, e1);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  // Rounds 12 to 15.
  e1 = _mm_sha1nexte_epu32(e1, m3);
  m0 = _mm_sha1msg2_epu32(m0, m3);
  FourRounds<0>(abcd, e1, e0);
  m2 = _mm_sha1msg1_epu32(m2, m3);
  m1 = _mm_xor_si128(m1, m3);
  // Rounds 16 to 19.
  e0 = _mm_sha1nexte_epu32(e0, m0);
  m1 = _mm_sha1msg2_epu32(m1, m0);
  FourRounds<0>(abcd, e0, e1);
  m3 = _mm_sha1msg1_epu32(m3, m0);
  m2 = _mm_xor_si128(m2, m0);
  // Rounds 20 to 23.
  e1 = _mm_sha1nexte_epu32(e1, m1);
  m2 = _mm_sha1msg2_epu32(m2, m1);
  FourRounds<1>(abcd, e1, e0);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  m3 = _mm_xor_si128(m3, m1);
  // Rounds 24 to 27.
  e0 = _mm_sha1nexte_epu32(e0, m2);
  m3 = _mm_sha1msg2_epu32(m3, m2);
  FourRounds<1>(abcd, e0, e1);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  // Rounds 28 to 31.
  e1 = _mm_sha1nexte_epu32(e1, m3);
  m0 = _mm_sha1msg2_epu32(m0, m3);
  FourRounds<1>(abcd, e1, e0);
  m2 = _mm_sha1msg1_epu32(m2, m3);
  m1 = _mm_xor_si128(m1, m3);
  // Rounds 32 to 35.
  e0 = _mm_sha1nexte_epu32(e0, m0);
  m1 = _mm_sha1msg2_epu32(m1, m0);
  FourRounds<1>(abcd, e0, e1);
  m3 = _mm_sha1msg1_epu32(m3, m0);
  m2 = _mm_xor_si128(m2, m0);
  // Rounds 36 to 39.
  e1 = _mm_sha1nexte_epu32(e1, m1);
  m2 = _mm_sha1msg2_epu32(m2, m1);
  FourRounds<1>(abcd, e1, e0);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  m3 = _mm_xor_si128(m3, m1);
  // Rounds 40 to 43.
  e0 = _mm_sha1nexte_epu32(e0, m2);
  m3 = _mm_sha1msg2_epu32(m3, m2);
  FourRounds<2>(abcd, e0, e1);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  // Rounds 44 to 47.
  e1 = _mm_sha1nexte_epu32(e1, m3);
  m0 = _mm_sha1msg2_epu32(m0, m3);
  FourRounds<2>(abcd, e1, e0);
  m2 = _mm_sha1msg1_epu32(m2, m3);
  m1 = _mm_xor_si128(m1, m3);
  // Rounds 48 to 51.
  e0 = _mm_sha1nexte_epu32(e0, m0);
  m1 = _mm_sha1msg2_epu32(m1, m0);
  FourRounds<2>(abcd, e0, e1);
  m3 = _mm_sha1msg1_epu32(m3, m0);
  m2 = _mm_xor_si128(m2, m0);
  // Rounds 52 to 55.
  e1 = _mm_sha1nexte_epu32(e1, m1);
  m2 = _mm_sha1msg2_epu32(m2, m1);
  FourRounds<2>(abcd, e1, e0);
  m0 = _mm_sha1msg1_epu32(m0, m1);
  m3 = _mm_xor_si128(m3, m1);
  // Rounds 56 to 59.
  e0 = _mm_sha1nexte_epu32(e0, m2);
  m3 = _mm_sha1msg2_epu32(m3, m2);
  FourRounds<2>(abcd, e0, e1);
  m1 = _mm_sha1msg1_epu32(m1, m2);
  m0 = _mm_xor_si128(m0, m2);
  // Rounds 60 to 63.
  e1 = _mm_sha1nexte_epu32(e1, m3);
  m0 = _mm_sha1msg2_epu32(m0, m3);
  FourRounds<3>(abcd, e1, e0);
  m2 = _mm_sha1msg1_epu32(m2, m3);
  m1 = _mm_xor_si128(m1, m3);
  // Rounds 64 to 67.
  e0 = _mm_sha1nexte_epu32(e0, m0);
  m1 = _mm_sha1msg2_epu32(m1, m0);
  FourRounds<3>(abcd, e0, e1);
  m3 = _mm_sha1msg1_epu32(m3, m0);
  m2 = _mm_xor_si128(m2, m0);
  // Rounds 68 to 71.
  e1 = _mm_sha1nexte_epu32(e1, m1);
  m2 = _mm_sha1msg2_epu32(m2, m1);
  FourRounds<3>(abcd, e1, e0);
  m3 = _mm_xor_si128(m3, m1);
  // Rounds 72 to 75.
  e0 = _mm_sha1nexte_epu32(e0, m2);
  m3 = _mm_sha1msg2_epu32(m3, m2);
  FourRounds<3>(abcd, e0, e1);
  // Rounds 76 to 79.
  e1 = _mm_sha1nexte_epu32(e1, m3);
  FourRounds<3>(abcd, e1, e0);
}

// Reverses the 16 bytes: word order and byte order in one shuffle.
CORVELL_SHA_TARGET inline __m128i ByteSwapMask() {
  return _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
}

}  // namespace

CORVELL_SHA_TARGET void CompressShaExtensions(std::uint32_t state[5],
                                              const std::uint8_t* data,
                                              std::size_t blocks) {
  const __m128i byteSwap = ByteSwapMask();
  __m128i abcd = _mm_shuffle_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  // The chaining words a block starts from wait in memory until its end.
  // With only eight vector registers (32-bit x86) the compiler would
  // otherwise keep A..D itself in memory between blocks, and every block
  // would wait for a store to reach the next block's first load.
  __m128i saved[2];
  for (; blocks != 0; --blocks, data += 64) {
    saved[0] = abcd;
    saved[1] = e0;
    __asm__("" : "+m"(saved));
    Rounds(abcd, e0, LoadWords(data, byteSwap), LoadWords(data + 16, byteSwap),
           LoadWords(data + 32, byteSwap), LoadWords(data + 48, byteSwap));
    // Add the block's result to the chaining words; E leaves in the top
    // lane of e0 with the lower lanes zero, as the next block needs it.
    e0 = _mm_sha1nexte_epu32(e0, saved[1]);
    abcd = _mm_add_epi32(abcd, saved[0]);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state),
                   _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

// Four 32-bit words from memory, each loaded on its own: freshly stored
// bytes reach a load of the same or smaller width without waiting, and the
// engine's fields are written four bytes at a time on 32-bit x86.
CORVELL_SHA_TARGET inline __m128i LoadByWords(const void* p) {
  std::uint32_t w[4];
  std::memcpy(w, p, sizeof w);
  return _mm_setr_epi32(static_cast<int>(w[0]), static_cast<int>(w[1]),
                        static_cast<int>(w[2]), static_cast<int>(w[3]));
}

CORVELL_SHA_TARGET void FinishShaExtensions(const std::uint32_t state[5],
                                            const std::uint8_t pending[64],
                                            std::uint32_t p,
                                            std::uint64_t bitCount,
                                            std::uint8_t digest[16]) {
  // The block is put together in registers, not written to memory and read
  // back: a load of freshly stored padding bytes would have to wait for the
  // stores to reach the cache. Byte i of the block is the pending byte for
  // i < p, 0x80 at p, zero after it, and the bit count in bytes 56 to 63.
  const __m128i byteSwap = ByteSwapMask();
  const __m128i position = _mm_set1_epi8(static_cast<char>(p));
  const __m128i firstPad = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                14, 15);
  const __m128i sixteen = _mm_set1_epi8(16);
  __m128i chunk[4];
  for (std::uint32_t k = 0; k < 4; ++k) {
    // A chunk with no pending byte in it is not read at all.
    const __m128i bytes =
        16 * k < p ? LoadByWords(pending + 16 * k) : _mm_setzero_si128();
    const __m128i kept = _mm_and_si128(bytes, _mm_cmplt_epi8(index, position));
    const __m128i pad = _mm_and_si128(firstPad, _mm_cmpeq_epi8(index, position));
    chunk[k] = _mm_or_si128(kept, pad);
    index = _mm_add_epi8(index, sixteen);
  }
  // The length's bytes in memory order, most significant first, in the top
  // eight bytes of the last chunk.
  chunk[3] = _mm_or_si128(
      chunk[3],
      _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(bitCount)), 0));

  const __m128i abcdSaved = _mm_shuffle_epi32(LoadByWords(state), 0x1B);
  __m128i abcd = abcdSaved;
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  Rounds(abcd, e0, _mm_shuffle_epi8(chunk[0], byteSwap),
         _mm_shuffle_epi8(chunk[1], byteSwap),
         _mm_shuffle_epi8(chunk[2], byteSwap),
         _mm_shuffle_epi8(chunk[3], byteSwap));
  abcd = _mm_add_epi32(abcd, abcdSaved);
  // abcd holds H3, H2, H1, H0 from the bottom lane up: reversing its bytes
  // gives H0 to H3 each most significant byte first, the digest's first 16
  // bytes. The 16th, which the engine does not keep, becomes zero.
  const __m128i digestOrder = _mm_set_epi8(
      static_cast<char>(0x80), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
      15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest),
                   _mm_shuffle_epi8(abcd, digestOrder));
}

namespace {

// The first r (0..15) bytes at p in the low lanes, zeros above, read with
// loads that stay within those r bytes.
CORVELL_SHA_TARGET inline __m128i LoadFewer(const std::uint8_t* p,
                                           std::uint32_t r) {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  if (r >= 8) {
    std::memcpy(&lo, p, 8);
    if (r > 8) {
      // Bytes r-8..r-1, of which the top r-8 are bytes 8..r-1.
      std::memcpy(&hi, p + r - 8, 8);
      hi >>= 8 * (16 - r);
    }
  } else if (r >= 4) {
    // Bytes 0..3 and r-4..r-1; where they overlap they are the same bytes.
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + r - 4, 4);
    lo = first | std::uint64_t{last} << (8 * (r - 4));
  } else if (r > 0) {
    lo = std::uint64_t{p[0]} | std::uint64_t{p[r >> 1]} << (8 * (r >> 1)) |
         std::uint64_t{p[r - 1]} << (8 * (r - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// 0x80 at byte 64 and zeros around it: the 16 bytes at 64 - n + 16k are
// chunk k's share of the pad byte at n.
alignas(64) constexpr std::uint8_t kPadWindow[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};

// Shuffle masks that move the top r bytes of a 16-byte load down to lanes
// 0..r-1 and zero the rest: the mask for r starts at entry 16 - r.
alignas(16) constexpr std::uint8_t kTailShift[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
    11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

// Bytes 16k..16k+15 of the message of n bytes, zero from byte n on.
CORVELL_SHA_TARGET inline __m128i MessageChunk(const std::uint8_t* text,
                                              std::uint32_t n,
                                              std::uint32_t k) {
  const std::uint32_t start = 16 * k;
  if (start >= n) return _mm_setzero_si128();
  const std::uint32_t r = n - start;
  if (r >= 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start));
  }
  if (n >= 16) {
    // The 16 bytes that end with the message's last, shifted down.
    const __m128i last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16));
    return _mm_shuffle_epi8(
        last, _mm_loadu_si128(
                  reinterpret_cast<const __m128i*>(kTailShift + 16 - r)));
  }
  return LoadFewer(text + start, r);
}

}  // namespace

CORVELL_SHA_TARGET CORVELL_SHA1_ONE_PASS void HashShortHexShaExtensions(
    const std::uint8_t* text,
                                                  std::uint32_t n,
                                                  char out[31]) {
  // Byte i of the block: the text's byte for i < n, 0x80 at n, zero after
  // it, and the bit count (below 2^9, so in W(15) alone) at the end.
  const __m128i byteSwap = ByteSwapMask();
  __m128i m[4];
#pragma GCC unroll 4
  for (std::uint32_t k = 0; k < 4; ++k) {
    const __m128i pad = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(kPadWindow + 64 - n + 16 * k));
    m[k] = _mm_shuffle_epi8(_mm_or_si128(MessageChunk(text, n, k), pad),
                            byteSwap);
  }
  // W(15) is the bottom lane of the last four words.
  m[3] = _mm_or_si128(m[3], _mm_cvtsi32_si128(static_cast<int>(8 * n)));

  // The initial hash value of FIPS 180-1, A in the top lane.
  const __m128i initial =
      _mm_set_epi32(0x67452301, static_cast<int>(0xEFCDAB89u),
                    static_cast<int>(0x98BADCFEu), 0x10325476);
  __m128i abcd = initial;
  __m128i e0 = _mm_set_epi32(static_cast<int>(0xC3D2E1F0u), 0, 0, 0);
  Rounds(abcd, e0, m[0], m[1], m[2], m[3]);
  abcd = _mm_add_epi32(abcd, initial);

  // H0..H3 each most significant byte first: the digest's first 16 bytes,
  // of which the 16th is not kept.
  const __m128i digest = _mm_shuffle_epi8(
      abcd, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  // Two digits per byte, high four bits first: digits 0..15 from bytes 0..7,
  // digits 16..31 from bytes 8..15.
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(digest, 4), nibble);
  const __m128i low = _mm_and_si128(digest, nibble);
  const __m128i alphabet = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6',
                                         '7', '8', '9', 'A', 'B', 'C', 'D',
                                         'E', 'F');
  const __m128i first =
      _mm_shuffle_epi8(alphabet, _mm_unpacklo_epi8(high, low));
  const __m128i second =
      _mm_shuffle_epi8(alphabet, _mm_unpackhi_epi8(high, low));
  // Digits 0..15, then digits 15..29 and the NUL in out[15..30]: the two
  // stores meet at digit 15, which both write alike, and nothing is written
  // past out[30].
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  const __m128i tail = _mm_and_si128(
      _mm_alignr_epi8(second, first, 15),
      _mm_set_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                   -1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 15), tail);
}

#define CORVELL_SHA_AVX512_TARGET                                       \
  __attribute__((target(                                                \
      "sha,sse4.1,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace {

// Chunk k (bytes 16k..16k+15) of the block of a message of n bytes: the
// pad window's bytes, with the text's in the lanes `inText` selects, read
// by a masked load that touches no byte it leaves out (none at all when
// the mask is empty); each word then read big-endian, as the rounds take it.
CORVELL_SHA_AVX512_TARGET inline __m128i MaskedChunk(const std::uint8_t* text,
                                                    std::uint32_t n,
                                                    std::uint32_t k,
                                                    __mmask16 inText,
                                                    __m128i byteSwap) {
  const __m128i pad = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(kPadWindow + 64 - n + 16 * k));
  // A chunk with none of the text's bytes loads from the pad window
  // instead: a load, even with an empty mask, waits for any store still in
  // flight to the bytes it spans, such as a caller's variable just after
  // a short text.
  const std::uint8_t* from = 16 * k < n ? text + 16 * k : kPadWindow;
  return _mm_shuffle_epi8(_mm_mask_loadu_epi8(pad, inText, from), byteSwap);
}

}  // namespace

CORVELL_SHA_AVX512_TARGET CORVELL_SHA1_ONE_PASS void HashShortHexAvx512(
    const std::uint8_t* text,
                                                  std::uint32_t n,
                                                  char out[31]) {
  // One bit for each of the block's bytes that is the text's: 16 for each
  // chunk, in two 32-bit halves so that the 32-bit build computes them as
  // the 64-bit one does.
  const std::uint32_t low = _bzhi_u32(~0u, n);
  const std::uint32_t high = _bzhi_u32(~0u, n > 32 ? n - 32 : 0);
  const __m128i byteSwap = ByteSwapMask();
  const __m128i m0 = MaskedChunk(text, n, 0, static_cast<__mmask16>(low), byteSwap);
  const __m128i m1 =
      MaskedChunk(text, n, 1, static_cast<__mmask16>(low >> 16), byteSwap);
  const __m128i m2 = MaskedChunk(text, n, 2, static_cast<__mmask16>(high), byteSwap);
  // W(15), the bottom lane of the last four words, is the bit count.
  const __m128i m3 =
      _mm_or_si128(MaskedChunk(text, n, 3, static_cast<__mmask16>(high >> 16), byteSwap),
                   _mm_cvtsi32_si128(static_cast<int>(8 * n)));

  const __m128i initial =
      _mm_set_epi32(0x67452301, static_cast<int>(0xEFCDAB89u),
                    static_cast<int>(0x98BADCFEu), 0x10325476);
  __m128i abcd = initial;
  __m128i e0 = _mm_set_epi32(static_cast<int>(0xC3D2E1F0u), 0, 0, 0);
  Rounds(abcd, e0, m0, m1, m2, m3);
  abcd = _mm_add_epi32(abcd, initial);

  // The digits, written as two 16-byte stores that meet at digit 15:
  // digits 0..15 at out, and 15..29 and the NUL at out + 15. Digit d is
  // the high (d even) or low (d odd) half of digest byte d/2, which is byte
  // 15 - d/2 of abcd (H3 in its bottom lane, each word least significant
  // byte first). vpermb puts in each quadword the eight bytes of abcd its
  // digits come from (bytes 8..15 twice for digits 0..15, bytes 4..11 for
  // digits 15..22, bytes 0..7 for 23..29); vpmultishiftqb, which reads
  // within a quadword, puts each digit's four bits at the bottom of its
  // byte; and vpermb, which reads only the bottom five bits of each index,
  // takes the character from the alphabet written twice, the last byte set
  // to zero for the NUL.
  // (The zero-masking forms with every lane kept are the plain
  // instructions; GCC 12's plain forms warn of an unset pass-through.)
  const __m256i sources = _mm256_maskz_permutexvar_epi8(
      0xFFFFFFFFu,
      _mm256_setr_epi8(8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14,
                       15, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7),
      _mm256_castsi128_si256(abcd));
  const __m256i nibbles = _mm256_maskz_multishift_epi64_epi8(
      0xFFFFFFFFu,
      _mm256_setr_epi8(60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8,
                       4, 0, 32, 28, 24, 20, 16, 12, 8, 4, 32, 28, 24, 20, 16,
                       12, 8, 4),
      sources);
  const __m256i digits = _mm256_maskz_permutexvar_epi8(
      0x7FFFFFFFu, nibbles,
      _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                       'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                       '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_castsi256_si128(digits));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 15),
                   _mm256_extracti128_si256(digits, 1));
}

}  // namespace corvell::sha1

#endif  // CORVELL_SHA1_X86
