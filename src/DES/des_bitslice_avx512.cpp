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
#define CORVELL_TERNARY_SUFFIX I386
#define CORVELL_TERNARY_SPILL kSBoxTernarySpillSlotsI386
#define CORVELL_TERNARY_CLOBBERS \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#else
#include "DES/des_sbox_circuits_ternary_x64.h"
#define CORVELL_TERNARY_SUFFIX X64
#define CORVELL_TERNARY_SPILL kSBoxTernarySpillSlotsX64
#define CORVELL_TERNARY_CLOBBERS                                          \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", \
      "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",       \
      "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",      \
      "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29",      \
      "xmm30", "xmm31"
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

// L ^= f(R, K) in the registers the generator allocated, one asm statement
// per S-box (des_sbox_circuits_ternary_i386.h, _x64.h). On 32-bit x86,
// with eight zmm registers, GCC's own allocation of RoundTernary spills
// heavily; with 32 it copies values between registers for the gates'
// destructive first operand about twice as often as the generator's.
// `spill` is room for CORVELL_TERNARY_SPILL values.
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
  : "memory", CORVELL_TERNARY_CLOBBERS
#define CORVELL_TERNARY_TEXT(n, suffix) CORVELL_SBOX##n##_TERNARY_##suffix
#define CORVELL_TERNARY_ASM(n, suffix)                                  \
  __asm__ __volatile__(CORVELL_TERNARY_TEXT(n, suffix)                  \
                           CORVELL_TERNARY_OPERANDS(n - 1));
#define CORVELL_TERNARY_BOX(n) CORVELL_TERNARY_ASM(n, CORVELL_TERNARY_SUFFIX)

CORVELL_INLINE void RoundTernaryAsm(Lanes512* l, const Lanes512* r,
                                    const std::uint64_t* k, Lanes512* spill) {
  CORVELL_TERNARY_BOX(1)
  CORVELL_TERNARY_BOX(2)
  CORVELL_TERNARY_BOX(3)
  CORVELL_TERNARY_BOX(4)
  CORVELL_TERNARY_BOX(5)
  CORVELL_TERNARY_BOX(6)
  CORVELL_TERNARY_BOX(7)
  CORVELL_TERNARY_BOX(8)
}
#undef CORVELL_TERNARY_BOX
#undef CORVELL_TERNARY_ASM
#undef CORVELL_TERNARY_TEXT
#undef CORVELL_TERNARY_OPERANDS

}  // namespace

namespace kernel {

#if defined(__clang__)
#define CORVELL_BATCH512 \
  __attribute__((target("avx512f,avx512bw,avx512vl"), flatten))
#else
#define CORVELL_BATCH512                                       \
  __attribute__((target("avx512f,avx512bw,avx512vl,prfchw"), flatten, \
                 optimize("no-tree-ter", "no-tree-reassoc")))
#endif

CORVELL_BATCH512 void CryptBatchAvx512(const KeyMasks& keys,
                                       const std::uint8_t* in,
                                       std::uint8_t* out) {
  CryptBatchOf<Lanes512>(in, out, [&](Lanes512* l, Lanes512* r) {
#if defined(__clang__)
    // Clang (the fuzzing build) runs the C circuits.
    for (unsigned i = 0; i < 16; i += 2) {
      RoundTernary(l, r, keys.mask[i]);
      RoundTernary(r, l, keys.mask[i + 1]);
    }
#else
    Lanes512 spill[CORVELL_TERNARY_SPILL];
    for (unsigned i = 0; i < 16; i += 2) {
      // The next batch's 64 lines of text and of output, asked for while
      // the rounds run (a hint: beyond the last batch nothing is read).
      for (unsigned j = 0; j < 8; ++j) {
        __builtin_prefetch(in + 4096 + 64 * (4 * i + j), 0, 3);
        __builtin_prefetch(out + 4096 + 64 * (4 * i + j), 1, 3);
      }
      RoundTernaryAsm(l, r, keys.mask[i], spill);
      RoundTernaryAsm(r, l, keys.mask[i + 1], spill);
    }
#endif
  });
}

}  // namespace kernel
}  // namespace corvell::des::bitslice
#endif
