// ECB over many blocks: whole bitsliced batches, a last part batch padded
// out when it is long enough, and the table path for the rest.
#include "DES/des_ecb.h"

#include <cstring>

namespace corvell::des {
namespace {

// The bitsliced part of a long run: whole batches, then a last part batch
// that is long enough through a padded copy. Returns the number of blocks
// done. Not inlined, so that the few kilobytes of stack it takes are not
// part of the frame, and the stack-wiping reach, of every short call.
__attribute__((noinline)) std::size_t CryptBatches(const CipherKeys& keys,
                                                   const std::uint8_t* in,
                                                   std::size_t count,
                                                   std::uint8_t* out) {
  const BitslicedKeys bitsliced(keys);
  const std::size_t batch = bitsliced.batch();
  std::size_t done = 0;
  for (; count - done >= batch; done += batch) {
    bitsliced.Crypt(in + 8 * done, out + 8 * done);
  }
  const std::size_t rest = count - done;
  if (rest >= BitsliceFrom(batch)) {
    std::uint8_t buffer[8 * kLargestBatch];
    std::memcpy(buffer, in + 8 * done, 8 * rest);
    std::memset(buffer + 8 * rest, 0, 8 * (batch - rest));
    bitsliced.Crypt(buffer, buffer);
    std::memcpy(out + 8 * done, buffer, 8 * rest);
    support::SecureWipe(buffer, sizeof buffer);
    done = count;
  }
  return done;
}

}  // namespace

void CryptEcb(const CipherKeys& keys, const std::uint8_t* in,
              std::size_t count, std::uint8_t* out) {
  const std::size_t done =
      WorthBitslicing(count) ? CryptBatches(keys, in, count, out) : 0;
  CryptBlocks(keys, in + 8 * done, count - done, out + 8 * done);
}

}  // namespace corvell::des
