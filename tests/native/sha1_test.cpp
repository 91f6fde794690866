// Tests of the SHA-1 engine TSHA1 against published FIPS 180 digests and
// against OpenSSL's SHA-1 as an independent implementation. The engine keeps
// 15 of the 20 digest bytes, so every comparison is with the first 15 bytes
// (30 hex digits) of the full digest.
#include "SHA1/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/hex.h"
#include "support/sha1_oracle.h"

namespace corvell::sha1 {
namespace {

// Hosts rely on the engine's fields in their declared order.
static_assert(std::is_standard_layout_v<TSHA1>);
static_assert(!std::is_polymorphic_v<TSHA1>);
static_assert(offsetof(TSHA1, HashWords) == 0);
static_assert(offsetof(TSHA1, CountLow) == 20);
static_assert(offsetof(TSHA1, CountHigh) == 24);
static_assert(offsetof(TSHA1, Schedule) == 28);
static_assert(offsetof(TSHA1, Pending) == 92);
static_assert(offsetof(TSHA1, Digest) == 156);
static_assert(sizeof(TSHA1) == 172);

using Bytes = std::vector<std::uint8_t>;

std::string OracleHex(const Bytes& data) {
  return test::OracleHex(data.data(), data.size());
}
using test::OracleHex;

std::string HexDigestOf(const TSHA1& engine) {
  char out[kHexDigits];
  engine.HexDigest(out);
  return std::string(out, kHexDigits);
}

// Digest bytes as hex, to check Digest itself and not only HexDigest.
std::string DigestBytesOf(const TSHA1& engine) {
  return test::Hex(engine.Digest, kDigestBytes);
}

TSHA1 HashInOneFeed(const std::uint8_t* data, std::size_t n) {
  TSHA1 engine{};
  engine.Reset();
  engine.Update(data, static_cast<std::uint32_t>(n));
  engine.Finish();
  return engine;
}
TSHA1 HashInOneFeed(const Bytes& data) {
  return HashInOneFeed(data.data(), data.size());
}

// Bytes that differ from position to position and from seed to seed, so
// that a byte lost, doubled or moved changes the digest.
Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes bytes(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// FIPS 180-1 appendices A and B, and the million-'a' message of appendix C.
TEST(Sha1KnownAnswer, Fips180Examples) {
  struct Case {
    const char* name;
    std::string message;
    const char* published;  // full 40-digit digest
  };
  const Case cases[] = {
      {"empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"56-byte (two-block pad)",
       "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {"one million 'a'", std::string(1000000, 'a'),
       "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const Case& c : cases) {
    const std::string want = std::string(c.published).substr(0, kHexDigits);
    const TSHA1 engine = HashInOneFeed(
        reinterpret_cast<const std::uint8_t*>(c.message.data()),
        c.message.size());
    EXPECT_EQ(HexDigestOf(engine), want) << c.name << ": HexDigest";
    EXPECT_EQ(DigestBytesOf(engine), want) << c.name << ": Digest bytes";
  }
}

// Lengths 0..129 end at every boundary of the pad rule (55, 56, 63, 64,
// 119, 120, 128 among them); 2047..2049 cross a larger block run.
TEST(Sha1KnownAnswer, EveryLengthMatchesOpenSsl) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 129; ++n) lengths.push_back(n);
  for (std::size_t n = 2047; n <= 2049; ++n) lengths.push_back(n);

  for (std::size_t n : lengths) {
    const Bytes message = Pattern(n, static_cast<std::uint32_t>(n));
    const std::string want = OracleHex(message);
    const TSHA1 engine = HashInOneFeed(message);
    EXPECT_EQ(HexDigestOf(engine), want) << "length " << n << ": HexDigest";
    EXPECT_EQ(DigestBytesOf(engine), want) << "length " << n << ": Digest";
  }
}

// Two Updates, split at every position of a message of a bit over three
// blocks, including the empty first and last pieces.
TEST(Sha1Streaming, SplitAtEveryPointEqualsOneFeed) {
  const Bytes message = Pattern(200, 7);
  const std::string want = HexDigestOf(HashInOneFeed(message));
  ASSERT_EQ(want, OracleHex(message));

  for (std::size_t split = 0; split <= message.size(); ++split) {
    TSHA1 engine{};
    engine.Reset();
    engine.Update(message.data(), static_cast<std::uint32_t>(split));
    engine.Update(message.data() + split,
                  static_cast<std::uint32_t>(message.size() - split));
    engine.Finish();
    EXPECT_EQ(HexDigestOf(engine), want) << "split at " << split;
  }
}

TEST(Sha1Streaming, ByteByByteEqualsOneFeed) {
  for (std::size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 129, 1000}) {
    const Bytes message = Pattern(n, 11);
    TSHA1 engine{};
    engine.Reset();
    for (std::uint8_t byte : message) engine.Update(&byte, 1);
    engine.Finish();
    EXPECT_EQ(HexDigestOf(engine), OracleHex(message)) << "length " << n;
  }
}

// Runs of random length, empty runs included, that start and end anywhere
// inside the blocks.
TEST(Sha1Streaming, RandomRunsEqualOneFeed) {
  std::mt19937 random(20240601);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t n = random() % 1200;
    const Bytes message = Pattern(n, static_cast<std::uint32_t>(trial));
    TSHA1 engine{};
    engine.Reset();
    std::ostringstream runs;
    for (std::size_t at = 0; at < n;) {
      const std::size_t run = std::min<std::size_t>(random() % 150, n - at);
      engine.Update(message.data() + at, static_cast<std::uint32_t>(run));
      runs << run << ' ';
      at += run;
    }
    engine.Finish();
    EXPECT_EQ(HexDigestOf(engine), OracleHex(message))
        << "trial " << trial << ", length " << n << ", runs " << runs.str();
  }
}

// Returns the index of the first nonzero word, or -1 if all are zero.
template <typename T, std::size_t N>
int FirstNonzero(const T (&words)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] != 0) return static_cast<int>(i);
  }
  return -1;
}

TEST(Sha1Finish, ClearsWorkingFieldsKeepsDigestAndResetRestarts) {
  const Bytes message = Pattern(100, 3);
  const std::string want = OracleHex(message);

  TSHA1 engine{};
  engine.Reset();
  engine.Update(message.data(), static_cast<std::uint32_t>(message.size()));
  engine.Finish();

  EXPECT_EQ(FirstNonzero(engine.HashWords), -1) << "HashWords";
  EXPECT_EQ(engine.CountLow, 0u) << "CountLow";
  EXPECT_EQ(engine.CountHigh, 0u) << "CountHigh";
  EXPECT_EQ(FirstNonzero(engine.Schedule), -1) << "Schedule";
  EXPECT_EQ(FirstNonzero(engine.Pending), -1) << "Pending";
  EXPECT_EQ(HexDigestOf(engine), want) << "first HexDigest";
  EXPECT_EQ(HexDigestOf(engine), want) << "second HexDigest";

  // Reset leaves Digest alone until the next Finish.
  engine.Reset();
  EXPECT_EQ(DigestBytesOf(engine), want) << "Digest after Reset";

  engine.Update(message.data(), static_cast<std::uint32_t>(message.size()));
  engine.Finish();
  EXPECT_EQ(HexDigestOf(engine), want) << "same message after Reset";
}

// Reset in the middle of a message discards it: chaining words, bit count
// and fill position all start again.
TEST(Sha1Reset, MidMessageDiscardsWhatWasFed) {
  const Bytes discarded = Pattern(100, 4);
  const Bytes message = Pattern(70, 6);
  TSHA1 engine{};
  engine.Reset();
  engine.Update(discarded.data(), static_cast<std::uint32_t>(discarded.size()));
  engine.Reset();
  engine.Update(message.data(), static_cast<std::uint32_t>(message.size()));
  engine.Finish();
  EXPECT_EQ(HexDigestOf(engine), OracleHex(message));
}

// 2^29 bytes are 2^32 bits: the bit count leaves CountLow for CountHigh.
constexpr std::uint32_t kCarryBytes = 1u << 29;

// Many Updates: the last 1 MiB Update wraps CountLow and carries.
TEST(Sha1BitCount, ManyUpdatesCarryIntoCountHigh) {
  constexpr std::uint32_t kChunk = 1u << 20;
  constexpr std::uint32_t kChunks = kCarryBytes / kChunk;  // 512
  const Bytes chunk = Pattern(kChunk, 5);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> oracle(
      EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_TRUE(oracle && EVP_DigestInit_ex(oracle.get(), EVP_sha1(), nullptr));

  TSHA1 engine{};
  engine.Reset();
  for (std::uint32_t i = 0; i < kChunks; ++i) {
    if (i == kChunks - 1) {
      EXPECT_EQ(engine.CountLow, 0xFF800000u) << "CountLow one chunk short";
      EXPECT_EQ(engine.CountHigh, 0u) << "CountHigh one chunk short";
    }
    engine.Update(chunk.data(), kChunk);
    ASSERT_TRUE(EVP_DigestUpdate(oracle.get(), chunk.data(), kChunk));
  }
  EXPECT_EQ(engine.CountLow, 0u) << "CountLow after 2^29 bytes";
  EXPECT_EQ(engine.CountHigh, 1u) << "CountHigh after 2^29 bytes";

  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  ASSERT_TRUE(EVP_DigestFinal_ex(oracle.get(), md, &mdLength));
  engine.Finish();
  EXPECT_EQ(HexDigestOf(engine), test::Hex(md, kDigestBytes));
}

// One Update of 2^29 bytes: count * 8 is 2^32, all of it beyond CountLow.
TEST(Sha1BitCount, OneUpdateOf2To29BytesCarriesIntoCountHigh) {
  // calloc'd zeros; untouched pages of a large calloc cost no real memory.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> zeros(
      static_cast<std::uint8_t*>(std::calloc(kCarryBytes, 1)), std::free);
  ASSERT_NE(zeros, nullptr);

  TSHA1 engine{};
  engine.Reset();
  engine.Update(zeros.get(), kCarryBytes);
  EXPECT_EQ(engine.CountLow, 0u) << "CountLow";
  EXPECT_EQ(engine.CountHigh, 1u) << "CountHigh";

  // A Reset from here must clear CountHigh as well.
  TSHA1 restarted = engine;
  restarted.Reset();
  restarted.Update("abc", 3);
  restarted.Finish();
  EXPECT_EQ(HexDigestOf(restarted), "A9993E364706816ABA3E25717850C2")
      << "abc after a Reset with CountHigh 1";

  engine.Finish();
  EXPECT_EQ(HexDigestOf(engine), OracleHex(zeros.get(), kCarryBytes));
}

}  // namespace
}  // namespace corvell::sha1
