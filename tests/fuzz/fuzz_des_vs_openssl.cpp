// DES against OpenSSL: for an arbitrary key and arbitrary blocks, the
// library's key schedule and table path, the bit-by-bit reference, every
// bitsliced path this processor runs and OpenSSL's DES-ECB agree in both
// directions, the library's schedule gives the reference's round keys, and
// the text encryption of the same bytes is OpenSSL's ECB over the NUL-padded
// text.
#include <openssl/des.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "support/des_reference.h"
#include "DES/des_text.h"
#include "fuzz_support.h"

using namespace corvell::des;
using fuzz::Bytes;

namespace {

void OpenSslBlock(DES_key_schedule& schedule, const std::uint8_t in[8],
                  std::uint8_t out[8], int direction) {
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, in, 8);
  DES_ecb_encrypt(&input, &output, &schedule, direction);
  std::memcpy(out, output, 8);
}

// The batch of `blocks` blocks the bitsliced paths get: the padded text's
// blocks over and over, each copy varied by its place so that no two lanes
// agree by construction.
FUZZ_NO_COVERAGE Bytes BatchOf(const Bytes& paddedText, std::size_t blocks) {
  Bytes batch(8 * blocks);
  const std::size_t textBlocks = paddedText.size() / 8;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* from = paddedText.data() + 8 * (b % textBlocks);
    std::uint8_t* to = batch.data() + 8 * b;
    for (std::size_t i = 0; i < 8; ++i) {
      to[i] = static_cast<std::uint8_t>(from[i] ^ (b >> (8 * (i % 2))) ^ (i * 37));
    }
  }
  return batch;
}

// OpenSSL's answer for every block of `in`.
FUZZ_NO_COVERAGE Bytes OpenSslBlocks(DES_key_schedule& schedule, const Bytes& in,
                                     int direction) {
  Bytes out(in.size());
  for (std::size_t at = 0; at < in.size(); at += 8) {
    OpenSslBlock(schedule, in.data() + at, out.data() + at, direction);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint8_t key[8];
  std::memcpy(key, data, 8);
  const Bytes text(data + 8, data + size);

  reference::RoundKeyTable table;
  reference::BuildRoundKeys(key, table);
  CipherKeys encrypt;
  CipherKeys decrypt;
  PrepareCipherKeysFromKey(CipherDirection::Encrypt, key, encrypt);
  PrepareCipherKeysFromKey(CipherDirection::Decrypt, key, decrypt);
  for (const CipherDirection direction :
       {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
    CipherKeys want;
    reference::PrepareCipherKeys(direction, table, want);
    const CipherKeys& got =
        direction == CipherDirection::Encrypt ? encrypt : decrypt;
    FUZZ_CHECK(std::memcmp(&got, &want, sizeof want) == 0);
  }

  DES_cblock opensslKey;
  std::memcpy(opensslKey, key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&opensslKey, &schedule);

  // Every whole block, and a last short one NUL-padded, as text encryption
  // cuts them.
  const std::size_t padded = static_cast<std::size_t>(PaddedLength(text.size()));
  Bytes paddedText(text);
  paddedText.resize(padded, 0);
  Bytes want(padded);
  for (std::size_t at = 0; at < padded; at += 8) {
    const std::uint8_t* block = paddedText.data() + at;
    std::uint8_t ours[8];
    std::uint8_t theirs[8];
    OpenSslBlock(schedule, block, theirs, DES_ENCRYPT);
    std::memcpy(want.data() + at, theirs, 8);
    CryptBlock(encrypt, block, ours);
    FUZZ_CHECK(std::memcmp(ours, theirs, 8) == 0);
    // The slow reference once per key, so that many keys get tried.
    if (at == 0) {
      reference::CryptBlock(CipherDirection::Encrypt, table, block, ours);
      FUZZ_CHECK(std::memcmp(ours, theirs, 8) == 0);
    }

    // The same block taken as cipher text, deciphered in place.
    OpenSslBlock(schedule, block, theirs, DES_DECRYPT);
    std::memcpy(ours, block, 8);
    CryptBlock(decrypt, ours, ours);
    FUZZ_CHECK(std::memcmp(ours, theirs, 8) == 0);
    if (at == 0) {
      reference::CryptBlock(CipherDirection::Decrypt, table, block, ours);
      FUZZ_CHECK(std::memcmp(ours, theirs, 8) == 0);
    }
  }

  Bytes cipher(padded);
  EncryptTextWithKey(key, 8, text.empty() ? nullptr : text.data(), text.size(),
                     cipher.empty() ? nullptr : cipher.data());
  FUZZ_CHECK(cipher == want);

  // A whole batch of every bitsliced path, in both directions. A path's
  // batch is the first blocks of the widest one, so OpenSSL answers the
  // widest batch once, and the key masks (the same for every path) are made
  // once a direction. OpenSSL's encryption of the batch (BatchOf) is the
  // batch deciphering takes, and the batch itself its answer: DES is a
  // permutation, so that is OpenSSL's decryption of those blocks, without a
  // second pass of OpenSSL over them.
  if (padded == 0) return 0;
  std::size_t most = 0;
  for (const bitslice::Path path : bitslice::kPaths) {
    if (bitslice::Runs(path)) most = std::max(most, bitslice::BatchBlocks(path));
  }
  if (most == 0) return 0;
  const Bytes plain = BatchOf(paddedText, most);
  const Bytes sealed = OpenSslBlocks(schedule, plain, DES_ENCRYPT);
  for (const CipherDirection direction :
       {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
    const bool encrypting = direction == CipherDirection::Encrypt;
    const Bytes& batch = encrypting ? plain : sealed;
    const Bytes& theirs = encrypting ? sealed : plain;
    bitslice::KeyMasks masks;
    bitslice::PrepareKeyMasks(encrypting ? encrypt : decrypt, masks);
    for (const bitslice::Path path : bitslice::kPaths) {
      if (!bitslice::Runs(path)) continue;
      // Exactly the path's batch, so that AddressSanitizer sees a read or
      // write past it.
      const std::size_t bytes = 8 * bitslice::BatchBlocks(path);
      const Bytes in(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(bytes));
      Bytes got(bytes);
      bitslice::CryptBatch(path, masks, in.data(), got.data());
      FUZZ_CHECK(std::memcmp(got.data(), theirs.data(), bytes) == 0);
    }
  }
  return 0;
}
