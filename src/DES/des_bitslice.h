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
// 16-byte registers (SSE2, or the AVX encoding with three operands), 256
// in AVX2's 32-byte registers and 512 in AVX-512's 64-byte registers with
// three-input gates, chosen at run time by CPUID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des.h"

namespace corvell::des::bitslice {

// The round keys as masks, in the order the rounds of one direction take
// them: mask[i][j] is all ones when bit j of the i-th round's key is set,
// zero otherwise, except that in rounds with i % 4 = 1 or 2 the bits where
// the S-box circuits leave the right half complemented are flipped (see
// des_bitslice.cpp). This is key material: wipe it when done.
struct KeyMasks {
  std::uint64_t mask[16][48];
};

// Fills `masks` from the keys of one direction (PrepareCipherKeysFromKey),
// in the order they hold the rounds.
void PrepareKeyMasks(const CipherKeys& keys, KeyMasks& masks);

// The paths, from the plainest to the widest.
enum class Path { Words64, Sse2, Avx128, Avx2, Avx512 };
constexpr Path kPaths[] = {Path::Words64, Path::Sse2, Path::Avx128, Path::Avx2,
                           Path::Avx512};

// True when this processor (after cpu::Restrict) can run `path`.
bool Runs(Path path);

// The path for this processor (after cpu::Restrict): AVX-512 where it has
// it, else AVX2's 32-byte registers where its 256-bit operations run at
// full width, the 16-byte ones in the AVX encoding where they run as two
// halves, else SSE2, else 64-bit words. Its batch, and a name for reports.
Path BestPath();
std::size_t BatchBlocks(Path path);
const char* PathName(Path path);

// Transforms exactly BatchBlocks(path) consecutive 8-byte blocks, each on
// its own, in the direction `masks` was prepared for. `in` and `out` are
// either the same storage or do not overlap. The caller MUST only name a
// path the processor runs (Runs).
void CryptBatch(Path path, const KeyMasks& masks, const std::uint8_t* in,
                std::uint8_t* out);

}  // namespace corvell::des::bitslice
