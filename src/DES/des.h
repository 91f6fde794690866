// DES block cipher (FIPS 46-3): key schedule and one-block transform.
//
// Bit numbering: every DES quantity is a byte string whose bits are numbered
// from 0, most significant bit first: bit n is bit 7 - (n mod 8) of byte
// n / 8. Byte 0 of a block or key carries the standard's bits 1 to 8.
//
// The cipher cannot fail, allocates nothing and keeps no state: the caller
// owns the RoundKeyTable, and calls with different tables may run on
// different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvell::des {

enum class CipherDirection : std::uint8_t { Encrypt = 0, Decrypt = 1 };

// The 16 round keys K1..K16, 48 bits each, in round order; within an entry,
// bit 0 (top bit of byte 0) is the first bit of PC-2's output.
struct RoundKeyTable {
  std::uint8_t key[16][6];
};

// Fills all 16 entries of `table` from 8 key bytes. The lowest bit of each
// key byte (the parity bit) is never read; no key is refused.
void BuildRoundKeys(const std::uint8_t key[8], RoundKeyTable& table);

// Enciphers or deciphers one 8-byte block with `table`. `in` and `out` may be
// the same storage. Each call prepares CipherKeys from the table and wipes
// them again; for many blocks under one key, prepare them once instead.
void CryptBlock(CipherDirection direction, const RoundKeyTable& table,
                const std::uint8_t in[8], std::uint8_t out[8]);

// The round keys of one direction in the order its rounds take them (K1..K16
// to encipher, K16..K1 to decipher), each cut into the eight 6-bit groups
// that the rounds combine with the expanded right half. round[i][0] holds
// groups 2, 4, 6, 8 and round[i][1] groups 1, 3, 5, 7, one group in the low
// six bits of each byte, the lowest-numbered group in the top byte. This is
// key material: wipe it when done.
struct CipherKeys {
  std::uint32_t round[16][2];
};

// Fills `keys` for `direction` from a table that BuildRoundKeys filled.
void PrepareCipherKeys(CipherDirection direction, const RoundKeyTable& table,
                       CipherKeys& keys);

// Fills `keys` for `direction` straight from 8 key bytes: the same words as
// BuildRoundKeys followed by PrepareCipherKeys, without the table between
// them, for calls whose key schedule is a large part of their work.
void PrepareCipherKeysFromKey(CipherDirection direction,
                              const std::uint8_t key[8], CipherKeys& keys);

// Transforms one 8-byte block in the direction `keys` was prepared for.
// `in` and `out` may be the same storage.
void CryptBlock(const CipherKeys& keys, const std::uint8_t in[8],
                std::uint8_t out[8]);

// Transforms `count` consecutive 8-byte blocks, each on its own (ECB). `in`
// and `out` hold 8 * count bytes and are either the same storage or do not
// overlap.
void CryptBlocks(const CipherKeys& keys, const std::uint8_t* in,
                 std::size_t count, std::uint8_t* out);

// The rounds' combined lookup: S-box s (0..7) applied to a 6-bit group, its
// four result bits placed where box s writes into the 32-bit S-box output
// (box 0 in the top four bits) and that word permuted by P. Bit n of a
// half block is bit 31 - n of the word. Exposed so tests can hold it to the
// reference.
std::uint32_t SBoxPermuted(unsigned s, std::uint8_t group);

// The reference building blocks, exposed so that tests can hold faster code
// paths to them.
namespace reference {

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

// The bit-by-bit key schedule and block transform of the standard.
void BuildRoundKeys(const std::uint8_t key[8], RoundKeyTable& table);
void CryptBlock(CipherDirection direction, const RoundKeyTable& table,
                const std::uint8_t in[8], std::uint8_t out[8]);

}  // namespace reference

}  // namespace corvell::des
