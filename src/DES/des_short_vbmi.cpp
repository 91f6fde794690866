// The short path with AVX-512 VBMI and BITALG: two blocks in one 512-bit
// register, every table in registers, so that no load or store has an
// address made from the key or the data.
//
// A round for both blocks: R (block 0 in the low word of a 64-bit value,
// block 1 in the high word) goes into the register as quadwords 0-3 each
// holding block 0's R twice and quadwords 4-7 block 1's, so that one
// vpmultishiftqb with fixed offsets gives E's eight 6-bit groups as the
// eight bytes of every quadword (a group that wraps round the end of R
// reads on into the second copy). One vpternlogq keeps the six bits and
// XORs in the round key with a table-select bit in bit 6. The eight S-boxes
// are two vpermi2b over four registers of 64 bytes, each byte holding two
// boxes' outputs, one a nibble, and a byte blend takes each group's pair.
// vpshufbitqmb then gathers, in each of a block's four quadwords, eight of
// its 32 permuted output bits: the mask is f(R, K) for both blocks, S and P
// at once. It is XORed into L in a general register, and the result is the
// next round's R. IP and IP^-1 are the table path's exchanges on words.
//
// The only memory the rounds read is the round keys, by round number, and
// constants at fixed addresses. Only the entry point and the two transforms
// below it are built for AVX-512; they run only where Runs() is true.
#pragma GCC diagnostic ignored "-Wpsabi"
// _mm512_castsi128_si512 leaves the upper lanes undefined, which GCC reports
// as used uninitialized; the permute that follows reads only the low ones.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "DES/des_short_vbmi.h"

#include <array>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des_block_permutations.h"
#include "DES/des_tables.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvell::des::short_vbmi {

bool Runs() {
#if defined(__i386__) || defined(__x86_64__)
  return cpu::Has(cpu::kAvx512 | cpu::kAvx512Vbmi | cpu::kAvx512Bitalg);
#else
  return false;
#endif
}

#if defined(__i386__) || defined(__x86_64__)
namespace {

// The byte of each quadword that carries S-box `BoxAt(p)`'s group: the
// order of a CipherKeys round read as one little-endian quadword (groups
// 8, 6, 4, 2 in bytes 0-3 and 7, 5, 3, 1 in bytes 4-7), so that the round
// key XORs in as it is stored.
constexpr unsigned BoxAt(unsigned p) { return p < 4 ? 7 - 2 * p : 6 - 2 * (p - 4); }

constexpr unsigned ByteOfBox(unsigned box) {
  for (unsigned p = 0; p < 8; ++p) {
    if (BoxAt(p) == box) return p;
  }
  return 8;
}

// A 32-bit half held with its bit n at bit 31 - n of the word
// (des_block_permutations.h).
constexpr unsigned WordBit(unsigned n) { return 31 - n; }

// E by vpmultishiftqb: byte p takes the 8 bits from this offset of the
// quadword, R twice; its bit 5 is the group's first bit.
constexpr unsigned ShiftOffset(unsigned p) {
  return WordBit(tables::kExpansion[6 * BoxAt(p) + 5]);
}

constexpr std::uint64_t MakeShiftControl() {
  std::uint64_t control = 0;
  for (unsigned p = 0; p < 8; ++p) control |= std::uint64_t{ShiftOffset(p)} << (8 * p);
  return control;
}

constexpr bool ShiftsMatchExpansion() {
  for (unsigned p = 0; p < 8; ++p) {
    for (unsigned t = 0; t < 6; ++t) {
      // Byte bit t is quadword bit ShiftOffset(p) + t, that is bit
      // (ShiftOffset(p) + t) mod 32 of R's word.
      if ((ShiftOffset(p) + t) % 32 != WordBit(tables::kExpansion[6 * BoxAt(p) + 5 - t])) {
        return false;
      }
    }
  }
  return true;
}
static_assert(ShiftsMatchExpansion(),
              "the shift offsets disagree with the E bit-selection table");

constexpr std::uint64_t kShiftControl = MakeShiftControl();

// The S-box lookups. Bytes 0-3 of a quadword look up in registers 0 and 1
// (one vpermi2b), bytes 4-7 in 2 and 3; bit 6 of the index picks the second
// register of the pair, and a byte's two neighbours in a register share it,
// the even byte's box in the low nibble.
constexpr unsigned TableOf(unsigned p) { return p / 4 * 2 + p % 4 / 2; }
constexpr bool HighNibble(unsigned p) { return p % 2 == 1; }

using Table = std::array<std::uint8_t, 64>;

constexpr std::uint8_t SBox(unsigned box, unsigned group) {
  return tables::kSBoxes[box][tables::SBoxIndex(group)];
}

constexpr std::array<Table, 4> MakeSBoxTables() {
  std::array<Table, 4> t{};
  for (unsigned p = 0; p < 8; ++p) {
    for (unsigned g = 0; g < 64; ++g) {
      t[TableOf(p)][g] = static_cast<std::uint8_t>(
          t[TableOf(p)][g] | (SBox(BoxAt(p), g) & 0x0Fu) << (HighNibble(p) ? 4 : 0));
    }
  }
  return t;
}

alignas(64) constexpr std::array<Table, 4> kSBoxTables = MakeSBoxTables();

// Bit 6 of each byte's index: set where the byte's pair is the second
// register of its two.
constexpr std::uint64_t MakeSelectBits() {
  std::uint64_t bits = 0;
  for (unsigned p = 0; p < 8; ++p) {
    if (TableOf(p) % 2 == 1) bits |= std::uint64_t{0x40} << (8 * p);
  }
  return bits;
}

constexpr std::uint64_t kSelectBits = MakeSelectBits();

// The blend: bytes 4-7 of every quadword from the second pair.
constexpr __mmask64 kSecondPair = 0xF0F0F0F0F0F0F0F0ull;

// P by vpshufbitqmb: mask bit 8q + j (q = 0..3 for block 0, 4..7 for
// block 1) is bit b = 8 (q mod 4) + j of f's word, the standard's bit
// 31 - b of P's output, which is S's output bit P[31 - b]: a box's
// nibble, its first bit the nibble's top bit.
constexpr std::uint8_t GatherIndex(unsigned b) {
  const unsigned s = tables::kPermutation[31 - b];
  const unsigned p = ByteOfBox(s / 4);
  return static_cast<std::uint8_t>(8 * p + (HighNibble(p) ? 4 : 0) + 3 - s % 4);
}

constexpr Table MakeGatherIndexes() {
  Table t{};
  for (unsigned q = 0; q < 8; ++q) {
    for (unsigned j = 0; j < 8; ++j) t[8 * q + j] = GatherIndex(8 * (q % 4) + j);
  }
  return t;
}

alignas(64) constexpr Table kGatherIndexes = MakeGatherIndexes();

#define CORVELL_VBMI_TARGET target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512bitalg")
#define CORVELL_VBMI_INLINE __attribute__((CORVELL_VBMI_TARGET, always_inline)) inline

// The constant registers of the rounds.
struct Constants {
  __m512i shift, low6, t0, t1, t2, t3, gather, spread;
};

// Both blocks' L or R: block 0 in the low half, block 1 in the high half.
// The 32-bit build has no 64-bit general registers, so there it is two
// words.
#if defined(__x86_64__)
struct Halves {
  std::uint64_t both;
};

CORVELL_VBMI_INLINE Halves Join(std::uint32_t h0, std::uint32_t h1) {
  return {h0 | std::uint64_t{h1} << 32};
}
CORVELL_VBMI_INLINE std::uint32_t First(Halves h) { return static_cast<std::uint32_t>(h.both); }
CORVELL_VBMI_INLINE std::uint32_t Second(Halves h) {
  return static_cast<std::uint32_t>(h.both >> 32);
}
CORVELL_VBMI_INLINE void XorMask(Halves& h, __mmask64 f) { h.both ^= _cvtmask64_u64(f); }
CORVELL_VBMI_INLINE __m128i ToVector(Halves h) {
  return _mm_cvtsi64_si128(static_cast<long long>(h.both));
}
#else
struct Halves {
  std::uint32_t h0, h1;
};

CORVELL_VBMI_INLINE Halves Join(std::uint32_t h0, std::uint32_t h1) { return {h0, h1}; }
CORVELL_VBMI_INLINE std::uint32_t First(Halves h) { return h.h0; }
CORVELL_VBMI_INLINE std::uint32_t Second(Halves h) { return h.h1; }
// The two halves of the mask straight to two registers; the compiler moves
// a 64-bit mask through the stack.
CORVELL_VBMI_INLINE void XorMask(Halves& h, __mmask64 f) {
  std::uint32_t low, high;
  __mmask64 upper;
  __asm__("kmovd %[f], %[low]\n\t"
          "kshiftrq $32, %[f], %[upper]\n\t"
          "kmovd %[upper], %[high]"
          : [low] "=&r"(low), [high] "=r"(high), [upper] "=&k"(upper)
          : [f] "k"(f));
  h.h0 ^= low;
  h.h1 ^= high;
}
CORVELL_VBMI_INLINE __m128i ToVector(Halves h) {
  return _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(h.h0)), static_cast<int>(h.h1), 1);
}
#endif

// A block as its two words, and back (the halves' form in
// des_block_permutations.h), by whole words: the compiler builds the
// byte-wise forms there from vector inserts.
CORVELL_VBMI_INLINE void LoadBlock(const std::uint8_t* p, std::uint32_t& l, std::uint32_t& r) {
  std::uint32_t w[2];
  std::memcpy(w, p, sizeof w);
  l = __builtin_bswap32(w[0]);
  r = __builtin_bswap32(w[1]);
}

CORVELL_VBMI_INLINE void StoreBlock(std::uint8_t* p, std::uint32_t l, std::uint32_t r) {
  const std::uint32_t w[2] = {__builtin_bswap32(l), __builtin_bswap32(r)};
  std::memcpy(p, w, sizeof w);
}

// f(R, K) for both blocks, as the mask described above.
CORVELL_VBMI_INLINE __mmask64 Feistel(const Constants& c, Halves r, std::uint64_t key) {
  const __m512i spread =
      _mm512_permutexvar_epi32(c.spread, _mm512_castsi128_si512(ToVector(r)));
  const __m512i groups = _mm512_multishift_epi64_epi8(c.shift, spread);
  // (groups & 0x3F) ^ key: the key carries the select bits.
  const __m512i index = _mm512_ternarylogic_epi64(
      groups, c.low6, _mm512_set1_epi64(static_cast<long long>(key)), 0x6A);
  const __m512i first = _mm512_permutex2var_epi8(c.t0, index, c.t1);
  const __m512i second = _mm512_permutex2var_epi8(c.t2, index, c.t3);
  const __m512i boxes = _mm512_mask_blend_epi8(kSecondPair, first, second);
  return _mm512_bitshuffle_epi64_mask(boxes, c.gather);
}

// Two blocks, both read before either is written; with `Lone`, in1 is in0
// and only out0 is written.
template <bool Lone>
CORVELL_VBMI_INLINE void CryptPair(const Constants& c, const std::uint64_t roundKeys[16],
                                   const std::uint8_t* in0, const std::uint8_t* in1,
                                   std::uint8_t* out0, std::uint8_t* out1) {
  using namespace block_words;
  std::uint32_t l0, r0, l1, r1;
  LoadBlock(in0, l0, r0);
  LoadBlock(in1, l1, r1);
  InitialPermutation(l0, r0);
  InitialPermutation(l1, r1);
  Halves l = Join(l0, l1);
  Halves r = Join(r0, r1);
  // Two rounds per pass, so the halves change names instead of places.
#pragma GCC unroll 8
  for (unsigned i = 0; i < 16; i += 2) {
    XorMask(l, Feistel(c, r, roundKeys[i]));
    XorMask(r, Feistel(c, l, roundKeys[i + 1]));
  }
  // l and r hold L16 and R16; the output block is IP^-1(R16 L16).
  l0 = First(l);
  r0 = First(r);
  FinalPermutation(r0, l0);
  StoreBlock(out0, r0, l0);
  if (!Lone) {
    l1 = Second(l);
    r1 = Second(r);
    FinalPermutation(r1, l1);
    StoreBlock(out1, r1, l1);
  }
}

// The rounds' constant registers, from fixed addresses.
CORVELL_VBMI_INLINE Constants LoadConstants() {
  return {
      _mm512_set1_epi64(static_cast<long long>(kShiftControl)),
      _mm512_set1_epi8(0x3F),
      _mm512_load_si512(kSBoxTables[0].data()),
      _mm512_load_si512(kSBoxTables[1].data()),
      _mm512_load_si512(kSBoxTables[2].data()),
      _mm512_load_si512(kSBoxTables[3].data()),
      _mm512_load_si512(kGatherIndexes.data()),
      // Dwords 0-7 from the low word (block 0), 8-15 from the next.
      _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0),
  };
}

// The transforms of two blocks and of a last one, each straight-line code
// that addresses only its arguments, the stack and fixed addresses (the
// test that checks this reads their machine code, so they are not
// inlined). Reloading the constants for every pair costs a few loads
// beside some 300 cycles of rounds.
__attribute__((CORVELL_VBMI_TARGET, noinline)) void CryptTwoBlocks(
    const std::uint64_t roundKeys[16], const std::uint8_t* in, std::uint8_t* out) {
  CryptPair<false>(LoadConstants(), roundKeys, in, in + 8, out, out + 8);
}

__attribute__((CORVELL_VBMI_TARGET, noinline)) void CryptLastBlock(
    const std::uint64_t roundKeys[16], const std::uint8_t* in, std::uint8_t* out) {
  CryptPair<true>(LoadConstants(), roundKeys, in, in, out, nullptr);
}

}  // namespace

__attribute__((CORVELL_VBMI_TARGET)) void CryptBlocks(const CipherKeys& keys,
                                                      const std::uint8_t* in,
                                                      std::size_t count,
                                                      std::uint8_t* out) {
  // Each round key as one quadword (CipherKeys' two words, groups in bytes
  // in the order BoxAt gives), the two bits above each group cleared and
  // the select bits set. Key material, left on the stack for the caller's
  // wipe (Key::Crypt).
  std::uint64_t roundKeys[16];
  const __m512i low6 = _mm512_set1_epi8(0x3F);
  const __m512i select = _mm512_set1_epi64(static_cast<long long>(kSelectBits));
  static_assert(sizeof keys.round == 2 * 64, "CipherKeys is 16 quadwords");
  for (unsigned half = 0; half < 2; ++half) {
    const __m512i k = _mm512_loadu_si512(&keys.round[8 * half]);
    // (k & low6) | select
    _mm512_storeu_si512(&roundKeys[8 * half], _mm512_ternarylogic_epi64(k, low6, select, 0xEA));
  }
  for (; count >= 2; count -= 2, in += 16, out += 16) CryptTwoBlocks(roundKeys, in, out);
  if (count > 0) CryptLastBlock(roundKeys, in, out);
}

#else

void CryptBlocks(const CipherKeys& keys, const std::uint8_t* in, std::size_t count,
                 std::uint8_t* out) {
  des::CryptBlocks(keys, in, count, out);
}

#endif

}  // namespace corvell::des::short_vbmi
