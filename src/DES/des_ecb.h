// Which path transforms a run of blocks under one key (ECB): bitsliced
// batches when there are enough blocks to pay for them, the table path two
// blocks at a time otherwise. Both give the same bytes for every block.
// Key::Crypt (des_key.h), in des_ecb.cpp, is the one place that chooses.
#pragma once

#include <cstddef>

#include "DES/des_bitslice.h"

namespace corvell::des {

// The smallest (64-bit words) and the largest (AVX-512) bitsliced batch,
// in blocks.
inline constexpr std::size_t kSmallestBatch = 64;
inline constexpr std::size_t kLargestBatch = 512;

// The bitsliced path transforms a whole batch (64 to 256 blocks) in about
// the time the table path needs for a quarter of one; from that many
// blocks on, a batch pays, also when padded out.
constexpr std::size_t BitsliceFrom(std::size_t batch) { return batch / 4; }

// True when `blocks` whole blocks should take the bitsliced path. The first
// test spares a short call the processor's path.
inline bool WorthBitslicing(std::size_t blocks) {
  return blocks >= BitsliceFrom(kSmallestBatch) &&
         blocks >= BitsliceFrom(bitslice::BatchBlocks(bitslice::BestPath()));
}

}  // namespace corvell::des
