// Tests of the support unit the cores share: the secure wipe on each of its
// store widths, and the hex codec's portable and SSE2 forms against hex
// written without the library.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace corvell::support {
namespace {

// The processor features each form of the checking decoder needs, and the
// features that run it.
struct DecoderForm {
  const char* name;
  std::uint32_t needs;
  std::uint32_t allowed;
};

constexpr DecoderForm kDecoderForms[] = {
    {"AVX-512", cpu::kAvx512, ~0u},
    {"AVX2", cpu::kAvx2, ~(cpu::kAvx512 | cpu::kAvx512Vbmi | cpu::kGfni | cpu::kAvx512Bitalg)},
    {"SSE2", cpu::kSse2, cpu::kSse2},
    {"portable", 0u, 0u},
};

void PrintTo(const DecoderForm& form, std::ostream* os) { *os << form.name; }

class DecodeCheckedHexForm : public ::testing::TestWithParam<DecoderForm> {};

// Against AllHexDigits and DecodeHex, on every length 0 to 100 bytes (each
// step of every form and their tails), in mixed case, and with a character
// that is no digit at every position: the characters next to each range of
// digits, NUL, and digits with the top bit set, which a signed compare
// would take. Accepted text gives DecodeHex's bytes; nothing is written
// past the `count` bytes.
TEST_P(DecodeCheckedHexForm, AgreesWithTheCheckAndTheDecoder) {
  const DecoderForm form = GetParam();
  if (!cpu::Has(form.needs)) GTEST_SKIP() << form.name << ": this processor lacks it";
  const test::ScopedFeatures restricted(form.allowed);
  constexpr char kNotDigits[] = {'/', ':', '@', 'G', '`', 'g', '\0', ' ',
                                 static_cast<char>(0xB0), static_cast<char>(0xC6),
                                 static_cast<char>(0xE6), static_cast<char>(0xFF)};
  std::mt19937 random(0xC4EC4u);
  for (std::size_t n = 0; n <= 100; ++n) {
    const Bytes bytes = RandomBytes(random, n);
    std::string hex = test::Hex(bytes);
    for (char& c : hex) {
      if (random() % 2 == 0) c = static_cast<char>(std::tolower(c));
    }
    Bytes out(n + 1, kGuard);
    ASSERT_TRUE(DecodeCheckedHex(hex.data(), n, out.data())) << n << " bytes, " << form.name;
    ASSERT_EQ(test::Hex(out.data(), n), test::Hex(bytes)) << n << " bytes, " << form.name;
    ASSERT_EQ(out[n], kGuard) << n << " bytes: wrote past the end, " << form.name;
    for (std::size_t at = 0; at < hex.size(); ++at) {
      for (char bad : kNotDigits) {
        std::string text = hex;
        text[at] = bad;
        ASSERT_FALSE(AllHexDigits(text.data(), text.size()));
        std::fill(out.begin(), out.end(), kGuard);
        ASSERT_FALSE(DecodeCheckedHex(text.data(), n, out.data()))
            << n << " bytes, character " << (static_cast<unsigned>(bad) & 0xFF)
            << " at " << at << ", " << form.name;
        ASSERT_EQ(out[n], kGuard) << n << " bytes: wrote past the end, " << form.name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DecodeCheckedHexForm, ::testing::ValuesIn(kDecoderForms),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace corvell::support
