// The tool's records and text stream through the converter: values longer
// than a piece (32 KiB and more) answered as the whole value converted at
// once, whatever the piece size (the converter takes whole blocks of a
// piece, so a size that is no multiple of 8 or 16 changes nothing), batches
// of records under one key answered as each value alone, and the rule of
// co-process use: before a read that may wait, every record read so far has
// its answer written out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TextRules/text_rules.h"
#include "records.h"
#include "streams.h"
#include "text_stream.h"

namespace corvell::cli {
namespace {

struct StringSink : Sink {
  std::string bytes;
  bool Write(const std::uint8_t* data, std::size_t count, std::string&) override {
    bytes.append(reinterpret_cast<const char*>(data), count);
    return true;
  }
};

// Gives its input `chunk` bytes a read and says no read is ready, as a pipe
// from a co-process would. At every read it notes how much input it had
// given and how much output the sink had.
struct TrickleSource : Source {
  TrickleSource(const std::string& input, std::size_t chunk, const StringSink& sink)
      : input(input), chunk(chunk), sink(sink) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string&) override {
    reads.push_back({given, sink.bytes.size()});
    count = std::min({capacity, chunk, input.size() - given});
    std::memcpy(buffer, input.data() + given, count);
    given += count;
    return true;
  }
  bool Ready() override { return false; }
  std::string input;
  std::size_t chunk;
  const StringSink& sink;
  std::size_t given = 0;
  std::vector<std::pair<std::size_t, std::size_t>> reads;  // input given, output seen
};

std::string Whole(Operation operation, const std::string& key, const std::string& value,
                  std::int32_t digits = 30) {
  std::string out(static_cast<std::size_t>(rules::ResultCapacity(operation, value.size(), digits)),
                  '\0');
  out.resize(rules::Convert(
      operation, {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
      {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}, digits,
      reinterpret_cast<std::uint8_t*>(out.data())));
  return out;
}

std::string RandomText(std::mt19937& random, std::size_t n) {
  std::string s(n, 'a');
  for (auto& c : s) c = static_cast<char>('!' + random() % 90);
  return s;
}

std::string RunRecords(const RecordOptions& options, const std::string& key,
                       const std::string& input, RecordReport& report) {
  StringSink sink, messages;
  OutBuffer out(sink, 4096);
  MemorySource source(input.data(), input.size());
  EXPECT_TRUE(ConvertRecords(options, {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                             source, out, nullptr, messages, nullptr, report))
      << report.error;
  EXPECT_TRUE(out.Flush());
  return sink.bytes;
}

// Values of 40 KiB and 100 KiB between short ones, at piece sizes that are
// and are not multiples of 8, with a small reader buffer that must grow.
TEST(ToolRecords, LongValuesAtEveryPieceSizeGiveTheWholeAnswer) {
  std::mt19937 random(32768);
  const std::string key = "long records";
  const std::vector<std::string> values = {RandomText(random, 20), RandomText(random, 40 * 1024),
                                           RandomText(random, 7), RandomText(random, 100 * 1024 + 5),
                                           RandomText(random, 33)};
  for (Operation operation : {Operation::EncryptHex, Operation::DecryptHex, Operation::Hash}) {
    std::string input, want;
    for (const std::string& value : values) {
      const std::string record =
          operation == Operation::DecryptHex ? Whole(Operation::EncryptHex, key, value) : value;
      input += record + "\n";
      want += Whole(operation, key, record) + "\n";
    }
    for (std::size_t piece : {std::size_t{32 * 1024}, std::size_t{8}, std::size_t{13},
                              std::size_t{1001}, std::size_t{4099}}) {
      RecordOptions options;
      options.operation = operation;
      options.pieceBytes = piece;
      options.inputCapacity = 1000;
      RecordReport report;
      const std::string got = RunRecords(options, key, input, report);
      EXPECT_EQ(report.failed, 0u);
      EXPECT_EQ(report.records, values.size());
      ASSERT_EQ(got, want) << "operation " << static_cast<int>(operation) << ", pieces of "
                           << piece;
    }
  }
}

TEST(ToolTextStream, PieceSizesThatAreNoMultipleOf16GiveTheWholeAnswer) {
  std::mt19937 random(16);
  const std::string key = "stream";
  const std::string text = RandomText(random, 70 * 1024 + 3);
  const std::string hex = Whole(Operation::EncryptHex, key, text);
  const struct {
    Operation operation;
    std::string input;
  } cases[] = {{Operation::Encrypt, text},
               {Operation::EncryptHex, text},
               {Operation::Decrypt, Whole(Operation::Encrypt, key, text)},
               {Operation::DecryptHex, hex},
               {Operation::Hash, text}};
  for (const auto& c : cases) {
    const std::string want = Whole(c.operation, key, c.input);
    for (std::size_t piece : {std::size_t{64 * 1024}, std::size_t{16}, std::size_t{13},
                              std::size_t{1001}, std::size_t{40000}}) {
      TextOptions options;
      options.operation = c.operation;
      options.newline = false;
      options.pieceBytes = piece;
      StringSink sink;
      OutBuffer out(sink, 4096);
      MemorySource source(c.input.data(), c.input.size());
      TextReport report;
      ASSERT_EQ(ConvertText(options, {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                            source, out, nullptr, report),
                TextResult::Done)
          << report.error;
      ASSERT_TRUE(out.Flush());
      ASSERT_EQ(sink.bytes, want) << "operation " << static_cast<int>(c.operation)
                                  << ", pieces of " << piece;
    }
  }
}

// A co-process writes records a few bytes at a time and waits for each
// answer: before every read, each record the tool had been given whole
// has its answer (and line ending) in the output.
TEST(ToolRecords, EveryRecordReadIsAnsweredBeforeTheNextRead) {
  std::mt19937 random(7);
  const std::string key = "co-process";
  std::vector<std::string> values;
  for (int i = 0; i < 60; ++i) values.push_back(RandomText(random, random() % 41));
  std::string input;
  std::vector<std::size_t> recordEnds, answerEnds;
  std::size_t answered = 0;
  for (const std::string& value : values) {
    input += value + "\n";
    recordEnds.push_back(input.size());
    answered += Whole(Operation::EncryptHex, key, value).size() + 1;
    answerEnds.push_back(answered);
  }
  for (std::size_t chunk : {1, 5, 64, 1000}) {
    StringSink sink, messages;
    OutBuffer out(sink, 1 << 16);
    TrickleSource source(input, chunk, sink);
    RecordOptions options;
    options.operation = Operation::EncryptHex;
    RecordReport report;
    ASSERT_TRUE(ConvertRecords(options, {reinterpret_cast<const std::uint8_t*>(key.data()),
                                         key.size()},
                               source, out, nullptr, messages, nullptr, report));
    ASSERT_TRUE(out.Flush());
    for (const auto& [given, seen] : source.reads) {
      std::size_t whole = 0;
      while (whole < recordEnds.size() && recordEnds[whole] <= given) ++whole;
      const std::size_t due = whole == 0 ? 0 : answerEnds[whole - 1];
      ASSERT_GE(seen, due) << "chunks of " << chunk << ": a read after " << given
                           << " input bytes with " << whole << " records unanswered";
    }
  }
}

// Gives its input in pieces of changing sizes, from one byte to more than a
// reader's buffer, and is always ready, as a file is.
struct ChangingSource : Source {
  explicit ChangingSource(const std::string& input) : input(input) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string&) override {
    static constexpr std::size_t kSizes[] = {1, 7, 4096, 65539, 300000, 2};
    count = std::min({capacity, kSizes[reads++ % 6], input.size() - given});
    std::memcpy(buffer, input.data() + given, count);
    given += count;
    return true;
  }
  std::string input;
  std::size_t given = 0;
  std::size_t reads = 0;
};

// Thousands of records, more than one batch holds and more than one read
// gives, with "\n" and "\r\n" endings (and a "\r" inside values), or NUL
// endings, the last record without one: every answer is the value's alone,
// with its record's ending, the last one's taken from the record before.
TEST(ToolRecords, ManyRecordsAcrossReadsAndFullBatchesKeepAnswersAndEndings) {
  std::mt19937 random(12000);
  const std::string key = "many records";
  std::vector<std::string> values;
  for (int i = 0; i < 12000; ++i) {
    std::string value = RandomText(random, random() % 61);
    if (value.size() > 2 && random() % 9 == 0) value[value.size() / 2] = '\r';
    values.push_back(value);
  }
  for (const bool nul : {false, true}) {
    for (Operation operation : {Operation::EncryptHex, Operation::DecryptHex, Operation::Hash}) {
      std::string input, want;
      std::string ending = nul ? std::string(1, '\0') : "\n";
      for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string record = operation == Operation::DecryptHex
                                       ? Whole(Operation::EncryptHex, key, values[i])
                                       : values[i];
        if (!nul) ending = random() % 3 == 0 ? "\r\n" : "\n";
        input += record + (i + 1 < values.size() ? ending : "");
        want += Whole(operation, key, record) + ending;
      }
      for (std::size_t capacity : {std::size_t{100}, RecordOptions{}.inputCapacity}) {
        RecordOptions options;
        options.operation = operation;
        options.separator = nul ? Separator::Nul : Separator::Newline;
        options.inputCapacity = capacity;
        StringSink sink, messages;
        OutBuffer out(sink, 4096);
        ChangingSource source(input);
        RecordReport report;
        ASSERT_TRUE(ConvertRecords(options, {reinterpret_cast<const std::uint8_t*>(key.data()),
                                             key.size()},
                                   source, out, nullptr, messages, nullptr, report))
            << report.error;
        ASSERT_TRUE(out.Flush());
        EXPECT_EQ(report.records, values.size());
        EXPECT_EQ(report.failed, 0u) << messages.bytes;
        ASSERT_EQ(sink.bytes.size(), want.size())
            << "operation " << static_cast<int>(operation) << (nul ? ", -z" : ", lines")
            << ", buffer " << capacity;
        const auto first = std::mismatch(want.begin(), want.end(), sink.bytes.begin());
        EXPECT_TRUE(first.first == want.end())
            << "operation " << static_cast<int>(operation) << (nul ? ", -z" : ", lines")
            << ", buffer " << capacity << ": first difference at byte "
            << (first.first - want.begin());
      }
    }
  }
}

}  // namespace
}  // namespace corvell::cli
