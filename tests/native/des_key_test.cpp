// The keyed DES object: what it leaves behind when it ends, and that one
// Key gives the same blocks as a fresh key schedule on every path and in
// either order of use.
#include "DES/des_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "support/short_call_stack.h"

namespace corvell::des {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool Contains(const std::uint8_t* haystack, std::size_t size, const void* needle,
              std::size_t length) {
  const auto* n = static_cast<const std::uint8_t*>(needle);
  return std::search(haystack, haystack + size, n, n + length) != haystack + size;
}

// A HeldKey made ready for everything, used, and ended in storage of its
// own: none of the key block, the round keys or the key masks of either
// direction may be left there.
TEST(DesKey, EndingWipesEveryFormOfTheKey) {
  const std::uint8_t text[] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  alignas(HeldKey) std::uint8_t storage[sizeof(HeldKey)];
  std::memset(storage, 0xA5, sizeof storage);
  HeldKey* key = new (storage) HeldKey(text, sizeof text);
  key->PrepareAll();
  Bytes blocks(8 * 300, 0x42), out(blocks.size());
  key->Crypt(CipherDirection::Encrypt, blocks.data(), blocks.size(), out.data());
  key->Crypt(CipherDirection::Decrypt, out.data(), 8, out.data());

  CipherKeys keys[2];
  bitslice::KeyMasks masks[2];
  for (unsigned d = 0; d < 2; ++d) {
    PrepareCipherKeysFromKey(static_cast<CipherDirection>(d), text, keys[d]);
    bitslice::PrepareKeyMasks(keys[d], masks[d]);
    // The planted forms can be found while the Key lives.
    ASSERT_TRUE(Contains(storage, sizeof storage, &keys[d], sizeof keys[d]));
    ASSERT_TRUE(Contains(storage, sizeof storage, &masks[d], sizeof masks[d]));
  }
  ASSERT_TRUE(Contains(storage, sizeof storage, text, sizeof text));
  key->~HeldKey();

  EXPECT_FALSE(Contains(storage, sizeof storage, text, sizeof text)) << "the key block";
  for (unsigned d = 0; d < 2; ++d) {
    for (unsigned r = 0; r < 16; ++r) {
      EXPECT_FALSE(Contains(storage, sizeof storage, keys[d].round[r], 8))
          << "direction " << d << ", round " << r << ": its round key groups";
    }
    for (unsigned r = 0; r < 16; ++r) {
      EXPECT_FALSE(Contains(storage, sizeof storage, masks[d].mask[r], sizeof masks[d].mask[r]))
          << "direction " << d << ", round " << r << ": its key masks";
    }
  }
}

// A Key used for short calls of one direction, or of one and then the
// other, ended in storage of its own: the key block and the round keys of
// every direction it prepared are gone (its destructor wipes only what was
// prepared, the key block lying between the two directions' keys).
TEST(DesKey, EndingWipesWhatShortCallsPrepared) {
  const std::uint8_t text[] = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
  const std::vector<std::vector<CipherDirection>> uses = {
      {CipherDirection::Encrypt},
      {CipherDirection::Decrypt},
      {CipherDirection::Encrypt, CipherDirection::Decrypt},
      {CipherDirection::Decrypt, CipherDirection::Encrypt}};
  for (const auto& use : uses) {
    alignas(Key) std::uint8_t storage[sizeof(Key)];
    std::memset(storage, 0xA5, sizeof storage);
    Key* key = new (storage) Key(text, sizeof text);
    Bytes block(16, 0x42);
    CipherKeys keys[2];
    for (const CipherDirection direction : use) {
      key->Crypt(direction, block.data(), block.size(), block.data());
      const unsigned d = static_cast<unsigned>(direction);
      PrepareCipherKeysFromKey(direction, text, keys[d]);
      ASSERT_TRUE(Contains(storage, sizeof storage, &keys[d], sizeof keys[d])) << "direction " << d;
    }
    ASSERT_TRUE(Contains(storage, sizeof storage, text, sizeof text));
    key->~Key();
    const std::string name = "used for " + std::to_string(use.size()) + " direction(s), first " +
                             std::to_string(static_cast<unsigned>(use[0]));
    EXPECT_FALSE(Contains(storage, sizeof storage, text, sizeof text)) << name << ": the key block";
    for (const CipherDirection direction : use) {
      const unsigned d = static_cast<unsigned>(direction);
      for (unsigned r = 0; r < 16; ++r) {
        EXPECT_FALSE(Contains(storage, sizeof storage, keys[d].round[r], 8))
            << name << ", direction " << d << ", round " << r << ": its round key groups";
      }
    }
  }
}

// Lengths on both sides of the bitsliced threshold, a last short block after
// one group of the table path's blocks or two (33, 61 bytes), and
// a Key (masks made for each run) or a HeldKey (masks kept) that goes from
// short runs to long ones and back and between the directions: every block
// as CryptBlock gives it from its own schedule.
void ExpectTablePathBlocks(Key& key, const std::uint8_t* text) {
  std::mt19937 random(0xD35u);
  CipherKeys keys[2];
  for (unsigned d = 0; d < 2; ++d) {
    PrepareCipherKeysFromKey(static_cast<CipherDirection>(d), text, keys[d]);
  }
  for (std::size_t length : {0, 5, 8, 33, 61, 120, 127, 128, 512, 513, 2047, 2048,
                             8 * 300 + 3, 8, 16 * 64}) {
    for (unsigned d = 0; d < 2; ++d) {
      Bytes in(length);
      for (auto& b : in) b = static_cast<std::uint8_t>(random());
      Bytes padded(in);
      padded.resize((length + 7) / 8 * 8, 0);
      Bytes want(padded.size()), got(padded.size());
      for (std::size_t b = 0; b < padded.size(); b += 8) {
        CryptBlock(keys[d], padded.data() + b, want.data() + b);
      }
      key.Crypt(static_cast<CipherDirection>(d), in.data(), length, got.data());
      ASSERT_EQ(got, want) << length << " bytes, direction " << d;
      // In place, in storage that holds the whole blocks: a last short
      // block is padded where it lies, whatever the bytes after the text.
      Bytes inPlace(padded.size(), 0xA5);
      std::copy(in.begin(), in.end(), inPlace.begin());
      key.Crypt(static_cast<CipherDirection>(d), inPlace.data(), length, inPlace.data());
      ASSERT_EQ(inPlace, want) << length << " bytes in place, direction " << d;
    }
  }
}

TEST(DesKey, EveryPathAndOrderGivesTheTablePathsBlocks) {
  const std::uint8_t text[] = "a key text";
  Key key(text, sizeof text - 1);
  ExpectTablePathBlocks(key, text);
  HeldKey held(text, sizeof text - 1);
  ExpectTablePathBlocks(held, text);
}

// A run too short for the bitsliced path wipes kShortCallStack bytes below
// Key::Crypt: the key schedule and the table path must not reach deeper.
TEST(DesKey, ShortCallsStayWithinTheirStackWipe) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's redzones enlarge every frame; "
                  "the frames of the plain build are the ones measured";
#else
  for (const std::string& fault : test::ShortCallsBeyondTheirStackWipe()) ADD_FAILURE() << fault;
#endif
}

}  // namespace
}  // namespace corvell::des
