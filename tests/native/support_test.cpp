// Tests of the support unit the cores share: the secure wipe on each of its
// store widths, and the hex codec's portable and SSE2 forms against hex
// written without the library.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "Support/hex.h"
#include "Support/secure_wipe.h"
#include "support/features.h"
#include "support/hex.h"

namespace corvell::support {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuard = 0xA5;

Bytes RandomBytes(std::mt19937& random, std::size_t n) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Zeroes `size` bytes at `offset` of a buffer full of guard bytes and checks
// that exactly those became zero.
void ExpectWipesExactly(void (*wipe)(void*, std::size_t), std::size_t offset,
                        std::size_t size, const std::string& where) {
  std::vector<std::uint8_t> buffer(offset + size + 40, kGuard);
  wipe(buffer.data() + offset, size);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const bool inside = i >= offset && i < offset + size;
    ASSERT_EQ(buffer[i], inside ? 0 : kGuard)
        << where << ": byte " << i << (inside ? " (inside)" : " (outside)");
  }
}

// Sizes that reach each of SecureWipe's stores: none, single bytes (below
// 16), 16-byte stores or the C library (16 to 31, or more without AVX2),
// 32-byte stores (32 on, with AVX2), each with and without a last store that
// overlaps the one before, and the sizes the text functions wipe.
TEST(SecureWipe, ZeroesExactlyTheGivenBytesOnEveryFeatureSet) {
  const std::size_t kSizes[] = {0,  1,  7,  15, 16,  17,  31,   32,
                                33, 48, 63, 64, 100, 156, 2048, 12 * 1024 + 5};
  for (std::uint32_t features : test::kFeatureSets) {
    const test::ScopedFeatures restricted(features);
    for (std::size_t size : kSizes) {
      for (std::size_t offset : {0, 1, 3}) {
        ExpectWipesExactly(SecureWipe, offset, size,
                           std::to_string(size) + " bytes at " +
                               std::to_string(offset) + ", " +
                               test::FeatureSetName(features));
      }
    }
  }
  SecureWipe(nullptr, 0);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(SecureWipe, ZeroSse2CoversEverySizeFrom16) {
  if (!cpu::Has(cpu::kSse2)) GTEST_SKIP() << "no SSE2 here";
  for (std::size_t size : {16, 17, 31, 32, 33, 156, 1000}) {
    for (std::size_t offset : {0, 1}) {
      ExpectWipesExactly(ZeroSse2, offset, size,
                         std::to_string(size) + " bytes at " + std::to_string(offset));
    }
  }
}
#endif

// Every length across the 8- and 16-byte steps of the SSE2 form, and all
// 256 byte values, on each feature set.
TEST(Hex, WriteHexGivesTwoCapitalDigitsPerByte) {
  std::mt19937 random(0x4E5u);
  std::vector<Bytes> inputs;
  for (std::size_t n = 0; n <= 70; ++n) inputs.push_back(RandomBytes(random, n));
  Bytes every(256);
  for (unsigned b = 0; b < 256; ++b) every[b] = static_cast<std::uint8_t>(b);
  inputs.push_back(every);
  for (std::uint32_t features : test::kFeatureSets) {
    const test::ScopedFeatures restricted(features);
    for (const Bytes& bytes : inputs) {
      std::string out(2 * bytes.size() + 1, '#');
      WriteHex(bytes.data(), bytes.size(), out.data());
      ASSERT_EQ(out.substr(0, 2 * bytes.size()), test::Hex(bytes))
          << bytes.size() << " bytes, " << test::FeatureSetName(features);
      ASSERT_EQ(out.back(), '#') << bytes.size() << " bytes: wrote past the end";
      // In place: the bytes in the upper half of the digits' storage.
      std::string inPlace(2 * bytes.size() + 1, '#');
      if (!bytes.empty()) std::memcpy(inPlace.data() + bytes.size(), bytes.data(), bytes.size());
      WriteHex(reinterpret_cast<const std::uint8_t*>(inPlace.data() + bytes.size()),
               bytes.size(), inPlace.data());
      ASSERT_EQ(inPlace, out) << bytes.size() << " bytes in place, "
                              << test::FeatureSetName(features);
    }
  }
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Hex, WriteHex15Sse2GivesTheDigitsOf15Bytes) {
  if (!cpu::Has(cpu::kSse2)) GTEST_SKIP() << "no SSE2 here";
  std::mt19937 random(0x15u);
  for (int trial = 0; trial < 200; ++trial) {
    const Bytes bytes = RandomBytes(random, 16);
    char out[31];
    std::memset(out, '#', sizeof out);
    WriteHex15Sse2(bytes.data(), out);
    ASSERT_EQ(std::string(out, 30), test::Hex(bytes.data(), 15)) << "trial " << trial;
    ASSERT_EQ(out[30], '#') << "trial " << trial << ": wrote past 30 digits";
  }
}
#endif

// Digits in capitals, small letters and a mix, at every length across the
// SSE2 form's steps, decode to the bytes they stand for.
TEST(Hex, DecodeHexReadsEitherCase) {
  std::mt19937 random(0xDEC0DEu);
  for (std::uint32_t features : test::kFeatureSets) {
    const test::ScopedFeatures restricted(features);
    for (std::size_t n = 0; n <= 70; ++n) {
      const Bytes bytes = RandomBytes(random, n);
      std::string hex = test::Hex(bytes);
      for (char& c : hex) {
        if (random() % 2 == 0) c = static_cast<char>(std::tolower(c));
      }
      Bytes out(n + 1, kGuard);
      DecodeHex(hex.data(), n, out.data());
      ASSERT_EQ(test::Hex(out.data(), n), test::Hex(bytes))
          << n << " bytes from " << hex << ", " << test::FeatureSetName(features);
      ASSERT_EQ(out[n], kGuard) << n << " bytes: wrote past the end";
    }
  }
}

}  // namespace
}  // namespace corvell::support
