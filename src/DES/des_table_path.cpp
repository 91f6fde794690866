// The table path: DES rounds as eight table lookups each, the tables being
// S-box and P combined, derived at compile time from the standard's tables
// in des_tables.h. The bit tricks that replace IP, IP^-1 and E are checked
// against those tables at compile time as well, so the two cannot drift
// apart silently.
#include <array>

#include "DES/des.h"
#include "DES/des_block_permutations.h"
#include "DES/des_table_path.h"
#include "DES/des_tables.h"

namespace corvell::des {
namespace {

using tables::BitTable;
using block_words::FinalPermutation;
using block_words::InitialPermutation;
using block_words::Load32;
using block_words::Store32;

// Word forms for the table path. An m-bit DES quantity is held in an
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
      const std::uint64_t nibble = tables::kSBoxes[s][tables::SBoxIndex(g)] & 0x0Fu;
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
  // The eight lookups combined as a tree, three XORs deep, rather than as
  // one chain of seven: the round's latency is that of its longest path.
  const std::uint32_t a = t[1][even >> 24] ^ t[3][(even >> 16) & 0xFF];
  const std::uint32_t b = t[5][(even >> 8) & 0xFF] ^ t[7][even & 0xFF];
  const std::uint32_t c = t[0][odd >> 24] ^ t[2][(odd >> 16) & 0xFF];
  const std::uint32_t d = t[4][(odd >> 8) & 0xFF] ^ t[6][odd & 0xFF];
  return (a ^ b) ^ (c ^ d);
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

}  // namespace

void CryptBlock(const CipherKeys& keys, const std::uint8_t in[8],
                std::uint8_t out[8]) {
  TransformBlock(keys, in, out);
}

// GCC's reassociation would fold Feistel's tree of XORs back into one
// chain of XORs with memory operands.
#if defined(__clang__)
#define CORVELL_XOR_TREE
#else
#define CORVELL_XOR_TREE __attribute__((optimize("no-tree-reassoc")))
#endif
CORVELL_XOR_TREE void CryptBlocks(
    const CipherKeys& keys, const std::uint8_t* in, std::size_t count,
    std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    TransformTwoBlocks(keys, in + 8 * i, out + 8 * i);
  }
  if (i < count) TransformBlock(keys, in + 8 * i, out + 8 * i);
}

namespace table_path {

std::uint32_t SBoxPermuted(unsigned s, std::uint8_t group) {
  return kSBoxP[s][group & 0x3F];
}

}  // namespace table_path
}  // namespace corvell::des
