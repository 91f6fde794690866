// The corvell tool's own code: its record reader, its per-record and
// whole-text conversions, and the strict and lenient readings. Random input
// is cut into records by newlines (--lines) or NUL bytes (-z), or taken as
// one text, read in pieces of random sizes from a source that sometimes
// says a read would wait, with small buffers so that short inputs cross
// every boundary. Everything the tool writes is held against a model built
// here: the input split by plain string search, each value's refusal
// decided by checks of this file's own, and each answer computed by the
// core functions the DLL's exports run, on the whole value at once.
//
// Checked: every answer, line ending, bad-record marker, rejects record,
// message and warning, where a run without --keep-going stops, and that
// before every read that may wait, the answers to all records read so far
// have reached the output.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "TextRules/text_rules.h"
#include "corvell_messages.h"
#include "fuzz_support.h"
#include "records.h"
#include "streams.h"
#include "text_stream.h"

using namespace corvell;
using cli::Operation;

namespace {

using Text = std::string;

const std::uint8_t* Bytes(const Text& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Output kept in memory.
class TextSink : public cli::Sink {
 public:
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string&) override {
    text.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
  Text text;
};

// The input in pieces of the sizes given, round and round. Ready() follows
// its own pattern; before a read that it said would wait, `onWait` checks
// what has reached the output.
class PieceSource : public cli::Source {
 public:
  PieceSource(const Text& input, std::vector<std::size_t> sizes, std::uint32_t readyPattern)
      : input_(input), sizes_(std::move(sizes)), readyPattern_(readyPattern) {}

  bool Ready() override {
    saidWait_ = ((readyPattern_ >> (calls_++ % 32)) & 1) == 0;
    return !saidWait_;
  }

  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string&) override {
    if (saidWait_ && onWait) onWait(position_);
    saidWait_ = false;
    const std::size_t size = sizes_.empty() ? capacity : sizes_[reads_++ % sizes_.size()];
    count = std::min({capacity, size, input_.size() - position_});
    std::memcpy(buffer, input_.data() + position_, count);
    position_ += count;
    return true;
  }

  // Called with the number of input bytes handed out so far.
  void (*onWait)(std::size_t) = nullptr;

 private:
  const Text& input_;
  std::vector<std::size_t> sizes_;
  std::uint32_t readyPattern_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
  unsigned calls_ = 0;
  bool saidWait_ = false;
};

// ---------------------------------------------------------------- the model

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Why the DLL, or the strict reading, refuses `value`; Ok if it does not.
// Written from the rules as the DLL documents them, not from the library.
rules::Status ModelStatus(Operation operation, const Text& value, bool strict) {
  switch (operation) {
    case Operation::Encrypt:
    case Operation::EncryptHex:
      return !value.empty() && value.back() == '\0' ? rules::Status::LastCharNul
                                                    : rules::Status::Ok;
    case Operation::DecryptHex:
      for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        if (!IsHexDigit(value[i]) || !IsHexDigit(value[i + 1])) {
          return rules::Status::NotHexString;
        }
      }
      return strict && value.size() % 16 != 0 ? rules::Status::PartialBlock : rules::Status::Ok;
    case Operation::Decrypt:
      return strict && value.size() % 8 != 0 ? rules::Status::PartialBlock : rules::Status::Ok;
    case Operation::Hash:
      break;
  }
  return rules::Status::Ok;
}

std::uint64_t ModelUnread(Operation operation, std::size_t size) {
  return operation == Operation::Decrypt      ? size % 8
         : operation == Operation::DecryptHex ? size % 16
                                              : 0;
}

// The answer the core functions give for a value accepted as a whole.
Text CoreAnswer(Operation operation, const Text& key, const Text& value, std::int32_t digits) {
  const std::uint8_t* k = key.empty() ? nullptr : Bytes(key);
  const std::uint8_t* v = value.empty() ? nullptr : Bytes(value);
  Text out;
  switch (operation) {
    case Operation::Encrypt:
      out.resize(des::PaddedLength(value.size()));
      des::EncryptTextWithKey(k, key.size(), v, value.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()));
      break;
    case Operation::EncryptHex:
      out.resize(2 * des::PaddedLength(value.size()));
      des::EncryptTextHexWithKey(k, key.size(), v, value.size(), out.data());
      break;
    case Operation::Decrypt:
      out.resize(des::WholeBlockLength(value.size()));
      out.resize(des::DecryptTextWithKey(k, key.size(), v, value.size(),
                                         reinterpret_cast<std::uint8_t*>(out.data())));
      break;
    case Operation::DecryptHex:
      out.resize(des::WholeBlockLength(value.size() / 2));
      out.resize(des::DecryptHexTextWithKey(k, key.size(),
                                            value.empty() ? nullptr : value.data(),
                                            value.size(),
                                            reinterpret_cast<std::uint8_t*>(out.data())));
      break;
    case Operation::Hash: {
      char digest[sha1::kHexDigits + 1];
      out.assign(digest, sha1::HashText(v, value.size(), digits, digest));
      break;
    }
  }
  return out;
}

struct ModelRecord {
  Text value;
  Text ending;  // as read: "\n", "\r\n", "\0" or empty
};

std::vector<ModelRecord> Split(const Text& input, cli::Separator separator) {
  const char end = separator == cli::Separator::Nul ? '\0' : '\n';
  std::vector<ModelRecord> records;
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t stop = input.find(end, start);
    ModelRecord record;
    if (stop == Text::npos) {
      record.value = input.substr(start);
      start = input.size();
    } else {
      record.value = input.substr(start, stop - start);
      record.ending = Text(1, end);
      if (end == '\n' && !record.value.empty() && record.value.back() == '\r') {
        record.value.pop_back();
        record.ending = "\r\n";
      }
      start = stop + 1;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// What the tool must write for a run over records.
struct ModelReject {
  std::uint64_t number;
  Text message;  // empty: the tool's own words, not the library's
  Text record;   // the value and its ending
};

struct ModelRun {
  Text out;
  std::vector<ModelReject> rejects;
  std::vector<std::uint64_t> bad;     // record numbers that failed
  std::vector<std::uint64_t> warned;  // lenient: read in part
  std::vector<std::size_t> answeredAt;  // input bytes after each record, and its output length
  std::vector<std::size_t> outAfter;
  bool stopped = false;
};

ModelRun ModelRecords(const cli::RecordOptions& options, const Text& key,
                      const std::vector<ModelRecord>& records) {
  ModelRun run;
  const bool nul = options.separator == cli::Separator::Nul;
  const bool strict = options.reading == rules::Reading::Strict;
  Text lastEnding = nul ? Text(1, '\0') : Text("\n");
  std::size_t consumed = 0;
  std::uint64_t number = 0;
  for (const ModelRecord& record : records) {
    ++number;
    consumed += record.value.size() + record.ending.size();
    const Text ending = record.ending.empty() ? lastEnding : record.ending;
    lastEnding = ending;
    rules::Status status = ModelStatus(options.operation, record.value, strict);
    Text answer;
    bool bad = status != rules::Status::Ok;
    if (!bad) {
      answer = CoreAnswer(options.operation, key, record.value, options.digits);
      if (options.operation == Operation::DecryptHex) {
        const bool breaks = nul ? answer.find('\0') != Text::npos
                                : answer.find('\n') != Text::npos ||
                                      (!answer.empty() && answer.back() == '\r');
        bad = breaks || answer == cli::kBadRecordMarker;
      }
    }
    if (bad) {
      run.bad.push_back(number);
      if (!options.rejectsName.empty()) {
        run.rejects.push_back({number, status != rules::Status::Ok ? rules::Message(status) : "",
                               record.value + ending});
      }
      if (!options.keepGoing) {
        run.stopped = true;
        break;
      }
      answer = cli::kBadRecordMarker;
    } else if (!strict && ModelUnread(options.operation, record.value.size()) != 0) {
      run.warned.push_back(number);
    }
    run.out += answer;
    run.out += ending;
    if (!record.ending.empty()) {
      run.answeredAt.push_back(consumed);
      run.outAfter.push_back(run.out.size());
    }
  }
  return run;
}

// The state the source's wait check reads.
const ModelRun* g_run;
const TextSink* g_sink;

void CheckRecordsFlushed(std::size_t handedOut) {
  // Every record whose ending has been handed out is answered in the sink
  // (answeredAt grows record by record).
  const auto& at = g_run->answeredAt;
  const std::size_t answered =
      static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), handedOut) - at.begin());
  const std::size_t want = answered == 0 ? 0 : g_run->outAfter[answered - 1];
  FUZZ_CHECK(g_sink->text.size() == want);
  FUZZ_CHECK(g_run->out.compare(0, want, g_sink->text) == 0);
}

const Text* g_textAnswer;

void CheckTextPrefix(std::size_t) {
  FUZZ_CHECK(g_sink->text.size() <= g_textAnswer->size());
  FUZZ_CHECK(g_textAnswer->compare(0, g_sink->text.size(), g_sink->text) == 0);
}

std::vector<Text> Lines(const Text& text) {
  std::vector<Text> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t stop = text.find('\n', start);
    FUZZ_CHECK(stop != Text::npos);  // every message is a whole line
    lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

void CheckRecordMessages(const cli::RecordOptions& options, const ModelRun& run,
                         const std::vector<ModelRecord>& records, const Text& messages,
                         const Text& rejects) {
  const Text noun = options.separator == cli::Separator::Nul ? "record " : "line ";
  const std::vector<Text> lines = Lines(messages);
  std::size_t bad = 0;
  std::size_t warned = 0;
  std::size_t summaries = 0;
  for (const Text& line : lines) {
    if (line.rfind("corvell: ", 0) == 0) {
      ++summaries;
      continue;
    }
    const bool isWarning = line.find(": warning: ") != Text::npos;
    std::vector<std::uint64_t> const& want = isWarning ? run.warned : run.bad;
    std::size_t& seen = isWarning ? warned : bad;
    FUZZ_CHECK(seen < want.size());
    const Text head = noun + std::to_string(want[seen]) + ": ";
    FUZZ_CHECK(line.rfind(head, 0) == 0);
    ++seen;
  }
  FUZZ_CHECK(bad == run.bad.size());
  FUZZ_CHECK(warned == run.warned.size());
  FUZZ_CHECK(summaries == (run.bad.empty() ? 0u : 1u));

  // A refusal by the rules carries the library's message, word for word.
  bad = 0;
  for (const Text& line : lines) {
    if (line.rfind("corvell: ", 0) == 0 || line.find(": warning: ") != Text::npos) continue;
    const ModelRecord& record = records[run.bad[bad++] - 1];
    const rules::Status status = ModelStatus(options.operation, record.value,
                                             options.reading == rules::Reading::Strict);
    const Text message = line.substr(line.find(": ") + 2);
    if (status != rules::Status::Ok) FUZZ_CHECK(message == rules::Message(status));
  }

  // Rejects: NUMBER<TAB>MESSAGE<TAB>VALUE and the ending, for each bad
  // record.
  if (options.rejectsName.empty()) {
    FUZZ_CHECK(rejects.empty());
    return;
  }
  std::size_t at = 0;
  for (const ModelReject& reject : run.rejects) {
    const Text number = std::to_string(reject.number) + "\t";
    FUZZ_CHECK(rejects.compare(at, number.size(), number) == 0);
    at += number.size();
    const std::size_t tab = rejects.find('\t', at);
    FUZZ_CHECK(tab != Text::npos);
    const Text message = rejects.substr(at, tab - at);
    FUZZ_CHECK(!message.empty() && message.find('\n') == Text::npos);
    if (!reject.message.empty()) FUZZ_CHECK(message == reject.message);
    at = tab + 1;
    FUZZ_CHECK(rejects.compare(at, reject.record.size(), reject.record) == 0);
    at += reject.record.size();
  }
  FUZZ_CHECK(at == rejects.size());
}

// Turns most bytes into hex digits (capitals and small letters), leaving
// the separators and line endings, so that long valid cipher texts come up
// as often as stray bad characters in them.
void MapToHex(Text& text) {
  static const char kDigits[] = "0123456789ABCDEFabcdef";
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\n' || b == '\r' || b == '\0' || b >= 0xF8) continue;
    c = kDigits[b % 22];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const int mode = provider.ConsumeIntegralInRange<int>(0, 2);  // text, lines, NUL records
  const bool whole = mode == 0;
  const Operation operation =
      whole ? static_cast<Operation>(provider.ConsumeIntegralInRange<int>(0, 4))
            : static_cast<Operation>(provider.ConsumeIntegralInRange<int>(2, 4));
  const bool strict = provider.ConsumeBool();
  const bool keepGoing = provider.ConsumeBool();
  const bool withRejects = provider.ConsumeBool();
  const bool mapHex = provider.ConsumeBool();
  const std::int32_t digits = provider.ConsumeIntegralInRange<std::int32_t>(-2, 32);
  const std::size_t capacity = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::size_t piece = 16 * provider.ConsumeIntegralInRange<std::size_t>(1, 8);
  const std::uint32_t readyPattern = provider.ConsumeIntegral<std::uint32_t>();
  std::vector<std::size_t> sizes(provider.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::size_t& s : sizes) s = provider.ConsumeIntegralInRange<std::size_t>(1, 40);
  const Text key = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, 12));
  Text input = provider.ConsumeRemainingBytesAsString();
  if (mapHex) MapToHex(input);

  const rules::ByteView keyView{key.empty() ? nullptr : Bytes(key), key.size()};
  const rules::Reading reading = strict ? rules::Reading::Strict : rules::Reading::Lenient;
  TextSink sink;
  g_sink = &sink;

  if (whole) {
    cli::TextOptions options;
    options.operation = operation;
    options.digits = digits;
    options.reading = reading;
    options.newline = keepGoing;  // any bit will do
    options.pieceBytes = piece;

    // The model: the whole input as one value; with the strict reading,
    // decrypt-hex leaves one line ending at the very end out.
    Text value = input;
    if (operation == Operation::DecryptHex && strict && !value.empty() && value.back() == '\n') {
      value.pop_back();
      if (!value.empty() && value.back() == '\r') value.pop_back();
    }
    const rules::Status wantStatus = ModelStatus(operation, value, strict);
    Text answer;
    if (wantStatus == rules::Status::Ok) {
      answer = CoreAnswer(operation, key, value, digits);
      if (options.newline && (operation == Operation::EncryptHex || operation == Operation::Hash)) {
        answer += '\n';
      }
      // The library's one-call answer agrees with the core functions'.
      const rules::Operation rule = operation;
      Text direct(rules::ResultCapacity(rule, value.size(), digits), '\0');
      const rules::Outcome outcome = rules::Apply(
          rule, keyView, {value.empty() ? nullptr : Bytes(value), value.size()}, digits, reading,
          direct.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(direct.data()), direct.size());
      FUZZ_CHECK(outcome.status == rules::Status::Ok);
      direct.resize(outcome.length);
      FUZZ_CHECK(answer.compare(0, direct.size(), direct) == 0);
    }
    g_textAnswer = &answer;

    PieceSource source(input, sizes, readyPattern);
    if (wantStatus == rules::Status::Ok) source.onWait = CheckTextPrefix;
    cli::OutBuffer out(sink, capacity);
    cli::TextReport report;
    const cli::TextResult result =
        cli::ConvertText(options, keyView, source, out, nullptr, report);
    FUZZ_CHECK(result != cli::TextResult::Failed);
    FUZZ_CHECK(report.status == wantStatus);
    if (wantStatus != rules::Status::Ok) {
      FUZZ_CHECK(result == cli::TextResult::Refused);
      return 0;
    }
    FUZZ_CHECK(result == cli::TextResult::Done);
    FUZZ_CHECK(out.Flush());
    FUZZ_CHECK(sink.text == answer);
    FUZZ_CHECK(report.unread == (strict ? 0 : ModelUnread(operation, value.size())));
    return 0;
  }

  cli::RecordOptions options;
  options.operation = operation;
  options.digits = digits;
  options.reading = reading;
  options.separator = mode == 2 ? cli::Separator::Nul : cli::Separator::Newline;
  options.keepGoing = keepGoing || withRejects;
  if (withRejects) options.rejectsName = "rejects";
  options.inputCapacity = capacity;
  options.pieceBytes = piece / 2;  // a multiple of 8

  const std::vector<ModelRecord> records = Split(input, options.separator);
  const ModelRun run = ModelRecords(options, key, records);
  g_run = &run;
  PieceSource source(input, sizes, readyPattern);
  source.onWait = CheckRecordsFlushed;
  TextSink rejectsSink;
  TextSink messages;
  cli::OutBuffer out(sink, capacity);
  cli::OutBuffer rejects(rejectsSink, capacity);
  cli::RecordReport report;
  FUZZ_CHECK(cli::ConvertRecords(options, keyView, source, out,
                                 withRejects ? &rejects : nullptr, messages, nullptr, report));
  FUZZ_CHECK(out.Flush() && rejects.Flush());
  FUZZ_CHECK(sink.text == run.out);
  FUZZ_CHECK(report.stopped == run.stopped);
  FUZZ_CHECK(report.failed == run.bad.size());
  CheckRecordMessages(options, run, records, messages.text, rejectsSink.text);
  return 0;
}
