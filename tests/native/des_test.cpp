// Tests of the DES block cipher: published known answers, the library's key
// schedule and table path held to the bit-by-bit reference, OpenSSL as an
// independent oracle, and the cipher's properties.
#include "DES/des.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "DES/des_table_path.h"
#include "support/des_reference.h"
#include "DES/des_tables.h"
#include "des_test_support.h"
#include "support/features.h"
#include "support/table_path_forms.h"

namespace corvell::des {
namespace {

using reference::RoundKeyTable;
using test::Block;
using test::BlockFromHex;
using test::Hex;
using test::OpenSslCrypt;
using test::Random;
using test::ScopedFeatures;

// Most cipher tests loop over both values, because CipherKeys are prepared for one direction and a
// mistake in the order or grouping of the round keys for decryption would not show while
// enciphering.
constexpr CipherDirection kDirections[] = {CipherDirection::Encrypt,
                                           CipherDirection::Decrypt};

// Gives the word used in failure messages; a value other than Encrypt reads as "decrypt".
const char* Name(CipherDirection direction) {
  return direction == CipherDirection::Encrypt ? "encrypt" : "decrypt";
}

// The library's path for one block: its key schedule, then its table path.
Block LibraryCrypt(CipherDirection direction, const Block& key,
                   const Block& in) {
  // The direction enters at the key schedule and nowhere else: CryptBlock takes no direction, so
  // the order of the rounds must already be settled in `keys`. Keys prepared for Encrypt therefore
  // cannot be reused to decipher; a caller needs a second CipherKeys for that.
  CipherKeys keys;
  PrepareCipherKeysFromKey(direction, key.data(), keys);
  Block out;
  CryptBlock(keys, in.data(), out.data());
  return out;
}

// The standard's, bit by bit.
Block ReferenceCrypt(CipherDirection direction, const Block& key,
                     const Block& in) {
  // Here the split is the other way round from LibraryCrypt: BuildRoundKeys knows no direction,
  // one table serves both, and CryptBlock is told which way to go through it. The two functions
  // share a signature so that either can be passed as a CryptFn.
  RoundKeyTable table;
  reference::BuildRoundKeys(key.data(), table);
  Block out;
  reference::CryptBlock(direction, table, in.data(), out.data());
  return out;
}

// One row of a published table, each field being 16 hex digits for 8 bytes. The digits of `cipher`
// must be written exactly as Hex prints them, letter case included, because
// OpenSslAgreesWithTheTables compares that text directly instead of parsing it first.
struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// NIST SP 800-17, Table 1: variable plaintext known answer test.
constexpr KnownAnswer kVariablePlaintext[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0080000000000000", "D9031B0271BD5A0A"},
    {"0101010101010101", "0040000000000000", "424250B37C3DD951"},
    {"0101010101010101", "0020000000000000", "B8061B7ECD9A21E5"},
    {"0101010101010101", "0010000000000000", "F15D0F286B65BD28"},
    {"0101010101010101", "0008000000000000", "ADD0CC8D6E5DEBA1"},
    {"0101010101010101", "0004000000000000", "E6D5F82752AD63D1"},
    {"0101010101010101", "0002000000000000", "ECBFE3BD3F591A5E"},
    {"0101010101010101", "0001000000000000", "F356834379D165CD"},
    {"0101010101010101", "0000800000000000", "2B9F982F20037FA9"},
    {"0101010101010101", "0000400000000000", "889DE068A16F0BE6"},
    {"0101010101010101", "0000200000000000", "E19E275D846A1298"},
    {"0101010101010101", "0000100000000000", "329A8ED523D71AEC"},
    {"0101010101010101", "0000080000000000", "E7FCE22557D23C97"},
    {"0101010101010101", "0000040000000000", "12A9F5817FF2D65D"},
    {"0101010101010101", "0000020000000000", "A484C3AD38DC9C19"},
    {"0101010101010101", "0000010000000000", "FBE00A8A1EF8AD72"},
    {"0101010101010101", "0000008000000000", "750D079407521363"},
    {"0101010101010101", "0000004000000000", "64FEED9C724C2FAF"},
    {"0101010101010101", "0000002000000000", "F02B263B328E2B60"},
    {"0101010101010101", "0000001000000000", "9D64555A9A10B852"},
    {"0101010101010101", "0000000800000000", "D106FF0BED5255D7"},
    {"0101010101010101", "0000000400000000", "E1652C6B138C64A5"},
    {"0101010101010101", "0000000200000000", "E428581186EC8F46"},
    {"0101010101010101", "0000000100000000", "AEB5F5EDE22D1A36"},
    {"0101010101010101", "0000000080000000", "E943D7568AEC0C5C"},
    {"0101010101010101", "0000000040000000", "DF98C8276F54B04B"},
    {"0101010101010101", "0000000020000000", "B160E4680F6C696F"},
    {"0101010101010101", "0000000010000000", "FA0752B07D9C4AB8"},
    {"0101010101010101", "0000000008000000", "CA3A2B036DBC8502"},
    {"0101010101010101", "0000000004000000", "5E0905517BB59BCF"},
    {"0101010101010101", "0000000002000000", "814EEB3B91D90726"},
    {"0101010101010101", "0000000001000000", "4D49DB1532919C9F"},
    {"0101010101010101", "0000000000800000", "25EB5FC3F8CF0621"},
    {"0101010101010101", "0000000000400000", "AB6A20C0620D1C6F"},
    {"0101010101010101", "0000000000200000", "79E90DBC98F92CCA"},
    {"0101010101010101", "0000000000100000", "866ECEDD8072BB0E"},
    {"0101010101010101", "0000000000080000", "8B54536F2F3E64A8"},
    {"0101010101010101", "0000000000040000", "EA51D3975595B86B"},
    {"0101010101010101", "0000000000020000", "CAFFC6AC4542DE31"},
    {"0101010101010101", "0000000000010000", "8DD45A2DDF90796C"},
    {"0101010101010101", "0000000000008000", "1029D55E880EC2D0"},
    {"0101010101010101", "0000000000004000", "5D86CB23639DBEA9"},
    {"0101010101010101", "0000000000002000", "1D1CA853AE7C0C5F"},
    {"0101010101010101", "0000000000001000", "CE332329248F3228"},
    {"0101010101010101", "0000000000000800", "8405D1ABE24FB942"},
    {"0101010101010101", "0000000000000400", "E643D78090CA4207"},
    {"0101010101010101", "0000000000000200", "48221B9937748A23"},
    {"0101010101010101", "0000000000000100", "DD7C0BBD61FAFD54"},
    {"0101010101010101", "0000000000000080", "2FBC291A570DB5C4"},
    {"0101010101010101", "0000000000000040", "E07C30D7E4E26E12"},
    {"0101010101010101", "0000000000000020", "0953E2258E8E90A1"},
    {"0101010101010101", "0000000000000010", "5B711BC4CEEBF2EE"},
    {"0101010101010101", "0000000000000008", "CC083F1E6D9E85F6"},
    {"0101010101010101", "0000000000000004", "D2FD8867D50D2DFE"},
    {"0101010101010101", "0000000000000002", "06E7EA22CE92708F"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
};

// NIST SP 800-17, Table 3: variable key known answer test.
constexpr KnownAnswer kVariableKey[] = {
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {"0180010101010101", "0000000000000000", "2055123350C00858"},
    {"0140010101010101", "0000000000000000", "DF3B99D6577397C8"},
    {"0120010101010101", "0000000000000000", "31FE17369B5288C9"},
    {"0110010101010101", "0000000000000000", "DFDD3CC64DAE1642"},
    {"0108010101010101", "0000000000000000", "178C83CE2B399D94"},
    {"0104010101010101", "0000000000000000", "50F636324A9B7F80"},
    {"0102010101010101", "0000000000000000", "A8468EE3BC18F06D"},
    {"0101800101010101", "0000000000000000", "A2DC9E92FD3CDE92"},
    {"0101400101010101", "0000000000000000", "CAC09F797D031287"},
    {"0101200101010101", "0000000000000000", "90BA680B22AEB525"},
    {"0101100101010101", "0000000000000000", "CE7A24F350E280B6"},
    {"0101080101010101", "0000000000000000", "882BFF0AA01A0B87"},
    {"0101040101010101", "0000000000000000", "25610288924511C2"},
    {"0101020101010101", "0000000000000000", "C71516C29C75D170"},
    {"0101018001010101", "0000000000000000", "5199C29A52C9F059"},
    {"0101014001010101", "0000000000000000", "C22F0A294A71F29F"},
    {"0101012001010101", "0000000000000000", "EE371483714C02EA"},
    {"0101011001010101", "0000000000000000", "A81FBD448F9E522F"},
    {"0101010801010101", "0000000000000000", "4F644C92E192DFED"},
    {"0101010401010101", "0000000000000000", "1AFA9A66A6DF92AE"},
    {"0101010201010101", "0000000000000000", "B3C1CC715CB879D8"},
    {"0101010180010101", "0000000000000000", "19D032E64AB0BD8B"},
    {"0101010140010101", "0000000000000000", "3CFAA7A7DC8720DC"},
    {"0101010120010101", "0000000000000000", "B7265F7F447AC6F3"},
    {"0101010110010101", "0000000000000000", "9DB73B3C0D163F54"},
    {"0101010108010101", "0000000000000000", "8181B65BABF4A975"},
    {"0101010104010101", "0000000000000000", "93C9B64042EAA240"},
    {"0101010102010101", "0000000000000000", "5570530829705592"},
    {"0101010101800101", "0000000000000000", "8638809E878787A0"},
    {"0101010101400101", "0000000000000000", "41B9A79AF79AC208"},
    {"0101010101200101", "0000000000000000", "7A9BE42F2009A892"},
    {"0101010101100101", "0000000000000000", "29038D56BA6D2745"},
    {"0101010101080101", "0000000000000000", "5495C6ABF1E5DF51"},
    {"0101010101040101", "0000000000000000", "AE13DBD561488933"},
    {"0101010101020101", "0000000000000000", "024D1FFA8904E389"},
    {"0101010101018001", "0000000000000000", "D1399712F99BF02E"},
    {"0101010101014001", "0000000000000000", "14C1D7C1CFFEC79E"},
    {"0101010101012001", "0000000000000000", "1DE5279DAE3BED6F"},
    {"0101010101011001", "0000000000000000", "E941A33F85501303"},
    {"0101010101010801", "0000000000000000", "DA99DBBC9A03F379"},
    {"0101010101010401", "0000000000000000", "B7FC92F91D8E92E9"},
    {"0101010101010201", "0000000000000000", "AE8E5CAA3CA04E85"},
    {"0101010101010180", "0000000000000000", "9CC62DF43B6EED74"},
    {"0101010101010140", "0000000000000000", "D863DBB5C59A91A0"},
    {"0101010101010120", "0000000000000000", "A1AB2190545B91D7"},
    {"0101010101010110", "0000000000000000", "0875041E64C570F7"},
    {"0101010101010108", "0000000000000000", "5A594528BEBEF1CC"},
    {"0101010101010104", "0000000000000000", "FCDB3291DE21F0C0"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
};

// NIST SP 800-17, Table 4: permutation operation known answer test.
constexpr KnownAnswer kPermutationOperation[] = {
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {"1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {"1086911519190101", "0000000000000000", "E652B53B550BE8B0"},
    {"1086911519580101", "0000000000000000", "AF527120C485CBB0"},
    {"5107B01519580101", "0000000000000000", "0F04CE393DB926D5"},
    {"1007B01519190101", "0000000000000000", "C9F00FFC74079067"},
    {"3107915498080101", "0000000000000000", "7CFD82A593252B4E"},
    {"3107919498080101", "0000000000000000", "CB49A2F9E91363E3"},
    {"10079115B9080140", "0000000000000000", "00B588BE70D23F56"},
    {"3107911598080140", "0000000000000000", "406A9A6AB43399AE"},
    {"1007D01589980101", "0000000000000000", "6CB773611DCA9ADA"},
    {"9107911589980101", "0000000000000000", "67FD21C17DBB5D70"},
    {"9107D01589190101", "0000000000000000", "9592CB4110430787"},
    {"1007D01598980120", "0000000000000000", "A6B7FF68A318DDD3"},
    {"1007940498190101", "0000000000000000", "4D102196C914CA16"},
    {"0107910491190401", "0000000000000000", "2DFA9F4573594965"},
    {"0107910491190101", "0000000000000000", "B46604816C0E0774"},
    {"0107940491190401", "0000000000000000", "6E7E6221A4F34E87"},
    {"19079210981A0101", "0000000000000000", "AA85E74643233199"},
    {"1007911998190801", "0000000000000000", "2E5A19DB4D1962D6"},
    {"10079119981A0801", "0000000000000000", "23A866A809D30894"},
    {"1007921098190101", "0000000000000000", "D812D961F017D320"},
    {"100791159819010B", "0000000000000000", "055605816E58608F"},
    {"1004801598190101", "0000000000000000", "ABD88E8B1B7716F1"},
    {"1004801598190102", "0000000000000000", "537AC95BE69DA1E1"},
    {"1004801598190108", "0000000000000000", "AED0F6AE3C25CDD8"},
    {"1002911598100104", "0000000000000000", "B3E35A5EE53E7B8D"},
    {"1002911598190104", "0000000000000000", "61C79C71921A2EF8"},
    {"1002911598100201", "0000000000000000", "E2F5728F0995013C"},
    {"1002911698100101", "0000000000000000", "1AEAC39A61F0A464"},
};

// NIST SP 800-17, Table 5: substitution table known answer test.
constexpr KnownAnswer kSubstitutionTable[] = {
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
};

// FIPS 81, the ECB mode example: "Now is the time for all " under
// 0123456789ABCDEF, one row per block.
constexpr KnownAnswer kFips81Ecb[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
    {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
};

// A table under the name that failure messages give it. The rows hold pointers to string literals,
// which live as long as the program, so copying rows between vectors is cheap and leaves nothing
// dangling.
struct KnownAnswerSet {
  std::string name;
  std::vector<KnownAnswer> rows;
};

// Copies a table into a vector so that tables of different lengths can sit in one KnownAnswerSet
// list. N is deduced from the array, so a row added to a table is picked up without a count to
// keep in step.
template <std::size_t N>
std::vector<KnownAnswer> Rows(const KnownAnswer (&rows)[N]) {
  return std::vector<KnownAnswer>(rows, rows + N);
}

// NIST SP 800-17, Table 2: inverse permutation known answer test. It lists
// the pairs of Table 1 the other way round: under the weak key of Table 1,
// enciphering each cipher text gives back the single-bit plain text.
std::vector<KnownAnswer> InversePermutationRows() {
  // Derived from Table 1 instead of being typed out again, so the two cannot drift apart; a
  // mistyped row there shows up as a failure in both sets, under the same row number.
  std::vector<KnownAnswer> rows;
  for (const KnownAnswer& row : kVariablePlaintext) {
    // Plain and cipher change places while the key stays. The first row becomes plain
    // 95F8A5E5DD31D900, cipher 8000000000000000. For a key that is not weak this swap would give
    // wrong answers, since enciphering twice would not lead back to the start.
    rows.push_back({row.key, row.cipher, row.plain});
  }
  return rows;
}

// The single list behind the known answer tests and ScheduleKeys: a set added here is run through
// the reference, the library and OpenSSL, and its keys also join the key schedule tests. The list
// is built afresh at each call and returned by value.
std::vector<KnownAnswerSet> AllKnownAnswers() {
  return {
      {"SP 800-17 Table 1", Rows(kVariablePlaintext)},
      {"SP 800-17 Table 2", InversePermutationRows()},
      {"SP 800-17 Table 3", Rows(kVariableKey)},
      {"SP 800-17 Table 4", Rows(kPermutationOperation)},
      {"SP 800-17 Table 5", Rows(kSubstitutionTable)},
      {"FIPS 81 ECB", Rows(kFips81Ecb)},
  };
}

using CryptFn = Block (*)(CipherDirection, const Block& key, const Block& in);

// Runs every known answer through one path, in both directions.
void CheckKnownAnswers(const std::string& path, CryptFn crypt) {
  // The range-for binds the returned vector to a hidden reference, which keeps the temporary alive
  // for the whole loop, so `set` and `row` stay valid inside it.
  for (const KnownAnswerSet& set : AllKnownAnswers()) {
    for (std::size_t i = 0; i < set.rows.size(); ++i) {
      const KnownAnswer& row = set.rows[i];
      const Block key = BlockFromHex(row.key);
      const Block plain = BlockFromHex(row.plain);
      const Block cipher = BlockFromHex(row.cipher);
      // EXPECT, not ASSERT, lets the remaining rows run after a mismatch, so the pattern of
      // failing rows can point at the faulty table entry or key bit. Comparing hex text makes the
      // failure message readable, and passing `cipher` through Hex again makes the letter case of
      // the table irrelevant here.
      EXPECT_EQ(Hex(crypt(CipherDirection::Encrypt, key, plain)), Hex(cipher))
          << path << " encrypt, " << set.name << " #" << i << ", key " << row.key;
      // Deciphering starts from the published cipher text, not from the output of the check above,
      // so the two directions are judged separately and two errors that cancel out cannot pass.
      EXPECT_EQ(Hex(crypt(CipherDirection::Decrypt, key, cipher)), Hex(plain))
          << path << " decrypt, " << set.name << " #" << i << ", key " << row.key;
    }
  }
}

// The reference has to meet the published answers itself, because the schedule and table path
// tests further down take its output as the truth.
TEST(DesKnownAnswer, Reference) {
  CheckKnownAnswers("reference", ReferenceCrypt);
}

// The library's key schedule in each of its forms, with the table path.
TEST(DesKnownAnswer, Library) {
  // Each pass limits the features the library may use, which selects the form of the key schedule;
  // the set's name goes into the path text so that a failure tells which form gave it.
  for (std::uint32_t features : test::kFeatureSets) {
    // This must be a named local: it then lives until the end of the pass, whereas an unnamed
    // temporary would be destroyed at the end of its own statement, before CheckKnownAnswers ran.
    const ScopedFeatures restricted(features);
    CheckKnownAnswers(std::string("library, ") + test::FeatureSetName(features),
                      LibraryCrypt);
  }
}

// Guards the transcription of the tables above: an independent
// implementation must give the same answers.
TEST(DesKnownAnswer, OpenSslAgreesWithTheTables) {
  // Checks the encipher direction, which is enough to tie key, plain and cipher of a row together:
  // a wrong digit in one of them makes the comparison fail, apart from a parity bit of the key,
  // which DES ignores.
  for (const KnownAnswerSet& set : AllKnownAnswers()) {
    for (std::size_t i = 0; i < set.rows.size(); ++i) {
      const KnownAnswer& row = set.rows[i];
      const Block key = BlockFromHex(row.key);
      // The last argument `true` asks for enciphering. The expected side is the table's own text,
      // which also holds the table to the way Hex writes its digits.
      EXPECT_EQ(Hex(OpenSslCrypt(key, BlockFromHex(row.plain), true)),
                std::string(row.cipher))
          << set.name << " #" << i << ", key " << row.key;
    }
  }
}

// ---------------------------------------------------------------------------

std::string RoundKeyHex(const RoundKeyTable& table, std::size_t round) {
  // A round key is 48 bits, hence 6 bytes. `round` counts from 0, so K1 of the standard is round 0
  // and K16 is round 15.
  return Hex(table.key[round], 6);
}

// The keys every form of the schedule is held to: the published ones, the
// weak keys and random keys.
std::vector<Block> ScheduleKeys() {
  // The constant seed ties the random keys to a repeatable sequence, so that a key number in a
  // failure message can be looked up again. Each test uses a seed of its own, which keeps their
  // data apart.
  Random random(1);
  std::vector<Block> keys;
  for (const KnownAnswerSet& set : AllKnownAnswers()) {
    // Takes one key per row without removing repeats: the 64 rows of Table 1 and the 64 of Table 2
    // all add the same key. That costs a little time and changes no result.
    for (const KnownAnswer& row : set.rows) keys.push_back(BlockFromHex(row.key));
  }
  // Fixed keys with long runs of equal bits come in addition to the random ones, which would
  // practically never hit them. FFFFFFFFFFFFFFFF is FEFEFEFEFEFEFEFE with the eight parity bits
  // set, so it also catches a schedule that lets parity bits through.
  for (const char* hex : {"0101010101010101", "FEFEFEFEFEFEFEFE", "E0E0E0E0F1F1F1F1",
                          "0000000000000000", "FFFFFFFFFFFFFFFF"}) {
    keys.push_back(BlockFromHex(hex));
  }
  for (int i = 0; i < 2000; ++i) keys.push_back(random.NextBlock());
  return keys;
}

// The key schedule that goes straight to the rounds' form gives the words of
// the reference table cut into groups, with `features`, in both directions.
void ExpectScheduleMatchesReference(std::uint32_t features, const char* name) {
  // Stays in force for the whole function, so each PrepareCipherKeysFromKey call below runs under
  // the same feature set. It has to come before them, as the library picks its form from the
  // features allowed.
  const ScopedFeatures restricted(features);
  const std::vector<Block> keys = ScheduleKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    RoundKeyTable table;
    // One reference table per key is enough for both directions, because the direction is applied
    // afterwards, by PrepareCipherKeys.
    reference::BuildRoundKeys(keys[i].data(), table);
    for (CipherDirection direction : kDirections) {
      CipherKeys want;
      reference::PrepareCipherKeys(direction, table, want);
      CipherKeys got;
      // Filling `got` with a known pattern makes a round that the schedule leaves unwritten show
      // up as A5 bytes in the message. Without it the comparison would read whatever was on the
      // stack, which might even be the right words left there by the previous key.
      std::memset(&got, 0xA5, sizeof got);
      PrepareCipherKeysFromKey(direction, keys[i].data(), got);
      for (unsigned r = 0; r < 16; ++r) {
        // ASSERT inside a helper leaves the helper, not the calling test: the first wrong round
        // ends this feature set, which avoids thousands of repeated messages, and the caller then
        // goes on with the next set. `r + 1` gives the round number as the standard counts it.
        ASSERT_EQ(Hex(got.round[r], 8), Hex(want.round[r], 8))
            << "key #" << i << " " << Hex(keys[i]) << ", " << Name(direction)
            << ", round " << r + 1 << ", " << name;
      }
    }
  }
}

// In each of its forms: bit gathers or 32-byte registers (all features),
// 32-byte registers, 16-byte registers, plain words.
TEST(DesKeySchedule, MatchesTheReference) {
  // The same keys are rebuilt for each set, so a key number means the same key in each form's
  // messages.
  for (std::uint32_t features : test::kFeatureSets) {
    ExpectScheduleMatchesReference(features, test::FeatureSetName(features));
  }
  // The 32-byte rows where a processor with AVX-512 would take the gathers.
  ExpectScheduleMatchesReference(cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth, "AVX2");
}

// The bit gathers (AVX-512 BITALG), which "all features" takes where the
// processor has them.
TEST(DesKeySchedule, BitGathersMatchTheReference) {
  // Skips with a message instead of passing quietly, so that a log shows when this form went
  // untested. The question is asked before ExpectScheduleMatchesReference narrows the features, so
  // it is answered for the features in force outside that helper.
  if (!cpu::Has(cpu::kAvx512Bitalg)) {
    GTEST_SKIP() << "the bit-gather key schedule: this processor has no AVX-512 BITALG";
  }
  ExpectScheduleMatchesReference(cpu::kSse2 | cpu::kAvx2 | cpu::kAvx512 | cpu::kAvx512Bitalg,
                                 "AVX-512 BITALG");
}

// Goes beyond the published rows with 2000 random pairs in both directions. Random input serves
// for deciphering as well, since each 8-byte value is a valid cipher text block. No features are
// restricted here, so the library chooses its form as it would in normal use.
TEST(DesTablePath, BlocksMatchReference) {
  Random random(2);
  for (int i = 0; i < 2000; ++i) {
    const Block key = random.NextBlock();
    const Block in = random.NextBlock();
    for (CipherDirection direction : kDirections) {
      ASSERT_EQ(Hex(LibraryCrypt(direction, key, in)),
                Hex(ReferenceCrypt(direction, key, in)))
          << "#" << i << " " << Name(direction) << ", key " << Hex(key)
          << ", in " << Hex(in);
    }
  }
}

// Runs one buffer through CryptBlocks twice, into a separate buffer and onto itself, and holds
// each block to the reference applied to that block alone. Blocks swapped within a group, or a
// group that leaks into its neighbour, would therefore differ from the expected text.
TEST(DesTablePath, CryptBlocksTransformsEachBlockOnItsOwn) {
  Random random(3);
  const Block key = random.NextBlock();
  // An odd count, so that the last block goes through on its own.
  constexpr std::size_t kBlocks = 37;
  const test::Bytes in = random.NextBytes(8 * kBlocks);
  for (CipherDirection direction : kDirections) {
    CipherKeys keys;
    PrepareCipherKeysFromKey(direction, key.data(), keys);
    test::Bytes separate(in.size());
    CryptBlocks(keys, in.data(), kBlocks, separate.data());
    // The copy is needed because the call overwrites its input, while `in` must survive for the
    // reference below and for the second direction. With the same pointer on both sides, blocks
    // have to be read before their place is written.
    test::Bytes inPlace = in;
    CryptBlocks(keys, inPlace.data(), kBlocks, inPlace.data());
    // Block b occupies bytes 8b to 8b + 7; with 37 blocks the buffer has 296 bytes and the last
    // block, b = 36, begins at 288.
    for (std::size_t b = 0; b < kBlocks; ++b) {
      Block block;
      std::memcpy(block.data(), in.data() + 8 * b, 8);
      const std::string want = Hex(ReferenceCrypt(direction, key, block));
      EXPECT_EQ(Hex(separate.data() + 8 * b, 8), want) << "block " << b;
      EXPECT_EQ(Hex(inPlace.data() + 8 * b, 8), want) << "block " << b << " in place";
    }
  }
}

// Each form of the table path this processor runs (the exchanges with GFNI
// or as words; one to seven blocks side by side) against the
// reference; a form it cannot run is skipped by name.
TEST(DesTablePath, EveryFormAndGroupingMatchesTheReference) {
  for (const test::TablePathForm& form : test::kTablePathForms) {
    // Checked before the form is run, because executing an instruction the processor does not have
    // would end the whole test program instead of failing one test. The printed line keeps the
    // omission visible.
    if (!cpu::Has(form.needs)) {
      std::printf("  skipped the table path's form \"%s\": this processor lacks its "
                  "instructions\n", form.name);
      continue;
    }
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      // TablePathFaults returns its findings as texts instead of asserting, so that they can be
      // reported together here with the form and seed.
      const std::vector<std::string> faults = test::TablePathFaults(form, seed);
      // ADD_FAILURE records a fault and carries on, so all faults of a seed are listed; the ASSERT
      // after the loop then ends the test, and later seeds and forms are not run.
      for (const std::string& fault : faults) ADD_FAILURE() << fault;
      ASSERT_TRUE(faults.empty()) << form.name << ", seed " << seed;
    }
  }
}

// Covers the whole input space, 8 boxes times 64 six-bit groups, or 512 cases, so each entry of
// the combined S-box and permutation lookup is compared once with the two steps done separately.
TEST(DesTablePath, SBoxPermutedMatchesSBoxLookupThenP) {
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned g = 0; g < 64; ++g) {
      // The S-box output word with only box s's four bits in it, then P.
      std::uint8_t word[4] = {};
      // The nibble is the box's four output bits. Two boxes share a byte, the even-numbered one in
      // the high half: s = 2 goes to the high half of word[1], s = 5 to the low half of word[2].
      // The other bytes stay zero, so the permuted word holds this box's contribution alone.
      const std::uint8_t nibble = reference::SBoxLookup(s, static_cast<std::uint8_t>(g));
      word[s / 2] = static_cast<std::uint8_t>(s % 2 == 0 ? nibble << 4 : nibble);
      std::uint8_t permuted[4];
      reference::PermuteBits(word, tables::kPermutation.data(), 32, permuted);
      // Puts the bytes together with permuted[0] as the most significant. The first three are
      // widened before shifting because a std::uint8_t would otherwise be promoted to int, and a
      // value of 0x80 or more shifted by 24 does not fit a 32-bit int.
      const std::uint32_t want = (std::uint32_t{permuted[0]} << 24) |
                                 (std::uint32_t{permuted[1]} << 16) |
                                 (std::uint32_t{permuted[2]} << 8) | permuted[3];
      const std::uint32_t got = table_path::SBoxPermuted(s, static_cast<std::uint8_t>(g));
      // EXPECT keeps going, so all wrong entries are listed. Boxes are printed from S1 while `s`
      // counts from 0; the group is printed before std::hex takes effect and so stays decimal.
      EXPECT_EQ(got, want) << "S" << s + 1 << " group " << g << std::hex
                           << ": got 0x" << got << ", want 0x" << want;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(DesOpenSsl, RandomKeysAndBlocksAgree) {
  // Holds both the library and the reference to the same outside answer. Comparing those two with
  // each other would miss a misreading of the standard that they had in common.
  Random random(4);
  for (int i = 0; i < 4000; ++i) {
    const Block key = random.NextBlock();
    const Block in = random.NextBlock();
    for (CipherDirection direction : kDirections) {
      const Block want =
          OpenSslCrypt(key, in, direction == CipherDirection::Encrypt);
      // The library is checked first, and a mismatch ends the test before the reference is looked
      // at. When this line fails, rerun the reference's own tests to see which side is wrong.
      ASSERT_EQ(Hex(LibraryCrypt(direction, key, in)), Hex(want))
          << "#" << i << " " << Name(direction) << ", key " << Hex(key)
          << ", in " << Hex(in);
      ASSERT_EQ(Hex(ReferenceCrypt(direction, key, in)), Hex(want))
          << "#" << i << " reference " << Name(direction) << ", key "
          << Hex(key) << ", in " << Hex(in);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(DesProperties, DecryptUndoesEncrypt) {
  // A round trip needs no oracle but proves less than it seems to: the Feistel structure undoes
  // itself whatever the round function computes, so a wrong S-box would still pass here. What it
  // does catch is a disagreement between the round keys of the two directions.
  Random random(5);
  for (int i = 0; i < 1000; ++i) {
    const Block key = random.NextBlock();
    const Block plain = random.NextBlock();
    const Block cipher = LibraryCrypt(CipherDirection::Encrypt, key, plain);
    const Block back = LibraryCrypt(CipherDirection::Decrypt, key, cipher);
    ASSERT_EQ(Hex(back), Hex(plain)) << "#" << i << ", key " << Hex(key);
  }
}

TEST(DesProperties, ParityBitsAreIgnored) {
  Random random(6);
  for (int i = 0; i < 500; ++i) {
    const Block key = random.NextBlock();
    Block flipped = key;
    // Adding 1 keeps the mask from being zero, for which `flipped` would equal `key` and the pass
    // would test nothing. Bit b of the mask selects byte b: mask 5 flips the lowest bit of bytes 0
    // and 2, turning a byte 0x13 into 0x12.
    const unsigned mask = 1 + static_cast<unsigned>(random.Below(255));  // which bytes
    for (unsigned b = 0; b < 8; ++b) {
      if (mask & (1u << b)) flipped[b] = static_cast<std::uint8_t>(flipped[b] ^ 1);
    }
    const std::string where = "#" + std::to_string(i) + ", key " + Hex(key) +
                              " vs " + Hex(flipped);
    for (CipherDirection direction : kDirections) {
      CipherKeys a;
      CipherKeys b;
      PrepareCipherKeysFromKey(direction, key.data(), a);
      PrepareCipherKeysFromKey(direction, flipped.data(), b);
      // Compares the two objects byte for byte over their full size, not just the round words.
      // This relies on PrepareCipherKeysFromKey writing all of CipherKeys: padding or a field left
      // unset would hold stack contents and could make equal schedules look different.
      ASSERT_EQ(Hex(&b, sizeof b), Hex(&a, sizeof a)) << where << ", " << Name(direction);
    }
    RoundKeyTable a;
    RoundKeyTable b;
    // The reference must ignore the parity bits as well, or it could not serve as the expected
    // side for random keys, most of which have bytes of even parity. Comparing round by round lets
    // the message name the round key that differs.
    reference::BuildRoundKeys(key.data(), a);
    reference::BuildRoundKeys(flipped.data(), b);
    for (std::size_t round = 0; round < 16; ++round) {
      ASSERT_EQ(RoundKeyHex(b, round), RoundKeyHex(a, round))
          << where << ", K" << round + 1 << " (reference)";
    }
  }
}

// In a weak key each 28-bit half is all zeros or all ones once the parity bits are dropped, so
// rotating it changes nothing and the sixteen round keys are equal. Deciphering uses the same
// round keys in reverse order, which makes both directions the same function. The test also shows
// that such keys are not refused.
TEST(DesProperties, WeakKeysAreAcceptedAndSelfInverse) {
  const char* const kWeakKeys[] = {"0101010101010101", "FEFEFEFEFEFEFEFE",
                                   "E0E0E0E0F1F1F1F1", "1F1F1F1F0E0E0E0E"};
  Random random(7);
  for (const char* hexKey : kWeakKeys) {
    const Block key = BlockFromHex(hexKey);
    RoundKeyTable table;
    reference::BuildRoundKeys(key.data(), table);
    CipherKeys keys;
    PrepareCipherKeysFromKey(CipherDirection::Encrypt, key.data(), keys);
    // Begins at 1 because round 0 is the one the others are compared with.
    for (std::size_t round = 1; round < 16; ++round) {
      EXPECT_EQ(RoundKeyHex(table, round), RoundKeyHex(table, 0))
          << "key " << hexKey << ", K" << round + 1 << " vs K1";
      // The library's regrouped round words must be equal too, since the grouping is the same in
      // each round; a difference here with the reference check passing points to the library's
      // schedule.
      EXPECT_EQ(Hex(keys.round[round], 8), Hex(keys.round[0], 8))
          << "key " << hexKey << ", round " << round + 1 << " vs round 1";
    }
    for (int i = 0; i < 20; ++i) {
      const Block in = random.NextBlock();
      // Compares the two directions with each other and not with a known answer, so it shows that
      // the key is self-inverse, while the right values are left to the known answer tests.
      EXPECT_EQ(Hex(LibraryCrypt(CipherDirection::Encrypt, key, in)),
                Hex(LibraryCrypt(CipherDirection::Decrypt, key, in)))
          << "key " << hexKey << ", in " << Hex(in);
    }
  }
}

// The second key of a pair produces the first key's round keys in reverse order, so enciphering
// under it is the same as deciphering under the first. Trying one order is enough: if the second
// undoes the first for every block, then the first undoes the second.
TEST(DesProperties, SemiWeakKeyPairsUndoEachOther) {
  const char* const kPairs[][2] = {
      {"011F011F010E010E", "1F011F010E010E01"},
      {"01E001E001F101F1", "E001E001F101F101"},
      {"01FE01FE01FE01FE", "FE01FE01FE01FE01"},
      {"1FE01FE00EF10EF1", "E01FE01FF10EF10E"},
      {"1FFE1FFE0EFE0EFE", "FE1FFE1FFE0EFE0E"},
      {"E0FEE0FEF1FEF1FE", "FEE0FEE0FEF1FEF1"},
  };
  Random random(8);
  for (const auto& pair : kPairs) {
    const Block first = BlockFromHex(pair[0]);
    const Block second = BlockFromHex(pair[1]);
    for (int i = 0; i < 20; ++i) {
      const Block in = random.NextBlock();
      // Read from the inside out: the block is enciphered under `first`, then the result under
      // `second`. Decrypt is never used, so this relies on the relation between the two schedules
      // alone.
      const Block out = LibraryCrypt(
          CipherDirection::Encrypt, second,
          LibraryCrypt(CipherDirection::Encrypt, first, in));
      EXPECT_EQ(Hex(out), Hex(in)) << pair[0] << " then " << pair[1];
    }
  }
}

// Input and output may be the same buffer for the single-block functions of both implementations.
// An implementation that wrote part of the output before it had read all of the input would fail
// here and pass with separate buffers.
TEST(DesProperties, InPlaceEqualsSeparateBuffers) {
  Random random(9);
  for (int i = 0; i < 200; ++i) {
    const Block key = random.NextBlock();
    const Block in = random.NextBlock();
    RoundKeyTable table;
    reference::BuildRoundKeys(key.data(), table);
    for (CipherDirection direction : kDirections) {
      Block separate;
      reference::CryptBlock(direction, table, in.data(), separate.data());
      Block inPlace = in;
      reference::CryptBlock(direction, table, inPlace.data(), inPlace.data());
      ASSERT_EQ(Hex(inPlace), Hex(separate)) << "#" << i << " reference";

      CipherKeys keys;
      PrepareCipherKeysFromKey(direction, key.data(), keys);
      // Overwrites the reference's result in `separate`, so the library is compared with its own
      // output below; whether that output is correct is a matter for the tests against the
      // reference.
      CryptBlock(keys, in.data(), separate.data());
      // Restores the input, which the reference's in-place call replaced with its output. Without
      // this line the library would transform that output and the two results would differ.
      inPlace = in;
      CryptBlock(keys, inPlace.data(), inPlace.data());
      ASSERT_EQ(Hex(inPlace), Hex(separate)) << "#" << i << " library";
    }
  }
}

// ---------------------------------------------------------------------------

TEST(DesReference, RotateHalfStaysWithin28Bits) {
  // `in` and `want` hold a 28-bit half in their low 28 bits, with the top four bits zero; `count`
  // is the number of places to rotate left.
  struct Case {
    std::uint32_t in;
    unsigned count;
    std::uint32_t want;
  };
  // The cases include a rotation by nothing, both shift counts the schedule uses, and bits that
  // wrap. In the last one, bits 27 and 24 are set; turned by 1, bit 27 comes round to bit 0 and
  // bit 24 moves to bit 25, giving 0x02000001.
  const Case kCases[] = {
      {0x0ABCDEF1, 0, 0x0ABCDEF1},
      {0x00000001, 1, 0x00000002},
      {0x08000000, 1, 0x00000001},  // top bit comes round to bit 0
      {0x08000000, 2, 0x00000002},
      {0x0C000000, 2, 0x00000003},
      {0x04000000, 1, 0x08000000},
      {0x0FFFFFFF, 2, 0x0FFFFFFF},
      {0x00800000, 2, 0x02000000},  // crosses a byte boundary
      {0x09000000, 1, 0x02000001},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    std::uint8_t half[4];
    for (unsigned b = 0; b < 4; ++b) {
      // Stores the value most significant byte first, the layout RotateHalf works on: b = 0 takes
      // bits 31 to 24, b = 3 bits 7 to 0. So 0x00800000 becomes the bytes 00 80 00 00, and a turn
      // by 2 must give 02 00 00 00.
      half[b] = static_cast<std::uint8_t>(kCases[i].in >> (24 - 8 * b));
    }
    reference::RotateHalf(half, kCases[i].count);
    // Reads back all 32 bits and does not mask off the top four, so a bit pushed past bit 27
    // instead of being carried round makes the comparison fail.
    const std::uint32_t got = (std::uint32_t{half[0]} << 24) |
                              (std::uint32_t{half[1]} << 16) |
                              (std::uint32_t{half[2]} << 8) | half[3];
    EXPECT_EQ(got, kCases[i].want) << "#" << i << std::hex << ": got 0x" << got
                                   << ", want 0x" << kCases[i].want;
  }
}

// ---------------------------------------------------------------------------
// Cheap guards against a mistyped constant table.

template <std::size_t N>
void ExpectDistinctWithin(const tables::BitTable<N>& table, unsigned limit,
                          const char* name) {
  // Counts how often each bit number has been selected, one counter for each permitted value.
  std::vector<int> seen(limit, 0);
  for (std::size_t i = 0; i < N; ++i) {
    // This has to be an ASSERT ahead of the next line: the entry is used there as an index into
    // `seen`, which has `limit` elements, so an entry out of range must end the function first.
    ASSERT_LT(table[i], limit) << name << " entry " << i;
    // The postfix increment yields the count before this entry, so the first use of a bit compares
    // 0 with 0 and a second use fails with 1. The entry named is the later of the two; the
    // mistyped one may be either.
    EXPECT_EQ(seen[table[i]]++, 0) << name << " repeats bit " << int{table[i]}
                                   << " at entry " << i;
  }
}

// A mistyped S-box entry makes one value of its row appear twice and another not at all, so both
// counts fail and point at the row. Two entries exchanged within a row leave the counts alone;
// finding those is left to the known answers.
TEST(DesTables, SBoxRowsArePermutationsOf0To15) {
  for (std::size_t s = 0; s < 8; ++s) {
    for (std::size_t row = 0; row < 4; ++row) {
      std::array<int, 16> count{};
      for (std::size_t col = 0; col < 16; ++col) {
        // Each box is stored flat, four rows of sixteen: row 2, column 3 is entry 35. The range
        // check that follows must come before the count, because `v` is the index into an array of
        // 16.
        const std::uint8_t v = tables::kSBoxes[s][row * 16 + col];
        ASSERT_LT(v, 16) << "S" << s + 1 << " row " << row << " col " << col;
        ++count[v];
      }
      for (std::size_t v = 0; v < 16; ++v) {
        EXPECT_EQ(count[v], 1) << "S" << s + 1 << " row " << row << " value " << v;
      }
    }
  }
}

// Going through one table and then the other must lead back to the same position, in both orders.
// Since the results are compared with `i` itself, this also fixes that both tables number bits
// from 0.
TEST(DesTables, InitialAndFinalPermutationsAreInverse) {
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(tables::kInitialPermutation[tables::kFinalPermutation[i]], i)
        << "IP[IP^-1[" << i << "]]";
    EXPECT_EQ(tables::kFinalPermutation[tables::kInitialPermutation[i]], i)
        << "IP^-1[IP[" << i << "]]";
  }
}

TEST(DesTables, SelectionsHaveNoRepeats) {
  // For IP and P the table is as long as the limit, so having no repeats makes each a full
  // permutation. The two choices leave bits out, 56 of 64 and 48 of 56, so for them this shows
  // that no bit is picked twice.
  ExpectDistinctWithin(tables::kInitialPermutation, 64, "IP");
  ExpectDistinctWithin(tables::kPermutation, 32, "P");
  ExpectDistinctWithin(tables::kPermutedChoice1, 64, "PC-1");
  ExpectDistinctWithin(tables::kPermutedChoice2, 56, "PC-2");
  for (std::size_t i = 0; i < 56; ++i) {
    // Bits are numbered from 0 at the top of the first byte, so the lowest bits of the eight
    // bytes, the parity bits, are 7, 15 and so on up to 63: those with remainder 7. Together with
    // the check for repeats, this means PC-1 selects exactly the other 56 bits.
    EXPECT_NE(tables::kPermutedChoice1[i] % 8, 7) << "PC-1 selects a parity bit at entry " << i;
  }
  for (std::size_t i = 0; i < 48; ++i) {
    // The expansion is checked for range and not for repeats, because it makes 48 bits out of 32
    // and so must use some of them twice.
    EXPECT_LT(tables::kExpansion[i], 32) << "E entry " << i;
  }
}

// The halves are 28 bits wide, so shifts that add up to 28 bring each half back to where it
// started after sixteen rounds.
TEST(DesTables, LeftShiftsAddUpToOneTurn) {
  unsigned total = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // With sixteen shifts of 1 or 2, a sum of 28 leaves one possibility, four single and twelve
    // double shifts (4 + 24). Which rounds have the single ones is not checked here; a misplaced
    // one changes round keys and so fails the known answers.
    EXPECT_TRUE(tables::kLeftShifts[i] == 1 || tables::kLeftShifts[i] == 2) << "round " << i + 1;
    total += tables::kLeftShifts[i];
  }
  EXPECT_EQ(total, 28u);
}

}  // namespace
}  // namespace corvell::des
