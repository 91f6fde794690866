// HashTexts held to HashText and to OpenSSL: every length 0..129 and some
// long texts, mixed and shuffled in one call, in counts that fill the lanes
// of each form and counts that do not, with every digit count HashText
// clamps; on each form this processor can run, and skipped by name where
// it lacks one.
#include "SHA1/hash_many.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "SHA1/hash_text.h"
#include "support/features.h"
#include "support/sha1_oracle.h"

namespace corvell::sha1 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Out = char[kHexDigits + 1];

// The forms HashTexts chooses among, each with the features that select
// it (the features above it switched off) and those it needs. Without the
// SHA extensions, AVX-512 leaves what does not fill a batch to the
// portable HashText rather than to the extensions.
struct Form {
  const char* name;
  std::uint32_t allowed;
  std::uint32_t needs;
};
constexpr std::uint32_t kShaNeeds =
    cpu::kShaExtensions | cpu::kSsse3 | cpu::kSse41;
const Form kForms[] = {
    {"AVX-512, 16 lanes", ~0u, cpu::kAvx512},
    {"AVX-512, 16 lanes, without SHA extensions", ~cpu::kShaExtensions,
     cpu::kAvx512},
    {"SHA extensions, interleaved", ~cpu::kAvx512, kShaNeeds},
    {"AVX2, 8 lanes", cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth,
     cpu::kAvx2 | cpu::kAvx2FullWidth},
    {"one HashText per text, SSE2", cpu::kSse2, cpu::kSse2},
    {"one HashText per text, portable", 0u, 0u},
};

// Lane counts of the forms and the run the dispatcher hands them, and
// one either side of each: full batches, part batches and a single text,
// with remainders either side of those worth a part-filled batch.
const std::size_t kCounts[] = {1,  2,  3,  4,  5,  7,  8,  9,  10, 11,  12, 15,
                               16, 17, 27, 31, 32, 33, 63, 64, 65, 130, 200};

const std::int32_t kDigitCounts[] = {INT32_MIN, -1, 0,  1,  2,    15,
                                     16,        29, 30, 31, 1000, INT32_MAX};

Bytes RandomBytes(std::mt19937& random, std::size_t n) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Every length 0..129, then texts of many blocks and the lengths either
// side of one and two blocks' worth of padding.
std::vector<Bytes> MixedTexts(std::mt19937& random) {
  std::vector<Bytes> texts;
  for (std::size_t n = 0; n <= 129; ++n)
    texts.push_back(RandomBytes(random, n));
  for (std::size_t n : {1000u, 4099u, 65536u + 17u, 55u, 56u, 119u, 120u}) {
    texts.push_back(RandomBytes(random, n));
  }
  return texts;
}

// Runs HashTexts and HashText on the same texts with outputs prefilled
// alike, and checks every byte of every output and the digits against
// OpenSSL.
void CheckAgainstSingles(const std::vector<const Bytes*>& picked,
                         std::int32_t digits, const std::string& where) {
  std::vector<Text> texts;
  for (const Bytes* b : picked) {
    texts.push_back({b->empty() ? nullptr : b->data(), b->size()});
  }
  std::vector<Out> many(texts.size());
  std::vector<Out> single(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memset(many[i], '#', sizeof(Out));
    std::memset(single[i], '#', sizeof(Out));
    many[i][i % sizeof(Out)] = 'x';
    single[i][i % sizeof(Out)] = 'x';
  }
  HashTexts(texts.data(), texts.size(), digits, many.data());
  const std::size_t count = ClampDigits(digits);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    HashText(texts[i].data, texts[i].size, digits, single[i]);
    ASSERT_EQ(std::string(many[i], sizeof(Out)),
              std::string(single[i], sizeof(Out)))
        << where << ", text " << i << " of " << texts.size() << " ("
        << texts[i].size << " bytes), digits " << digits;
    ASSERT_EQ(
        std::string(many[i], count),
        test::OracleHex(picked[i]->data(), picked[i]->size()).substr(0, count))
        << where << ", text " << i << " (" << texts[i].size << " bytes)";
  }
}

class HashManyForms : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (!cpu::Has(GetParam().needs)) {
      GTEST_SKIP() << GetParam().name << ": this processor lacks it";
    }
  }
};

TEST_P(HashManyForms, EqualsHashTextOnMixedShuffledTexts) {
  const Form form = GetParam();
  test::ScopedFeatures features(form.allowed);
  std::mt19937 random(0x98BADCFEu);
  const std::vector<Bytes> texts = MixedTexts(random);
  std::vector<const Bytes*> all;
  for (const Bytes& t : texts) all.push_back(&t);

  // Every length, shuffled, in one call, at each digit count.
  for (std::int32_t digits : kDigitCounts) {
    std::shuffle(all.begin(), all.end(), random);
    CheckAgainstSingles(all, digits, form.name);
  }
  // Counts that fill and do not fill the lanes, of short texts alone and
  // with long ones among them.
  for (std::size_t count : kCounts) {
    for (bool shortOnly : {true, false}) {
      std::vector<const Bytes*> picked;
      while (picked.size() < count) {
        const Bytes* t = all[random() % all.size()];
        if (!shortOnly || t->size() <= 55) picked.push_back(t);
      }
      CheckAgainstSingles(picked, 30,
                          std::string(form.name) + ", " +
                              std::to_string(count) + " texts" +
                              (shortOnly ? ", short only" : ""));
    }
  }
}

// The same text many times, null texts of length 0, and a call of no
// texts, which writes nothing.
TEST_P(HashManyForms, RepeatedNullAndNoTexts) {
  const Form form = GetParam();
  test::ScopedFeatures features(form.allowed);
  const Bytes abc = {'a', 'b', 'c'};
  std::vector<const Bytes*> picked;
  const Bytes empty;
  for (int i = 0; i < 40; ++i) picked.push_back(i % 3 == 0 ? &empty : &abc);
  CheckAgainstSingles(picked, 30, form.name);

  Out untouched;
  std::memset(untouched, '#', sizeof untouched);
  HashTexts(nullptr, 0, 30, &untouched);
  EXPECT_EQ(std::string(untouched, sizeof untouched),
            std::string(sizeof untouched, '#'));
}

// Texts that end where readable memory ends: no form reads past a text.
TEST_P(HashManyForms, ReadsNoByteAfterATextsEnd) {
  const Form form = GetParam();
  test::ScopedFeatures features(form.allowed);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::mt19937 random(0x10325476u);
  for (std::size_t i = 0; i < page; ++i)
    base[i] = static_cast<std::uint8_t>(random());

  std::vector<Text> texts;
  for (std::size_t n = 0; n <= 129; ++n) texts.push_back({base + page - n, n});
  std::vector<Out> out(texts.size());
  HashTexts(texts.data(), texts.size(), 30, out.data());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(std::string(out[i]),
              test::OracleHex(texts[i].data, texts[i].size))
        << form.name << ", " << texts[i].size << " bytes at the end";
  }
  munmap(map, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Forms, HashManyForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if ((*c >= 'A' && *c <= 'Z') ||
                                 (*c >= 'a' && *c <= 'z') ||
                                 (*c >= '0' && *c <= '9')) {
                               name += *c;
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvell::sha1
