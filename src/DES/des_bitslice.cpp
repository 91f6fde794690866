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

// Everything that passes or returns vectors here is inlined into an entry
// point built for their instruction set, so the ABI such a call would have
// elsewhere does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <array>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des_bitslice_kernel.h"
#include "DES/des_sbox_circuits.h"
#include "DES/des_tables.h"

#if defined(__i386__)
#define CORVELL_DES_I386 1
#include "DES/des_sbox_circuits_i386.h"
#else
#define CORVELL_DES_I386 0
#endif


#if defined(__i386__) || defined(__x86_64__)
#define CORVELL_DES_X86 1
#else
#define CORVELL_DES_X86 0
#endif

namespace corvell::des::bitslice {
namespace {

using namespace kernel;

#if CORVELL_DES_I386
// L ^= f(R, K) on 32-bit x86 in the AVX encoding (V of 16 or 32 bytes):
// the gates of Round, one asm statement per S-box, in the registers the
// generator allocated (des_sbox_circuits_i386.h). With eight vector
// registers GCC's own allocation of Round loads and stores nearly as often,
// yet runs the batch markedly slower (docs/speed-des-avx512.md has
// the counts and figures; scripts/bench-batches.sh measures them).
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

// The 16 rounds with the two-input circuits; two rounds per pass, so the
// halves change names instead of places. kRoundsI386: as RoundI386, which
// only functions built for the AVX encoding on 32-bit x86 may ask for.
template <typename V, bool kRoundsI386 = false>
CORVELL_INLINE void CryptBatchOf(const KeyMasks& keys, const std::uint8_t* in,
                                 std::uint8_t* out) {
  kernel::CryptBatchOf<V>(in, out, [&](V* l, V* r) {
#if CORVELL_DES_I386
    if constexpr (kRoundsI386) {
      V spill[kSBoxSpillSlotsI386];
      for (unsigned i = 0; i < 16; i += 2) {
        RoundI386(l, r, keys.mask[i], spill);
        RoundI386(r, l, keys.mask[i + 1], spill);
      }
      return;
    }
#endif
    for (unsigned i = 0; i < 16; i += 2) {
      Round(l, r, keys.mask[i]);
      Round(r, l, keys.mask[i + 1]);
    }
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
// with the eight vector registers of 32-bit x86 (and changes nothing with
// sixteen).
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

// Where bit j of a round key lies in CipherKeys: bit 5 - j % 6 of its group
// j / 6 + 1; groups 2, 4, 6, 8 lie in round[i][0] and 1, 3, 5, 7 in
// round[i][1], the lowest-numbered in the top byte.
struct KeyBitPlace {
  std::uint8_t word;
  std::uint8_t shift;
};
constexpr std::array<KeyBitPlace, 48> MakeKeyBitPlaces() {
  std::array<KeyBitPlace, 48> places{};
  for (unsigned j = 0; j < 48; ++j) {
    const unsigned g = j / 6 + 1;
    places[j].word = static_cast<std::uint8_t>(g % 2 == 0 ? 0 : 1);
    places[j].shift =
        static_cast<std::uint8_t>(24 - 8 * ((g - 1) / 2) + (5 - j % 6));
  }
  return places;
}
constexpr std::array<KeyBitPlace, 48> kKeyBitPlaces = MakeKeyBitPlaces();

// Bit j set where the rounds with i % 4 = 1 or 2 take key bit j
// complemented: where the bit of R it meets is held complemented there.
constexpr std::uint64_t MakeFlippedKeyBits() {
  std::uint64_t bits = 0;
  for (unsigned j = 0; j < 48; ++j) {
    if (kComplementedBits[tables::kExpansion[j]]) bits |= std::uint64_t{1} << j;
  }
  return bits;
}
constexpr std::uint64_t kFlippedKeyBits = MakeFlippedKeyBits();

// Whether round i (from 0) takes the key bits of kFlippedKeyBits
// complemented.
constexpr bool FlipsKeyBits(unsigned i) { return i % 4 == 1 || i % 4 == 2; }

#if CORVELL_DES_X86
// The key masks four at a time in AVX2's 32-byte lanes: each lane shifts
// its key bit to the top of the round key's 64 bits (round[i][0] low,
// round[i][1] high), flips it where the round takes it complemented, and
// spreads it over the lane by a compare with zero. The shifts and flips
// are constants from the tables above (flip[0] for the rounds that take
// every bit as it is); nothing is indexed by the key.
struct MaskLanes {
  std::uint64_t shift[48];
  std::uint64_t flip[2][48];
};
constexpr MaskLanes MakeMaskLanes() {
  MaskLanes lanes{};
  for (unsigned j = 0; j < 48; ++j) {
    lanes.shift[j] = 63u - (32u * kKeyBitPlaces[j].word + kKeyBitPlaces[j].shift);
    lanes.flip[1][j] = ((kFlippedKeyBits >> j) & 1u) << 63;
  }
  return lanes;
}
alignas(32) constexpr MaskLanes kMaskLanes = MakeMaskLanes();

__attribute__((target("avx2"))) void PrepareKeyMasksAvx2(const CipherKeys& keys,
                                                         KeyMasks& masks) {
  typedef std::int64_t Signed256 __attribute__((vector_size(32)));
  for (unsigned i = 0; i < 16; ++i) {
    // Both words in one 8-byte load, little-endian: round[i][0] low.
    std::uint64_t both;
    std::memcpy(&both, keys.round[i], sizeof both);
    const Lanes256 key = {both, both, both, both};
    const std::uint64_t* flips = kMaskLanes.flip[FlipsKeyBits(i)];
CORVELL_UNROLL_ALL
    for (unsigned j = 0; j < 48; j += 4) {
      Lanes256 shift, flip;
      std::memcpy(&shift, &kMaskLanes.shift[j], sizeof shift);
      std::memcpy(&flip, &flips[j], sizeof flip);
      const Lanes256 top = (key << shift) ^ flip;
      const Lanes256 mask = reinterpret_cast<Lanes256>(
          reinterpret_cast<Signed256>(top) < Signed256{0, 0, 0, 0});
      std::memcpy(&masks.mask[i][j], &mask, sizeof mask);
    }
  }
}
#endif

}  // namespace

void PrepareKeyMasks(const CipherKeys& keys, KeyMasks& masks) {
#if CORVELL_DES_X86
  if (cpu::Has(cpu::kAvx2)) {
    PrepareKeyMasksAvx2(keys, masks);
    return;
  }
#endif
  // Without branches or tables indexed by the key, and with the loop over
  // the bits unrolled so that every shift is a constant: a long text pays
  // for this once, a text of one batch nearly as much as for the batch.
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint64_t flips = FlipsKeyBits(i) ? kFlippedKeyBits : 0;
    const std::uint32_t words[2] = {keys.round[i][0], keys.round[i][1]};
CORVELL_UNROLL_ALL
    for (unsigned j = 0; j < 48; ++j) {
      const std::uint64_t bit =
          ((words[kKeyBitPlaces[j].word] >> kKeyBitPlaces[j].shift) ^
           (flips >> j)) & 1u;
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
    case Path::Avx512: return cpu::Has(cpu::kAvx512);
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
  // AVX-512 wherever it is usable. Its three-input gates do a round in
  // 337 operations where the two-input circuits take 519, so even where a
  // 512-bit operation costs two 256-bit ones (AMD's Zen 4) or lowers the
  // clock (Intel's first AVX-512 server cores) it does more work per cycle
  // than AVX2; where 512-bit operations run at full width (Zen 5) it does
  // about three times as much. Measured on Zen 5 only (docs/speed.md); the
  // other cases follow from the processors' published throughput.
  if (Runs(Path::Avx512)) return Path::Avx512;
  if (cpu::Has(cpu::kAvx2 | cpu::kAvx2FullWidth)) return Path::Avx2;
  if (Runs(Path::Avx128)) return Path::Avx128;
  if (Runs(Path::Sse2)) return Path::Sse2;
  return Path::Words64;
}

std::size_t BatchBlocks(Path path) {
  switch (path) {
    case Path::Avx512: return 512;
    case Path::Avx2: return 256;
    case Path::Avx128:
    case Path::Sse2: return 128;
    case Path::Words64: break;
  }
  return 64;
}

const char* PathName(Path path) {
  switch (path) {
    case Path::Avx512: return "bitsliced, AVX-512 64-byte lanes";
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
    case Path::Avx512: kernel::CryptBatchAvx512(masks, in, out); return;
    case Path::Avx2: CryptBatch256(masks, in, out); return;
    case Path::Avx128: CryptBatch128Avx(masks, in, out); return;
    case Path::Sse2: CryptBatch128(masks, in, out); return;
#endif
    default: CryptBatch64(masks, in, out); return;
  }
}

}  // namespace corvell::des::bitslice
