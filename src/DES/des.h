// DES block cipher (FIPS 46-3): the key schedule and the block transform
// that the library runs.
//
// Bit numbering: every DES quantity is a byte string whose bits are numbered
// from 0, most significant bit first: bit n is bit 7 - (n mod 8) of byte
// n / 8. Byte 0 of a block or key carries the standard's bits 1 to 8.
//
// The cipher cannot fail, allocates nothing and keeps no state: the caller
// owns the CipherKeys, and calls with different keys may run on different
// threads at once.
//
// Timing, by path: which ones load or store at addresses made from the key
// or the data, where an attacker sharing the processor's caches could in
// principle learn from the timing.
// - Free of such accesses: the bitsliced batches on every processor
//   (des_bitslice.h; their time depends only on the number of blocks), the
//   making of their key masks, and the key schedule on processors with
//   AVX-512 BITALG, which gathers the round key bits from the key with
//   fixed indexes.
// - Indexed by secrets: the key schedule elsewhere (one table row per key
//   nibble) and the table path (CryptBlock, CryptBlocks: one S-box entry
//   per 6-bit group of the key-mixed right half in every round).
// The text functions take the bitsliced path for texts of at least a
// quarter batch (16, 32, 64 or 128 blocks, by the processor) and the table
// path for shorter texts and for blocks after the last batch (des_ecb.h).
// A test runs the paths valgrind's processor model offers (up to AVX2)
// under memcheck with the secrets marked undefined.
//
// The bit-by-bit reference that tests hold all of this to lives with the
// tests (tests/support/des_reference.h); the library has none of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvell::des {

enum class CipherDirection : std::uint8_t { Encrypt = 0, Decrypt = 1 };

#if defined(__i386__)
#define CORVELL_DES_REGPARM __attribute__((regparm(3)))
#else
#define CORVELL_DES_REGPARM
#endif

// The round keys of one direction in the order its rounds take them (K1..K16
// to encipher, K16..K1 to decipher), each cut into the eight 6-bit groups
// that the rounds combine with the expanded right half. round[i][0] holds
// groups 2, 4, 6, 8 and round[i][1] groups 1, 3, 5, 7, one group in the low
// six bits of each byte, the lowest-numbered group in the top byte. This is
// key material: wipe it when done.
struct CipherKeys {
  std::uint32_t round[16][2];
};

// Fills `keys` for `direction` from 8 key bytes. The lowest bit of each key
// byte (the parity bit) is never read; no key is refused. Working values the
// compiler spills may stay on the stack below the caller, which wipes them
// where no key material may be left (support::WipeStackBelowCaller).
// On 32-bit x86 the arguments travel in registers: on the stack, the
// caller's one-byte store of the direction and this function's four-byte
// load of it made every call wait for the store to reach the cache.
CORVELL_DES_REGPARM void PrepareCipherKeysFromKey(CipherDirection direction,
                                                  const std::uint8_t key[8],
                                                  CipherKeys& keys);

// Transforms one 8-byte block in the direction `keys` was prepared for.
// `in` and `out` may be the same storage.
void CryptBlock(const CipherKeys& keys, const std::uint8_t in[8],
                std::uint8_t out[8]);

// Transforms `count` consecutive 8-byte blocks, each on its own (ECB), on
// the table path. `in` and `out` hold 8 * count bytes and are either the
// same storage or do not overlap.
void CryptBlocks(const CipherKeys& keys, const std::uint8_t* in,
                 std::size_t count, std::uint8_t* out);

}  // namespace corvell::des
