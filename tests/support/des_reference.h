// The reference DES of FIPS 46-3, bit by bit, and the other named forms the
// tests hold the library to. A test oracle: the library neither builds nor
// calls any of this; its own paths are in des.h, des_bitslice.h and
// des_text.h.
//
// Like the library's paths, these cannot fail, allocate nothing and keep no
// state; the caller owns every table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des.h"

namespace corvell::des::reference {

// The 16 round keys K1..K16, 48 bits each, in round order; within an entry,
// bit 0 (top bit of byte 0) is the first bit of PC-2's output. This is key
// material: wipe it when done.
struct RoundKeyTable {
  std::uint8_t key[16][6];
};

// out bit i = source bit table[i], for i = 0 .. n-1; out has n / 8 bytes.
void PermuteBits(const std::uint8_t* source, const std::uint8_t* table,
                 std::size_t n, std::uint8_t* out);

// S-box s (0..7) applied to a 6-bit group b5..b0: row 2*b5 + b0, column b4..b1.
std::uint8_t SBoxLookup(unsigned s, std::uint8_t group);

// Rotates a 28-bit key-schedule half left by `count` places within 28 bits.
// The half is held right-aligned in 4 bytes, most significant byte first,
// so the top four bits of half[0] are zero before and after.
void RotateHalf(std::uint8_t half[4], unsigned count);

// The cipher function f(R, K): 4 bytes of R and a 6-byte round key in, 4 out.
void RoundFunction(const std::uint8_t r[4], const std::uint8_t k[6],
                   std::uint8_t out[4]);

// The standard's key schedule: fills all 16 entries of `table` from 8 key
// bytes. The lowest bit of each key byte (the parity bit) is never read.
void BuildRoundKeys(const std::uint8_t key[8], RoundKeyTable& table);

// The standard's block transform: enciphers or deciphers one 8-byte block
// with `table`. `in` and `out` may be the same storage.
void CryptBlock(CipherDirection direction, const RoundKeyTable& table,
                const std::uint8_t in[8], std::uint8_t out[8]);

// The round keys of `table` in the rounds' form (CipherKeys) for
// `direction`, cut into groups field by field: what PrepareCipherKeysFromKey
// must give for the same key.
void PrepareCipherKeys(CipherDirection direction, const RoundKeyTable& table,
                       CipherKeys& keys);

}  // namespace corvell::des::reference
