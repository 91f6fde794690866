// Tests of the bitsliced DES: the generated S-box circuits on all 64 inputs
// of every box against the standard's tables (and their assembler forms,
// which run here as well as on 32-bit x86), every bitsliced path this
// processor has against the table path over random keys and blocks in both
// directions, and the text functions at every length around the batch
// sizes, with the bitsliced path and without it.
#include "DES/des_bitslice.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "DES/des.h"
#include "support/des_reference.h"
#include "DES/des_sbox_circuits.h"
#include "DES/des_sbox_circuits_ternary.h"
#if defined(__x86_64__) || defined(__i386__)
#include "DES/des_sbox_circuits_i386.h"
#endif
#include "DES/des_text.h"
#include "des_test_support.h"

namespace corvell::des {
namespace {

using test::Block;
using test::Bytes;
using test::Hex;
using test::Random;

// The inputs of a circuit, as it asks for them.
struct Lanes {
  const std::uint64_t* x;
  std::uint64_t operator()(unsigned j) const { return x[j]; }
};

// The C circuit of box s on one 64-bit lane of inputs `x`.
void CircuitBox(unsigned s, const std::uint64_t* x, std::uint64_t* o) {
  using Out = std::uint64_t&;
  using Circuit = void (*)(const Lanes&, Out, Out, Out, Out);
  const Circuit circuits[8] = {
      bitslice::SBox1<std::uint64_t, Lanes>, bitslice::SBox2<std::uint64_t, Lanes>,
      bitslice::SBox3<std::uint64_t, Lanes>, bitslice::SBox4<std::uint64_t, Lanes>,
      bitslice::SBox5<std::uint64_t, Lanes>, bitslice::SBox6<std::uint64_t, Lanes>,
      bitslice::SBox7<std::uint64_t, Lanes>, bitslice::SBox8<std::uint64_t, Lanes>,
  };
  circuits[s](Lanes{x}, o[0], o[1], o[2], o[3]);
}

// Lane g of input k holds bit 5 - k of g, so the 64 lanes of one call are
// the 64 inputs of the box.
TEST(DesBitslice, SBoxCircuitsMatchTheTablesOnEveryInput) {
  std::uint64_t x[6] = {};
  for (unsigned g = 0; g < 64; ++g) {
    for (unsigned k = 0; k < 6; ++k) {
      if ((g >> (5 - k)) & 1u) x[k] |= std::uint64_t{1} << g;
    }
  }
  for (unsigned s = 0; s < 8; ++s) {
    // The outputs are XORed in: start from a pattern and remove it after.
    const std::uint64_t start[4] = {0x0123456789ABCDEFull, 0, ~0ull,
                                    0xF0F0F0F00F0F0F0Full};
    std::uint64_t o[4] = {start[0], start[1], start[2], start[3]};
    CircuitBox(s, x, o);
    for (unsigned g = 0; g < 64; ++g) {
      unsigned got = 0;
      for (unsigned t = 0; t < 4; ++t) {
        const unsigned bit =
            static_cast<unsigned>(((o[t] ^ start[t]) >> g) & 1u);
        got = got << 1 | (bit ^ (bitslice::kSBoxComplemented[s][t] ? 1u : 0u));
      }
      const unsigned want =
          reference::SBoxLookup(s, static_cast<std::uint8_t>(g));
      ASSERT_EQ(got, want) << "S" << s + 1 << ", input " << g;
    }
  }
}

// The three-input circuits' inputs: R's bits and the key's masks apart.
struct UnkeyedLanes {
  const std::uint64_t* rows;
  const std::uint64_t* keys;
  std::uint64_t r(unsigned j) const { return rows[j]; }
  std::uint64_t k(unsigned j) const { return keys[j]; }
};

void TernaryBox(unsigned s, const UnkeyedLanes& in, std::uint64_t* o) {
  using Out = std::uint64_t&;
  using Circuit = void (*)(const UnkeyedLanes&, Out, Out, Out, Out);
  const Circuit circuits[8] = {
      bitslice::SBox1Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox2Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox3Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox4Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox5Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox6Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox7Ternary<std::uint64_t, UnkeyedLanes>,
      bitslice::SBox8Ternary<std::uint64_t, UnkeyedLanes>,
  };
  circuits[s](in, o[0], o[1], o[2], o[3]);
}

// The three-input circuits fold the key into their gates, so they are
// checked under every pattern of the six key bits: R carries the key too,
// so that R ^ K runs over the 64 inputs of the box each time. The outputs
// come in the same senses as the two-input circuits' (the key masks are
// shared).
TEST(DesBitslice, TernaryCircuitsMatchTheTablesOnEveryInputAndKey) {
  std::uint64_t x[6] = {};
  for (unsigned g = 0; g < 64; ++g) {
    for (unsigned k = 0; k < 6; ++k) {
      if ((g >> (5 - k)) & 1u) x[k] |= std::uint64_t{1} << g;
    }
  }
  for (unsigned pattern = 0; pattern < 64; ++pattern) {
    std::uint64_t keys[6];
    std::uint64_t rows[6];
    for (unsigned j = 0; j < 6; ++j) {
      keys[j] = 0 - std::uint64_t{(pattern >> j) & 1u};
      rows[j] = x[j] ^ keys[j];
    }
    for (unsigned s = 0; s < 8; ++s) {
      const std::uint64_t start[4] = {0x0123456789ABCDEFull, 0, ~0ull,
                                      0xF0F0F0F00F0F0F0Full ^ pattern};
      std::uint64_t o[4] = {start[0], start[1], start[2], start[3]};
      TernaryBox(s, UnkeyedLanes{rows, keys}, o);
      for (unsigned g = 0; g < 64; ++g) {
        unsigned got = 0;
        for (unsigned t = 0; t < 4; ++t) {
          const unsigned bit =
              static_cast<unsigned>(((o[t] ^ start[t]) >> g) & 1u);
          got = got << 1 | (bit ^ (bitslice::kSBoxComplemented[s][t] ? 1u : 0u));
        }
        const unsigned want =
            reference::SBoxLookup(s, static_cast<std::uint8_t>(g));
        ASSERT_EQ(got, want) << "S" << s + 1 << ", input " << g
                             << ", key pattern " << pattern;
      }
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
typedef std::uint64_t Lanes256 __attribute__((vector_size(32)));

// One S-box in its assembler form, as des_sbox_circuits_i386.h states its
// operands: the inputs in r[0..5], the outputs XORed into l[0..3], the key
// masks of the round in k[0..47].
#define CORVELL_TEST_OPERANDS(S)                                            \
  : : [l] "r"(l), [r] "r"(r), [k] "r"(k), [s] "r"(spill), [w] "i"(32),    \
      [kb] "i"(8 * 6 * (S)), [x0] "i"(0), [x1] "i"(32), [x2] "i"(64),       \
      [x3] "i"(96), [x4] "i"(128), [x5] "i"(160), [o0] "i"(0),              \
      [o1] "i"(32), [o2] "i"(64), [o3] "i"(96)                              \
  : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#define CORVELL_TEST_BOX(n)                                                  \
  case n - 1:                                                                \
    __asm__ __volatile__(CORVELL_SBOX##n##_I386("ymm")                       \
                         CORVELL_TEST_OPERANDS(n - 1));                      \
    break;
__attribute__((target("avx2"))) void AssemblerBox(unsigned s, Lanes256* l,
                                                  const Lanes256* r,
                                                  const std::uint64_t* k) {
  Lanes256 spill[bitslice::kSBoxSpillSlotsI386];
  switch (s) {
    CORVELL_TEST_BOX(1)
    CORVELL_TEST_BOX(2)
    CORVELL_TEST_BOX(3)
    CORVELL_TEST_BOX(4)
    CORVELL_TEST_BOX(5)
    CORVELL_TEST_BOX(6)
    CORVELL_TEST_BOX(7)
    CORVELL_TEST_BOX(8)
  }
}
#undef CORVELL_TEST_BOX
#undef CORVELL_TEST_OPERANDS

// Each assembler form against its C circuit (checked against the tables
// above), with random key masks that the input bits carry as well, so that
// R ^ K is the same: lane 0 of the 256 holds the 64 inputs of the box, the
// other three random bits.
TEST(DesBitslice, AssemblerCircuitsMatchTheCircuits) {
  if (!cpu::Has(cpu::kAvx2)) GTEST_SKIP() << "no AVX2";
  Random random(7);
  const auto word = [&] {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | random.Byte();
    return w;
  };
  std::uint64_t inputs[6] = {};
  for (unsigned g = 0; g < 64; ++g) {
    for (unsigned j = 0; j < 6; ++j) {
      if ((g >> (5 - j)) & 1u) inputs[j] |= std::uint64_t{1} << g;
    }
  }
  for (unsigned trial = 0; trial < 16; ++trial) {
    std::uint64_t k[48];
    for (std::uint64_t& mask : k) mask = 0 - std::uint64_t{random.Below(2)};
    for (unsigned s = 0; s < 8; ++s) {
      Lanes256 r[6];
      Lanes256 l[4];
      std::uint64_t want[4][4];
      for (unsigned e = 0; e < 4; ++e) {
        std::uint64_t x[6];
        for (unsigned j = 0; j < 6; ++j) {
          x[j] = e == 0 ? inputs[j] : word();
          r[j][e] = x[j] ^ k[6 * s + j];
        }
        std::uint64_t o[4];
        for (unsigned t = 0; t < 4; ++t) {
          o[t] = word();
          l[t][e] = o[t];
        }
        CircuitBox(s, x, o);
        for (unsigned t = 0; t < 4; ++t) want[t][e] = o[t];
      }
      AssemblerBox(s, l, r, k);
      for (unsigned t = 0; t < 4; ++t) {
        for (unsigned e = 0; e < 4; ++e) {
          ASSERT_EQ(l[t][e], want[t][e]) << "S" << s + 1 << ", output " << t
                                         << ", lane " << e << ", trial " << trial;
        }
      }
    }
  }
}
#endif

// Which processors run AVX2's 256-bit operations as two halves, by CPUID's
// vendor, family and model, and which path the dispatch takes for each set
// of features this machine can stand in for.
TEST(DesBitslice, DispatchFollowsWhatTheProcessorDoesWell) {
  struct Case {
    const char* vendor;
    std::uint32_t family, model;
    bool splits;
  };
  const Case cases[] = {
      {"AuthenticAMD", 0x17, 0x01, true},   // Zen 1 (first EPYC)
      {"AuthenticAMD", 0x17, 0x08, true},   // Zen+
      {"AuthenticAMD", 0x17, 0x18, true},   // Zen 1 APU
      {"AuthenticAMD", 0x17, 0x31, false},  // Zen 2 (EPYC 7002)
      {"AuthenticAMD", 0x17, 0x71, false},  // Zen 2 desktop
      {"AuthenticAMD", 0x19, 0x01, false},  // Zen 3 (EPYC 7003)
      {"AuthenticAMD", 0x15, 0x60, true},   // Excavator
      {"HygonGenuine", 0x18, 0x00, true},
      {"GenuineIntel", 0x06, 0x55, false},
  };
  for (const Case& c : cases) {
    cpu::ProcessorId id{};
    std::memcpy(id.vendor, c.vendor, 12);
    id.family = c.family;
    id.model = c.model;
    EXPECT_EQ(cpu::SplitsWideVectors(id), c.splits)
        << c.vendor << " family " << c.family << " model " << c.model;
  }
  EXPECT_EQ(cpu::Has(cpu::kAvx2FullWidth),
            cpu::Has(cpu::kAvx2) && !cpu::SplitsWideVectors(cpu::Identify()));
  // The AVX-512 extensions are only set beside AVX-512 itself.
  if (!cpu::Has(cpu::kAvx512)) {
    EXPECT_FALSE(cpu::Has(cpu::kAvx512Vbmi));
    EXPECT_FALSE(cpu::Has(cpu::kGfni));
  }

  struct Dispatch {
    std::uint32_t features;
    bitslice::Path path;
  };
  constexpr std::uint32_t kAvx2Full =
      cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth;
  const Dispatch dispatches[] = {
      {~0u & ~cpu::kAvx512Vbmi & ~cpu::kGfni, bitslice::Path::Avx512},
      {kAvx2Full | cpu::kAvx512, bitslice::Path::Avx512},
      {cpu::kSse2 | cpu::kAvx2 | cpu::kAvx512, bitslice::Path::Avx512},
      {kAvx2Full, bitslice::Path::Avx2},
      {cpu::kSse2 | cpu::kAvx2, bitslice::Path::Avx128},
      {cpu::kSse2, bitslice::Path::Sse2},
      {0, bitslice::Path::Words64},
  };
  const std::uint32_t all = cpu::Features();
  for (const Dispatch& d : dispatches) {
    const std::uint32_t needed =
        d.features == (~0u & ~cpu::kAvx512Vbmi & ~cpu::kGfni) ? cpu::kAvx512
                                                               : d.features;
    if ((all & needed) != needed) {
      std::printf("[  SKIPPED ] dispatch to %s: this processor lacks "
                  "features 0x%x\n",
                  bitslice::PathName(d.path), needed & ~all);
      continue;
    }
    cpu::Restrict(d.features);
    EXPECT_EQ(bitslice::BestPath(), d.path) << "features " << d.features;
    EXPECT_TRUE(bitslice::Runs(bitslice::BestPath()));
    cpu::Restrict(~0u);
  }
}

// The key masks built four at a time with AVX2 against the portable
// builder, bit by bit, for random keys in both directions: every mask
// must be all ones or all zeros and the same on both.
TEST(DesBitslice, KeyMasksAreTheSameWithAndWithoutAvx2) {
  if (!cpu::Has(cpu::kAvx2)) GTEST_SKIP() << "AVX2 key masks: this processor lacks AVX2";
  Random random(0x3A5Cu);
  for (int trial = 0; trial < 200; ++trial) {
    const Block key = random.NextBlock();
    for (CipherDirection direction :
         {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
      CipherKeys keys;
      PrepareCipherKeysFromKey(direction, key.data(), keys);
      bitslice::KeyMasks wide, portable;
      std::memset(&wide, 0x5A, sizeof wide);
      bitslice::PrepareKeyMasks(keys, wide);
      cpu::Restrict(cpu::kSse2 | cpu::kSsse3 | cpu::kSse41);
      bitslice::PrepareKeyMasks(keys, portable);
      cpu::Restrict(~0u);
      for (unsigned i = 0; i < 16; ++i) {
        for (unsigned j = 0; j < 48; ++j) {
          ASSERT_TRUE(portable.mask[i][j] == 0 || portable.mask[i][j] == ~0ull);
          ASSERT_EQ(wide.mask[i][j], portable.mask[i][j])
              << "key " << Hex(key) << ", round " << i << ", bit " << j;
        }
      }
    }
  }
}

class DesBitslicePath : public ::testing::TestWithParam<bitslice::Path> {};

TEST_P(DesBitslicePath, MatchesTheTablePath) {
  Random random(0xB175u);
  {
    const bitslice::Path path = GetParam();
    if (!bitslice::Runs(path)) {
      GTEST_SKIP() << bitslice::PathName(path)
                   << ": this processor lacks its instructions";
    }
    const std::size_t blocks = bitslice::BatchBlocks(path);
    for (int trial = 0; trial < 40; ++trial) {
      const Block key = random.NextBlock();
      const Bytes in = random.NextBytes(8 * blocks);
      for (CipherDirection direction :
           {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
        CipherKeys keys;
        PrepareCipherKeysFromKey(direction, key.data(), keys);
        Bytes want(in.size());
        CryptBlocks(keys, in.data(), blocks, want.data());

        bitslice::KeyMasks masks;
        bitslice::PrepareKeyMasks(keys, masks);
        Bytes got(in.size());
        bitslice::CryptBatch(path, masks, in.data(), got.data());
        Bytes inPlace = in;
        bitslice::CryptBatch(path, masks, inPlace.data(), inPlace.data());
        for (std::size_t b = 0; b < blocks; ++b) {
          ASSERT_EQ(Hex(got.data() + 8 * b, 8), Hex(want.data() + 8 * b, 8))
              << bitslice::PathName(path) << ", trial " << trial << ", key "
              << Hex(key) << ", block " << b
              << (direction == CipherDirection::Encrypt ? ", encrypt"
                                                        : ", decrypt");
        }
        ASSERT_EQ(Hex(inPlace), Hex(got)) << bitslice::PathName(path) << ": in place";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DesBitslicePath, ::testing::ValuesIn(bitslice::kPaths),
    [](const ::testing::TestParamInfo<bitslice::Path>& info) {
      switch (info.param) {
        case bitslice::Path::Words64: return std::string("Words64");
        case bitslice::Path::Sse2: return std::string("Sse2");
        case bitslice::Path::Avx128: return std::string("Avx128");
        case bitslice::Path::Avx2: return std::string("Avx2");
        case bitslice::Path::Avx512: return std::string("Avx512");
      }
      return std::string("Unknown");
    });

// What every text function must give, computed one block at a time on the
// table path, with the round keys of the reference schedule.
Bytes ModelCipher(const Block& key, const Bytes& text) {
  reference::RoundKeyTable table;
  reference::BuildRoundKeys(key.data(), table);
  CipherKeys keys;
  reference::PrepareCipherKeys(CipherDirection::Encrypt, table, keys);
  Bytes padded = text;
  padded.resize(PaddedLength(text.size()), 0);
  Bytes out(padded.size());
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    CryptBlock(keys, padded.data() + i, out.data() + i);
  }
  return out;
}

// Lengths in blocks around one and two batches of every path, and their
// quarter, where a padded part batch starts to be used.
std::vector<std::size_t> BlockCounts() {
  std::vector<std::size_t> counts;
  for (std::size_t batch : {64, 128, 256, 512}) {
    for (std::size_t base : {batch / 4, batch, 2 * batch, batch + batch / 4}) {
      for (std::size_t d : {0, 1, 2}) {
        counts.push_back(base + d);
        if (base > d) counts.push_back(base - d);
      }
    }
  }
  return counts;
}

// Runs the text checks with every set of processor features this machine
// can stand in for: none, SSE2 only, AVX2 (below AVX-512), and all.
class DesBitsliceText : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    if (GetParam() != ~0u && (cpu::Features() & GetParam()) != GetParam()) {
      GTEST_SKIP() << "this processor lacks features 0x" << std::hex
                   << (GetParam() & ~cpu::Features());
    }
    cpu::Restrict(GetParam());
  }
  void TearDown() override { cpu::Restrict(~0u); }
};

TEST_P(DesBitsliceText, TextFunctionsMatchTheBlockByBlockModel) {
  Random random(0x7E47u + GetParam());
  for (std::size_t blocks : BlockCounts()) {
    for (std::size_t tail : {0, 3, 7}) {
      const std::size_t length = 8 * blocks + tail;
      Bytes text = random.NextBytes(length);
      if (!text.empty() && text.back() == 0) text.back() = 'x';
      const Block key = random.NextBlock();
      const Bytes want = ModelCipher(key, text);
      const std::string where = "length " + std::to_string(length) +
                                ", key " + Hex(key);

      Bytes cipher(want.size() + 8, 0xEE);
      EncryptTextWithKey(key.data(), key.size(), text.data(), length, cipher.data());
      ASSERT_EQ(Hex(cipher.data(), want.size()), Hex(want)) << where;
      ASSERT_EQ(cipher[want.size()], 0xEE) << where << ": wrote past the end";

      std::string hex(2 * want.size() + 1, '#');
      EncryptTextHexWithKey(key.data(), key.size(), text.data(), length, hex.data());
      ASSERT_EQ(hex.substr(0, 2 * want.size()), Hex(want)) << where;
      ASSERT_EQ(hex.back(), '#') << where << ": hex wrote past the end";

      Bytes plain(want.size());
      const std::size_t kept = DecryptTextWithKey(key.data(), key.size(), want.data(),
                                                  want.size(), plain.data());
      Bytes padded = text;
      padded.resize(want.size(), 0);
      ASSERT_EQ(Hex(plain), Hex(padded)) << where << ": DecryptTextWithKey";
      ASSERT_EQ(kept, length) << where << ": DecryptTextWithKey kept";

      Bytes fromHex(want.size());
      std::string lower = Hex(want);
      for (char& c : lower) c = static_cast<char>(std::tolower(c));
      const std::size_t keptHex = DecryptHexTextWithKey(
          key.data(), key.size(), lower.data(), lower.size(), fromHex.data());
      ASSERT_EQ(Hex(fromHex), Hex(padded)) << where << ": DecryptHexTextWithKey";
      ASSERT_EQ(keptHex, length) << where << ": DecryptHexTextWithKey kept";

      // In place, as EncryptTextMayWorkInPlace allows.
      if (tail == 0) {
        Bytes inPlace = text;
        EncryptTextWithKey(key.data(), key.size(), inPlace.data(), length,
                           inPlace.data());
        ASSERT_EQ(Hex(inPlace), Hex(want)) << where << ": in place";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, DesBitsliceText,
                         ::testing::Values(0u, cpu::kSse2,
                                           cpu::kSse2 | cpu::kAvx2 |
                                               cpu::kAvx2FullWidth,
                                           ~0u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return info.param == 0u          ? std::string("Portable")
                                  : info.param == cpu::kSse2 ? std::string("Sse2")
                                  : info.param == ~0u        ? std::string("All")
                                                             : std::string("Avx2");
                         });

}  // namespace
}  // namespace corvell::des
