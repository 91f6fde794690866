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
          const std::uint8_t* place = out.data() + offset;
          if (want == Status::Ok) {
            std::string alone(room, '\0');
            alone.resize(Convert(operation, View(keyText), views[i], digits,
                                 reinterpret_cast<std::uint8_t*>(alone.data())));
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(place), results[i].length),
                      alone)
                << where;
          } else {
            ASSERT_EQ(results[i].length, 0u) << where;
            for (std::size_t b = 0; b < room; ++b) ASSERT_EQ(place[b], 0xA5) << where;
          }
          offset += room;
        }
        for (std::size_t b = capacity; b < out.size(); ++b) {
          ASSERT_EQ(out[b], 0xA5) << "wrote past the area";
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvell::rules
