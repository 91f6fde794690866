// Tests of the text digest: digit counts, texts with NUL bytes and null
// texts, and texts of one to many blocks, whole and with a part block at the
// end, against OpenSSL's SHA-1 as an independent implementation.
#include "SHA1/hash_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/sha1_oracle.h"

namespace corvell::sha1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::OracleHex;

// Varied bytes, NUL bytes among them.
Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes bytes(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 27);  // 0..31: NULs are common
  }
  return bytes;
}

struct Digits {
  std::size_t count;
  std::string text;  // up to the NUL at out[count]
  bool terminated;
};

Digits HashDigits(const void* text, std::size_t length, std::int32_t digits) {
  char out[kHexDigits + 1];
  std::memset(out, '#', sizeof out);
  const std::size_t count = HashText(static_cast<const std::uint8_t*>(text),
                                     length, digits, out);
  if (count > kHexDigits) return {count, "", false};
  return {count, std::string(out, count), out[count] == '\0'};
}

TEST(HashText, KnownTextsAndDigitCounts) {
  const char kAbc[] = "abc";
  const char kLong[] =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const char kAbcFull[] = "A9993E364706816ABA3E25717850C2";
  const char kEmpty[] = "DA39A3EE5E6B4B0D3255BFEF956018";
  struct Case {
    const char* name;
    const char* text;
    std::size_t length;
    std::int32_t digits;
    const char* want;
  };
  const Case cases[] = {
      {"abc, 30", kAbc, 3, 30, kAbcFull},
      {"abc, 8", kAbc, 3, 8, "A9993E36"},
      {"abc, 1", kAbc, 3, 1, "A"},
      {"abc, 29", kAbc, 3, 29, "A9993E364706816ABA3E25717850C"},
      {"abc, 0", kAbc, 3, 0, ""},
      {"abc, -1", kAbc, 3, -1, ""},
      {"abc, INT32_MIN", kAbc, 3, INT32_MIN, ""},
      {"abc, 31", kAbc, 3, 31, kAbcFull},
      {"abc, 40", kAbc, 3, 40, kAbcFull},
      {"abc, INT32_MAX", kAbc, 3, INT32_MAX, kAbcFull},
      {"null text", nullptr, 0, 30, kEmpty},
      {"length 0", "", 0, 30, kEmpty},
      // The length, not the first NUL, marks the end of the text.
      {"abc with length 0", kAbc, 0, 30, kEmpty},
      {"56 bytes", kLong, 56, 30, "84983E441C3BD26EBAAE4AA1F95129"},
      {"a", "a", 1, 30, "86F7E437FAA5A7FCE15D1DDCB9EAEA"},
      {"a NUL b", "a\0b", 3, 30, "4A3DEC2D1F8245280855C42DB0EE42"},
  };
  for (const Case& c : cases) {
    const Digits got = HashDigits(c.text, c.length, c.digits);
    EXPECT_EQ(got.count, std::strlen(c.want)) << c.name << ": count";
    EXPECT_EQ(got.text, c.want) << c.name;
    EXPECT_TRUE(got.terminated) << c.name << ": no NUL after the digits";
  }
}

// Every digit count gives the front of the 30-digit form.
TEST(HashText, EveryDigitCountGivesAPrefix) {
  const Bytes text = Pattern(300, 1);
  const std::string full = OracleHex(text.data(), text.size());
  for (std::int32_t digits = -2; digits <= 33; ++digits) {
    const std::size_t wantCount =
        static_cast<std::size_t>(std::clamp(digits, 0, 30));
    EXPECT_EQ(ClampDigits(digits), wantCount) << "digits " << digits;
    const Digits got = HashDigits(text.data(), text.size(), digits);
    EXPECT_EQ(got.count, wantCount) << "digits " << digits << ": count";
    EXPECT_EQ(got.text, full.substr(0, wantCount)) << "digits " << digits;
    EXPECT_TRUE(got.terminated) << "digits " << digits;
  }
}

// Texts of many whole blocks, and of whole blocks and a part block, up to a
// million bytes, all read in place.
TEST(HashText, LongTextsMatchOpenSsl) {
  for (std::size_t n : {0, 1, 2047, 2048, 2049, 4095, 4096, 4097, 6144, 6145,
                        1000000}) {
    const Bytes text = Pattern(n, static_cast<std::uint32_t>(n));
    const Digits got = HashDigits(text.data(), text.size(), 30);
    EXPECT_EQ(got.text, OracleHex(text.data(), text.size())) << "length " << n;
  }
}

// UpdateText appends to what the engine already holds, across chunks.
TEST(HashText, UpdateTextContinuesTheEnginesMessage) {
  const Bytes message = Pattern(5 + 4097, 9);
  TSHA1 engine{};
  engine.Reset();
  engine.Update(message.data(), 5);
  UpdateText(engine, message.data() + 5, message.size() - 5);
  engine.Finish();
  char hex[kHexDigits];
  engine.HexDigest(hex);
  EXPECT_EQ(std::string(hex, kHexDigits),
            OracleHex(message.data(), message.size()));
}

}  // namespace
}  // namespace corvell::sha1
