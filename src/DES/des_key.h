// One DES key, made from a key text and used for any number of blocks.
//
// A Key holds the key block (the key text's first 8 bytes, NUL-padded) and
// the round keys of each direction once a call has needed them. The
// bitsliced key masks, which a run long enough for that path needs, are
// made for each such run and wiped after it; a HeldKey keeps them, made
// once for each direction, for many runs under one key. All of it is key
// material: the destructor wipes it. Making a Key only copies the key
// block; the key schedules run on first use.
//
// Every call that transforms blocks or prepares keys wipes the stack its
// work used before it returns, so no key material is left below the caller
// wherever the Key lives. A Key never allocates. Crypt prepares on demand,
// and so needs the Key to itself; once PrepareAll has run, Crypt only reads
// the Key, and calls on many threads may share it.
//
// A Key is some 270 bytes, for the short calls' frames; a HeldKey some
// 12 KiB more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "Support/secure_wipe.h"

namespace corvell::des {

// The 8-byte key block of a key of any length: its first 8 bytes, followed
// by NUL bytes up to 8. `key` may be null when `length` is 0.
inline void MakeKeyBlock(const std::uint8_t* key, std::size_t length,
                         std::uint8_t block[8]) {
  // A byte loop, not memcpy: at most 8 bytes, on every call's path.
  const std::size_t used = length < 8 ? length : 8;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 8; ++i) {
    block[i] = i < used ? key[i] : 0;
  }
}

// How far below Key::Crypt's frame a run too short for the bitsliced path
// reaches, and so how much of the stack that call wipes: the key schedule
// (PrepareCipherKeysFromKey and the form it dispatches to, which keep the
// rows' OR in registers or, without vector registers, in 128 bytes of
// words) with its return address and saved registers, and the table path's
// frame where the compiler did not inline it: a few hundred bytes in both
// builds (docs/speed-des-avx512.md). The rest is margin for a compiler that
// spills more. A test fills the stack with a pattern and fails when a short
// call changes anything below this wipe.
constexpr std::size_t kShortCallStack = 512;

class Key {
 public:
  // From the key text; `text` may be null when `length` is 0.
  Key(const std::uint8_t* text, std::size_t length) : Key(text, length, nullptr) {}
  ~Key() {
    // Inline: the wipes of a short call's Key are on its path. The key
    // block and the round keys of the directions prepared go in one wipe:
    // the key block lies between the two directions' keys, so what a call
    // used is one run of wide stores, and a short call of one direction
    // wipes about half of the whole.
    const bool encrypt = (ready_ & kKeysReady[0]) != 0;
    const bool decrypt = (ready_ & kKeysReady[1]) != 0;
    const std::size_t from = encrypt ? 0 : offsetof(Material, block);
    const std::size_t to = decrypt ? sizeof material_ : offsetof(Material, block) + 8;
    support::SecureWipe(reinterpret_cast<std::uint8_t*>(&material_) + from, to - from);
    if ((ready_ & (kMasksReady[0] | kMasksReady[1])) != 0) WipeMasks();
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Transforms the `length` bytes at `in` as ceil(length / 8) 8-byte blocks,
  // each on its own (ECB), the last one NUL-padded when `length` is not a
  // multiple of 8, into `out`, which holds that many whole blocks. The path
  // (bitsliced batches or the table path) is chosen by the number of blocks;
  // every path gives the same bytes. `in` and `out` are the same storage or
  // do not overlap. Prepares what the call needs on first use.
  void Crypt(CipherDirection direction, const std::uint8_t* in,
             std::size_t length, std::uint8_t* out);

  // Prepares the round keys, and for a HeldKey the key masks, of both
  // directions.
  void PrepareAll();

 protected:
  // With `held`: storage for the key masks of both directions, which the
  // Key then keeps (HeldKey).
  Key(const std::uint8_t* text, std::size_t length, bitslice::KeyMasks* held)
      : held_(held) {
    MakeKeyBlock(text, length, material_.block);
  }

 private:
  // What is ready, as bits of ready_.
  static constexpr std::uint8_t kKeysReady[2] = {1, 2};
  static constexpr std::uint8_t kMasksReady[2] = {4, 8};

  void PrepareKeys(CipherDirection direction) {
    const unsigned d = static_cast<unsigned>(direction);
    PrepareCipherKeysFromKey(direction, material_.block, Keys(direction));
    ready_ = static_cast<std::uint8_t>(ready_ | kKeysReady[d]);
  }
  void PrepareMasks(CipherDirection direction);
  // Wipes the key masks that are ready.
  void WipeMasks();

  // The transform, once the round keys and, when `batches`, the key masks
  // of `direction` are ready: bitsliced batches when `batches`, the table
  // path for what they leave.
  void Transform(CipherDirection direction, bool batches,
                 const std::uint8_t* in, std::size_t length,
                 std::uint8_t* out) const;

  // The round keys of each direction with the key block between them, so
  // that one wipe takes what was prepared (see ~Key).
  struct Material {
    CipherKeys encrypt;
    std::uint8_t block[8];
    CipherKeys decrypt;
  };

  CipherKeys& Keys(CipherDirection direction) {
    return direction == CipherDirection::Encrypt ? material_.encrypt : material_.decrypt;
  }
  const CipherKeys& Keys(CipherDirection direction) const {
    return direction == CipherDirection::Encrypt ? material_.encrypt : material_.decrypt;
  }

  std::uint8_t ready_ = 0;
  Material material_;
  bitslice::KeyMasks* held_;  // [2], or null: masks made for each run
};

// A Key that keeps the bitsliced key masks of both directions once made:
// for many runs under one key (streams, batches, a key shared by threads).
class HeldKey : public Key {
 public:
  HeldKey(const std::uint8_t* text, std::size_t length) : Key(text, length, masks_) {}

 private:
  bitslice::KeyMasks masks_[2];
};

}  // namespace corvell::des
