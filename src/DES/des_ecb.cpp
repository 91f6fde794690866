// ECB over many blocks under one Key: whole bitsliced batches, a last part
// batch padded out when it is long enough, and the table path for the rest
// and for runs too short to pay for a batch.
#include "DES/des_ecb.h"

#include <cstring>

#include "DES/des_key.h"
#include "Support/secure_wipe.h"

namespace corvell::des {
namespace {

// As deep as the bitsliced part reaches below Key::Crypt: the masks made
// for one run and the padded last batch in the frames below it, then a
// batch's transform (its spilled state: at most 8 KiB on any path).
constexpr std::size_t kBatchStack =
    sizeof(bitslice::KeyMasks) + 8 * kLargestBatch + 8 * 1024;

// The bitsliced part of a long run: whole batches, then a last part batch
// that is long enough through a padded copy. Returns the number of blocks
// done. Not inlined, so that the few kilobytes of stack it takes are not
// part of the frame of every short call.
__attribute__((noinline)) std::size_t CryptBatches(
    const bitslice::KeyMasks& masks, const std::uint8_t* in,
    std::size_t count, std::uint8_t* out) {
  const bitslice::Path path = bitslice::BestPath();
  const std::size_t batch = bitslice::BatchBlocks(path);
  std::size_t done = 0;
  for (; count - done >= batch; done += batch) {
    bitslice::CryptBatch(path, masks, in + 8 * done, out + 8 * done);
  }
  const std::size_t rest = count - done;
  if (rest >= BitsliceFrom(batch)) {
    std::uint8_t buffer[8 * kLargestBatch];
    std::memcpy(buffer, in + 8 * done, 8 * rest);
    std::memset(buffer + 8 * rest, 0, 8 * (batch - rest));
    bitslice::CryptBatch(path, masks, buffer, buffer);
    std::memcpy(out + 8 * done, buffer, 8 * rest);
    support::SecureWipe(buffer, sizeof buffer);
    done = count;
  }
  return done;
}

// The bitsliced part of a run under masks made for it alone, wiped after.
__attribute__((noinline)) std::size_t CryptBatchesOnce(const CipherKeys& keys,
                                                       const std::uint8_t* in,
                                                       std::size_t count,
                                                       std::uint8_t* out) {
  bitslice::KeyMasks masks;
  bitslice::PrepareKeyMasks(keys, masks);
  const std::size_t done = CryptBatches(masks, in, count, out);
  support::SecureWipe(&masks, sizeof masks);
  return done;
}

constexpr unsigned Index(CipherDirection direction) {
  return static_cast<unsigned>(direction);
}

}  // namespace

inline void Key::Transform(CipherDirection direction,
                                              bool batches,
                                              const std::uint8_t* in,
                                              std::size_t length,
                                              std::uint8_t* out) const {
  const unsigned d = Index(direction);
  const std::size_t whole = length / 8;
  std::size_t done = 0;
  if (batches) {
    done = (ready_ & kMasksReady[d]) != 0 ? CryptBatches(held_[d], in, whole, out)
                                          : CryptBatchesOnce(Keys(direction), in, whole, out);
  }
  const std::uint8_t* from = in + 8 * done;
  std::uint8_t* to = out + 8 * done;
  std::size_t count = whole - done;
  if (length % 8 != 0) {
    // The last, short block is padded with NULs where it is written (`out`
    // holds it whole), so the caller's input is never read past its end,
    // and the table path takes it side by side with the blocks before it
    // rather than as a chain of its own after them. `in` and `out` are the
    // same storage or do not overlap.
    if (to != from) std::memcpy(to, from, length - 8 * done);
    std::memset(out + length, 0, 8 - length % 8);
    from = to;
    ++count;
  }
  CryptBlocks(Keys(direction), from, count, to);
}

void Key::Crypt(CipherDirection direction, const std::uint8_t* in,
                std::size_t length, std::uint8_t* out) {
  const unsigned d = Index(direction);
  const bool batches = WorthBitslicing(length / 8);
  if ((ready_ & kKeysReady[d]) == 0) PrepareKeys(direction);
  if (batches && held_ != nullptr && (ready_ & kMasksReady[d]) == 0) {
    PrepareMasks(direction);
  }
  Transform(direction, batches, in, length, out);
  // The key schedule and the transform ran below this frame.
  if (batches) {
    support::WipeStackBelowCaller<kBatchStack>();
  } else {
    support::WipeStackBelowCaller<kShortCallStack>();
  }
}

}  // namespace corvell::des
