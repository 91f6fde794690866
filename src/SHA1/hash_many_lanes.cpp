// Short texts one per 32-bit lane: L texts' blocks compressed together in
// vectors of L words, the schedule and the five working words of text j in
// lane j. The steps (hash_many_lanes.inc) are the same for every width and
// are compiled once inside a region for each instruction set; AVX-512
// adds a rotate and a three-input logic instruction, which take the step
// functions and the rotations from several operations to one.
#include "SHA1/hash_many_paths.h"

#if CORVELL_SHA1_X86

#include <immintrin.h>

#include "Support/secure_wipe.h"

// Everything between CORVELL_TARGET_BEGIN(isa) and CORVELL_TARGET_END is
// compiled for `isa`.
#define CORVELL_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define CORVELL_TARGET_BEGIN(isa) \
  CORVELL_PRAGMA(                 \
      clang attribute push(__attribute__((target(isa))), apply_to = function))
#define CORVELL_TARGET_END _Pragma("clang attribute pop")
#else
#define CORVELL_TARGET_BEGIN(isa) \
  _Pragma("GCC push_options") CORVELL_PRAGMA(GCC target(isa))
#define CORVELL_TARGET_END _Pragma("GCC pop_options")
#endif

namespace corvell::sha1::many {

CORVELL_TARGET_BEGIN("avx2")
namespace avx2 {
namespace {

typedef std::uint32_t V __attribute__((vector_size(32)));

inline V Choose(V b, V c, V d) { return ((c ^ d) & b) ^ d; }
inline V Parity(V b, V c, V d) { return b ^ c ^ d; }
inline V Majority(V b, V c, V d) { return ((b | c) & d) | (b & c); }
template <int N>
inline V Rotl(V x) {
  return (x << N) | (x >> (32 - N));
}

#include "SHA1/hash_many_lanes.inc"

// The schedule words of 8 staged blocks, one per lane: each block read as
// two registers, its words made big-endian, and the two 8 by 8 halves
// transposed.
inline void LoadLanes(const std::uint8_t (*blocks)[64], V (&w)[16]) {
  const __m256i byteSwap = _mm256_broadcastsi128_si256(
      _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
  for (int half = 0; half < 2; ++half) {
    __m256i r[8];
    for (int j = 0; j < 8; ++j) {
      r[j] = _mm256_shuffle_epi8(
          _mm256_loadu_si256(
              reinterpret_cast<const __m256i*>(blocks[j] + 32 * half)),
          byteSwap);
    }
    __m256i t[8];
    for (int p = 0; p < 4; ++p) {
      t[2 * p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
      t[2 * p + 1] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
    }
    __m256i u[8];
    for (int q = 0; q < 2; ++q) {
      const __m256i* g = t + 4 * q;
      u[4 * q + 0] = _mm256_unpacklo_epi64(g[0], g[2]);
      u[4 * q + 1] = _mm256_unpackhi_epi64(g[0], g[2]);
      u[4 * q + 2] = _mm256_unpacklo_epi64(g[1], g[3]);
      u[4 * q + 3] = _mm256_unpackhi_epi64(g[1], g[3]);
    }
    for (int i = 0; i < 4; ++i) {
      w[8 * half + i] =
          reinterpret_cast<V>(_mm256_permute2x128_si256(u[i], u[4 + i], 0x20));
      w[8 * half + 4 + i] =
          reinterpret_cast<V>(_mm256_permute2x128_si256(u[i], u[4 + i], 0x31));
    }
  }
}

}  // namespace
}  // namespace avx2

__attribute__((flatten)) void ShortDigitsAvx2(const Text* const* texts,
                                              char* const* outs,
                                              std::size_t n) {
  // All blocks are staged before the first is read back, so that no load
  // waits for the stores that wrote its block.
  constexpr std::size_t kStaged = 64;
  alignas(32) std::uint8_t blocks[kStaged][64];
  const Text empty{nullptr, 0};
  for (std::size_t start = 0; start < n; start += kStaged) {
    const std::size_t run = n - start < kStaged ? n - start : kStaged;
    const std::size_t padded = (run + 7) / 8 * 8;
    for (std::size_t j = 0; j < padded; ++j) {
      StageBlock(j < run ? *texts[start + j] : empty, blocks[j]);
    }
    for (std::size_t i = 0; i < run; i += 8) {
      avx2::V w[16];
      avx2::LoadLanes(blocks + i, w);
      avx2::V h[4];
      avx2::Compress(w, h);
      avx2::WriteDigitsByWords(h, outs + start + i, run - i < 8 ? run - i : 8);
    }
  }
  // The staged blocks hold the texts' bytes: as HashText's engine clears
  // its copy of them, so do the forms.
  support::SecureWipe(blocks, (n < kStaged ? (n + 7) / 8 * 8 : kStaged) * 64);
}

CORVELL_TARGET_END

CORVELL_TARGET_BEGIN("avx512f,avx512bw,avx512vl")
namespace avx512 {
namespace {

typedef std::uint32_t V __attribute__((vector_size(64)));

// Each step function is one vpternlogd (the immediate is the function's
// truth table over b = 0xF0, c = 0xCC, d = 0xAA), each rotation one
// vprold.
template <int Table>
inline V Ternary(V b, V c, V d) {
  return reinterpret_cast<V>(_mm512_ternarylogic_epi32(
      reinterpret_cast<__m512i>(b), reinterpret_cast<__m512i>(c),
      reinterpret_cast<__m512i>(d), Table));
}
inline V Choose(V b, V c, V d) { return Ternary<0xCA>(b, c, d); }
inline V Parity(V b, V c, V d) { return Ternary<0x96>(b, c, d); }
inline V Majority(V b, V c, V d) { return Ternary<0xE8>(b, c, d); }
template <int N>
inline V Rotl(V x) {
  return reinterpret_cast<V>(_mm512_rol_epi32(reinterpret_cast<__m512i>(x), N));
}

#include "SHA1/hash_many_lanes.inc"

// Transposes 16 rows of 16 words: word t of row j becomes word j of out[t].
inline void Transpose(const __m512i (&r)[16], __m512i (&out)[16]) {
  __m512i t[16];
  for (int p = 0; p < 8; ++p) {
    t[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
    t[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
  }
  // u[4q + i]: word 4k + i of rows 4q..4q+3 in 128-bit lane k.
  __m512i u[16];
  for (int q = 0; q < 4; ++q) {
    const __m512i* g = t + 4 * q;
    u[4 * q + 0] = _mm512_unpacklo_epi64(g[0], g[2]);
    u[4 * q + 1] = _mm512_unpackhi_epi64(g[0], g[2]);
    u[4 * q + 2] = _mm512_unpacklo_epi64(g[1], g[3]);
    u[4 * q + 3] = _mm512_unpackhi_epi64(g[1], g[3]);
  }
  for (int i = 0; i < 4; ++i) {
    const __m512i even01 = _mm512_shuffle_i32x4(u[i], u[4 + i], 0x88);
    const __m512i odd01 = _mm512_shuffle_i32x4(u[i], u[4 + i], 0xDD);
    const __m512i even23 = _mm512_shuffle_i32x4(u[8 + i], u[12 + i], 0x88);
    const __m512i odd23 = _mm512_shuffle_i32x4(u[8 + i], u[12 + i], 0xDD);
    out[i] = _mm512_shuffle_i32x4(even01, even23, 0x88);
    out[8 + i] = _mm512_shuffle_i32x4(even01, even23, 0xDD);
    out[4 + i] = _mm512_shuffle_i32x4(odd01, odd23, 0x88);
    out[12 + i] = _mm512_shuffle_i32x4(odd01, odd23, 0xDD);
  }
}

// The schedule words of up to 16 texts, one per lane: each text's block is
// read straight into a register with a byte-masked load, which reads none
// of the bytes after the text, and completed there; the 16 blocks are then
// transposed, word t of text j to lane j of w[t].
inline void LoadLanes(const Text* const* texts, std::size_t n, V (&w)[16]) {
  // Within each word, its four bytes reversed: big-endian words.
  const __m512i byteSwap = _mm512_broadcast_i32x4(
      _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
  static const std::uint8_t kNone = 0;
  __m512i r[16];
  for (std::size_t j = 0; j < 16; ++j) {
    const std::size_t size = j < n ? texts[j]->size : 0;
    const std::uint8_t* data = size != 0 ? texts[j]->data : &kNone;
    const __mmask64 bytes = size == 0 ? 0 : ~std::uint64_t{0} >> (64 - size);
    __m512i row = _mm512_maskz_loadu_epi8(bytes, data);
    row = _mm512_mask_set1_epi8(row, std::uint64_t{1} << size,
                                static_cast<char>(0x80));
    row = _mm512_shuffle_epi8(row, byteSwap);
    r[j] = _mm512_mask_set1_epi32(row, 1u << 15, static_cast<int>(8 * size));
  }
  __m512i words[16];
  Transpose(r, words);
  for (int t = 0; t < 16; ++t) w[t] = reinterpret_cast<V>(words[t]);
}

// The digits of the 16 lanes' H0..H3, each lane's 30 written to its output
// with a byte-masked store: the eight words of digits per lane (rows of
// the transpose, with eight rows of zeros) come out as the first 32 bytes
// of each lane's row.
inline void WriteDigits(const V (&h)[4], char* const* outs, std::size_t n) {
  V digits[8];
  DigitWords(h, digits);
  __m512i r[16];
  for (int i = 0; i < 8; ++i) {
    r[i] = reinterpret_cast<__m512i>(digits[i]);
    r[8 + i] = _mm512_setzero_si512();
  }
  __m512i rows[16];
  Transpose(r, rows);
  for (std::size_t j = 0; j < n; ++j) {
    _mm256_mask_storeu_epi8(outs[j], 0x3FFFFFFFu,
                            _mm512_castsi512_si256(rows[j]));
  }
}

}  // namespace
}  // namespace avx512

__attribute__((flatten)) void ShortDigitsAvx512(const Text* const* texts,
                                                char* const* outs,
                                                std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    const std::size_t take = n - i < 16 ? n - i : 16;
    avx512::V w[16];
    avx512::LoadLanes(texts + i, take, w);
    avx512::V h[4];
    avx512::Compress(w, h);
    avx512::WriteDigits(h, outs + i, take);
  }
}

CORVELL_TARGET_END

}  // namespace corvell::sha1::many

#endif  // CORVELL_SHA1_X86
