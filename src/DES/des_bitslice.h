// Bitsliced DES: many blocks under one key at once, for long texts.
//
// The blocks of a batch are turned on their side, so that one machine word
// or vector register holds the same bit of every block; a round is then
// eight S-box circuits of plain logic operations over all blocks at once,
// with the bit permutations (IP, E, P, IP^-1) costing nothing but the choice
// of which register to read. The result is the same as CryptBlock's for
// every block: tests hold each path to the table-driven one.
//
// Paths, by batch size: 64 blocks in 64-bit words (any processor), 128 in
// SSE2 registers and 256 in AVX2 registers, chosen at run time by CPUID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des.h"

namespace corvell::des::bitslice {

// The round keys as masks, in the order the rounds of one direction take
// them: mask[i][j] is all ones when bit j of the i-th round's key is set,
// zero otherwise. This is key material: wipe it when done.
struct KeyMasks {
  std::uint64_t mask[16][48];
};

// Fills `masks` from the keys of one direction (PrepareCipherKeysFromKey),
// in the order they hold the rounds.
void PrepareKeyMasks(const CipherKeys& keys, KeyMasks& masks);

// The paths this processor can run, widest last.
enum class Path { Words64, Sse2, Avx2 };

// The widest path this processor has (after cpu::Restrict), and its batch.
Path BestPath();
std::size_t BatchBlocks(Path path);

// Transforms exactly BatchBlocks(path) consecutive 8-byte blocks, each on
// its own, in the direction `masks` was prepared for. `in` and `out` are
// either the same storage or do not overlap. The caller MUST only name a
// path the processor has (BestPath() or a narrower one).
void CryptBatch(Path path, const KeyMasks& masks, const std::uint8_t* in,
                std::uint8_t* out);

}  // namespace corvell::des::bitslice
