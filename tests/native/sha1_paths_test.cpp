// The SHA-1 engine's compression forms held to each other: the SHA
// extensions form against the portable Transform over random chaining
// words and blocks, and the whole engine on either form against OpenSSL.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"
#include "SHA1/sha1_compress.h"
#include "support/features.h"
#include "support/sha1_oracle.h"

namespace corvell::sha1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Words(const std::uint32_t (&w)[5]) {
  char text[5 * 9 + 1];
  std::snprintf(text, sizeof text, "%08X %08X %08X %08X %08X", w[0], w[1],
                w[2], w[3], w[4]);
  return text;
}

std::string OracleHex(const Bytes& data) {
  return test::OracleHex(data.data(), data.size());
}

Bytes RandomBytes(std::mt19937& random, std::size_t n) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Runs the engine's feeding and padding on whichever compression form the
// processor features select.
std::string EngineHex(const Bytes& message, std::size_t run) {
  TSHA1 engine{};
  engine.Reset();
  for (std::size_t at = 0; at < message.size(); at += run) {
    const std::size_t take = std::min(run, message.size() - at);
    engine.Update(message.data() + at, static_cast<std::uint32_t>(take));
  }
  engine.Finish();
  char hex[kHexDigits];
  engine.HexDigest(hex);
  return std::string(hex, kHexDigits);
}

#if CORVELL_SHA1_X86
TEST(Sha1ShaExtensions, CompressionEqualsTransform) {
  if (!ShaExtensionsUsable()) GTEST_SKIP() << "no SHA extensions here";
  std::mt19937 random(0x5A827999u);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t blocks = 1 + random() % 5;
    const Bytes data = RandomBytes(random, 64 * blocks);
    std::uint32_t fast[5];
    TSHA1 portable{};
    for (int i = 0; i < 5; ++i) fast[i] = portable.HashWords[i] = random();
    const std::string start = Words(fast);

    CompressShaExtensions(fast, data.data(), blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::memcpy(portable.Schedule, data.data() + 64 * b, 64);
      portable.Transform();
    }
    ASSERT_EQ(Words(fast), Words(portable.HashWords))
        << "trial " << trial << ", " << blocks << " blocks from " << start;
  }
}
#endif

// Every length 0..300 and lengths around the chunking, fed whole, in
// 64-byte runs and in odd runs, on both forms.
TEST(Sha1Paths, EngineOnEitherFormMatchesOpenSsl) {
  std::mt19937 random(0x6ED9EBA1u);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {4095, 4096, 4097, 100000}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const Bytes message = RandomBytes(random, n);
    const std::string want = OracleHex(message);
    for (std::size_t run : {std::size_t{1} << 20, std::size_t{64},
                            std::size_t{13}, std::size_t{100}}) {
      EXPECT_EQ(EngineHex(message, run), want)
          << "length " << n << ", runs of " << run << ", detected form";
      const test::ScopedFeatures portable(0);
      EXPECT_EQ(EngineHex(message, run), want)
          << "length " << n << ", runs of " << run << ", portable form";
    }
  }
}

TEST(Sha1Paths, HashTextOnEitherFormMatchesOpenSsl) {
  std::mt19937 random(0x8F1BBCDCu);
  for (std::size_t n : {0, 16, 55, 56, 64, 2048, 2049, 1000000}) {
    const Bytes text = RandomBytes(random, n);
    const std::string want = OracleHex(text);
    char out[kHexDigits + 1];
    HashText(text.data(), text.size(), 30, out);
    EXPECT_EQ(std::string(out), want) << "length " << n << ", detected form";
    const test::ScopedFeatures portable(0);
    HashText(text.data(), text.size(), 30, out);
    EXPECT_EQ(std::string(out), want) << "length " << n << ", portable form";
  }
}

// Finish leaves the working fields zero on either form.
TEST(Sha1Paths, FinishClearsWorkingFieldsOnEitherForm) {
  for (std::uint32_t features : {~0u, 0u}) {
    const test::ScopedFeatures restricted(features);
    for (std::size_t n : {0, 55, 56, 63, 64, 200}) {
      std::mt19937 random(static_cast<unsigned>(n));
      const Bytes message = RandomBytes(random, n);
      TSHA1 engine{};
      engine.Reset();
      engine.Update(message.data(), static_cast<std::uint32_t>(n));
      engine.Finish();
      const TSHA1 zero{};
      const std::string where =
          std::to_string(n) + " bytes, " + test::FeatureSetName(features);
      EXPECT_EQ(std::memcmp(engine.HashWords, zero.HashWords, sizeof zero.HashWords), 0)
          << where;
      EXPECT_EQ(engine.CountLow | engine.CountHigh, 0u) << where;
      EXPECT_EQ(std::memcmp(engine.Schedule, zero.Schedule, sizeof zero.Schedule), 0)
          << where;
      EXPECT_EQ(std::memcmp(engine.Pending, zero.Pending, sizeof zero.Pending), 0)
          << where;
    }
  }
}

// HashText at every length from 0 to 129, around the one-block path for
// texts of up to 55 bytes and the engine beyond it, on every feature set,
// against OpenSSL. Each text is a heap block of exactly its length, so that
// AddressSanitizer reports any read past its end, and the output has guard
// bytes after its 31, which must stay as they were. Texts of all 0xFF and
// all 0x80 bytes, which look like padding, run beside random ones.
TEST(Sha1Paths, HashTextAtEveryLengthAroundTheOneBlockPath) {
  std::mt19937 random(0xCA62C1D6u);
  constexpr char kGuard = 0x5A;
  // Beside the common sets, all features but AVX-512 VBMI: the SSE one
  // pass where the processor would otherwise take the AVX-512 one.
  for (std::uint32_t features :
       {test::kFeatureSets[0], ~cpu::kAvx512Vbmi, test::kFeatureSets[1],
        test::kFeatureSets[2]}) {
    const test::ScopedFeatures restricted(features);
    for (std::size_t n = 0; n <= 129; ++n) {
      for (int fill : {-1, 0xFF, 0x80}) {
        Bytes text = fill < 0 ? RandomBytes(random, n)
                              : Bytes(n, static_cast<std::uint8_t>(fill));
        const std::string want = OracleHex(text);
        char out[kHexDigits + 1 + 16];
        std::memset(out, kGuard, sizeof out);
        const std::size_t count =
            HashText(n == 0 ? nullptr : text.data(), n, 30, out);
        const std::string where =
            std::to_string(n) + " bytes, fill " + std::to_string(fill) + ", " +
            (features == ~cpu::kAvx512Vbmi ? "all features but AVX-512 VBMI"
                                           : test::FeatureSetName(features));
        EXPECT_EQ(count, kHexDigits) << where;
        EXPECT_EQ(std::string(out), want) << where;
        EXPECT_EQ(std::count(out + kHexDigits + 1, out + sizeof out, kGuard),
                  16)
            << where << ": bytes after the NUL were written";
      }
    }
  }
}

#if CORVELL_SHA1_X86
// The one-pass functions, each with the features it needs.
struct OnePass {
  const char* name;
  void (*hash)(const std::uint8_t*, std::uint32_t, char*);
  std::uint32_t features;
};

const OnePass kOnePasses[] = {
    {"SSE", HashShortHexShaExtensions,
     cpu::kShaExtensions | cpu::kSsse3 | cpu::kSse41},
    {"AVX512VBMI", HashShortHexAvx512, kShortHexAvx512Features},
};

class OnePassPaths : public ::testing::TestWithParam<OnePass> {
 protected:
  void SetUp() override {
    if (!cpu::Has(GetParam().features)) {
      GTEST_SKIP() << GetParam().name
                   << " one pass: this processor lacks its features";
    }
  }
};

// Every length the one pass takes, with the text at every offset of a
// buffer that ends where the text ends, and texts that look like padding:
// all 31 bytes (30 digits and the NUL) are OpenSSL's digits, and the bytes
// after them stay as they were.
TEST_P(OnePassPaths, EveryLengthAndOffsetMatchesOpenSsl) {
  const OnePass& path = GetParam();
  std::mt19937 random(0x98BADCFEu);
  constexpr char kGuard = 0x5A;
  for (std::size_t n = 0; n <= kShortMessageBytes; ++n) {
    for (std::size_t offset = 0; offset < 16 + 3; ++offset) {
      Bytes buffer = RandomBytes(random, offset + n);
      if (offset == 16) std::fill(buffer.begin(), buffer.end(), 0xFF);
      if (offset == 17) std::fill(buffer.begin(), buffer.end(), 0x80);
      if (offset == 18) std::fill(buffer.begin(), buffer.end(), 0x00);
      const std::size_t at = offset < 16 ? offset : 0;
      const Bytes text(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                       buffer.begin() + static_cast<std::ptrdiff_t>(at + n));
      char out[kHexDigits + 1 + 8];
      std::memset(out, kGuard, sizeof out);
      path.hash(n == 0 ? nullptr : buffer.data() + at,
                static_cast<std::uint32_t>(n), out);
      ASSERT_EQ(std::string(out, kHexDigits + 1), OracleHex(text) + '\0')
          << path.name << ": " << n << " bytes at offset " << offset;
      ASSERT_EQ(std::count(out + kHexDigits + 1, out + sizeof out, kGuard), 8)
          << path.name << ": " << n << " bytes: written past the NUL";
    }
  }
}

// Texts that end where readable memory ends, and texts that begin where
// it begins: the one pass reads no byte outside its text, which a
// sanitizer would not see for masked loads.
TEST_P(OnePassPaths, ReadsOnlyTheTextsBytes) {
  const OnePass& path = GetParam();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(map);
  std::mt19937 random(0xEFCDAB89u);
  for (std::size_t i = page; i < 2 * page; ++i)
    base[i] = static_cast<std::uint8_t>(random());
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  for (std::size_t n = 0; n <= kShortMessageBytes; ++n) {
    for (const std::uint8_t* text : {base + 2 * page - n, base + page}) {
      char out[kHexDigits + 1];
      path.hash(text, static_cast<std::uint32_t>(n), out);
      EXPECT_EQ(std::string(out), test::OracleHex(text, n))
          << path.name << ": " << n << " bytes "
          << (text == base + page ? "at a page's start" : "at a page's end");
    }
  }
  munmap(map, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(Paths, OnePassPaths, ::testing::ValuesIn(kOnePasses),
                         [](const ::testing::TestParamInfo<OnePass>& info) {
                           return std::string(info.param.name);
                         });

// Every digit count through HashText on each feature set that takes a one
// pass: the digits are a prefix, ended by a NUL.
TEST(Sha1ShaExtensions, HashTextDigitCountsOnTheOnePasses) {
  if (!ShaExtensionsUsable()) GTEST_SKIP() << "no SHA extensions here";
  std::mt19937 random(0x67452301u);
  for (std::uint32_t features : {~0u, ~cpu::kAvx512Vbmi}) {
    const test::ScopedFeatures restricted(features);
    for (std::size_t n = 0; n <= kShortMessageBytes; ++n) {
      const Bytes text = RandomBytes(random, n);
      const std::string full = OracleHex(text);
      for (std::int32_t digits : {-1, 0, 1, 15, 29, 30, 31}) {
        char out[kHexDigits + 1];
        const std::size_t count = HashText(text.data(), n, digits, out);
        ASSERT_EQ(std::string(out), full.substr(0, ClampDigits(digits)))
            << n << " bytes, " << digits << " digits, features " << features;
        ASSERT_EQ(count, ClampDigits(digits));
      }
    }
  }
}
#endif

}  // namespace
}  // namespace corvell::sha1
