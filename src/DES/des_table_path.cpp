// The table path: DES rounds as eight table lookups each, the tables being
// S-box and P combined, derived at compile time from the standard's tables
// in des_tables.h. The bit tricks that replace IP, IP^-1 and E are checked
// against those tables at compile time as well, so the two cannot drift
// apart silently.
#include <array>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Cpu/cpu_features.h"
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

// The sixteen rounds on N independent blocks at once, their halves in the
// held form: on return l[b] and r[b] hold block b's L16 and R16. One
// block's rounds form a single chain of dependent lookups; running further
// chains beside it lets the processor overlap their latencies, until the
// rounds' operations fill its units.
template <std::size_t N>
inline void Rounds(const CipherKeys& keys, std::uint32_t (&l)[N], std::uint32_t (&r)[N]) {
  // Two rounds per pass, so the halves change names instead of places.
  for (unsigned i = 0; i < 16; i += 2) {
#pragma GCC unroll 8
    for (std::size_t b = 0; b < N; ++b) l[b] ^= Feistel(r[b], keys.round[i]);
#pragma GCC unroll 8
    for (std::size_t b = 0; b < N; ++b) r[b] ^= Feistel(l[b], keys.round[i + 1]);
  }
}

// IP and IP^-1 as five exchanges of bit groups on the halves as words.
// Enter loads a block and gives its halves after IP in the held form;
// Leave takes L16 and R16 in the held form and stores IP^-1(R16 L16).
struct WordExchanges {
  static void Enter(const std::uint8_t* in, std::uint32_t& l, std::uint32_t& r) {
    l = Load32(in);
    r = Load32(in + 4);
    InitialPermutation(l, r);
    l = Held(l);
    r = Held(r);
  }
  static void Leave(std::uint32_t l, std::uint32_t r, std::uint8_t* out) {
    l = Unheld(l);
    r = Unheld(r);
    FinalPermutation(r, l);
    Store32(out, r);
    Store32(out + 4, l);
  }
};

// GCC's reassociation would fold Feistel's tree of XORs back into one
// chain of XORs with memory operands.
#if defined(__clang__)
#define CORVELL_XOR_TREE
#else
#define CORVELL_XOR_TREE __attribute__((optimize("no-tree-reassoc")))
#endif

// The table path with IP and IP^-1 as word exchanges. Transform<N> takes N
// consecutive blocks and reads them all before writing any, so `out` may be
// `in`.
struct WordPath {
  template <std::size_t N>
  CORVELL_XOR_TREE static void Transform(const CipherKeys& keys, const std::uint8_t* in,
                                         std::uint8_t* out) {
    std::uint32_t l[N], r[N];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < N; ++b) WordExchanges::Enter(in + 8 * b, l[b], r[b]);
    Rounds(keys, l, r);
#pragma GCC unroll 8
    for (std::size_t b = 0; b < N; ++b) WordExchanges::Leave(l[b], r[b], out + 8 * b);
  }
};

#if defined(__i386__) || defined(__x86_64__)
// IP and IP^-1 with GFNI, a byte shuffle and one affine transform each.
//
// Each output byte of IP, and of IP^-1, takes one bit position of every
// input byte, the input bytes in an order common to all output bytes: a
// byte shuffle of the block followed by a transpose of its 8x8 bit matrix
// with a chosen bit position for each output byte. gf2p8affineqb does the
// transpose: bit i of result byte p is the parity of matrix byte 7 - i
// AND data byte p, so with the shuffled block as the matrix and data byte
// p holding the single bit 1 << k, result byte p gathers bit k of every
// matrix byte. On the processor of docs/speed.md this is far shorter
// than the exchanges' chain of dependent operations, which is a fifth of
// a block's time.
struct GfniExchangeForm {
  std::uint8_t shuffle[8];  // matrix byte q is source byte shuffle[q]
  std::uint8_t column[8];   // data byte p: the bit that result byte p gathers
  bool valid;               // the permutation has this form
};

// IP: the source is the block as it lies in memory (bit m in byte m / 8,
// bit 7 - m % 8), and the result, read as a little-endian quadword, holds
// L0 in its top half and R0 in its bottom half as words (bit n of the
// permuted block at bit 63 - n).
constexpr GfniExchangeForm MakeGfniEntry() {
  const auto& ip = tables::kInitialPermutation;
  GfniExchangeForm f{};
  for (unsigned i = 0; i < 8; ++i) f.shuffle[7 - i] = static_cast<std::uint8_t>(ip[63 - i] / 8);
  for (unsigned p = 0; p < 8; ++p) {
    f.column[p] = static_cast<std::uint8_t>(1u << (7 - ip[63 - 8 * p] % 8));
  }
  f.valid = true;
  for (unsigned p = 0; p < 8; ++p) {
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned m = ip[63 - 8 * p - i];
      if (m / 8 != f.shuffle[7 - i] || (1u << (7 - m % 8)) != f.column[p]) f.valid = false;
    }
  }
  return f;
}

// IP^-1: the source is the quadword (R16 << 32) | L16 of words (bit m of
// the block R16 L16 at bit 63 - m), and the result lies in memory as the
// output block.
constexpr GfniExchangeForm MakeGfniExit() {
  const auto& fp = tables::kFinalPermutation;
  GfniExchangeForm f{};
  for (unsigned i = 0; i < 8; ++i) f.shuffle[7 - i] = static_cast<std::uint8_t>(7 - fp[7 - i] / 8);
  for (unsigned p = 0; p < 8; ++p) {
    f.column[p] = static_cast<std::uint8_t>(1u << (7 - fp[8 * p + 7] % 8));
  }
  f.valid = true;
  for (unsigned p = 0; p < 8; ++p) {
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned m = fp[8 * p + 7 - i];
      if (7 - m / 8 != f.shuffle[7 - i] || (1u << (7 - m % 8)) != f.column[p]) f.valid = false;
    }
  }
  return f;
}

constexpr GfniExchangeForm kGfniEntry = MakeGfniEntry();
constexpr GfniExchangeForm kGfniExit = MakeGfniExit();
static_assert(kGfniEntry.valid, "IP is not a byte shuffle and a bit transpose");
static_assert(kGfniExit.valid, "IP^-1 is not a byte shuffle and a bit transpose");

constexpr long long Quadword(const std::uint8_t (&bytes)[8]) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < 8; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
  return static_cast<long long>(v);
}

// The forms as the quadwords the instructions take.
struct GfniExchangeWords {
  long long shuffle;
  long long column;
};
constexpr GfniExchangeWords kGfniEntryWords = {Quadword(kGfniEntry.shuffle),
                                              Quadword(kGfniEntry.column)};
constexpr GfniExchangeWords kGfniExitWords = {Quadword(kGfniExit.shuffle),
                                             Quadword(kGfniExit.column)};

#define CORVELL_GFNI __attribute__((target("gfni,avx2")))

struct GfniExchanges {
  template <const GfniExchangeWords& kForm>
  CORVELL_GFNI static __m128i Apply(__m128i block) {
    const __m128i matrix = _mm_shuffle_epi8(block, _mm_set_epi64x(0, kForm.shuffle));
    return _mm_gf2p8affine_epi64_epi8(_mm_set_epi64x(0, kForm.column), matrix, 0);
  }
  CORVELL_GFNI static void Enter(const std::uint8_t* in, std::uint32_t& l, std::uint32_t& r) {
    const __m128i t = Apply<kGfniEntryWords>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
#if defined(__x86_64__)
    const auto v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(t));
    l = Held(static_cast<std::uint32_t>(v >> 32));
    r = Held(static_cast<std::uint32_t>(v));
#else
    l = Held(static_cast<std::uint32_t>(_mm_extract_epi32(t, 1)));
    r = Held(static_cast<std::uint32_t>(_mm_cvtsi128_si32(t)));
#endif
  }
  CORVELL_GFNI static void Leave(std::uint32_t l, std::uint32_t r, std::uint8_t* out) {
#if defined(__x86_64__)
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(
        (std::uint64_t{Unheld(r)} << 32) | Unheld(l)));
#else
    const __m128i v = _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(Unheld(l))),
                                       static_cast<int>(Unheld(r)), 1);
#endif
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), Apply<kGfniExitWords>(v));
  }
};

// The same with IP and IP^-1 in GFNI. A copy of WordPath's body rather
// than one template over the exchanges: the exchanges inline only into a
// function compiled for GFNI, and the word path must not be.
struct GfniPath {
  template <std::size_t N>
  CORVELL_XOR_TREE CORVELL_GFNI static void Transform(const CipherKeys& keys,
                                                      const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t l[N], r[N];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < N; ++b) GfniExchanges::Enter(in + 8 * b, l[b], r[b]);
    Rounds(keys, l, r);
#pragma GCC unroll 8
    for (std::size_t b = 0; b < N; ++b) GfniExchanges::Leave(l[b], r[b], out + 8 * b);
  }
};
#endif

// The blocks of a call run side by side in groups: up to seven blocks as
// one group, more in groups of four, the last group taking the final four
// to seven. Up to three chains cost about what one does, and from four on
// the rounds' operations fill the core's units (docs/speed.md), so a wider
// group saves nothing a block, while a lone block or pair left after the
// groups would cost nearly what a whole group does.
constexpr std::size_t GroupSize(std::size_t remaining) { return remaining < 8 ? remaining : 4; }

template <class Path>
inline void CryptInGroups(const CipherKeys& keys, const std::uint8_t* in, std::size_t count,
                          std::uint8_t* out) {
  while (count != 0) {
    const std::size_t n = GroupSize(count);
    switch (n) {
      case 1: Path::template Transform<1>(keys, in, out); break;
      case 2: Path::template Transform<2>(keys, in, out); break;
      case 3: Path::template Transform<3>(keys, in, out); break;
      case 4: Path::template Transform<4>(keys, in, out); break;
      case 5: Path::template Transform<5>(keys, in, out); break;
      case 6: Path::template Transform<6>(keys, in, out); break;
      default: Path::template Transform<7>(keys, in, out); break;
    }
    in += 8 * n;
    out += 8 * n;
    count -= n;
  }
}

}  // namespace

void CryptBlock(const CipherKeys& keys, const std::uint8_t in[8],
                std::uint8_t out[8]) {
  CryptBlocks(keys, in, 1, out);
}

void CryptBlocks(const CipherKeys& keys, const std::uint8_t* in,
                 std::size_t count, std::uint8_t* out) {
#if defined(__i386__) || defined(__x86_64__)
  if (cpu::Has(cpu::kGfni)) return CryptInGroups<GfniPath>(keys, in, count, out);
#endif
  CryptInGroups<WordPath>(keys, in, count, out);
}

namespace table_path {

std::uint32_t SBoxPermuted(unsigned s, std::uint8_t group) {
  return kSBoxP[s][group & 0x3F];
}

}  // namespace table_path
}  // namespace corvell::des
