// TSHA1: streaming SHA-1 (FIPS 180-1) that keeps the first 15 bytes of the
// digest.
//
// Calling order: Reset, Update any number of times, Finish, then HexDigest
// as often as wanted. Finish zeroes every working field, so hashing another
// message needs Reset first. The engine has a fixed size, allocates nothing
// and has no shared state: one engine per thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvell::sha1 {

constexpr std::size_t kDigestBytes = 15;
constexpr std::size_t kHexDigits = 2 * kDigestBytes;  // 30

class TSHA1 {
 public:
  // Fields in this order. `TSHA1 engine{}` starts with every field zero;
  // an engine made without braces holds indeterminate bytes, which is as
  // good: Reset sets HashWords and the counts, and every other field is
  // written before it is read.
  std::uint32_t HashWords[5];   // chaining words H0..H4
  std::uint32_t CountLow;       // message length in bits, low 32 bits
  std::uint32_t CountHigh;      // and high 32 bits
  std::uint32_t Schedule[16];   // block being compressed / message schedule
  std::uint8_t Pending[64];     // bytes not yet compressed
  std::uint8_t Digest[kDigestBytes];

  // Starts a message: initial hash value, bit count 0.
  void Reset();
  // Appends `count` bytes at `bytes` (valid for `count` bytes) to the message.
  void Update(const void* bytes, std::uint32_t count);
  // Pads, stores Digest and zeroes HashWords, counts, Schedule and Pending.
  void Finish();
  // Writes Digest as 30 capital hex digits into `out` (no terminator).
  void HexDigest(char out[kHexDigits]) const;
  // Compresses the block held in Schedule into HashWords. The portable
  // form of the compression, and the one every faster form is held to.
  void Transform();

 private:
  // Compresses `blocks` whole 64-byte blocks at `data` into HashWords with
  // the fastest form this processor has; the portable one copies each
  // block into Schedule and runs Transform.
  void CompressBlocks(const std::uint8_t* data, std::size_t blocks);
  // Zeroes HashWords, the counts, Schedule and Pending, as Finish leaves
  // them.
  void ClearWorkingFields();
};

}  // namespace corvell::sha1
