// The bitsliced batch in AVX-512's 64-byte registers: 512 blocks, eight per
// 64-bit element of a row, and the S-boxes in three-input gates (one
// vpternlogq each, des_sbox_circuits_ternary.h), which also take in the
// round key's bits and the XOR of their outputs into L. Only this entry
// point is built for AVX-512; everything below it is inlined into it, so
// the rest of the library still runs on processors without it, and it is
// called only where cpu::kAvx512 is set.
#include "DES/des_bitslice_kernel.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// Everything that passes or returns vectors here is inlined into the entry
// point, so the ABI such a call would have elsewhere does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace corvell::des::bitslice {

typedef std::uint64_t Lanes512 __attribute__((vector_size(64)));

// The gate as one instruction, declared before the circuits so that they
// find it. Not always_inline, for the reason the two-input forms' AndNot
// gives: the circuits are compiled for the baseline processor before the
// flattened entry point takes them in. (Clang, the fuzzing build, takes
// the generic form, which its optimiser turns into the same instruction.)
#if !defined(__clang__)
template <unsigned T>
__attribute__((target("avx512f"))) inline Lanes512 Ternary(Lanes512 a,
                                                           Lanes512 b,
                                                           Lanes512 c) {
  return reinterpret_cast<Lanes512>(_mm512_ternarylogic_epi64(
      reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b),
      reinterpret_cast<__m512i>(c), T));
}
#endif

// A round key's bit as the circuits take it: its mask in memory, which the
// gate reads broadcast to every element ({1to8}), so that the key costs no
// instruction of its own and no register.
struct KeyBit {
  const std::uint64_t* mask;
};

template <unsigned T>
__attribute__((target("avx512f"))) inline Lanes512 Ternary(Lanes512 a,
                                                           Lanes512 b,
                                                           KeyBit c) {
  __asm__("vpternlogq %[t], %[c]%{1to8%}, %[b], %[a]"
          : [a] "+v"(a)
          : [b] "v"(b), [c] "m"(*c.mask), [t] "i"(T));
  return a;
}

}  // namespace corvell::des::bitslice

#include "DES/des_sbox_circuits_ternary.h"
#if defined(__i386__)
#include "DES/des_sbox_circuits_ternary_i386.h"
#endif

namespace corvell::des::bitslice {

using namespace kernel;

namespace {

// The six inputs of S-box S as the three-input circuits take them: the bit
// of R that E selects, and the round key's mask for it spread over every
// element (a broadcast the gate takes from memory).
template <unsigned S, typename V>
struct UnkeyedInputs {
  const V* rows;
  const std::uint64_t* keys;
  CORVELL_INLINE V r(unsigned j) const {
    return rows[tables::kExpansion[6 * S + j]];
  }
  CORVELL_INLINE KeyBit k(unsigned j) const { return KeyBit{keys + 6 * S + j}; }
};

template <unsigned S, typename V>
CORVELL_INLINE void BoxTernary(V* l, const V* r, const std::uint64_t* k) {
  constexpr auto& p = kPermutationInverse;
  const UnkeyedInputs<S, V> in{r, k};
  V& o0 = l[p[4 * S + 0]];
  V& o1 = l[p[4 * S + 1]];
  V& o2 = l[p[4 * S + 2]];
  V& o3 = l[p[4 * S + 3]];
  if constexpr (S == 0) SBox1Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 1) SBox2Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 2) SBox3Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 3) SBox4Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 4) SBox5Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 5) SBox6Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 6) SBox7Ternary<V>(in, o0, o1, o2, o3);
  if constexpr (S == 7) SBox8Ternary<V>(in, o0, o1, o2, o3);
}

// L ^= f(R, K).
template <typename V>
CORVELL_INLINE void RoundTernary(V* l, const V* r, const std::uint64_t* k) {
  BoxTernary<0>(l, r, k);
  BoxTernary<1>(l, r, k);
  BoxTernary<2>(l, r, k);
  BoxTernary<3>(l, r, k);
  BoxTernary<4>(l, r, k);
  BoxTernary<5>(l, r, k);
  BoxTernary<6>(l, r, k);
  BoxTernary<7>(l, r, k);
}

#if defined(__i386__)
// L ^= f(R, K) on 32-bit x86, whose eight zmm registers GCC's own
// allocation of RoundTernary spills heavily: the gates in the registers
// the generator allocated (des_sbox_circuits_ternary_i386.h), one asm
// statement per S-box. `spill` is room for kSBoxTernarySpillSlotsI386
// values.
#define CORVELL_TERNARY_OPERANDS(S)                                     \
  : /* the results go to L, through "memory" */                        \
  : [l] "r"(l), [r] "r"(r), [k] "r"(k), [s] "r"(spill),                \
    [kb] "i"(8 * 6 * (S)),                                              \
    [x0] "i"(64 * tables::kExpansion[6 * (S) + 0]),                     \
    [x1] "i"(64 * tables::kExpansion[6 * (S) + 1]),                     \
    [x2] "i"(64 * tables::kExpansion[6 * (S) + 2]),                     \
    [x3] "i"(64 * tables::kExpansion[6 * (S) + 3]),                     \
    [x4] "i"(64 * tables::kExpansion[6 * (S) + 4]),                     \
    [x5] "i"(64 * tables::kExpansion[6 * (S) + 5]),                     \
    [o0] "i"(64 * kPermutationInverse[4 * (S) + 0]),                    \
    [o1] "i"(64 * kPermutationInverse[4 * (S) + 1]),                    \
    [o2] "i"(64 * kPermutationInverse[4 * (S) + 2]),                    \
    [o3] "i"(64 * kPermutationInverse[4 * (S) + 3])                     \
  : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#define CORVELL_TERNARY_I386(n)                                         \
  __asm__ __volatile__(CORVELL_SBOX##n##_TERNARY_I386                   \
                           CORVELL_TERNARY_OPERANDS(n - 1));

CORVELL_INLINE void RoundTernaryI386(Lanes512* l, const Lanes512* r,
                                     const std::uint64_t* k, Lanes512* spill) {
  CORVELL_TERNARY_I386(1)
  CORVELL_TERNARY_I386(2)
  CORVELL_TERNARY_I386(3)
  CORVELL_TERNARY_I386(4)
  CORVELL_TERNARY_I386(5)
  CORVELL_TERNARY_I386(6)
  CORVELL_TERNARY_I386(7)
  CORVELL_TERNARY_I386(8)
}
#undef CORVELL_TERNARY_I386
#undef CORVELL_TERNARY_OPERANDS
#endif

}  // namespace

namespace kernel {

#if defined(__clang__)
#define CORVELL_BATCH512 \
  __attribute__((target("avx512f,avx512bw,avx512vl"), flatten))
#else
#define CORVELL_BATCH512                                       \
  __attribute__((target("avx512f,avx512bw,avx512vl"), flatten, \
                 optimize("no-tree-ter", "no-tree-reassoc")))
#endif

CORVELL_BATCH512 void CryptBatchAvx512(const KeyMasks& keys,
                                       const std::uint8_t* in,
                                       std::uint8_t* out) {
  CryptBatchOf<Lanes512>(in, out, [&](Lanes512* l, Lanes512* r) {
#if defined(__i386__)
    Lanes512 spill[kSBoxTernarySpillSlotsI386];
    for (unsigned i = 0; i < 16; i += 2) {
      RoundTernaryI386(l, r, keys.mask[i], spill);
      RoundTernaryI386(r, l, keys.mask[i + 1], spill);
    }
    return;
#endif
    for (unsigned i = 0; i < 16; i += 2) {
      RoundTernary(l, r, keys.mask[i]);
      RoundTernary(r, l, keys.mask[i + 1]);
    }
  });
}

}  // namespace kernel
}  // namespace corvell::des::bitslice
#endif
