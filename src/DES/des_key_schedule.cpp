// The key schedule the library runs: a key's round keys in the rounds' form
// (CipherKeys) as the OR of one precomputed row per key nibble, with the
// rows held in 16- or 32-byte registers where the processor has them, or,
// with AVX-512 BITALG, every round key bit gathered straight from the key.
// The rows and the gathers' bit indexes are derived at compile time by
// following each key bit through PC-1, the rotations and PC-2 of
// des_tables.h.
#include <array>

#include "Cpu/cpu_features.h"
#include "DES/des.h"
#include "DES/des_tables.h"
#include "Support/secure_wipe.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvell::des {
namespace {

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

// The same schedule as bit gathers: CipherKeys is 16 quadwords, round r's
// two words (even groups, odd groups) as the low and high halves of
// quadword r. kGatherIndex[r][k] is the bit of the key, read as a
// little-endian quadword, that lands in bit k of quadword r; where no key
// bit lands (the top two bits of each byte) it is 0, and kGatherValid
// clears those bits.
using GatherIndex = std::array<std::array<std::uint8_t, 64>, 16>;

constexpr GatherIndex MakeGatherIndex() {
  const std::array<ScheduleRow, 64> bits = MakeScheduleOfKeyBits();
  GatherIndex t{};
  for (unsigned n = 0; n < 64; ++n) {
    // Key bit n is bit 7 - n % 8 of byte n / 8.
    const unsigned from = 8 * (n / 8) + 7 - n % 8;
    for (unsigned w = 0; w < 32; ++w) {
      for (unsigned at = 0; at < 32; ++at) {
        if ((bits[n][w] >> at) & 1u) {
          t[w / 2][32 * (w % 2) + at] = static_cast<std::uint8_t>(from);
        }
      }
    }
  }
  return t;
}

alignas(64) constexpr GatherIndex kGatherIndex = MakeGatherIndex();
constexpr std::uint64_t kGatherValid = 0x3F3F3F3F3F3F3F3Full;

// Every bit kGatherValid keeps is the place of exactly one key bit, and no
// key bit lands in a bit it clears: the schedule's words hold each 6-bit
// group in the low bits of a byte.
constexpr bool GatherCoversTheSchedule() {
  const std::array<ScheduleRow, 64> bits = MakeScheduleOfKeyBits();
  for (unsigned w = 0; w < 32; ++w) {
    std::uint32_t seen = 0;
    for (unsigned n = 0; n < 64; ++n) {
      if ((seen & bits[n][w]) != 0) return false;
      seen |= bits[n][w];
    }
    if (seen != static_cast<std::uint32_t>(kGatherValid)) return false;
  }
  return true;
}
static_assert(GatherCoversTheSchedule());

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

// The round keys as 16 bit gathers from the key (vpshufbitqmb): every lane
// of the source holds the key, each gather's 64 indexes pick one round's
// 64 bits, and the mask register it fills is stored as that round's two
// words. No load depends on the key. Deciphering stores the rounds in the
// opposite order. Each gather and the kmovq that stores its mask are one
// asm statement: left to itself the compiler runs all gathers first and,
// with seven mask registers, spills the rest to the stack (in 32 bits it
// moves every 64-bit mask through the stack).
template <bool Reversed>
__attribute__((target("avx512f,avx512bw,avx512bitalg"), always_inline)) inline void
GatherSchedule(const std::uint8_t key[8], CipherKeys& keys) {
  std::uint64_t block;
  __builtin_memcpy(&block, key, sizeof block);
  const __m512i source = _mm512_set1_epi64(static_cast<long long>(block));
  // Loaded from memory in one piece: the 32-bit compiler would build it
  // with two 32-bit stores, and the load would wait for them to retire.
  __mmask64 valid;
  __asm__("kmovq %1, %0" : "=Yk"(valid) : "m"(kGatherValid));
  auto* out = reinterpret_cast<std::uint64_t*>(keys.round);
#pragma GCC unroll 16
  for (unsigned r = 0; r < 16; ++r) {
    __mmask64 bits;
    __asm__("vpshufbitqmb %[index], %[source], %[bits]%{%[valid]%}\n\t"
            "kmovq %[bits], %[out]"
            : [out] "=m"(out[Reversed ? 15 - r : r]), [bits] "=&k"(bits)
            : [index] "m"(kGatherIndex[r]), [source] "v"(source), [valid] "Yk"(valid));
  }
}

__attribute__((target("avx512f,avx512bw,avx512bitalg"))) void ScheduleBitalg(
    CipherDirection direction, const std::uint8_t key[8], CipherKeys& keys) {
  if (direction == CipherDirection::Encrypt) {
    GatherSchedule<false>(key, keys);
  } else {
    GatherSchedule<true>(key, keys);
  }
}
#endif

}  // namespace

// Aligned to a cache line: SchedulePlain's loops are inlined here, and a
// loop that straddles two 64-byte fetch blocks runs measurably slower
// (docs/speed-des-avx512.md).
__attribute__((aligned(64))) CORVELL_DES_REGPARM void PrepareCipherKeysFromKey(
    CipherDirection direction, const std::uint8_t key[8], CipherKeys& keys) {
#if defined(CORVELL_DES_SCHEDULE_SSE2)
  if (cpu::Has(cpu::kAvx512Bitalg)) {
    ScheduleBitalg(direction, key, keys);
    return;
  }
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

}  // namespace corvell::des
