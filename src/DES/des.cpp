// DES (FIPS 46-3) in two forms: the reference transform, which works bit by
// bit from the standard's tables, and the table-driven transform the library
// runs. The latter's lookup tables are derived from the same standard tables
// at compile time, and its bit tricks are checked against them there too, so
// the two forms cannot drift apart silently.
#include "DES/des.h"

#include <array>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "DES/des_tables.h"
#include "Support/secure_wipe.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvell::des {
namespace {

using tables::BitTable;

// ---------------------------------------------------------------------------
// Bits in the standard's numbering: bit n is bit 7 - (n mod 8) of byte n / 8.

bool GetBit(const std::uint8_t* bytes, std::size_t n) {
  return ((bytes[n / 8] >> (7 - n % 8)) & 1u) != 0;
}

void SetBit(std::uint8_t* bytes, std::size_t n) {
  bytes[n / 8] = static_cast<std::uint8_t>(bytes[n / 8] | (0x80u >> (n % 8)));
}

// Entry of an S-box for a 6-bit group b5..b0: row 2*b5 + b0, column b4..b1.
constexpr unsigned SBoxIndex(unsigned group) {
  return ((group >> 5) & 1u) * 32u + (group & 1u) * 16u + ((group >> 1) & 0x0Fu);
}

// ---------------------------------------------------------------------------
// Word forms for the table-driven path. An m-bit DES quantity is held in an
// integer with its bit n at bit m - 1 - n, so a 4-byte half block loads as a
// big-endian 32-bit word.

// PermuteBits on integers: out bit i = in bit table[i]; `in` is inWidth bits.
template <std::size_t N>
constexpr std::uint64_t PermuteWord(std::uint64_t in, unsigned inWidth,
                                    const BitTable<N>& table) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if ((in >> (inWidth - 1 - table[i])) & 1u) {
      out |= std::uint64_t{1} << (N - 1 - i);
    }
  }
  return out;
}

constexpr std::uint32_t Rotl(std::uint32_t v, unsigned n) {
  return (v << n) | (v >> (32 - n));
}

// S-box and P in one lookup per group: kSBoxP[s][group] is P applied to the
// S-box output word that has only box s's result in it.
using SBoxPTable = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SBoxPTable MakeSBoxP() {
  SBoxPTable t{};
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned g = 0; g < 64; ++g) {
      const std::uint64_t nibble = tables::kSBoxes[s][SBoxIndex(g)] & 0x0Fu;
      t[s][g] = static_cast<std::uint32_t>(
          PermuteWord(nibble << (28 - 4 * s), 32, tables::kPermutation));
    }
  }
  return t;
}

constexpr SBoxPTable kSBoxP = MakeSBoxP();

// kSBoxP indexed by a whole byte whose top two bits are ignored: the rounds
// hold each 6-bit group in the low bits of a byte (see EvenGroups), and a
// byte taken out as it is costs one instruction less than a masked one.
using SBoxPByteTable = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SBoxPByteTable MakeSBoxPByte() {
  SBoxPByteTable t{};
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned b = 0; b < 256; ++b) t[s][b] = kSBoxP[s][b & 0x3F];
  }
  return t;
}

constexpr SBoxPByteTable kSBoxPByte = MakeSBoxPByte();

// PC-1 one key nibble at a time: kPermutedChoice1ByNibble[q][v] is PC-1's
// 56-bit output for a key whose nibble q (key bits 4q to 4q + 3) is v and
// whose other bits are zero. PC-1 of a key is the OR over its 16 nibbles.
using Pc1Table = std::array<std::array<std::uint64_t, 16>, 16>;

constexpr Pc1Table MakePermutedChoice1ByNibble() {
  Pc1Table t{};
  for (unsigned q = 0; q < 16; ++q) {
    for (unsigned v = 0; v < 16; ++v) {
      t[q][v] = PermuteWord(std::uint64_t{v} << (60 - 4 * q), 64,
                            tables::kPermutedChoice1);
    }
  }
  return t;
}

constexpr Pc1Table kPermutedChoice1ByNibble = MakePermutedChoice1ByNibble();

// PC-2 likewise, over the 14 nibbles of the joined 56-bit C and D.
using Pc2Table = std::array<std::array<std::uint64_t, 16>, 14>;

constexpr Pc2Table MakePermutedChoice2ByNibble() {
  Pc2Table t{};
  for (unsigned q = 0; q < 14; ++q) {
    for (unsigned v = 0; v < 16; ++v) {
      t[q][v] = PermuteWord(std::uint64_t{v} << (52 - 4 * q), 56,
                            tables::kPermutedChoice2);
    }
  }
  return t;
}

constexpr Pc2Table kPermutedChoice2ByNibble = MakePermutedChoice2ByNibble();

// The whole key schedule, a key nibble at a time: kScheduleByNibble[q][v]
// holds the CipherKeys words (round 0 even, round 0 odd, round 1 even, ...)
// of the enciphering schedule of a key whose nibble q (key bits 4q to
// 4q + 3) is v and whose other bits are zero. Every step of the schedule
// (PC-1, the rotations, PC-2) only moves bits, so a key's words are the OR
// of its 16 nibbles' rows.
using ScheduleRow = std::array<std::uint32_t, 32>;
using ScheduleTable = std::array<std::array<ScheduleRow, 16>, 16>;

constexpr std::uint8_t kNowhere = 0xFF;

// Follows each key bit through the schedule: PC-1 puts it at one place of
// C and D (or drops it, for the parity bits), each round's rotation moves
// it within its half, and PC-2 picks it for one round key bit or not.
constexpr std::array<ScheduleRow, 64> MakeScheduleOfKeyBits() {
  std::array<std::uint8_t, 64> placeInHalves{};
  for (auto& m : placeInHalves) m = kNowhere;
  for (unsigned m = 0; m < 56; ++m) {
    placeInHalves[tables::kPermutedChoice1[m]] = static_cast<std::uint8_t>(m);
  }
  std::array<std::uint8_t, 56> roundKeyBit{};
  for (auto& i : roundKeyBit) i = kNowhere;
  for (unsigned i = 0; i < 48; ++i) {
    roundKeyBit[tables::kPermutedChoice2[i]] = static_cast<std::uint8_t>(i);
  }
  std::array<ScheduleRow, 64> rows{};
  for (unsigned n = 0; n < 64; ++n) {
    const unsigned m = placeInHalves[n];
    if (m == kNowhere) continue;
    unsigned shift = 0;
    for (unsigned round = 0; round < 16; ++round) {
      // A left rotation by s moves bit j of a half to bit j - s (mod 28).
      shift += tables::kLeftShifts[round];
      const unsigned half = m < 28 ? 0 : 28;
      const unsigned moved = half + (m - half + 28 - shift % 28) % 28;
      const unsigned i = roundKeyBit[moved];
      if (i == kNowhere) continue;
      // Bit i of the round key is bit 5 - i % 6 of group i / 6 + 1.
      const unsigned g = i / 6 + 1;
      const unsigned at = 24 - 8 * ((g - 1) / 2) + (5 - i % 6);
      rows[n][2 * round + (g % 2 == 0 ? 0 : 1)] |= std::uint32_t{1} << at;
    }
  }
  return rows;
}

constexpr ScheduleTable MakeScheduleByNibble() {
  const std::array<ScheduleRow, 64> bits = MakeScheduleOfKeyBits();
  ScheduleTable t{};
  for (unsigned q = 0; q < 16; ++q) {
    for (unsigned v = 0; v < 16; ++v) {
      // Bit j of the nibble (counted from its bottom) is key bit 4q + 3 - j.
      for (unsigned j = 0; j < 4; ++j) {
        if (((v >> j) & 1u) == 0) continue;
        for (unsigned w = 0; w < 32; ++w) t[q][v][w] |= bits[4 * q + 3 - j][w];
      }
    }
  }
  return t;
}

alignas(32) constexpr ScheduleTable kScheduleByNibble = MakeScheduleByNibble();

// The 16 rows of a key's nibbles, in the order they are ORed.
inline const std::uint32_t* ScheduleRowOf(const std::uint8_t key[8],
                                          unsigned q) {
  const unsigned nibble = q % 2 == 0 ? key[q / 2] >> 4 : key[q / 2] & 0x0Fu;
  return kScheduleByNibble[q][nibble].data();
}

// Writes the rows' OR to `keys` in the order of `direction`: deciphering
// takes the same round keys in the opposite order.
void StoreSchedule(CipherDirection direction, const std::uint32_t words[32],
                   CipherKeys& keys) {
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned from = direction == CipherDirection::Encrypt ? i : 15 - i;
    keys.round[i][0] = words[2 * from];
    keys.round[i][1] = words[2 * from + 1];
  }
}

// The OR of the 16 rows one 32-bit word at a time: the form for processors
// without vector registers.
void SchedulePlain(CipherDirection direction,
                                    const std::uint8_t key[8],
                                    CipherKeys& keys) {
  std::uint32_t words[32];
  const std::uint32_t* first = ScheduleRowOf(key, 0);
  for (unsigned w = 0; w < 32; ++w) words[w] = first[w];
  for (unsigned q = 1; q < 16; ++q) {
    const std::uint32_t* row = ScheduleRowOf(key, q);
    for (unsigned w = 0; w < 32; ++w) words[w] |= row[w];
  }
  StoreSchedule(direction, words, keys);
  support::SecureWipe(words, sizeof words);
}

#if defined(__i386__) || defined(__x86_64__)
#define CORVELL_DES_SCHEDULE_SSE2 1
// The same OR with the 128-byte rows in eight 16-byte registers, which stay
// registers for the whole loop and are stored straight into `keys`: a
// register holds two rounds, so the opposite order is the registers in
// opposite order with their two halves exchanged.
__attribute__((target("sse2"))) void ScheduleSse2(CipherDirection direction,
                                                  const std::uint8_t key[8],
                                                  CipherKeys& keys) {
  __m128i acc[8];
  const auto* first = reinterpret_cast<const __m128i*>(ScheduleRowOf(key, 0));
#pragma GCC unroll 8
  for (unsigned i = 0; i < 8; ++i) acc[i] = _mm_load_si128(first + i);
  for (unsigned q = 1; q < 16; ++q) {
    const auto* row = reinterpret_cast<const __m128i*>(ScheduleRowOf(key, q));
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
      acc[i] = _mm_or_si128(acc[i], _mm_load_si128(row + i));
    }
  }
  auto* out = reinterpret_cast<__m128i*>(keys.round);
#pragma GCC unroll 8
  for (unsigned i = 0; i < 8; ++i) {
    if (direction == CipherDirection::Encrypt) {
      _mm_storeu_si128(out + i, acc[i]);
    } else {
      _mm_storeu_si128(out + 7 - i, _mm_shuffle_epi32(acc[i], 0x4E));
    }
  }
}

// The same with 32-byte registers, four rounds to a register: the opposite
// order is the four registers in opposite order with their four rounds
// reversed. The rows are read with aligned loads, which the compiler never
// splits (kScheduleByNibble is 32-byte aligned, and a row is 128 bytes).
__attribute__((target("avx2"))) void ScheduleAvx2(CipherDirection direction,
                                                  const std::uint8_t key[8],
                                                  CipherKeys& keys) {
  const auto* first = reinterpret_cast<const __m256i*>(ScheduleRowOf(key, 0));
  __m256i acc0 = _mm256_load_si256(first);
  __m256i acc1 = _mm256_load_si256(first + 1);
  __m256i acc2 = _mm256_load_si256(first + 2);
  __m256i acc3 = _mm256_load_si256(first + 3);
  for (unsigned q = 1; q < 16; ++q) {
    const auto* row = reinterpret_cast<const __m256i*>(ScheduleRowOf(key, q));
    acc0 = _mm256_or_si256(acc0, _mm256_load_si256(row));
    acc1 = _mm256_or_si256(acc1, _mm256_load_si256(row + 1));
    acc2 = _mm256_or_si256(acc2, _mm256_load_si256(row + 2));
    acc3 = _mm256_or_si256(acc3, _mm256_load_si256(row + 3));
  }
  auto* out = reinterpret_cast<__m256i*>(keys.round);
  if (direction == CipherDirection::Encrypt) {
    _mm256_storeu_si256(out, acc0);
    _mm256_storeu_si256(out + 1, acc1);
    _mm256_storeu_si256(out + 2, acc2);
    _mm256_storeu_si256(out + 3, acc3);
  } else {
    _mm256_storeu_si256(out, _mm256_permute4x64_epi64(acc3, 0x1B));
    _mm256_storeu_si256(out + 1, _mm256_permute4x64_epi64(acc2, 0x1B));
    _mm256_storeu_si256(out + 2, _mm256_permute4x64_epi64(acc1, 0x1B));
    _mm256_storeu_si256(out + 3, _mm256_permute4x64_epi64(acc0, 0x1B));
  }
}
#endif

// Exchanges the bits of `a` under mask << shift with the bits of `b` under
// mask.
constexpr void SwapMove(std::uint32_t& a, std::uint32_t& b, unsigned shift,
                        std::uint32_t mask) {
  const std::uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP on a block held as two words (bytes 0-3 in l, 4-7 in r), by five
// exchanges of bit groups instead of 64 single-bit moves; afterwards l is
// the left half and r the right half.
constexpr void InitialPermutation(std::uint32_t& l, std::uint32_t& r) {
  SwapMove(l, r, 4, 0x0F0F0F0Fu);
  SwapMove(l, r, 16, 0x0000FFFFu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(r, l, 8, 0x00FF00FFu);
  SwapMove(l, r, 1, 0x55555555u);
}

// IP^-1: the same exchanges in the opposite order, each undoing itself.
constexpr void FinalPermutation(std::uint32_t& l, std::uint32_t& r) {
  SwapMove(l, r, 1, 0x55555555u);
  SwapMove(r, l, 8, 0x00FF00FFu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(l, r, 16, 0x0000FFFFu);
  SwapMove(l, r, 4, 0x0F0F0F0Fu);
}

// Both sides are linear in the bits, so agreeing on every single-bit block
// means agreeing on every block.
constexpr bool ExchangesMatchTables() {
  for (unsigned n = 0; n < 64; ++n) {
    const std::uint64_t bit = std::uint64_t{1} << (63 - n);
    std::uint32_t l = static_cast<std::uint32_t>(bit >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(bit);
    InitialPermutation(l, r);
    if (((std::uint64_t{l} << 32) | r) !=
        PermuteWord(bit, 64, tables::kInitialPermutation)) {
      return false;
    }
    l = static_cast<std::uint32_t>(bit >> 32);
    r = static_cast<std::uint32_t>(bit);
    FinalPermutation(l, r);
    if (((std::uint64_t{l} << 32) | r) !=
        PermuteWord(bit, 64, tables::kFinalPermutation)) {
      return false;
    }
  }
  return true;
}
static_assert(ExchangesMatchTables(),
              "the IP and IP^-1 exchanges disagree with the standard's tables");

// E copies runs of six neighbouring bits of R, wrapping at the ends, so the
// rounds take the expanded groups from two rotations of R: Rotl(R, 1) has
// groups 2, 4, 6, 8 in the low six bits of its bytes (group 2 in the top
// byte) and Rotl(R, 29) groups 1, 3, 5, 7 in the same way. CipherKeys holds
// the round key groups in this layout.
constexpr std::uint32_t EvenGroups(std::uint32_t r) { return Rotl(r, 1); }
constexpr std::uint32_t OddGroups(std::uint32_t r) { return Rotl(r, 29); }

// Shift of 1-based group g within EvenGroups or OddGroups.
constexpr unsigned GroupShift(unsigned g) {
  return g % 2 == 0 ? 32 - 4 * g : 28 - 4 * g;
}

constexpr bool RotationsMatchExpansion() {
  for (unsigned n = 0; n < 32; ++n) {
    const std::uint32_t r = std::uint32_t{1} << (31 - n);
    const std::uint64_t expanded = PermuteWord(r, 32, tables::kExpansion);
    for (unsigned g = 1; g <= 8; ++g) {
      const std::uint32_t want =
          static_cast<std::uint32_t>(expanded >> (48 - 6 * g)) & 0x3Fu;
      const std::uint32_t word = g % 2 == 0 ? EvenGroups(r) : OddGroups(r);
      if (((word >> GroupShift(g)) & 0x3Fu) != want) return false;
    }
  }
  return true;
}
static_assert(RotationsMatchExpansion(),
              "the rotations of R disagree with the E bit-selection table");

std::uint32_t Load32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The rounds hold both halves rotated left by one bit. EvenGroups(R) is
// then the held word itself and OddGroups(R) the held word rotated right by
// four, and f(R, K) is XORed in rotated the same way (kSBoxPRotated): one
// rotation fewer per round than working on R as it is.
constexpr std::uint32_t Held(std::uint32_t half) { return Rotl(half, 1); }
constexpr std::uint32_t Unheld(std::uint32_t held) { return Rotl(held, 31); }

constexpr SBoxPByteTable MakeSBoxPRotated() {
  SBoxPByteTable t{};
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned b = 0; b < 256; ++b) t[s][b] = Held(kSBoxPByte[s][b]);
  }
  return t;
}

constexpr SBoxPByteTable kSBoxPRotated = MakeSBoxPRotated();

constexpr bool HeldFormGivesTheGroups() {
  for (unsigned n = 0; n < 32; ++n) {
    const std::uint32_t r = std::uint32_t{1} << n;
    if (Held(r) != EvenGroups(r) || Rotl(Held(r), 28) != OddGroups(r) ||
        Unheld(Held(r)) != r) {
      return false;
    }
  }
  return true;
}
static_assert(HeldFormGivesTheGroups(),
              "the held form of R disagrees with its expanded groups");

// f(R, K), given R and returned in the held form, with the round key in
// CipherKeys form.
inline std::uint32_t Feistel(std::uint32_t heldR, const std::uint32_t k[2]) {
  const std::uint32_t even = heldR ^ k[0];
  const std::uint32_t odd = Rotl(heldR, 28) ^ k[1];
  const auto& t = kSBoxPRotated;
  return t[1][even >> 24] ^ t[3][(even >> 16) & 0xFF] ^
         t[5][(even >> 8) & 0xFF] ^ t[7][even & 0xFF] ^ t[0][odd >> 24] ^
         t[2][(odd >> 16) & 0xFF] ^ t[4][(odd >> 8) & 0xFF] ^ t[6][odd & 0xFF];
}

inline void TransformBlock(const CipherKeys& keys, const std::uint8_t* in,
                           std::uint8_t* out) {
  std::uint32_t l = Load32(in);
  std::uint32_t r = Load32(in + 4);
  InitialPermutation(l, r);
  l = Held(l);
  r = Held(r);
  // Two rounds per pass, so the halves change names instead of places.
  for (unsigned i = 0; i < 16; i += 2) {
    l ^= Feistel(r, keys.round[i]);
    r ^= Feistel(l, keys.round[i + 1]);
  }
  l = Unheld(l);
  r = Unheld(r);
  // l and r now hold L16 and R16; the output block is IP^-1(R16 L16).
  FinalPermutation(r, l);
  Store32(out, r);
  Store32(out + 4, l);
}

// Two independent blocks at once. One block's rounds form a single chain of
// dependent lookups; running a second chain beside it lets the processor
// overlap their latencies. Both blocks are read before either is written.
inline void TransformTwoBlocks(const CipherKeys& keys, const std::uint8_t* in,
                               std::uint8_t* out) {
  std::uint32_t l0 = Load32(in);
  std::uint32_t r0 = Load32(in + 4);
  std::uint32_t l1 = Load32(in + 8);
  std::uint32_t r1 = Load32(in + 12);
  InitialPermutation(l0, r0);
  InitialPermutation(l1, r1);
  l0 = Held(l0);
  r0 = Held(r0);
  l1 = Held(l1);
  r1 = Held(r1);
  for (unsigned i = 0; i < 16; i += 2) {
    l0 ^= Feistel(r0, keys.round[i]);
    l1 ^= Feistel(r1, keys.round[i]);
    r0 ^= Feistel(l0, keys.round[i + 1]);
    r1 ^= Feistel(l1, keys.round[i + 1]);
  }
  l0 = Unheld(l0);
  r0 = Unheld(r0);
  l1 = Unheld(l1);
  r1 = Unheld(r1);
  FinalPermutation(r0, l0);
  FinalPermutation(r1, l1);
  Store32(out, r0);
  Store32(out + 4, l0);
  Store32(out + 8, r1);
  Store32(out + 12, l1);
}

// ---------------------------------------------------------------------------
// Reference helpers for the key-schedule halves, each held right-aligned in
// four bytes: bit j of the half is bit 4 + j of its bytes.

void SplitHalves(const std::uint8_t joined[7], std::uint8_t c[4],
                 std::uint8_t d[4]) {
  std::memset(c, 0, 4);
  std::memset(d, 0, 4);
  for (std::size_t j = 0; j < 28; ++j) {
    if (GetBit(joined, j)) SetBit(c, 4 + j);
    if (GetBit(joined, 28 + j)) SetBit(d, 4 + j);
  }
}

void JoinHalves(const std::uint8_t c[4], const std::uint8_t d[4],
                std::uint8_t joined[7]) {
  std::memset(joined, 0, 7);
  for (std::size_t j = 0; j < 28; ++j) {
    if (GetBit(c, 4 + j)) SetBit(joined, j);
    if (GetBit(d, 4 + j)) SetBit(joined, 28 + j);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The table-driven cipher.

void BuildRoundKeys(const std::uint8_t key[8], RoundKeyTable& table) {
  std::uint64_t joined = 0;
  for (unsigned i = 0; i < 8; ++i) {
    joined |= kPermutedChoice1ByNibble[2 * i][key[i] >> 4] |
              kPermutedChoice1ByNibble[2 * i + 1][key[i] & 0x0F];
  }
  std::uint32_t c = static_cast<std::uint32_t>(joined >> 28);
  std::uint32_t d = static_cast<std::uint32_t>(joined) & 0x0FFFFFFFu;
  for (unsigned round = 0; round < 16; ++round) {
    const unsigned shift = tables::kLeftShifts[round];
    c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFFu;
    d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFFu;
    joined = (std::uint64_t{c} << 28) | d;
    std::uint64_t k = 0;
    for (unsigned q = 0; q < 14; ++q) {
      k |= kPermutedChoice2ByNibble[q][(joined >> (52 - 4 * q)) & 0x0F];
    }
    for (unsigned b = 0; b < 6; ++b) {
      table.key[round][b] = static_cast<std::uint8_t>(k >> (40 - 8 * b));
    }
  }
}

void PrepareCipherKeys(CipherDirection direction, const RoundKeyTable& table,
                       CipherKeys& keys) {
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint8_t* k =
        table.key[direction == CipherDirection::Encrypt ? i : 15 - i];
    // Groups 1-4 come from bytes 0-2, groups 5-8 from bytes 3-5.
    const std::uint32_t first = (std::uint32_t{k[0]} << 16) |
                                (std::uint32_t{k[1]} << 8) | k[2];
    const std::uint32_t second = (std::uint32_t{k[3]} << 16) |
                                 (std::uint32_t{k[4]} << 8) | k[5];
    keys.round[i][0] = (((first >> 12) & 0x3Fu) << 24) |
                       ((first & 0x3Fu) << 16) |
                       (((second >> 12) & 0x3Fu) << 8) | (second & 0x3Fu);
    keys.round[i][1] = (((first >> 18) & 0x3Fu) << 24) |
                       (((first >> 6) & 0x3Fu) << 16) |
                       (((second >> 18) & 0x3Fu) << 8) |
                       ((second >> 6) & 0x3Fu);
  }
}

void PrepareCipherKeysFromKey(CipherDirection direction,
                              const std::uint8_t key[8], CipherKeys& keys) {
#if defined(CORVELL_DES_SCHEDULE_SSE2)
  if (cpu::Has(cpu::kAvx2)) {
    ScheduleAvx2(direction, key, keys);
    return;
  }
  if (cpu::Has(cpu::kSse2)) {
    ScheduleSse2(direction, key, keys);
    return;
  }
#endif
  SchedulePlain(direction, key, keys);
}

void CryptBlock(const CipherKeys& keys, const std::uint8_t in[8],
                std::uint8_t out[8]) {
  TransformBlock(keys, in, out);
}

void CryptBlocks(const CipherKeys& keys, const std::uint8_t* in,
                 std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    TransformTwoBlocks(keys, in + 8 * i, out + 8 * i);
  }
  if (i < count) TransformBlock(keys, in + 8 * i, out + 8 * i);
}

void CryptBlock(CipherDirection direction, const RoundKeyTable& table,
                const std::uint8_t in[8], std::uint8_t out[8]) {
  CipherKeys keys;
  PrepareCipherKeys(direction, table, keys);
  TransformBlock(keys, in, out);
  support::SecureWipe(&keys, sizeof keys);
}

std::uint32_t SBoxPermuted(unsigned s, std::uint8_t group) {
  return kSBoxP[s][group & 0x3F];
}

// ---------------------------------------------------------------------------
// The reference cipher, step by step as the standard describes it.

namespace reference {

void PermuteBits(const std::uint8_t* source, const std::uint8_t* table,
                 std::size_t n, std::uint8_t* out) {
  std::memset(out, 0, n / 8);
  for (std::size_t i = 0; i < n; ++i) {
    if (GetBit(source, table[i])) SetBit(out, i);
  }
}

std::uint8_t SBoxLookup(unsigned s, std::uint8_t group) {
  return static_cast<std::uint8_t>(tables::kSBoxes[s][SBoxIndex(group)] & 0x0F);
}

void RoundFunction(const std::uint8_t r[4], const std::uint8_t k[6],
                   std::uint8_t out[4]) {
  std::uint8_t expanded[6];
  PermuteBits(r, tables::kExpansion.data(), 48, expanded);
  for (unsigned i = 0; i < 6; ++i) {
    expanded[i] = static_cast<std::uint8_t>(expanded[i] ^ k[i]);
  }
  // Eight 6-bit groups in bit order, four from each three bytes.
  std::uint8_t groups[8];
  for (unsigned half = 0; half < 2; ++half) {
    const std::uint8_t* b = expanded + 3 * half;
    groups[4 * half + 0] = static_cast<std::uint8_t>(b[0] >> 2);
    groups[4 * half + 1] = static_cast<std::uint8_t>(((b[0] & 0x03) << 4) | (b[1] >> 4));
    groups[4 * half + 2] = static_cast<std::uint8_t>(((b[1] & 0x0F) << 2) | (b[2] >> 6));
    groups[4 * half + 3] = static_cast<std::uint8_t>(b[2] & 0x3F);
  }
  for (unsigned m = 0; m < 4; ++m) {
    out[m] = static_cast<std::uint8_t>((SBoxLookup(2 * m, groups[2 * m]) << 4) |
                                       SBoxLookup(2 * m + 1, groups[2 * m + 1]));
  }
  std::uint8_t scratch[4];
  PermuteBits(out, tables::kPermutation.data(), 32, scratch);
  std::memcpy(out, scratch, 4);
}

void RotateHalf(std::uint8_t half[4], unsigned count) {
  for (unsigned step = 0; step < count; ++step) {
    const int top = (half[0] >> 3) & 1;  // bit 27 of the value
    half[0] = static_cast<std::uint8_t>(((half[0] << 1) | (half[1] >> 7)) & 0x0F);
    half[1] = static_cast<std::uint8_t>((half[1] << 1) | (half[2] >> 7));
    half[2] = static_cast<std::uint8_t>((half[2] << 1) | (half[3] >> 7));
    half[3] = static_cast<std::uint8_t>((half[3] << 1) | top);
  }
}

void BuildRoundKeys(const std::uint8_t key[8], RoundKeyTable& table) {
  std::uint8_t joined[7];
  std::uint8_t c[4];
  std::uint8_t d[4];
  PermuteBits(key, tables::kPermutedChoice1.data(), 56, joined);
  SplitHalves(joined, c, d);
  for (unsigned round = 0; round < 16; ++round) {
    RotateHalf(c, tables::kLeftShifts[round]);
    RotateHalf(d, tables::kLeftShifts[round]);
    JoinHalves(c, d, joined);
    PermuteBits(joined, tables::kPermutedChoice2.data(), 48, table.key[round]);
  }
  support::SecureWipe(joined, sizeof joined);
  support::SecureWipe(c, sizeof c);
  support::SecureWipe(d, sizeof d);
}

void CryptBlock(CipherDirection direction, const RoundKeyTable& table,
                const std::uint8_t in[8], std::uint8_t out[8]) {
  // The input is read whole before the output is written, so the two may be
  // the same storage.
  std::uint8_t block[8];
  std::memcpy(block, in, 8);
  std::memcpy(out, block, 8);

  std::uint8_t scratch[8];
  PermuteBits(out, tables::kInitialPermutation.data(), 64, scratch);
  std::memcpy(out, scratch, 8);

  std::uint8_t* left = out;
  std::uint8_t* right = out + 4;
  for (unsigned round = 0; round < 16; ++round) {
    const std::uint8_t* k =
        table.key[direction == CipherDirection::Encrypt ? round : 15 - round];
    std::uint8_t f[4];
    RoundFunction(right, k, f);
    std::uint8_t savedLeft[4];
    std::memcpy(savedLeft, left, 4);
    std::memcpy(left, right, 4);
    for (unsigned i = 0; i < 4; ++i) {
      right[i] = static_cast<std::uint8_t>(savedLeft[i] ^ f[i]);
    }
  }

  // The halves are exchanged once more after the last round.
  std::uint8_t savedLeft[4];
  std::memcpy(savedLeft, left, 4);
  std::memcpy(left, right, 4);
  std::memcpy(right, savedLeft, 4);

  PermuteBits(out, tables::kFinalPermutation.data(), 64, scratch);
  std::memcpy(out, scratch, 8);
}

}  // namespace reference

}  // namespace corvell::des
