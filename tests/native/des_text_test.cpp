// Tests of the text layer over DES: key block, NUL padding, ECB, removal of
// trailing NULs, and the hex form of cipher text. OpenSSL's DES, fed the
// NUL-padded text block by block, serves as the independent model.
#include "DES/des_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "DES/des.h"
#include "Support/hex.h"
#include "support/des_reference.h"
#include "des_test_support.h"
#include "support/features.h"

namespace corvell::des {
namespace {

using test::Block;
using test::Bytes;
using test::Hex;
using test::OpenSslCrypt;
using test::Random;
using test::ScopedFeatures;
using test::ToBytes;

// Filler for output buffers. It is not zero, so a stray NUL of padding written past the end shows
// up as a change.
constexpr std::uint8_t kSentinel = 0xA5;

// What the text layer must produce: the text padded with NULs to whole
// blocks, each block enciphered on its own under the key block.
Bytes ModelEncrypt(const Bytes& key, const Bytes& text) {
  Block keyBlock{};
  // The cap of 8 keeps the copy inside the block when the key is longer. A shorter key leaves the
  // zeros from the initialiser in place: a 3-byte key fills bytes 0 to 2, and bytes 3 to 7 stay
  // NUL.
  std::copy(key.begin(), key.begin() + (key.size() < 8 ? key.size() : 8),
            keyBlock.begin());
  Bytes padded = text;
  // The loop below reads 8 bytes at a time, so it relies on this length being a multiple of 8. A
  // text of 9 bytes grows to 16 and gives two blocks, and an empty text gives none.
  padded.resize(PaddedLength(text.size()), 0);
  Bytes out;
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    Block in;
    std::memcpy(in.data(), padded.data() + i, 8);
    const Block c = OpenSslCrypt(keyBlock, in, true);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Encrypts into a buffer longer than needed and checks that nothing past
// the padded length was written.
Bytes Encrypt(const Bytes& key, const Bytes& text) {
  const std::size_t size = PaddedLength(text.size());
  // The 16 extra bytes are the guard zone. They also mean that the buffer is not empty, and its
  // pointer is usable, when the text has length 0.
  Bytes out(size + 16, kSentinel);
  EncryptTextWithKey(key.data(), key.size(), text.data(), text.size(), out.data());
  for (std::size_t i = size; i < out.size(); ++i) {
    // These helpers return a value, so they use the EXPECT forms: GoogleTest's ASSERT macros
    // return without a value and compile only in void functions.
    EXPECT_EQ(out[i], kSentinel) << "wrote past the padded length " << size
                                 << " at " << i;
  }
  out.resize(size);
  return out;
}

// Same scheme for the hex form, at two characters per cipher byte. The guard character '#' is not
// a hex digit, so an extra digit is noticed, and so is a terminating NUL, since the digits must be
// written without one.
std::string EncryptHex(const Bytes& key, const Bytes& text) {
  const std::size_t size = 2 * PaddedLength(text.size());
  std::string out(size + 16, '#');
  EncryptTextHexWithKey(key.data(), key.size(), text.data(), text.size(), &out[0]);
  for (std::size_t i = size; i < out.size(); ++i) {
    EXPECT_EQ(out[i], '#') << "wrote past " << size << " digits at " << i;
  }
  out.resize(size);
  return out;
}

Bytes Decrypt(const Bytes& key, const Bytes& cipher) {
  // A trailing part block gives no output, so 13 cipher bytes make room for 8 bytes of text.
  const std::size_t size = WholeBlockLength(cipher.size());
  Bytes out(size + 16, kSentinel);
  const std::size_t kept =
      DecryptTextWithKey(key.data(), key.size(), cipher.data(), cipher.size(), out.data());
  // The guard starts at size, not at kept: the bytes between them belong to the decrypted blocks
  // and may hold the dropped NULs, so they are left unchecked and cut off by the resize.
  for (std::size_t i = size; i < out.size(); ++i) {
    EXPECT_EQ(out[i], kSentinel) << "wrote past the whole blocks (" << size
                                 << ") at " << i;
  }
  EXPECT_LE(kept, size);
  out.resize(kept);
  return out;
}

Bytes DecryptHex(const Bytes& key, const std::string& hex) {
  // Two roundings down apply here: the division drops an odd last digit, then the block length
  // drops a part block. With 35 digits there are 17 bytes, of which 16 are decrypted.
  const std::size_t size = WholeBlockLength(hex.size() / 2);
  Bytes out(size + 16, kSentinel);
  const std::size_t kept =
      DecryptHexTextWithKey(key.data(), key.size(), hex.data(), hex.size(), out.data());
  for (std::size_t i = size; i < out.size(); ++i) {
    EXPECT_EQ(out[i], kSentinel) << "wrote past the whole blocks (" << size
                                 << ") at " << i;
  }
  EXPECT_LE(kept, size);
  out.resize(kept);
  return out;
}

// Random text that encryption accepts: its last byte is not NUL.
Bytes AcceptableText(Random& random, std::size_t length) {
  Bytes text = random.NextBytes(length);
  // Decryption drops trailing NULs, so a text that ended in one could not come back whole from a
  // round trip. The length test comes first because back() on an empty vector is undefined.
  if (length > 0 && text.back() == 0) text.back() = 'x';
  return text;
}

// ---------------------------------------------------------------------------

TEST(DesText, LengthsRoundUpToWholeBlocks) {
  struct Case {
    std::uint64_t length, padded, whole;
  };
  // The lengths sit on and beside block boundaries, where the two roundings part: 9 pads up to 16
  // but holds only 8 bytes in whole blocks, while 8 and 16 stay as they are both ways.
  const Case kCases[] = {{0, 0, 0},    {1, 8, 0},    {7, 8, 0},   {8, 8, 8},
                         {9, 16, 8},   {15, 16, 8},  {16, 16, 16}, {17, 24, 16},
                         {1000, 1000, 1000}, {1001, 1008, 1000}};
  for (const Case& c : kCases) {
    EXPECT_EQ(PaddedLength(c.length), c.padded) << "length " << c.length;
    EXPECT_EQ(WholeBlockLength(c.length), c.whole) << "length " << c.length;
  }
}

TEST(DesText, EncryptsNulPaddedBlocksLikeTheModel) {
  Random random(11);
  const Bytes key = ToBytes("Corvell!");
  for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 24, 100}) {
    const Bytes text = AcceptableText(random, length);
    const Bytes got = Encrypt(key, text);
    EXPECT_EQ(Hex(got), Hex(ModelEncrypt(key, text))) << "length " << length;
  }
}

TEST(DesText, FipsEcbExampleAsText) {
  // FIPS 81, the ECB mode example.
  const Bytes key = test::FromHex("0123456789ABCDEF");
  // The closing space matters: it makes the text 24 bytes, three whole blocks, so no padding
  // enters the published example.
  const Bytes text = ToBytes("Now is the time for all ");
  const Bytes cipher = Encrypt(key, text);
  EXPECT_EQ(Hex(cipher), "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
  EXPECT_EQ(Hex(Decrypt(key, cipher)), Hex(text));
}

TEST(DesText, KeyBlockIsFirstEightBytesThenNuls) {
  struct Case {
    std::string key;
    std::string want;  // 8 bytes
  };
  // Strings with NULs inside are built with an explicit length, because a plain literal would be
  // cut at its first NUL. The last case shows that a NUL within the key is copied like another
  // byte and does not end the key.
  const Case kCases[] = {
      {"", std::string(8, '\0')},
      {"a", std::string("a") + std::string(7, '\0')},
      {"abcdefg", std::string("abcdefg") + '\0'},
      {"abcdefgh", "abcdefgh"},
      {"abcdefghi", "abcdefgh"},
      {"abcdefgh-and-much-more", "abcdefgh"},
      {std::string("ab\0cd", 5), std::string("ab\0cd\0\0\0", 8)},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Bytes key = ToBytes(kCases[i].key);
    std::uint8_t block[8];
    // Filling the block first makes a missing NUL visible; otherwise the memory might happen to
    // hold zeros already and hide it.
    std::memset(block, kSentinel, sizeof block);
    MakeKeyBlock(key.data(), key.size(), block);
    EXPECT_EQ(Hex(block, 8), Hex(ToBytes(kCases[i].want))) << "case #" << i;
  }
}

TEST(DesText, KeysEncryptAsTheirKeyBlocks) {
  struct Case {
    std::string a, b;
    bool alike;
  };
  // DES leaves the lowest bit of each key byte out of the key schedule. So 'h' (0x68) and 'i'
  // (0x69) act alike, while 'j' (0x6A) differs in a bit that counts. The two pairs marked false
  // keep the test from passing when the key has no effect at all.
  const Case kCases[] = {
      {"", std::string(8, '\0'), true},
      {"abc", std::string("abc\0\0\0\0\0", 8), true},
      {"abcdefgh", "abcdefghXYZ", true},
      {"abcdefghX", "abcdefghY", true},
      {"abcdefgh", "`cbedgfi", true},  // every parity bit flipped
      {"abcdefgh", "abcdefgj", false},
      {"abc", "abd", false},
  };
  Random random(12);
  const Bytes text = AcceptableText(random, 21);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Bytes a = Encrypt(ToBytes(kCases[i].a), text);
    const Bytes b = Encrypt(ToBytes(kCases[i].b), text);
    if (kCases[i].alike) {
      EXPECT_EQ(Hex(a), Hex(b)) << "case #" << i;
    } else {
      EXPECT_NE(Hex(a), Hex(b)) << "case #" << i;
    }
  }
}

TEST(DesText, EqualBlocksGiveEqualCipherBlocks) {
  const Bytes cipher = Encrypt(ToBytes("key"), ToBytes("8 chars!8 chars!"));
  // A fatal check, because the next line reads 8 bytes from offset 8 and would run off a shorter
  // result.
  ASSERT_EQ(cipher.size(), 16u);
  EXPECT_EQ(Hex(cipher.data(), 8), Hex(cipher.data() + 8, 8));
}

TEST(DesText, EndsWithNul) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case kCases[] = {
      {"", false},
      {std::string(1, '\0'), true},
      {std::string("a\0", 2), true},
      {std::string("\0a", 2), false},
      {std::string("ab\0\0", 4), true},
      {"abc", false},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Bytes text = ToBytes(kCases[i].text);
    EXPECT_EQ(EndsWithNul(text.data(), text.size()), kCases[i].want) << "case #" << i;
  }
  // With length 0 there is no last byte to look at, so a null pointer must be accepted here.
  EXPECT_FALSE(EndsWithNul(nullptr, 0));
}

TEST(DesText, DecryptDropsEveryTrailingNul) {
  struct Case {
    std::string plain;  // whole blocks, enciphered directly
    std::size_t kept;
  };
  // The NULs are dropped across block borders, not just in the last block: "abc", five NULs and a
  // further block of eight NULs leave 3 bytes. NULs before another character stay, so "a\0b" with
  // padding also keeps 3, and a text of nothing but NULs keeps 0.
  const Case kCases[] = {
      {std::string("abc\0\0\0\0\0", 8), 3},
      {"abcdefgh", 8},
      {std::string("abcdefg\0", 8), 7},
      {std::string("abc\0\0\0\0\0", 8) + std::string(8, '\0'), 3},
      {std::string(8, '\0'), 0},
      {std::string(16, '\0'), 0},
      {std::string("a\0b\0\0\0\0\0", 8), 3},
      {std::string("\0\0\0\0\0\0\0x", 8), 8},
      {std::string("abcdefgh\0\0\0\0\0\0\0\0", 16), 8},
  };
  const Bytes key = ToBytes("nul test");
  CipherKeys keys;
  // The blocks are enciphered below the text layer, so the number of trailing NULs is exactly what
  // the table says. This call takes no key length; "nul test" is 8 bytes long and so is its own
  // key block, the same one that Decrypt arrives at.
  PrepareCipherKeysFromKey(CipherDirection::Encrypt, key.data(), keys);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Bytes plain = ToBytes(kCases[i].plain);
    Bytes cipher(plain.size());
    CryptBlocks(keys, plain.data(), plain.size() / 8, cipher.data());
    const Bytes got = Decrypt(key, cipher);
    EXPECT_EQ(Hex(got), Hex(plain.data(), kCases[i].kept)) << "case #" << i;
  }
}

TEST(DesText, DecryptIgnoresBytesAfterTheLastWholeBlock) {
  Random random(13);
  const Bytes key = ToBytes("tail");
  const Bytes cipher = random.NextBytes(16);
  const Bytes want = Decrypt(key, cipher);
  // Tails of 1 to 7 bytes cover each possible part block after 16 bytes; an eighth byte would
  // complete a third block and rightly change the result.
  for (std::size_t extra = 1; extra <= 7; ++extra) {
    Bytes longer = cipher;
    const Bytes tail = random.NextBytes(extra);
    longer.insert(longer.end(), tail.begin(), tail.end());
    EXPECT_EQ(Hex(Decrypt(key, longer)), Hex(want)) << "16 + " << extra << " bytes";
  }
  for (std::size_t length = 0; length < 8; ++length) {
    EXPECT_EQ(Decrypt(key, random.NextBytes(length)).size(), 0u) << length << " bytes";
  }
}

TEST(DesText, RoundTripKeepsEmbeddedNuls) {
  // The third text has NULs at positions 2 to 8, so its first block ends in NULs although the text
  // goes on. Trimming block by block would lose them. In the last text the second block begins
  // with a NUL.
  const std::string kTexts[] = {
      std::string("a\0b", 3),
      std::string("\0\0x", 3),
      std::string("ab\0\0\0\0\0\0\0c", 10),
      std::string("12345678\0", 9) + "z",
  };
  const Bytes key = ToBytes("embedded");
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    const Bytes text = ToBytes(kTexts[i]);
    EXPECT_EQ(Hex(Decrypt(key, Encrypt(key, text))), Hex(text)) << "text #" << i;
  }
}

TEST(DesText, RoundTripsForManyLengthsAndKeys) {
  Random random(14);
  for (std::size_t length = 0; length <= 80; ++length) {
    // Key lengths run from 0 to 12, which takes in empty keys, short ones that are padded and long
    // ones that are cut at 8.
    const Bytes key = random.NextBytes(random.Below(13));
    const Bytes text = AcceptableText(random, length);
    const Bytes cipher = Encrypt(key, text);
    ASSERT_EQ(Hex(cipher), Hex(ModelEncrypt(key, text)))
        << "length " << length << ", key " << Hex(key);
    ASSERT_EQ(Hex(Decrypt(key, cipher)), Hex(text))
        << "length " << length << ", key " << Hex(key);
  }
}

TEST(DesText, EncryptTextMayWorkInPlace) {
  Random random(15);
  const Bytes key = ToBytes("in place");
  for (std::size_t length : {0, 5, 8, 13, 32}) {
    const Bytes text = AcceptableText(random, length);
    // The buffer must have room for the cipher text, not just the text: 13 bytes of text are
    // overwritten by 16 bytes of output.
    Bytes buffer(PaddedLength(length), 0);
    std::copy(text.begin(), text.end(), buffer.begin());
    EncryptTextWithKey(key.data(), key.size(), buffer.data(), length, buffer.data());
    EXPECT_EQ(Hex(buffer), Hex(ModelEncrypt(key, text))) << "length " << length;
  }
}

// ---------------------------------------------------------------------------

TEST(DesHex, EachByteIsTwoCapitalDigits) {
  // Chosen cipher blocks: the plain text is made by deciphering them, and
  // encrypting it again must write the block's bytes as digits.
  const char* const kCipherBlocks[] = {
      "000AABFF000AABFF",  // 0, 10, 171, 255
      "0123456789ABCDEF",
      "FEDCBA9876543210",
      "0000000000000000",
  };
  const Bytes key = ToBytes("hexdigit");
  CipherKeys keys;
  // Deciphering needs its own key setup, since the direction is fixed when the keys are prepared.
  PrepareCipherKeysFromKey(CipherDirection::Decrypt, key.data(), keys);
  for (const char* hex : kCipherBlocks) {
    const Block cipher = test::BlockFromHex(hex);
    Block plain;
    CryptBlock(keys, cipher.data(), plain.data());
    // Room for exactly the 16 digits of one block and no terminator, so the string below is built
    // with an explicit length.
    char out[16];
    EncryptTextHexWithKey(key.data(), key.size(), plain.data(), 8, out);
    EXPECT_EQ(std::string(out, 16), hex);
  }
}

TEST(DesHex, EncryptTextHexIsTheHexOfEncryptText) {
  Random random(16);
  for (std::size_t length = 0; length <= 40; ++length) {
    const Bytes key = random.NextBytes(random.Below(10));
    const Bytes text = AcceptableText(random, length);
    const std::string hex = EncryptHex(key, text);
    EXPECT_EQ(hex, Hex(Encrypt(key, text))) << "length " << length;
    // Checked apart from the comparison above, which would also pass if both sides wrote small
    // letters.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos)
        << "length " << length << ": " << hex;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Mixed(std::string s) {
  // Only even positions change, that is the first digit of each pair, so "AB" becomes "aB" and a
  // single byte mixes both cases.
  for (std::size_t i = 0; i < s.size(); i += 2) {
    if (s[i] >= 'A' && s[i] <= 'F') s[i] = static_cast<char>(s[i] - 'A' + 'a');
  }
  return s;
}

TEST(DesHex, CapitalsAndSmallLettersDecodeAlike) {
  const Bytes key = ToBytes("cases");
  const Bytes text = ToBytes("Any mix of capitals and small letters.");
  const std::string upper = EncryptHex(key, text);
  // Without at least one letter the three spellings would be the same string and the test would
  // prove nothing.
  ASSERT_NE(upper.find_first_of("ABCDEF"), std::string::npos) << upper;
  for (const std::string& hex : {upper, Lower(upper), Mixed(upper)}) {
    EXPECT_TRUE(IsHexCipherText(hex.data(), hex.size())) << hex;
    EXPECT_EQ(Hex(DecryptHex(key, hex)), Hex(text)) << hex;
  }
}

TEST(DesHex, OddLastCharacterIsNeverRead) {
  const Bytes key = ToBytes("odd");
  const std::string hex = EncryptHex(key, ToBytes("odd length"));
  const Bytes want = DecryptHex(key, hex);
  // Besides valid digits, the list holds characters that would be rejected inside a pair. They are
  // printed as numbers because some, such as NUL, cannot be read in a message.
  for (char last : {'0', 'F', 'Z', ' ', '-', 'g', '\0', '\xFF'}) {
    const std::string odd = hex + last;
    EXPECT_TRUE(IsHexCipherText(odd.data(), odd.size())) << "last char " << int{last};
    EXPECT_EQ(Hex(DecryptHex(key, odd)), Hex(want)) << "last char " << int{last};
    const std::string single(1, last);
    EXPECT_TRUE(IsHexCipherText(single.data(), 1)) << "only char " << int{last};
    EXPECT_EQ(DecryptHex(key, single).size(), 0u) << "only char " << int{last};
  }
}

TEST(DesHex, ShortHexTextsDecryptToNothing) {
  const Bytes key = ToBytes("short");
  const std::string digits = "0123456789abcdef";
  // One block takes 16 digits. Even 15 digits make only 7 whole bytes, so nothing can be
  // decrypted.
  for (std::size_t length = 0; length < 16; ++length) {
    EXPECT_EQ(DecryptHex(key, digits.substr(0, length)).size(), 0u) << length << " digits";
  }
}

TEST(DesHex, NonHexCharacterInAWholePairIsRejected) {
  const std::string valid = "0123456789abcdefABCDEF0123456789";
  // Shows that the base text passes, so each rejection below is due to the one character put into
  // it.
  ASSERT_TRUE(IsHexCipherText(valid.data(), valid.size()));
  // Several of these are the direct neighbours of the digit ranges: '/' and ':' around 0 to 9, '@'
  // and 'G' around A to F, '`' and 'g' around a to f. They catch a range check that is off by one.
  const char kBad[] = {' ', '+', '-', 'G', 'g', 'x', 'X', '\0', ':', '@', '`', '/', '\xFF'};
  for (char bad : kBad) {
    // The places cover both digits of the first pair, of the last pair, and of the pair that ends
    // the first 16 characters.
    for (std::size_t at : {0, 1, 14, 15, 30, 31}) {
      std::string hex = valid;
      hex[at] = bad;
      EXPECT_FALSE(IsHexCipherText(hex.data(), hex.size()))
          << "char " << int{bad} << " at " << at;
    }
  }
}

TEST(DesHex, HexStrToIntValues) {
  struct Case {
    std::string digits;
    bool ok;
    std::uint32_t value;
  };
  // Longer inputs keep their last eight digits: in "123456789" the leading 1 is shifted out and
  // 0x23456789 remains. An empty input counts as valid with value 0, but signs, spaces and the
  // "0x" prefix do not pass.
  const Case kCases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"9", true, 9},
      {"a", true, 10},
      {"F", true, 15},
      {"0A", true, 10},
      {"ab", true, 171},
      {"FF", true, 255},
      {"10", true, 16},
      {"7fffffff", true, 0x7FFFFFFF},
      {"FFFFFFFF", true, 0xFFFFFFFF},
      {"100000000", true, 0},           // wraps modulo 2^32
      {"123456789", true, 0x23456789},  // wraps modulo 2^32
      {"G", false, 0},
      {"1 ", false, 0},
      {" 1", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"0x10", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // A start value that no case expects, so the cases with result 0 show that the value was
    // really written.
    std::uint32_t value = 0xDEADBEEF;
    const bool ok = support::ParseHex(c.digits.data(), c.digits.size(), value);
    EXPECT_EQ(ok, c.ok) << "case #" << i << " \"" << c.digits << "\"";
    // The value is compared only after a success; the 0 in the failing cases is a filler and says
    // nothing about what a failed call leaves behind.
    if (ok && c.ok) {
      EXPECT_EQ(value, c.value) << "case #" << i << " \"" << c.digits << "\""
                                << std::hex << ": got 0x" << value << ", want 0x" << c.value;
    }
  }
}

TEST(DesHex, DecryptHexTextDecryptsTheBytesTheDigitsStandFor) {
  Random random(17);
  const char kDigits[] = "0123456789ABCDEFabcdef";
  for (std::size_t length = 0; length <= 70; ++length) {
    const Bytes key = random.NextBytes(random.Below(10));
    std::string hex(length, '0');
    // The array holds 22 digits plus its terminating NUL, and the limit of 22 keeps that NUL from
    // being picked.
    for (char& c : hex) c = kDigits[random.Below(22)];
    const Bytes bytes = test::FromHex(hex);  // drops an odd last digit
    EXPECT_EQ(Hex(DecryptHex(key, hex)), Hex(Decrypt(key, bytes)))
        << "length " << length << ": " << hex;
  }
}

TEST(DesHex, RoundTripsForManyLengthsAndKeys) {
  Random random(18);
  for (std::size_t length = 0; length <= 80; ++length) {
    const Bytes key = random.NextBytes(random.Below(13));
    const Bytes text = AcceptableText(random, length);
    const std::string hex = EncryptHex(key, text);
    ASSERT_EQ(hex.size(), 2 * PaddedLength(length));
    ASSERT_EQ(Hex(DecryptHex(key, hex)), Hex(text))
        << "length " << length << ", key " << Hex(key);
  }
}

// The check of hex digits, in vector registers and without them, against
// the named converter: every byte value, at every place of a text that
// spans a whole 16-character chunk and a tail.
TEST(DesHex, EveryCharacterIsJudgedLikeHexStrToInt) {
  // The mask ~0u allows whatever the processor has and 0u allows nothing, so both ways of checking
  // are run. The object must have a name: an unnamed temporary would be destroyed before the
  // checks began.
  for (std::uint32_t features : {~0u, 0u}) {
    const ScopedFeatures restricted(features);
    for (unsigned c = 0; c < 256; ++c) {
      std::uint32_t value = 0;
      const char ch = static_cast<char>(c);
      const bool isDigit = support::ParseHex(&ch, 1, value);
      // In a 40-character text, places 0 to 31 lie in two chunks of 16 and places 32 to 39 in the
      // tail. The length is even, so each place belongs to a whole pair and must be judged.
      for (std::size_t at : {0, 7, 15, 16, 31, 32, 38}) {
        std::string text(40, '7');
        text[at] = ch;
        EXPECT_EQ(IsHexCipherText(text.data(), text.size()), isDigit)
            << "character " << c << " at " << at << ", "
            << test::FeatureSetName(features);
      }
      // A last, odd character is never read.
      std::string odd(41, 'a');
      odd[40] = ch;
      EXPECT_TRUE(IsHexCipherText(odd.data(), odd.size())) << "character " << c;
    }
  }
}

// Decoding digits in capitals, small letters and a mix, a block at a time
// and in vector registers, gives the bytes they stand for.
TEST(DesHex, DecodingMatchesTheDigitsInEveryCase) {
  Random random(0xDEC0u);
  for (std::uint32_t features : {~0u, 0u}) {
    const ScopedFeatures restricted(features);
    // The counts include one below and one above 32, and 64 with one above it, so that long runs
    // are tried both with and without blocks left over.
    for (std::size_t blocks : {1, 2, 3, 31, 32, 33, 64, 65, 300}) {
      const Bytes cipher = random.NextBytes(8 * blocks);
      std::string hex = Hex(cipher);
      for (std::size_t i = 0; i < hex.size(); ++i) {
        // About half the characters go through tolower, which changes letters and leaves 0 to 9
        // alone, so capitals and small letters fall at random within pairs.
        if (random.Below(2) == 0) hex[i] = static_cast<char>(std::tolower(hex[i]));
      }
      const Block key = random.NextBlock();
      const std::string where = std::to_string(blocks) + " blocks, " +
                                test::FeatureSetName(features);
      Bytes want(cipher.size());
      const std::size_t wantKept = DecryptTextWithKey(
          key.data(), key.size(), cipher.data(), cipher.size(), want.data());
      Bytes got(cipher.size());
      const std::size_t gotKept = DecryptHexTextWithKey(
          key.data(), key.size(), hex.data(), hex.size(), got.data());
      ASSERT_EQ(gotKept, wantKept) << where;
      // This compares the full buffers and not just the kept bytes. Both start as zeros, so the
      // two calls must also agree on what they leave after the end of the text.
      ASSERT_EQ(Hex(got), Hex(want)) << where;
    }
  }
}

}  // namespace
}  // namespace corvell::des
