// Bitsliced DES. One generic transform, written over a lane type V that has
// the bitwise operators and 64-bit shifts, is compiled three times: for
// 64-bit words, and inside functions built for SSE2 and for AVX2, whose
// vector types then map onto 128- and 256-bit registers. Everything below
// the three entry points is always inlined, so that it takes the entry
// point's instruction set; the rest of the library is built for the
// baseline processor.
#include "DES/des_bitslice.h"

#include <array>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des_sbox_circuits.h"
#include "DES/des_tables.h"

#if defined(__i386__) || defined(__x86_64__)
#define CORVELL_DES_X86 1
#else
#define CORVELL_DES_X86 0
#endif

namespace corvell::des::bitslice {
namespace {

#define CORVELL_INLINE __attribute__((always_inline)) inline

// Lane types: one bit per block, 64 blocks per 64-bit element.
using Lanes64 = std::uint64_t;
typedef std::uint64_t Lanes128 __attribute__((vector_size(16)));
typedef std::uint64_t Lanes256 __attribute__((vector_size(32)));

// P's inverse: S-box output bit q (box q / 4, entry bit 3 - q % 4 counted
// from the top) lands on bit kPermutationInverse[q] of f(R, K).
constexpr std::array<std::uint8_t, 32> MakePermutationInverse() {
  std::array<std::uint8_t, 32> inverse{};
  for (unsigned i = 0; i < 32; ++i) {
    inverse[tables::kPermutation[i]] = static_cast<std::uint8_t>(i);
  }
  return inverse;
}
constexpr std::array<std::uint8_t, 32> kPermutationInverse =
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

// Row i of the transposed matrix goes to *to[i]; row i of the matrix is
// what from(i) reads. Afterwards bit r of element e of row c is what bit c
// of element e of row r was.
template <typename V, typename From, typename To>
CORVELL_INLINE void Transpose(From from, To to) {
  V a[64];
#pragma GCC unroll 8
  for (unsigned k = 0; k < 8; ++k) {
    V g[8];
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) g[j] = from(k + 8 * j);
    TransposeGroup<32>(g);
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) a[k + 8 * j] = g[j];
  }
#pragma GCC unroll 8
  for (unsigned m = 0; m < 8; ++m) {
    V g[8];
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) g[j] = a[8 * m + j];
    TransposeGroup<4>(g);
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) to(8 * m + j, g[j]);
  }
}

// S-box S (0..7) of one round: its six inputs are the bits of R that E
// selects for it, each XORed with the round key's bit (a mask of all ones
// or zeros, spread over every element), and its four outputs go through P
// into L.
template <unsigned S, typename V>
CORVELL_INLINE void Box(V* l, const V* r, const std::uint64_t* k) {
  constexpr unsigned b = 6 * S;
  constexpr auto& e = tables::kExpansion;
  constexpr auto& p = kPermutationInverse;
  const V x0 = r[e[b + 0]] ^ (V{} ^ k[b + 0]);
  const V x1 = r[e[b + 1]] ^ (V{} ^ k[b + 1]);
  const V x2 = r[e[b + 2]] ^ (V{} ^ k[b + 2]);
  const V x3 = r[e[b + 3]] ^ (V{} ^ k[b + 3]);
  const V x4 = r[e[b + 4]] ^ (V{} ^ k[b + 4]);
  const V x5 = r[e[b + 5]] ^ (V{} ^ k[b + 5]);
  V& o0 = l[p[4 * S + 0]];
  V& o1 = l[p[4 * S + 1]];
  V& o2 = l[p[4 * S + 2]];
  V& o3 = l[p[4 * S + 3]];
  if constexpr (S == 0) SBox1(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 1) SBox2(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 2) SBox3(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 3) SBox4(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 4) SBox5(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 5) SBox6(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 6) SBox7(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
  if constexpr (S == 7) SBox8(x0, x1, x2, x3, x4, x5, o0, o1, o2, o3);
}

// L ^= f(R, K).
template <typename V>
CORVELL_INLINE void Round(V* l, const V* r, const std::uint64_t* k) {
  Box<0>(l, r, k);
  Box<1>(l, r, k);
  Box<2>(l, r, k);
  Box<3>(l, r, k);
  Box<4>(l, r, k);
  Box<5>(l, r, k);
  Box<6>(l, r, k);
  Box<7>(l, r, k);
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
constexpr std::array<std::uint8_t, 64> kRowPlaces = MakeRowPlaces();

// The whole batch: 64 rows of sizeof(V) bytes, each row holding
// sizeof(V) / 8 consecutive blocks, one per 64-bit element. Every row is
// read before any is written, so `in` and `out` may be the same storage.
template <typename V>
CORVELL_INLINE void CryptBatchOf(const KeyMasks& keys, const std::uint8_t* in,
                                 std::uint8_t* out) {
  V half[2][32];  // L, then R
  Transpose<V>(
      [&](unsigned i) {
        V v;
        std::memcpy(&v, in + sizeof(V) * i, sizeof(V));
        return v;
      },
      [&](unsigned c, const V& v) {
        const unsigned p = kRowPlaces[c];
        half[p / 32][p % 32] = v;
      });
  V* l = half[0];
  V* r = half[1];
  // Two rounds per pass, so the halves change names instead of places.
  for (unsigned i = 0; i < 16; i += 2) {
    Round(l, r, keys.mask[i]);
    Round(r, l, keys.mask[i + 1]);
  }
  // l and r hold L16 and R16; the output is IP^-1 of R16 L16.
  Transpose<V>(
      [&](unsigned c) {
        const unsigned n = tables::kFinalPermutation[c ^ 7u];
        return n < 32 ? r[n] : l[n - 32];
      },
      [&](unsigned i, const V& v) {
        std::memcpy(out + sizeof(V) * i, &v, sizeof(V));
      });
}

void CryptBatch64(const KeyMasks& keys, const std::uint8_t* in,
                  std::uint8_t* out) {
  CryptBatchOf<Lanes64>(keys, in, out);
}

#if CORVELL_DES_X86
__attribute__((target("sse2"))) void CryptBatch128(const KeyMasks& keys,
                                                   const std::uint8_t* in,
                                                   std::uint8_t* out) {
  CryptBatchOf<Lanes128>(keys, in, out);
}

__attribute__((target("avx2"))) void CryptBatch256(const KeyMasks& keys,
                                                   const std::uint8_t* in,
                                                   std::uint8_t* out) {
  CryptBatchOf<Lanes256>(keys, in, out);
}
#endif

}  // namespace

void PrepareKeyMasks(const CipherKeys& keys, KeyMasks& masks) {
  // Bit j of a round key is bit 5 - j % 6 of its group j / 6 + 1; groups 2,
  // 4, 6, 8 lie in round[i][0] and 1, 3, 5, 7 in round[i][1], the
  // lowest-numbered in the top byte.
  for (unsigned i = 0; i < 16; ++i) {
    for (unsigned j = 0; j < 48; ++j) {
      const unsigned g = j / 6 + 1;
      const std::uint32_t word = keys.round[i][g % 2 == 0 ? 0 : 1];
      const unsigned shift = 24 - 8 * ((g - 1) / 2) + (5 - j % 6);
      masks.mask[i][j] = 0 - std::uint64_t{(word >> shift) & 1u};
    }
  }
}

Path BestPath() {
#if CORVELL_DES_X86
  if (cpu::Has(cpu::kAvx2)) return Path::Avx2;
  if (cpu::Has(cpu::kSse2)) return Path::Sse2;
#endif
  return Path::Words64;
}

std::size_t BatchBlocks(Path path) {
  switch (path) {
    case Path::Avx2: return 256;
    case Path::Sse2: return 128;
    case Path::Words64: break;
  }
  return 64;
}

void CryptBatch(Path path, const KeyMasks& masks, const std::uint8_t* in,
                std::uint8_t* out) {
  switch (path) {
#if CORVELL_DES_X86
    case Path::Avx2: CryptBatch256(masks, in, out); return;
    case Path::Sse2: CryptBatch128(masks, in, out); return;
#endif
    default: CryptBatch64(masks, in, out); return;
  }
}

}  // namespace corvell::des::bitslice
