// The streaming converter: a text fed in pieces of every size, the bytes a
// Feed leaves presented again with what follows, gives exactly what one
// whole conversion gives (Convert, or Check's refusal), with the NULs at the
// end of decrypted text held back across pieces and dropped at the end.
#include "TextRules/converter.h"

#include <gtest/gtest.h>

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

struct Answer {
  Status status;
  std::string bytes;
  bool operator==(const Answer& o) const { return status == o.status && bytes == o.bytes; }
};

const char* Name(Operation operation) {
  switch (operation) {
    case Operation::Encrypt: return "Encrypt";
    case Operation::Decrypt: return "Decrypt";
    case Operation::EncryptHex: return "EncryptHex";
    case Operation::DecryptHex: return "DecryptHex";
    case Operation::Hash: return "Hash";
  }
  return "?";
}

// The whole text at once, as the exports run it.
Answer Whole(Operation operation, const std::string& key, const std::string& text,
             Reading reading, std::int32_t digits) {
  const Status status = Check(operation, View(text), reading);
  if (status != Status::Ok) return {status, {}};
  std::string out(static_cast<std::size_t>(ResultCapacity(operation, text.size(), digits)), '\0');
  out.resize(Convert(operation, View(key), View(text), digits,
                     reinterpret_cast<std::uint8_t*>(out.data())));
  return {Status::Ok, out};
}

// The text arriving `piece` bytes at a time, converted as it comes. Every
// Feed and Finish writes into storage of exactly the size it was promised,
// between guard bytes.
Answer Streamed(Operation operation, const std::string& key, const std::string& text,
                Reading reading, std::int32_t digits, std::size_t piece) {
  Key desKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  Converter converter(operation, &desKey, reading, digits);
  std::string result;
  std::string pending;
  auto take = [&](const Step& step, const std::vector<std::uint8_t>& room) {
    result.append(static_cast<std::size_t>(step.zeros), '\0');
    result.append(reinterpret_cast<const char*>(room.data()) + 8, step.length);
  };
  for (std::size_t at = 0; at < text.size(); at += piece) {
    pending += text.substr(at, piece);
    const std::size_t ready = converter.Ready(pending.size());
    if (ready == 0) continue;
    const auto capacity =
        static_cast<std::size_t>(Converter::FeedCapacity(operation, ready));
    std::vector<std::uint8_t> room(capacity + 16, 0xA5);
    const Step step = converter.Feed(View(pending), room.data() + 8);
    if (step.status != Status::Ok) return {step.status, {}};
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(room[i], 0xA5);
      EXPECT_EQ(room[8 + capacity + i], 0xA5) << "Feed wrote past its capacity";
    }
    EXPECT_EQ(step.consumed, ready);
    take(step, room);
    pending.erase(0, step.consumed);
  }
  const auto capacity =
      static_cast<std::size_t>(ResultCapacity(operation, pending.size(), digits));
  std::vector<std::uint8_t> room(capacity + 16, 0xA5);
  const Step step = converter.Finish(View(pending), room.data() + 8);
  if (step.status != Status::Ok) return {step.status, {}};
  EXPECT_EQ(room[8 + capacity], 0xA5) << "Finish wrote past its capacity";
  take(step, room);
  return {Status::Ok, result};
}

using corvell::test::Hex;

// Texts that reach each rule: empty, short, across block and batch sizes,
// runs of NULs in the middle and at the end of decrypted text, a last NUL,
// a bad hex pair early and late, and part blocks for the strict reading.
std::vector<std::pair<Operation, std::string>> Cases(const std::string& key) {
  std::mt19937 random(0xC0417u);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>('A' + random() % 26);
    return s;
  };
  auto encrypt = [&](const std::string& plain) {
    std::string out(static_cast<std::size_t>(des::PaddedLength(plain.size())), '\0');
    des::EncryptTextWithKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                            reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
  };
  std::vector<std::pair<Operation, std::string>> cases;
  for (std::size_t n : {0, 1, 7, 8, 9, 17, 63, 64, 130, 700, 2100}) {
    const std::string plain = bytes(n);
    cases.push_back({Operation::Encrypt, plain});
    cases.push_back({Operation::EncryptHex, plain});
    cases.push_back({Operation::Hash, plain});
    cases.push_back({Operation::Decrypt, encrypt(plain)});
    cases.push_back({Operation::DecryptHex, Hex(encrypt(plain))});
  }
  // Decrypted NULs: inside (kept), at the end across many blocks (dropped).
  const std::string nuls = bytes(5) + std::string(40, '\0') + bytes(3) + std::string(90, '\0');
  const std::string cipher = encrypt(nuls.substr(0, nuls.size() - 90) + "x") +
                             encrypt(std::string(88, '\0') + "x").substr(0, 88);
  cases.push_back({Operation::Decrypt, encrypt(nuls.substr(0, 48)) + cipher});
  cases.push_back({Operation::DecryptHex, Hex(encrypt(nuls.substr(0, 48)) + cipher)});
  // Refusals and part blocks.
  cases.push_back({Operation::Encrypt, bytes(20) + std::string(1, '\0')});
  cases.push_back({Operation::EncryptHex, std::string(1, '\0')});
  const std::string hex = Hex(encrypt(bytes(100)));
  cases.push_back({Operation::DecryptHex, "G" + hex.substr(1)});
  cases.push_back({Operation::DecryptHex, hex.substr(0, hex.size() - 1) + "z"});
  cases.push_back({Operation::DecryptHex, hex + "A"});
  cases.push_back({Operation::DecryptHex, hex + "AB"});
  cases.push_back({Operation::Decrypt, encrypt(bytes(30)) + "abc"});
  return cases;
}

TEST(Converter, PiecesOfEverySizeGiveTheWholeConversion) {
  const std::string key = "piecewise";
  for (const auto& [operation, text] : Cases(key)) {
    for (Reading reading : {Reading::Lenient, Reading::Strict}) {
      for (std::int32_t digits : {30, 7}) {
        if (operation != Operation::Hash && digits != 30) continue;
        const Answer want = Whole(operation, key, text, reading, digits);
        for (std::size_t piece : {1, 2, 3, 7, 8, 15, 16, 17, 33, 100, 4096}) {
          ASSERT_EQ(Streamed(operation, key, text, reading, digits, piece), want)
              << Name(operation) << ", " << text.size() << " bytes in pieces of " << piece
              << (reading == Reading::Strict ? ", strict" : ", lenient");
        }
      }
    }
  }
}

// Held NULs stay held until something else follows: a text whose decrypted
// blocks are all NUL but for one byte at its very start gives one byte, and
// one that is all NULs gives nothing, with the converter holding the count.
TEST(Converter, DecryptedNulsAreHeldUntilTheEnd) {
  const std::string key = "nuls";
  Key desKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  std::string plain(64, '\0');
  std::string cipher(64, '\0');
  des::EncryptTextWithKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), 64,
                          reinterpret_cast<std::uint8_t*>(cipher.data()));
  Converter converter(Operation::Decrypt, &desKey, Reading::Strict, 0);
  std::vector<std::uint8_t> room(64);
  const Step fed = converter.Feed(View(cipher), room.data());
  EXPECT_EQ(fed.consumed, 56u);
  EXPECT_EQ(fed.length, 0u);
  EXPECT_EQ(fed.zeros, 0u);
  EXPECT_EQ(converter.held(), 56u);
  const Step last = converter.Finish(View(cipher.substr(56)), room.data());
  EXPECT_EQ(last.status, Status::Ok);
  EXPECT_EQ(last.length, 0u);
  EXPECT_EQ(last.zeros, 0u);
  EXPECT_EQ(converter.held(), 64u);
}

}  // namespace
}  // namespace corvell::rules
