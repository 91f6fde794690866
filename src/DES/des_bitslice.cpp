// Bitsliced DES. One generic transform, written over a lane type V that has
// the bitwise operators and 64-bit shifts, is compiled four times: for
// 64-bit words, for 16-byte lanes inside functions built for SSE2 and for
// AVX (its three-operand encoding), and for 32-byte lanes inside one built
// for AVX2. Everything below the entry points is inlined into them, so that
// it takes the entry point's instruction set; the rest of the library is
// built for the baseline processor. On 32-bit x86 the rounds of the two
// paths in the AVX encoding are the generator's own instructions
// (RoundI386).
#include "DES/des_bitslice.h"

#include <array>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des_sbox_circuits.h"
#include "DES/des_tables.h"

#if defined(__i386__)
#define CORVELL_DES_I386 1
#include "DES/des_sbox_circuits_i386.h"
#else
#define CORVELL_DES_I386 0
#endif

// Everything that passes or returns vectors here is inlined into an entry
// point built for their instruction set, so the ABI such a call would have
// elsewhere does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__i386__) || defined(__x86_64__)
#define CORVELL_DES_X86 1
#else
#define CORVELL_DES_X86 0
#endif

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
#else
#define CORVELL_UNROLL _Pragma("GCC unroll 8")
#endif

namespace corvell::des::bitslice {
namespace {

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

#if CORVELL_DES_I386
// L ^= f(R, K) on 32-bit x86 in the AVX encoding (V of 16 or 32 bytes):
// the gates of Round, one asm statement per S-box, in the registers the
// generator allocated (des_sbox_circuits_i386.h). With eight vector
// registers GCC's own allocation of Round loads and stores nearly as often
// (two rounds: 1394 instructions, 653 memory operations; here 1338 and
// 612), yet the AVX2 batch it makes runs at 0.75x of the 64-bit build's
// speed on the same processor, this one at 0.9x (scripts/bench-batches.sh).
// `spill` is room for kSBoxSpillSlotsI386 values of V, which hold the
// S-boxes' working values.
#define CORVELL_SBOX_OPERANDS(S)                                        \
  : /* the results go to L, through "memory" */                        \
  : [l] "r"(l), [r] "r"(r), [k] "r"(k), [s] "r"(spill),                \
    [w] "i"(sizeof(V)), [kb] "i"(8 * 6 * (S)),                          \
    [x0] "i"(sizeof(V) * tables::kExpansion[6 * (S) + 0]),              \
    [x1] "i"(sizeof(V) * tables::kExpansion[6 * (S) + 1]),              \
    [x2] "i"(sizeof(V) * tables::kExpansion[6 * (S) + 2]),              \
    [x3] "i"(sizeof(V) * tables::kExpansion[6 * (S) + 3]),              \
    [x4] "i"(sizeof(V) * tables::kExpansion[6 * (S) + 4]),              \
    [x5] "i"(sizeof(V) * tables::kExpansion[6 * (S) + 5]),              \
    [o0] "i"(sizeof(V) * kPermutationInverse[4 * (S) + 0]),             \
    [o1] "i"(sizeof(V) * kPermutationInverse[4 * (S) + 1]),             \
    [o2] "i"(sizeof(V) * kPermutationInverse[4 * (S) + 2]),             \
    [o3] "i"(sizeof(V) * kPermutationInverse[4 * (S) + 3])              \
  : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#define CORVELL_SBOX_I386(n)                                           \
  if constexpr (sizeof(V) == 32) {                                     \
    __asm__ __volatile__(CORVELL_SBOX##n##_I386("ymm")                 \
                         CORVELL_SBOX_OPERANDS(n - 1));                \
  } else {                                                             \
    __asm__ __volatile__(CORVELL_SBOX##n##_I386("xmm")                 \
                         CORVELL_SBOX_OPERANDS(n - 1));                \
  }

template <typename V>
CORVELL_INLINE void RoundI386(V* l, const V* r, const std::uint64_t* k,
                              V* spill) {
  static_assert(sizeof(V) == 16 || sizeof(V) == 32);
  CORVELL_SBOX_I386(1)
  CORVELL_SBOX_I386(2)
  CORVELL_SBOX_I386(3)
  CORVELL_SBOX_I386(4)
  CORVELL_SBOX_I386(5)
  CORVELL_SBOX_I386(6)
  CORVELL_SBOX_I386(7)
  CORVELL_SBOX_I386(8)
}
#undef CORVELL_SBOX_I386
#undef CORVELL_SBOX_OPERANDS
#endif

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
template <typename V, bool kRoundsI386 = false>
CORVELL_INLINE void CryptBatchOf(const KeyMasks& keys, const std::uint8_t* in,
                                 std::uint8_t* out) {
  V half[2][32];  // L, then R
  Transpose<V>(
      [&](unsigned i, V& v) { std::memcpy(&v, in + sizeof(V) * i, sizeof(V)); },
      [&](unsigned c, const V& v) {
        const unsigned p = kRowPlaces[c];
        half[p / 32][p % 32] = v;
      });
  V* l = half[0];
  V* r = half[1];
  // Two rounds per pass, so the halves change names instead of places.
  // kRoundsI386: as RoundI386, which only functions built for the AVX
  // encoding on 32-bit x86 may ask for.
#if CORVELL_DES_I386
  if constexpr (kRoundsI386) {
    V spill[kSBoxSpillSlotsI386];
    for (unsigned i = 0; i < 16; i += 2) {
      RoundI386(l, r, keys.mask[i], spill);
      RoundI386(r, l, keys.mask[i + 1], spill);
    }
  } else
#endif
  {
    for (unsigned i = 0; i < 16; i += 2) {
      Round(l, r, keys.mask[i]);
      Round(r, l, keys.mask[i + 1]);
    }
  }
  // l and r hold L16 and R16; the output is IP^-1 of R16 L16.
  Transpose<V>(
      [&](unsigned c, V& v) {
        const unsigned n = tables::kFinalPermutation[c ^ 7u];
        v = n < 32 ? r[n] : l[n - 32];
      },
      [&](unsigned i, const V& v) {
        std::memcpy(out + sizeof(V) * i, &v, sizeof(V));
      });
}

__attribute__((flatten)) void CryptBatch64(const KeyMasks& keys,
                                           const std::uint8_t* in,
                                           std::uint8_t* out) {
  CryptBatchOf<Lanes64>(keys, in, out);
}

#if CORVELL_DES_X86
// The paths in the AVX encoding take RoundI386 where there is one.
constexpr bool kAvxRoundsI386 = CORVELL_DES_I386 == 1;

// The entry points for the vector paths: built for their instruction set,
// with everything below them inlined. Temporary-expression replacement and
// reassociation are off there because they move gates away from the order
// the circuits were scheduled in (few live values), which costs spills
// with the eight vector registers of 32-bit x86: a fifth fewer loads and
// stores there, no change with sixteen.
#if defined(__clang__)
#define CORVELL_BATCH(isa) __attribute__((target(isa), flatten))
#else
#define CORVELL_BATCH(isa)                          \
  __attribute__((target(isa), flatten,              \
                 optimize("no-tree-ter", "no-tree-reassoc")))
#endif

CORVELL_BATCH("sse2") void CryptBatch128(const KeyMasks& keys,
                                         const std::uint8_t* in,
                                         std::uint8_t* out) {
  CryptBatchOf<Lanes128>(keys, in, out);
}

// The 16-byte lanes in the AVX encoding: three operands, so fewer copies
// between registers than with SSE2, and the same work per block as the
// 32-byte lanes on processors that split those into two halves, in half
// the batch.
CORVELL_BATCH("avx2") void CryptBatch128Avx(const KeyMasks& keys,
                                            const std::uint8_t* in,
                                            std::uint8_t* out) {
  CryptBatchOf<Lanes128, kAvxRoundsI386>(keys, in, out);
}

CORVELL_BATCH("avx2") void CryptBatch256(const KeyMasks& keys,
                                         const std::uint8_t* in,
                                         std::uint8_t* out) {
  CryptBatchOf<Lanes256, kAvxRoundsI386>(keys, in, out);
}
#endif

// The circuits give some outputs complemented, so some bits of the halves
// are held complemented. A round adds f(R, K) to one half, so a bit that
// takes complemented outputs flips its sense in the half that round works
// on: the left half's flips after rounds 1, 3, 5, .. (counted from 1) and
// the right half's after rounds 2, 4, .. Round i (from 0) therefore reads R
// in its true sense when i % 4 is 0 or 3 and with those bits complemented
// when i % 4 is 1 or 2, and after 16 rounds every bit is back in its true
// sense. The complement is taken out where R meets the round key:
// (~R) ^ ~K = R ^ K.
constexpr std::array<bool, 32> MakeComplementedBits() {
  std::array<bool, 32> bits{};
  for (unsigned q = 0; q < 32; ++q) {
    bits[kPermutationInverse[q]] = kSBoxComplemented[q / 4][q % 4];
  }
  return bits;
}
constexpr std::array<bool, 32> kComplementedBits = MakeComplementedBits();

}  // namespace

void PrepareKeyMasks(const CipherKeys& keys, KeyMasks& masks) {
  // Bit j of a round key is bit 5 - j % 6 of its group j / 6 + 1; groups 2,
  // 4, 6, 8 lie in round[i][0] and 1, 3, 5, 7 in round[i][1], the
  // lowest-numbered in the top byte.
  for (unsigned i = 0; i < 16; ++i) {
    const bool flipped = i % 4 == 1 || i % 4 == 2;
    for (unsigned j = 0; j < 48; ++j) {
      const unsigned g = j / 6 + 1;
      const std::uint32_t word = keys.round[i][g % 2 == 0 ? 0 : 1];
      const unsigned shift = 24 - 8 * ((g - 1) / 2) + (5 - j % 6);
      const std::uint64_t bit =
          ((word >> shift) & 1u) ^
          (flipped && kComplementedBits[tables::kExpansion[j]] ? 1u : 0u);
      masks.mask[i][j] = 0 - bit;
    }
  }
}

bool Runs(Path path) {
  switch (path) {
    case Path::Words64: return true;
#if CORVELL_DES_X86
    case Path::Sse2: return cpu::Has(cpu::kSse2);
    case Path::Avx128:
    case Path::Avx2: return cpu::Has(cpu::kAvx2);
#else
    default: return false;
#endif
  }
  return false;
}

Path BestPath() {
  // Where AVX2 runs 256-bit operations as two halves, the 32-byte lanes do
  // no more work per cycle than the 16-byte ones, and their batch of 256
  // blocks only raises the length from which a text is bitsliced and the
  // cost of a padded last batch: the 16-byte lanes in the AVX encoding are
  // then at least as fast. (Measured where AVX2 is full width; the split
  // case follows from the processors' published throughput.)
  if (cpu::Has(cpu::kAvx2 | cpu::kAvx2FullWidth)) return Path::Avx2;
  if (Runs(Path::Avx128)) return Path::Avx128;
  if (Runs(Path::Sse2)) return Path::Sse2;
  return Path::Words64;
}

std::size_t BatchBlocks(Path path) {
  switch (path) {
    case Path::Avx2: return 256;
    case Path::Avx128:
    case Path::Sse2: return 128;
    case Path::Words64: break;
  }
  return 64;
}

const char* PathName(Path path) {
  switch (path) {
    case Path::Avx2: return "bitsliced, AVX2 32-byte lanes";
    case Path::Avx128: return "bitsliced, AVX 16-byte lanes";
    case Path::Sse2: return "bitsliced, SSE2 16-byte lanes";
    case Path::Words64: break;
  }
  return "bitsliced, 64-bit words";
}

void CryptBatch(Path path, const KeyMasks& masks, const std::uint8_t* in,
                std::uint8_t* out) {
  switch (path) {
#if CORVELL_DES_X86
    case Path::Avx2: CryptBatch256(masks, in, out); return;
    case Path::Avx128: CryptBatch128Avx(masks, in, out); return;
    case Path::Sse2: CryptBatch128(masks, in, out); return;
#endif
    default: CryptBatch64(masks, in, out); return;
  }
}

}  // namespace corvell::des::bitslice
