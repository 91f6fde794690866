// The value rules every surface runs: refusals, output sizes, the strict and
// lenient readings of decryption, and Apply's guarantee that a refused call
// writes nothing.
#include "TextRules/text_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace corvell::rules {
namespace {

// The view borrows the string's bytes, so the string must outlive it; a temporary passed inside a
// call lasts until that call's full expression ends. The length comes from size(), so embedded
// NULs count as data.
ByteView View(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs Apply into storage of exactly the capacity it asks for, plus guard
// bytes that must stay untouched.
struct Answer {
  Status status;
  // Exactly the bytes Apply reported as its length, which may include NULs and may be fewer than
  // the capacity.
  std::string result;
};

// The defaults suit most callers: digits matters to Hash, and the lenient reading matters to
// decryption.
Answer ApplyExact(Operation operation, const std::string& key, const std::string& value,
               std::int32_t digits = 30, Reading reading = Reading::Lenient) {
  const auto capacity =
      static_cast<std::size_t>(ResultCapacity(operation, value.size(), digits));
  // The 8 extra bytes are not part of the capacity told to Apply. They also keep data() non-null
  // when the capacity is 0, so an empty result is not mixed up with the null storage case tested
  // further down.
  std::vector<std::uint8_t> out(capacity + 8, 0xA5);
  const Outcome outcome = Apply(operation, View(key), View(value), digits, reading,
                                out.data(), capacity);
  for (std::size_t i = capacity; i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xA5) << "wrote past the capacity at " << i;
  }
  // The result is cut at outcome.length, not at the capacity: decrypting 16 bytes of "Hello,
  // World!" cipher needs room for 16 but yields 13.
  return {outcome.status,
          std::string(reinterpret_cast<const char*>(out.data()), outcome.length)};
}

TEST(TextRules, MessagesAreTheLibrarysOwn) {
  EXPECT_STREQ(Message(Status::LastCharNul), "Error: the last char is NULL char.");
  EXPECT_STREQ(Message(Status::NotHexString), "Error: not a Hex String");
  EXPECT_STREQ(Message(Status::OutOfMemory), "Out of memory");
  EXPECT_STREQ(Message(Status::Ok), "OK");
  // Every other status has a message of its own.
  const Status others[] = {Status::PartialBlock, Status::BufferTooSmall,
                           Status::InvalidArgument};
  // Compares the message texts, not their pointers, so two statuses sharing one wording would fail
  // even if stored separately.
  for (Status a : others) {
    EXPECT_GT(std::strlen(Message(a)), 0u);
    for (Status b : others) {
      if (a != b) {
        EXPECT_STRNE(Message(a), Message(b));
      }
    }
  }
}

TEST(TextRules, CapacitiesAndUnreadLengths) {
  struct Case {
    Operation operation;
    // 64 bits wide, so that a length near the 32-bit limit and its doubled capacity can both be
    // written in the table.
    std::uint64_t length;
    std::int32_t digits;
    std::uint64_t capacity;
    // Input bytes or hex digits left over after the last whole block; 0 for encryption and
    // hashing, which read everything.
    std::uint64_t unread;
  };
  // Encryption rounds up to 8-byte blocks and hex doubles that: 9 becomes 16, then 32. Decryption
  // rounds down: 47 hex digits hold two whole groups of 16, giving 16 bytes and leaving 15 unread.
  // Hash digits are clamped to 0 through 30. The 0xFFFFFFFF row rounds up to 0x100000000 before
  // doubling, so 32-bit arithmetic would wrap.
  const Case cases[] = {
      {Operation::Encrypt, 0, 0, 0, 0},
      {Operation::Encrypt, 1, 0, 8, 0},
      {Operation::Encrypt, 8, 0, 8, 0},
      {Operation::Encrypt, 9, 0, 16, 0},
      {Operation::EncryptHex, 9, 0, 32, 0},
      {Operation::EncryptHex, 0xFFFFFFFFull, 0, 2 * 0x100000000ull, 0},
      {Operation::Decrypt, 7, 0, 0, 7},
      {Operation::Decrypt, 17, 0, 16, 1},
      {Operation::DecryptHex, 15, 0, 0, 15},
      {Operation::DecryptHex, 16, 0, 8, 0},
      {Operation::DecryptHex, 33, 0, 16, 1},
      {Operation::DecryptHex, 47, 0, 16, 15},
      {Operation::Hash, 5, INT32_MIN, 0, 0},
      {Operation::Hash, 5, -1, 0, 0},
      {Operation::Hash, 5, 0, 0, 0},
      {Operation::Hash, 5, 1, 1, 0},
      {Operation::Hash, 5, 30, 30, 0},
      {Operation::Hash, 5, 31, 30, 0},
      {Operation::Hash, 5, INT32_MAX, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << int(c.operation) << " length "
                                    << c.length << " digits " << c.digits);
    // Both functions take only a length, so the 4 GiB row needs no such value in memory.
    EXPECT_EQ(ResultCapacity(c.operation, c.length, c.digits), c.capacity);
    EXPECT_EQ(UnreadLength(c.operation, c.length), c.unread);
  }
}

// The two readings differ only where input is left over after the whole blocks: strict answers
// PartialBlock, lenient accepts. A final NUL in text to encrypt and a bad hex pair are refused in
// both.
TEST(TextRules, RefusalsInBothReadings) {
  struct Case {
    Operation operation;
    std::string value;
    Status lenient;
    Status strict;
  };
  // One whole block in hex. Appending "0G" shows that complete pairs are examined even beyond the
  // last whole block, and that NotHexString takes precedence over PartialBlock in the strict
  // reading.
  const std::string hex16 = "DEDB143C0E2D3DCD";
  const Case cases[] = {
      {Operation::Encrypt, "", Status::Ok, Status::Ok},
      {Operation::Encrypt, std::string("a\0", 2), Status::LastCharNul, Status::LastCharNul},
      {Operation::EncryptHex, std::string("\0", 1), Status::LastCharNul, Status::LastCharNul},
      {Operation::Encrypt, std::string("\0a", 2), Status::Ok, Status::Ok},
      {Operation::Decrypt, "", Status::Ok, Status::Ok},
      {Operation::Decrypt, "1234567", Status::Ok, Status::PartialBlock},
      {Operation::Decrypt, "12345678", Status::Ok, Status::Ok},
      {Operation::Decrypt, "123456789", Status::Ok, Status::PartialBlock},
      {Operation::DecryptHex, hex16, Status::Ok, Status::Ok},
      {Operation::DecryptHex, "dedb143c0e2d3dcd", Status::Ok, Status::Ok},
      {Operation::DecryptHex, hex16 + "A", Status::Ok, Status::PartialBlock},
      // An odd last character is not examined when read leniently.
      {Operation::DecryptHex, hex16 + "h", Status::Ok, Status::PartialBlock},
      {Operation::DecryptHex, "ABh", Status::Ok, Status::PartialBlock},
      {Operation::DecryptHex, "h", Status::Ok, Status::PartialBlock},
      {Operation::DecryptHex, "AG", Status::NotHexString, Status::NotHexString},
      {Operation::DecryptHex, hex16 + "0G", Status::NotHexString, Status::NotHexString},
      {Operation::DecryptHex, std::string("A\0", 2), Status::NotHexString, Status::NotHexString},
      {Operation::Hash, std::string("\0", 1), Status::Ok, Status::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << int(c.operation) << " value \""
                                    << c.value << "\" (" << c.value.size() << " bytes)");
    EXPECT_EQ(Check(c.operation, View(c.value), Reading::Lenient), c.lenient);
    EXPECT_EQ(Check(c.operation, View(c.value), Reading::Strict), c.strict);
    // Apply must report the same status as Check, so a caller may use either to learn of a
    // refusal.
    EXPECT_EQ(ApplyExact(c.operation, "key", c.value, 30, Reading::Strict).status,
              c.strict);
  }
}

TEST(TextRules, KnownAnswersAndRoundTrips) {
  // Cipher texts computed with OpenSSL's DES-ECB over the NUL-padded text.
  const Answer hex = ApplyExact(Operation::EncryptHex, "key", "Hello, World!");
  ASSERT_EQ(hex.status, Status::Ok);
  EXPECT_EQ(hex.result, "DEDB143C0E2D3DCD00ACD55E1FCFD508");

  const Answer raw = ApplyExact(Operation::Encrypt, "key", "Hello, World!");
  ASSERT_EQ(raw.status, Status::Ok);
  // 13 bytes of text are padded to two blocks of 8.
  ASSERT_EQ(raw.result.size(), 16u);
  const Answer hash = ApplyExact(Operation::Hash, "", "abc", 8);
  ASSERT_EQ(hash.status, Status::Ok);
  EXPECT_EQ(hash.result, "A9993E36");
  // Asking for 31 digits gives the first 30 of SHA-1's 40.
  EXPECT_EQ(ApplyExact(Operation::Hash, "", "abc", 31).result,
            "A9993E364706816ABA3E25717850C2");

  // Only the first 8 key bytes count; the text's NULs inside survive, the
  // padding does not.
  const std::string text("a\0b\0\0c", 6);
  const Answer cipher = ApplyExact(Operation::EncryptHex, "12345678-ignored", text);
  ASSERT_EQ(cipher.status, Status::Ok);
  EXPECT_EQ(cipher.result, ApplyExact(Operation::EncryptHex, "12345678", text).result);
  EXPECT_EQ(ApplyExact(Operation::DecryptHex, "12345678", cipher.result).result, text);
  const Answer back = ApplyExact(Operation::Decrypt, "key", raw.result);
  EXPECT_EQ(back.result, "Hello, World!");
  // Lenient reading ignores the odd last digit; the result is the same.
  EXPECT_EQ(ApplyExact(Operation::DecryptHex, "key", hex.result + "Z").result,
            "Hello, World!");
}

TEST(TextRules, ApplyRefusesBadStorageAndPointersWithoutWriting) {
  const std::string value = "Hello, World!";
  std::uint8_t out[32];
  // The fill stays in place through all the calls below, so the last loop can tell whether one of
  // them wrote here.
  std::memset(out, 0xA5, sizeof out);
  // 13 bytes pad to 16 and make 32 hex digits, so 31 is one byte short.
  Outcome outcome = Apply(Operation::EncryptHex, View(std::string("key")), View(value), 0,
                          Reading::Lenient, out, 31);
  EXPECT_EQ(outcome.status, Status::BufferTooSmall);
  EXPECT_EQ(outcome.length, 0u);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xA5);

  // Decryption needs room for the whole blocks before it drops NULs.
  outcome = Apply(Operation::DecryptHex, View(std::string("key")),
                  View(std::string(32, '0')), 0, Reading::Lenient, out, 15);
  EXPECT_EQ(outcome.status, Status::BufferTooSmall);

  // Null with a nonzero length is refused, whereas null with length 0 is a valid empty view, as
  // the empty keys below show.
  const ByteView nullValue{nullptr, 3};
  EXPECT_EQ(Apply(Operation::Hash, {nullptr, 0}, nullValue, 30, Reading::Lenient, out, 32)
                .status,
            Status::InvalidArgument);
  EXPECT_EQ(Apply(Operation::Encrypt, {nullptr, 1}, View(value), 0, Reading::Lenient, out, 32)
                .status,
            Status::InvalidArgument);
  // The capacity of 16 is exactly what this text needs, so the refusal can only come from the null
  // pointer.
  EXPECT_EQ(Apply(Operation::Encrypt, {nullptr, 0}, View(value), 0, Reading::Lenient,
                  nullptr, 16)
                .status,
            Status::InvalidArgument);
  // Null storage of capacity 0 is fine for a result of length 0.
  EXPECT_EQ(Apply(Operation::Encrypt, {nullptr, 0}, {nullptr, 0}, 0, Reading::Lenient,
                  nullptr, 0)
                .status,
            Status::Ok);
  // Zero digits make the result empty even though the value is not, so null storage is accepted
  // here too.
  EXPECT_EQ(Apply(Operation::Hash, {nullptr, 0}, View(value), 0, Reading::Lenient, nullptr, 0)
                .status,
            Status::Ok);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xA5);
}

}  // namespace
}  // namespace corvell::rules
