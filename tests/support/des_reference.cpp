// The reference DES, step by step as FIPS 46-3 describes it, bit by bit
// from the standard's tables. Slow and plain on purpose: the tests hold the
// library's table path, key schedule and bitsliced path to it. The library
// itself does not call it.
#include "support/des_reference.h"

#include <cstring>

#include "DES/des_tables.h"
#include "Support/hex.h"
#include "Support/secure_wipe.h"

namespace corvell::des::reference {
namespace {

// Bits in the standard's numbering: bit n is bit 7 - (n mod 8) of byte n / 8.

bool GetBit(const std::uint8_t* bytes, std::size_t n) {
  return ((bytes[n / 8] >> (7 - n % 8)) & 1u) != 0;
}

void SetBit(std::uint8_t* bytes, std::size_t n) {
  bytes[n / 8] = static_cast<std::uint8_t>(bytes[n / 8] | (0x80u >> (n % 8)));
}

// The key-schedule halves C and D, each held right-aligned in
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

void PermuteBits(const std::uint8_t* source, const std::uint8_t* table,
                 std::size_t n, std::uint8_t* out) {
  std::memset(out, 0, n / 8);
  for (std::size_t i = 0; i < n; ++i) {
    if (GetBit(source, table[i])) SetBit(out, i);
  }
}

std::uint8_t SBoxLookup(unsigned s, std::uint8_t group) {
  return static_cast<std::uint8_t>(tables::kSBoxes[s][tables::SBoxIndex(group)] & 0x0F);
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

}  // namespace corvell::des::reference
