// The pieces of the bitsliced transform that every lane width shares:
// the transposes into and out of bit rows, the keyed S-box inputs, a round
// of the two-input circuits, and the batch around the rounds. Templates
// over a lane type V with the bitwise operators and 64-bit shifts, always
// inlined, so that they compile for the instruction set of the entry point
// that uses them (des_bitslice.cpp, des_bitslice_avx512.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "DES/des_bitslice.h"
#include "DES/des_sbox_circuits.h"
#include "DES/des_tables.h"

// The transposes' loops are unrolled, so that their index maps fold into
// constants. The sanitizer builds keep them rolled: there they would only
// cost minutes of compile time (every unrolled copy carries its checks).
#if defined(__SANITIZE_ADDRESS__)
#define CORVELL_DES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVELL_DES_SANITIZED 1
#endif
#endif
#if defined(CORVELL_DES_SANITIZED)
#define CORVELL_UNROLL
#define CORVELL_UNROLL_ALL
#else
#define CORVELL_UNROLL _Pragma("GCC unroll 8")
#define CORVELL_UNROLL_ALL _Pragma("GCC unroll 48")
#endif

namespace corvell::des::bitslice::kernel {

#define CORVELL_INLINE __attribute__((always_inline)) inline

// Lane types: one bit per block, 64 blocks per 64-bit element (Lanes128
// and Lanes256 come with the circuits, beside their AndNot).
using Lanes64 = std::uint64_t;

// P's inverse: S-box output bit q (box q / 4, entry bit 3 - q % 4 counted
// from the top) lands on bit kPermutationInverse[q] of f(R, K).
constexpr std::array<std::uint8_t, 32> MakePermutationInverse() {
  std::array<std::uint8_t, 32> inverse{};
  for (unsigned i = 0; i < 32; ++i) {
    inverse[tables::kPermutation[i]] = static_cast<std::uint8_t>(i);
  }
  return inverse;
}
inline constexpr std::array<std::uint8_t, 32> kPermutationInverse =
    MakePermutationInverse();

// The 64 x 64 bit transpose, in every 64-bit element of the lanes at once,
// as six stages that each exchange bit blocks J = 32, 16, .., 1 apart
// between rows J apart. Rows whose numbers differ only in bits 3 to 5 meet
// in the first three stages and rows that differ only in bits 0 to 2 in the
// last three, so the transpose is two passes over groups of eight rows held
// in registers, each group going once through memory per pass.

// Exchanges the bits of `a` under mask << shift with those of `b` under mask.
template <typename V>
CORVELL_INLINE void SwapBits(V& a, V& b, unsigned shift, std::uint64_t mask) {
  const V t = ((a >> shift) ^ b) & (V{} ^ mask);
  a ^= t << shift;
  b ^= t;
}

// Three stages on eight rows g[0..7]: rows 4, 2 and 1 apart exchange bit
// blocks `shift`, `shift` / 2 and `shift` / 4 wide.
template <unsigned Shift, typename V>
CORVELL_INLINE void TransposeGroup(V* g) {
  constexpr std::uint64_t kMasks[] = {
      0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull, 0x00FF00FF00FF00FFull,
      0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull, 0x5555555555555555ull};
  constexpr unsigned m = Shift == 32 ? 0 : 3;
  SwapBits(g[0], g[4], Shift, kMasks[m]);
  SwapBits(g[1], g[5], Shift, kMasks[m]);
  SwapBits(g[2], g[6], Shift, kMasks[m]);
  SwapBits(g[3], g[7], Shift, kMasks[m]);
  SwapBits(g[0], g[2], Shift / 2, kMasks[m + 1]);
  SwapBits(g[1], g[3], Shift / 2, kMasks[m + 1]);
  SwapBits(g[4], g[6], Shift / 2, kMasks[m + 1]);
  SwapBits(g[5], g[7], Shift / 2, kMasks[m + 1]);
  SwapBits(g[0], g[1], Shift / 4, kMasks[m + 2]);
  SwapBits(g[2], g[3], Shift / 4, kMasks[m + 2]);
  SwapBits(g[4], g[5], Shift / 4, kMasks[m + 2]);
  SwapBits(g[6], g[7], Shift / 4, kMasks[m + 2]);
}

// from(i, v) reads row i of the matrix into v, and to(i, v) takes row i of
// the transposed one: bit r of element e of row c of it is bit c of element
// e of row r of the matrix.
template <typename V, typename From, typename To>
CORVELL_INLINE void Transpose(From from, To to) {
  V a[64];
CORVELL_UNROLL
  for (unsigned k = 0; k < 8; ++k) {
    V g[8];
CORVELL_UNROLL
    for (unsigned j = 0; j < 8; ++j) from(k + 8 * j, g[j]);
    TransposeGroup<32>(g);
CORVELL_UNROLL
    for (unsigned j = 0; j < 8; ++j) a[k + 8 * j] = g[j];
  }
CORVELL_UNROLL
  for (unsigned m = 0; m < 8; ++m) {
    V g[8];
CORVELL_UNROLL
    for (unsigned j = 0; j < 8; ++j) g[j] = a[8 * m + j];
    TransposeGroup<4>(g);
CORVELL_UNROLL
    for (unsigned j = 0; j < 8; ++j) to(8 * m + j, g[j]);
  }
}

// The six inputs of S-box S, as its circuit asks for them: the bits of R
// that E selects for it, each XORed with the round key's bit (a mask of
// all ones or zeros, spread over every element). Always inlined into the
// entry points.
template <unsigned S, typename V>
struct KeyedInputs {
  const V* r;
  const std::uint64_t* k;
  CORVELL_INLINE V operator()(unsigned j) const {
    return r[tables::kExpansion[6 * S + j]] ^ (V{} ^ k[6 * S + j]);
  }
};

// S-box S (0..7) of one round; its four outputs go through P into L.
template <unsigned S, typename V, typename In>
CORVELL_INLINE void Box(V* l, const In& in) {
  constexpr auto& p = kPermutationInverse;
  V& o0 = l[p[4 * S + 0]];
  V& o1 = l[p[4 * S + 1]];
  V& o2 = l[p[4 * S + 2]];
  V& o3 = l[p[4 * S + 3]];
  if constexpr (S == 0) SBox1<V>(in, o0, o1, o2, o3);
  if constexpr (S == 1) SBox2<V>(in, o0, o1, o2, o3);
  if constexpr (S == 2) SBox3<V>(in, o0, o1, o2, o3);
  if constexpr (S == 3) SBox4<V>(in, o0, o1, o2, o3);
  if constexpr (S == 4) SBox5<V>(in, o0, o1, o2, o3);
  if constexpr (S == 5) SBox6<V>(in, o0, o1, o2, o3);
  if constexpr (S == 6) SBox7<V>(in, o0, o1, o2, o3);
  if constexpr (S == 7) SBox8<V>(in, o0, o1, o2, o3);
}

// L ^= f(R, K).
template <typename V>
CORVELL_INLINE void Round(V* l, const V* r, const std::uint64_t* k) {
  Box<0>(l, KeyedInputs<0, V>{r, k});
  Box<1>(l, KeyedInputs<1, V>{r, k});
  Box<2>(l, KeyedInputs<2, V>{r, k});
  Box<3>(l, KeyedInputs<3, V>{r, k});
  Box<4>(l, KeyedInputs<4, V>{r, k});
  Box<5>(l, KeyedInputs<5, V>{r, k});
  Box<6>(l, KeyedInputs<6, V>{r, k});
  Box<7>(l, KeyedInputs<7, V>{r, k});
}


// Where the transposed rows go: row c holds bit c of each block read as a
// little-endian 64-bit number, which is the standard's bit c ^ 7 (bit n is
// bit 7 - n % 8 of byte n / 8). IP is only the choice of place: bit
// IP[i] of the block is bit i of L, and IP[32 + i] bit i of R.
constexpr std::array<std::uint8_t, 64> MakeRowPlaces() {
  std::array<std::uint8_t, 64> place{};
  for (unsigned i = 0; i < 64; ++i) {
    place[tables::kInitialPermutation[i] ^ 7u] = static_cast<std::uint8_t>(i);
  }
  return place;
}
inline constexpr std::array<std::uint8_t, 64> kRowPlaces = MakeRowPlaces();

// The whole batch: 64 rows of sizeof(V) bytes, each row holding
// sizeof(V) / 8 consecutive blocks, one per 64-bit element. Every row is
// read before any is written, so `in` and `out` may be the same storage.
// rounds(l, r) runs the 16 rounds on the halves L and R (32 values each),
// leaving L16 in l and R16 in r.
template <typename V, typename Rounds>
CORVELL_INLINE void CryptBatchOf(const std::uint8_t* in, std::uint8_t* out,
                                 Rounds rounds) {
  V half[2][32];  // L, then R
  Transpose<V>(
      [&](unsigned i, V& v) { std::memcpy(&v, in + sizeof(V) * i, sizeof(V)); },
      [&](unsigned c, const V& v) {
        const unsigned p = kRowPlaces[c];
        half[p / 32][p % 32] = v;
      });
  V* l = half[0];
  V* r = half[1];
  rounds(l, r);
  // The output is IP^-1 of R16 L16.
  Transpose<V>(
      [&](unsigned c, V& v) {
        const unsigned n = tables::kFinalPermutation[c ^ 7u];
        v = n < 32 ? r[n] : l[n - 32];
      },
      [&](unsigned i, const V& v) {
        std::memcpy(out + sizeof(V) * i, &v, sizeof(V));
      });
}

#if defined(__i386__) || defined(__x86_64__)
// The batch of 512 blocks in AVX-512's 64-byte registers
// (des_bitslice_avx512.cpp). Only for processors with cpu::kAvx512.
void CryptBatchAvx512(const KeyMasks& keys, const std::uint8_t* in,
                      std::uint8_t* out);
#endif

}  // namespace corvell::des::bitslice::kernel
