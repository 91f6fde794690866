// The bitsliced batch in AVX-512's 64-byte registers: 512 blocks, eight per
// 64-bit element of a row, and the S-boxes in three-input gates (one
// vpternlogq each; des_sbox_circuits_ternary.h states them in C), which
// also take in the round key's bits, as broadcast memory operands, and the
// XOR of their outputs into L. The gates run as the generator's assembler
// text, in the registers it allocated. Only this entry point is built for
// AVX-512, with everything below it inlined into it, so the rest of the
// library still runs on processors without it; it is called only where
// cpu::kAvx512 is set.
// Everything that passes or returns vectors here is inlined into the entry
// point, so the ABI such a call would have elsewhere does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "DES/des_bitslice_kernel.h"

#if defined(__i386__) || defined(__x86_64__)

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

typedef std::uint64_t Lanes512 __attribute__((vector_size(64)));

// L ^= f(R, K) in the registers the generator allocated, one asm statement
// per S-box (des_sbox_circuits_ternary_i386.h, _x64.h). The compiler's own
// allocation of the C circuits spills heavily in the eight zmm registers of
// 32-bit x86, and with 32 it copies values for the gates' destructive first
// operand more often and orders the gates without regard to their latency
// (docs/speed-des-avx512.md has the figures). `spill` is room for
// CORVELL_TERNARY_SPILL values.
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
  });
}

}  // namespace kernel
}  // namespace corvell::des::bitslice
#endif
