// Which path transforms a run of blocks under one key (ECB): bitsliced
// batches when there are enough blocks to pay for them, the table path two
// blocks at a time otherwise. Both give the same bytes for every block.
//
// The bitsliced path spills its key masks and the blocks' state to the
// stack; BitslicedKeys wipes the masks and that stack when it goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "Support/secure_wipe.h"

namespace corvell::des {

// The largest bitsliced batch (AVX-512), in blocks.
inline constexpr std::size_t kLargestBatch = 512;

// The bitsliced path transforms a whole batch (64 to 256 blocks) in about
// the time the table path needs for a quarter of one; from that many
// blocks on, a batch pays, also when padded out.
constexpr std::size_t BitsliceFrom(std::size_t batch) { return batch / 4; }

// True when `blocks` whole blocks should take the bitsliced path.
inline bool WorthBitslicing(std::size_t blocks) {
  return blocks >= BitsliceFrom(bitslice::BatchBlocks(bitslice::BestPath()));
}

// The bitsliced path's set-up for one call: the processor's widest path
// and the round keys as masks. Wipes the masks, and the stack the batches
// used, when it goes. Make it in a function that is not inlined, so that
// the few kilobytes it takes are not part of every short call's frame.
class BitslicedKeys {
 public:
  explicit BitslicedKeys(const CipherKeys& keys)
      : path_(bitslice::BestPath()), batch_(bitslice::BatchBlocks(path_)) {
    bitslice::PrepareKeyMasks(keys, masks_);
  }
  ~BitslicedKeys() {
    support::SecureWipe(&masks_, sizeof masks_);
    // As deep as a batch's transform reaches below this frame.
    support::WipeStackBelowCaller<12 * 1024>();
  }
  BitslicedKeys(const BitslicedKeys&) = delete;
  BitslicedKeys& operator=(const BitslicedKeys&) = delete;

  // Blocks in one batch.
  std::size_t batch() const { return batch_; }
  // Transforms exactly batch() blocks; `in` and `out` are the same storage
  // or do not overlap.
  void Crypt(const std::uint8_t* in, std::uint8_t* out) const {
    bitslice::CryptBatch(path_, masks_, in, out);
  }

 private:
  bitslice::Path path_;
  std::size_t batch_;
  bitslice::KeyMasks masks_;
};

// Transforms `count` blocks (ECB): bitsliced when there are enough of them,
// the rest on the table path, two blocks at a time. `in` and `out` hold
// 8 * count bytes and are the same storage or do not overlap.
void CryptEcb(const CipherKeys& keys, const std::uint8_t* in,
              std::size_t count, std::uint8_t* out);

}  // namespace corvell::des
