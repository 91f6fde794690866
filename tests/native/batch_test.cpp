// Many values under one key: every value's result and refusal in a batch is
// what Check and Convert give it alone, whatever its neighbours are: short
// values that share the gathered blocks, values too long to gather, empty
// values and refused ones between them. A refused value's place keeps what
// was there.
#include "TextRules/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DES/des_text.h"
#include "support/features.h"
#include "support/hex.h"

namespace corvell::rules {
namespace {

ByteView View(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using corvell::test::Hex;

// Values for `operation`: mostly short (the many-values case), some long
// enough for whole bitsliced batches, one longer than the gather buffer,
// empty ones, and refusals of each kind the operation has.
std::vector<std::string> Values(Operation operation, const std::string& key,
                                std::mt19937& random) {
  auto text = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random() % 256);
    if (n != 0 && s.back() == '\0') s.back() = 'x';
    return s;
  };
  auto cipher = [&](std::size_t n) {
    const std::string plain = text(n);
    std::string out(static_cast<std::size_t>(des::PaddedLength(n)), '\0');
    des::EncryptTextWithKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), n,
                            reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
  };
  std::vector<std::size_t> lengths;
  for (int i = 0; i < 300; ++i) lengths.push_back(random() % 41);
  for (std::size_t n : {0, 0, 1, 8, 130, 512, 2048, 9000, 20000}) lengths.push_back(n);
  std::shuffle(lengths.begin(), lengths.end(), random);
  std::vector<std::string> values;
  for (std::size_t n : lengths) {
    switch (operation) {
      case Operation::Encrypt:
      case Operation::EncryptHex:
      case Operation::Hash: values.push_back(text(n)); break;
      case Operation::Decrypt: {
        std::string c = cipher(n);
        if (random() % 8 == 0) c += text(3);  // a part block
        values.push_back(c);
        break;
      }
      case Operation::DecryptHex: {
        std::string h = Hex(cipher(n));
        if (random() % 8 == 0) h += "ABC";  // a part block
        if (random() % 10 == 0 && !h.empty()) h[random() % h.size()] = 'g';
        values.push_back(h);
        break;
      }
    }
    if (operation == Operation::Encrypt || operation == Operation::EncryptHex) {
      if (random() % 10 == 0) values.back() += std::string(1, '\0');
    }
  }
  return values;
}

// A value's place in the area, `room` bytes at `place`: Convert's result of
// the value alone when it was accepted, else untouched (0xA5) and no length.
void ExpectAsAlone(Operation operation, const std::string& keyText, ByteView value,
                   std::int32_t digits, Status want, const BatchResult& result,
                   const std::uint8_t* place, std::size_t room, const std::string& where) {
  if (want == Status::Ok) {
    std::string alone(room, '\0');
    alone.resize(Convert(operation, View(keyText), value, digits,
                         reinterpret_cast<std::uint8_t*>(alone.data())));
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(place), result.length), alone)
        << where;
  } else {
    ASSERT_EQ(result.length, 0u) << where;
    for (std::size_t b = 0; b < room; ++b) ASSERT_EQ(place[b], 0xA5) << where;
  }
}

TEST(Batch, EveryValueGetsWhatItGetsAlone) {
  const std::string keyText = "many values";
  for (Operation operation : {Operation::Encrypt, Operation::EncryptHex, Operation::Decrypt,
                              Operation::DecryptHex, Operation::Hash}) {
    std::mt19937 random(0xBA7C4u + static_cast<unsigned>(operation));
    const std::vector<std::string> values = Values(operation, keyText, random);
    std::vector<ByteView> views;
    for (const std::string& v : values) views.push_back(View(v));
    for (Reading reading : {Reading::Lenient, Reading::Strict}) {
      for (std::int32_t digits : {30, 11}) {
        if (operation != Operation::Hash && digits != 30) continue;
        const auto capacity = static_cast<std::size_t>(
            BatchCapacity(operation, views.data(), views.size(), digits));
        std::vector<std::uint8_t> out(capacity + 8, 0xA5);
        std::vector<BatchResult> results(views.size());
        Key key(reinterpret_cast<const std::uint8_t*>(keyText.data()), keyText.size());
        key.PrepareAll();
        ConvertBatch(operation, operation == Operation::Hash ? nullptr : &key, views.data(),
                     views.size(), digits, reading, out.data(), results.data());
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
          const std::string where = std::to_string(static_cast<int>(operation)) + ", value " +
                                    std::to_string(i) + " of " +
                                    std::to_string(values[i].size()) + " bytes";
          const Status want = Check(operation, views[i], reading);
          ASSERT_EQ(results[i].status, want) << where;
          ASSERT_EQ(results[i].offset, offset) << where;
          const auto room =
              static_cast<std::size_t>(ResultCapacity(operation, values[i].size(), digits));
          ASSERT_NO_FATAL_FAILURE(ExpectAsAlone(operation, keyText, views[i], digits, want,
                                                results[i], out.data() + offset, room,
                                                where));
          offset += room;
        }
        for (std::size_t b = capacity; b < out.size(); ++b) {
          ASSERT_EQ(out[b], 0xA5) << "wrote past the area";
        }
      }
    }
  }
}

// Hex cipher texts whose digits the batch checks as it decodes them: a bad
// digit in a whole block, in the whole pairs after the last block (which
// Check reads and decryption does not), in the odd last character (which
// neither reads), in a text with no whole block, and in one too long to
// gather; with and without a part block, so that a strict reading shows
// NotHexString before PartialBlock. Refusals come in runs and singly among
// accepted values, across the gather buffer's flushes, on every feature set.
TEST(Batch, HexDigitsCheckedAsDecodedRefuseAsCheckDoes) {
  const std::string keyText = "hex digits";
  std::mt19937 random(0x4E8u);
  const auto cipherHex = [&](std::size_t n) {
    std::string plain(n, 'p');
    for (auto& c : plain) c = static_cast<char>('a' + random() % 26);
    std::string out(static_cast<std::size_t>(des::PaddedLength(n)), '\0');
    des::EncryptTextWithKey(reinterpret_cast<const std::uint8_t*>(keyText.data()),
                            keyText.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                            n, reinterpret_cast<std::uint8_t*>(out.data()));
    return Hex(out);
  };
  std::vector<std::string> values;
  for (int i = 0; i < 1500; ++i) {
    const std::size_t n = 16 + random() % 25;
    std::string h = cipherHex(n);
    switch (random() % 12) {
      case 0: h[random() % h.size()] = 'g'; break;            // in a block
      case 1: h += "1g"; break;                                 // tail pair
      case 2: h += "G1"; break;
      case 3: h += "12"; break;                                 // part block
      case 4: h += "1:"; h[0] = '/'; break;                     // both
      case 5: h += "12g"; break;                                // odd character
      case 6: h = "g1"; break;                                  // no whole block
      case 7: h = "12"; break;
      case 8: h[h.size() - 1] = static_cast<char>(0xC6); break;  // last digit
      default: break;
    }
    values.push_back(h);
    if (i % 400 == 7) {  // too long to gather, a bad digit near its end
      std::string longHex = cipherHex(9000);
      if (i % 800 == 7) longHex[longHex.size() - 3] = '@';
      values.push_back(longHex);
    }
  }
  std::vector<ByteView> views;
  for (const std::string& v : values) views.push_back(View(v));
  for (std::uint32_t features : test::kFeatureSets) {
    const test::ScopedFeatures restricted(features);
    for (Reading reading : {Reading::Lenient, Reading::Strict}) {
      const auto capacity = static_cast<std::size_t>(
          BatchCapacity(Operation::DecryptHex, views.data(), views.size(), 0));
      std::vector<std::uint8_t> out(capacity, 0xA5);
      std::vector<BatchResult> results(views.size());
      Key key(reinterpret_cast<const std::uint8_t*>(keyText.data()), keyText.size());
      ConvertBatch(Operation::DecryptHex, &key, views.data(), views.size(), 0, reading,
                   out.data(), results.data());
      for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string where = "value " + std::to_string(i) + " \"" +
                                  values[i].substr(0, 48) + "\", " +
                                  (reading == Reading::Strict ? "strict, " : "lenient, ") +
                                  test::FeatureSetName(features);
        const Status want = Check(Operation::DecryptHex, views[i], reading);
        ASSERT_EQ(results[i].status, want) << where;
        const auto room = static_cast<std::size_t>(
            ResultCapacity(Operation::DecryptHex, values[i].size(), 0));
        ASSERT_NO_FATAL_FAILURE(ExpectAsAlone(Operation::DecryptHex, keyText, views[i], 0,
                                              want, results[i],
                                              out.data() + results[i].offset, room, where));
      }
    }
  }
}

}  // namespace
}  // namespace corvell::rules
