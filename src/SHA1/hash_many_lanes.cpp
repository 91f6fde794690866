// Short texts one per 32-bit lane: L texts' blocks compressed together in
// vectors of L words, the schedule and the five working words of text j in
// lane j. The same steps serve every width; AVX-512 adds a rotate and a
// three-input logic instruction, which take the step functions and the
// rotations from several operations to one.
#include "SHA1/hash_many_paths.h"

#if CORVELL_SHA1_X86

#include <immintrin.h>

namespace corvell::sha1::many {
namespace {

typedef std::uint32_t Lanes4 __attribute__((vector_size(16)));
typedef std::uint32_t Lanes8 __attribute__((vector_size(32)));
typedef std::uint32_t Lanes16 __attribute__((vector_size(64)));

// The step functions and the rotation, in plain vector operations.
template <typename V>
inline V Choose(V b, V c, V d) {
  return ((c ^ d) & b) ^ d;
}
template <typename V>
inline V Parity(V b, V c, V d) {
  return b ^ c ^ d;
}
template <typename V>
inline V Majority(V b, V c, V d) {
  return ((b | c) & d) | (b & c);
}
template <int N, typename V>
inline V Rotl(V x) {
  return (x << N) | (x >> (32 - N));
}

// With AVX-512: each step function is one vpternlogd (the immediate is the
// function's truth table over b = 0xF0, c = 0xCC, d = 0xAA), each rotation
// one vprold.
#define CORVELL_AVX512_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vl"))) inline
template <>
CORVELL_AVX512_INLINE Lanes16 Choose(Lanes16 b, Lanes16 c, Lanes16 d) {
  return reinterpret_cast<Lanes16>(_mm512_ternarylogic_epi32(
      reinterpret_cast<__m512i>(b), reinterpret_cast<__m512i>(c),
      reinterpret_cast<__m512i>(d), 0xCA));
}
template <>
CORVELL_AVX512_INLINE Lanes16 Parity(Lanes16 b, Lanes16 c, Lanes16 d) {
  return reinterpret_cast<Lanes16>(_mm512_ternarylogic_epi32(
      reinterpret_cast<__m512i>(b), reinterpret_cast<__m512i>(c),
      reinterpret_cast<__m512i>(d), 0x96));
}
template <>
CORVELL_AVX512_INLINE Lanes16 Majority(Lanes16 b, Lanes16 c, Lanes16 d) {
  return reinterpret_cast<Lanes16>(_mm512_ternarylogic_epi32(
      reinterpret_cast<__m512i>(b), reinterpret_cast<__m512i>(c),
      reinterpret_cast<__m512i>(d), 0xE8));
}
template <int N>
CORVELL_AVX512_INLINE Lanes16 RotlAvx512(Lanes16 x) {
  return reinterpret_cast<Lanes16>(
      _mm512_rol_epi32(reinterpret_cast<__m512i>(x), N));
}
template <>
CORVELL_AVX512_INLINE Lanes16 Rotl<1, Lanes16>(Lanes16 x) {
  return RotlAvx512<1>(x);
}
template <>
CORVELL_AVX512_INLINE Lanes16 Rotl<5, Lanes16>(Lanes16 x) {
  return RotlAvx512<5>(x);
}
template <>
CORVELL_AVX512_INLINE Lanes16 Rotl<30, Lanes16>(Lanes16 x) {
  return RotlAvx512<30>(x);
}

template <typename V>
inline V Splat(std::uint32_t x) {
  V v;
  for (unsigned j = 0; j < sizeof(V) / 4; ++j) v[j] = x;
  return v;
}

// The 80 steps over the schedule in w (W(0)..W(15) on entry, expanded in
// place), from the initial hash value; leaves H0..H3 in h.
template <typename V>
inline void Compress(V (&w)[16], V (&h)[4]) {
  V a = Splat<V>(0x67452301u), b = Splat<V>(0xEFCDAB89u),
    c = Splat<V>(0x98BADCFEu), d = Splat<V>(0x10325476u),
    e = Splat<V>(0xC3D2E1F0u);
#pragma GCC unroll 80
  for (int t = 0; t < 80; ++t) {
    const int s = t & 15;
    if (t >= 16) {
      w[s] = Rotl<1>(w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^
                     w[s]);
    }
    V f;
    std::uint32_t k;
    if (t < 20) {
      f = Choose(b, c, d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = Parity(b, c, d);
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = Majority(b, c, d);
      k = 0x8F1BBCDCu;
    } else {
      f = Parity(b, c, d);
      k = 0xCA62C1D6u;
    }
    const V next = Rotl<5>(a) + f + e + Splat<V>(k) + w[s];
    e = d;
    d = c;
    c = Rotl<30>(b);
    b = a;
    a = next;
  }
  h[0] = a + Splat<V>(0x67452301u);
  h[1] = b + Splat<V>(0xEFCDAB89u);
  h[2] = c + Splat<V>(0x98BADCFEu);
  h[3] = d + Splat<V>(0x10325476u);
}

// Each byte 0..15 of v as its capital hex digit.
template <typename V>
inline V Digits(V v) {
  const V tens = ((v + Splat<V>(0x06060606u)) >> 4) & Splat<V>(0x01010101u);
  return v + Splat<V>(0x30303030u) + tens * Splat<V>(7);
}

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  return __builtin_bswap32(x);
}

// The digits of up to L = lanes texts, n of them real; the lanes above n
// compress an empty text and write nothing.
template <typename V>
inline void Batch(const Text* const* texts, char* const* outs, std::size_t n) {
  constexpr std::size_t L = sizeof(V) / 4;
  alignas(64) std::uint32_t words[16][L];
  alignas(16) std::uint8_t block[64];
  const Text empty{nullptr, 0};
  for (std::size_t j = 0; j < L; ++j) {
    StageBlock(j < n ? *texts[j] : empty, block);
    for (std::size_t t = 0; t < 16; ++t) {
      words[t][j] = LoadBigEndian(block + 4 * t);
    }
  }
  V w[16];
  std::memcpy(w, words, sizeof w);
  V h[4];
  Compress(w, h);

  // Eight digits of each H word per lane, as two words of four characters
  // in memory order: the high digits of each byte first.
  V digits[8];
  for (int i = 0; i < 4; ++i) {
    const V x = h[i];
    const V high = (x >> 28) | ((x >> 16) & Splat<V>(0xF00u)) |
                   ((x >> 4) & Splat<V>(0xF0000u)) |
                   ((x << 8) & Splat<V>(0xF000000u));
    const V low = ((x >> 12) & Splat<V>(0xFu)) | (x & Splat<V>(0xF00u)) |
                  ((x << 12) & Splat<V>(0xF0000u)) |
                  ((x << 24) & Splat<V>(0xF000000u));
    digits[2 * i] = Digits(high);
    digits[2 * i + 1] = Digits(low);
  }
  std::uint32_t chars[8][L];
  std::memcpy(chars, digits, sizeof chars);
  for (std::size_t j = 0; j < n; ++j) {
    char* const out = outs[j];
    for (int i = 0; i < 7; ++i) std::memcpy(out + 4 * i, &chars[i][j], 4);
    std::memcpy(out + 28, &chars[7][j], 2);
  }
}

template <typename V>
inline void AllBatches(const Text* const* texts, char* const* outs,
                       std::size_t n) {
  constexpr std::size_t L = sizeof(V) / 4;
  for (std::size_t i = 0; i < n; i += L) {
    Batch<V>(texts + i, outs + i, n - i < L ? n - i : L);
  }
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl"), flatten)) void
ShortDigitsAvx512(const Text* const* texts, char* const* outs, std::size_t n) {
  AllBatches<Lanes16>(texts, outs, n);
}

__attribute__((target("avx2"), flatten)) void ShortDigitsAvx2(
    const Text* const* texts, char* const* outs, std::size_t n) {
  AllBatches<Lanes8>(texts, outs, n);
}

__attribute__((target("sse2"), flatten)) void ShortDigitsSse2(
    const Text* const* texts, char* const* outs, std::size_t n) {
  AllBatches<Lanes4>(texts, outs, n);
}

}  // namespace corvell::sha1::many

#endif  // CORVELL_SHA1_X86
