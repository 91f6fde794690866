#include "records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "TextRules/batch.h"
#include "TextRules/converter.h"

namespace corvell::cli {

RecordReader::Status RecordReader::Next(Record& record, ReadHook& hook) {
  const int separator = separator_ == Separator::Nul ? '\0' : '\n';
  for (;;) {
    const std::uint8_t* base = buffer_.data();
    const void* hit =
        scanned_ < end_ ? std::memchr(base + scanned_, separator, end_ - scanned_) : nullptr;
    if (hit != nullptr || (ended_ && begin_ < end_)) {
      const std::size_t stop =
          hit != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base)
                         : end_;
      record.data = base + begin_;
      record.size = stop - begin_;
      record.number = ++number_;
      if (hit == nullptr) {
        record.ending = Ending::None;
      } else if (separator_ == Separator::Nul) {
        record.ending = Ending::Nul;
      } else if (record.size != 0 && base[stop - 1] == '\r') {
        record.ending = Ending::CrLf;
        --record.size;
      } else {
        record.ending = Ending::Newline;
      }
      begin_ = scanned_ = hit != nullptr ? stop + 1 : end_;
      return Status::Record;
    }
    scanned_ = end_;
    if (ended_) return Status::End;
    if (!Fill(hook)) return Status::Failed;
  }
}

bool RecordReader::Fill(ReadHook& hook) {
  // The hook comes first: the records handed out stay in place until it
  // returns.
  if (!hook.BeforeRead(error_)) return false;
  // The part of a record read so far moves to the front; a record that
  // fills the whole buffer makes it grow.
  if (begin_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.capacity()) {
    const std::size_t wanted =
        buffer_.capacity() == 0 ? initial_
        : buffer_.capacity() > SIZE_MAX / 2 ? SIZE_MAX
                                            : 2 * buffer_.capacity();
    if (wanted == buffer_.capacity() || !buffer_.Reserve(wanted)) {
      error_ = "out of memory: " +
               std::string(separator_ == Separator::Nul ? "record " : "line ") +
               std::to_string(number_ + 1) + " is longer than the " +
               std::to_string(end_) + " bytes the tool could hold";
      return false;
    }
  }
  std::size_t count = 0;
  if (!source_.Read(buffer_.data() + end_, buffer_.capacity() - end_, count, error_)) {
    return false;
  }
  if (count == 0) ended_ = true;
  end_ += count;
  bytesRead_ += count;
  return true;
}

namespace {

constexpr char kNotOneLine[] =
    "the decrypted text cannot be written as one line (it holds a \"\\n\" or ends in "
    "\"\\r\"); decrypt this value without --lines";
constexpr char kNotOneRecord[] =
    "the decrypted text holds a NUL byte, which would end its record; decrypt this value "
    "without -z";
constexpr char kLooksLikeMarker[] =
    "the decrypted text is the bad-record marker CORVELL-ERROR and could not be told from "
    "it; decrypt this value on its own";

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool AppendEnding(OutBuffer& out, Ending ending) {
  switch (ending) {
    case Ending::CrLf: return out.Append("\r\n", 2);
    case Ending::Nul: return out.Append(std::uint8_t{0});
    default: return out.Append(std::uint8_t{'\n'});
  }
}

// Why a decrypted answer cannot be written as its record, or null.
const char* NotOneRecord(const RecordOptions& options, const std::uint8_t* answer,
                         std::size_t length) {
  if (options.operation != Operation::DecryptHex) return nullptr;
  // The answer must read back as the same one record.
  if (options.separator == Separator::Nul) {
    if (std::memchr(answer, '\0', length) != nullptr) return kNotOneRecord;
  } else if (std::memchr(answer, '\n', length) != nullptr ||
             (length != 0 && answer[length - 1] == '\r')) {
    return kNotOneLine;
  }
  constexpr std::size_t kMarkerLength = sizeof kBadRecordMarker - 1;
  if (length == kMarkerLength && std::memcmp(answer, kBadRecordMarker, kMarkerLength) == 0) {
    return kLooksLikeMarker;
  }
  return nullptr;
}

// True when the value's answer is written in pieces rather than from a
// batch: an encryption longer than a piece, whose digits could otherwise
// take twice its length at once.
bool InPieces(const RecordOptions& options, const Record& record) {
  return options.operation == Operation::EncryptHex && record.size > options.pieceBytes;
}

// The answer of a good value too long for a batch, written to `out` a piece
// at a time. False when the output failed.
bool WriteInPieces(const RecordOptions& options, rules::Key& key, const Record& record,
                   OutBuffer& out) {
  const Operation operation = options.operation;
  rules::Converter converter(operation, &key, options.reading, options.digits);
  rules::ByteView rest = View(record.data, record.size);
  // Pieces of whole blocks: ECB enciphers each block on its own, so the
  // pieces' digits are the value's digits.
  const std::size_t piece = std::max<std::size_t>(options.pieceBytes, 16);
  while (rest.size > piece) {
    std::uint8_t* room = out.Reserve(
        static_cast<std::size_t>(rules::Converter::FeedCapacity(operation, piece)));
    if (room == nullptr) return false;
    const rules::Step step = converter.Feed(View(rest.data, piece), room);
    out.Commit(step.length);
    rest = View(rest.data + step.consumed, rest.size - step.consumed);
  }
  std::uint8_t* room = out.Reserve(
      static_cast<std::size_t>(rules::ResultCapacity(operation, rest.size, options.digits)));
  if (room == nullptr) return false;
  out.Commit(converter.Finish(rest, room).length);
  return true;
}

bool WriteReject(OutBuffer& rejects, const Record& record, const char* problem, Ending ending) {
  const std::string head = std::to_string(record.number) + "\t" + problem + "\t";
  return rejects.Append(head.data(), head.size()) &&
         rejects.Append(record.data, record.size) && AppendEnding(rejects, ending);
}

void Say(Sink& messages, const std::string& text) {
  std::string ignored;
  messages.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), ignored);
}

}  // namespace

namespace {

// The records read since the reader last filled its buffer, converted
// together under the one key and answered in their order. The reader keeps
// them in place until its next fill, and every fill comes after the batch
// is answered (BeforeRead), so that no record is copied; a record read
// while the input waits is answered before the read that waits.
class Batches : public ReadHook {
 public:
  // The most records converted together.
  static constexpr std::size_t kMostRecords = 4096;

  Batches(const RecordOptions& options, rules::ByteView key, Source& source, OutBuffer& out,
          OutBuffer* rejects, Sink& messages, ReadListener* listener,
          const RecordReader& reader, RecordReport& report)
      : options_(options), key_(key.data, key.size), source_(source), out_(out),
        rejects_(rejects), messages_(messages), listener_(listener), reader_(reader),
        report_(report), noun_(options.separator == Separator::Nul ? "record " : "line "),
        lastEnding_(options.separator == Separator::Nul ? Ending::Nul : Ending::Newline) {
    records_.reserve(kMostRecords);
    views_.reserve(kMostRecords);
    results_.reserve(kMostRecords);
  }

  // Adds a record; answers the batch when it is full. False when the run
  // stops (report_.stopped, or an error in report_.error).
  bool Add(const Record& record) {
    records_.push_back(record);
    if (records_.size() == kMostRecords) return Answer();
    return true;
  }

  // Converts the batch and writes its answers in order. False when the run
  // stops.
  bool Answer() {
    if (records_.empty()) return !report_.stopped && report_.error.empty();
    const bool ok = Convert() && WriteAll();
    records_.clear();
    return ok;
  }

  // The batch is answered before every read; the outputs are flushed
  // before a read that may wait.
  bool BeforeRead(std::string& error) override {
    if (!Answer()) {
      error = report_.stopped ? "stopped" : report_.error;
      return false;
    }
    const bool waiting = out_.pending() || (rejects_ != nullptr && rejects_->pending());
    if (waiting && !source_.Ready()) {
      if (!out_.Flush()) {
        error = out_.error();
        return false;
      }
      if (rejects_ != nullptr && !rejects_->Flush()) {
        error = rejects_->error();
        return false;
      }
    }
    if (listener_ != nullptr && !listener_->BeforeRead(reader_.bytesRead(), report_.records)) {
      error = "stopped";
      return false;
    }
    return true;
  }

 private:
  bool Convert() {
    views_.clear();
    for (const Record& record : records_) {
      // A value answered in pieces takes no room here.
      views_.push_back(InPieces(options_, record) ? rules::ByteView{nullptr, 0}
                                                  : View(record.data, record.size));
    }
    results_.resize(records_.size());
    const std::uint64_t capacity =
        rules::BatchCapacity(options_.operation, views_.data(), views_.size(), options_.digits);
    if (capacity > SIZE_MAX || !area_.Reserve(static_cast<std::size_t>(capacity) + 1)) {
      report_.error = "out of memory for a batch of records";
      return false;
    }
    rules::ConvertBatch(options_.operation, &key_, views_.data(), views_.size(),
                        options_.digits, options_.reading, area_.data(), results_.data());
    return true;
  }

  bool Fail(const OutBuffer& buffer) {
    report_.error = buffer.error().empty() ? "out of memory" : buffer.error();
    return false;
  }

  bool WriteAll() {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (!Write(records_[i], results_[i])) return false;
    }
    return true;
  }

  // One record's answer, or its refusal, as a call alone would give it.
  bool Write(const Record& record, const rules::BatchResult& result) {
    ++report_.records;
    const Ending ending = record.ending == Ending::None ? lastEnding_ : record.ending;
    lastEnding_ = ending;

    const char* problem = nullptr;
    if (InPieces(options_, record)) {
      const rules::Status status =
          rules::Check(options_.operation, View(record.data, record.size), options_.reading);
      if (status != rules::Status::Ok) {
        problem = rules::Message(status);
      } else if (!WriteInPieces(options_, key_, record, out_)) {
        return Fail(out_);
      }
    } else if (result.status != rules::Status::Ok) {
      problem = rules::Message(result.status);
    } else {
      const std::uint8_t* answer = area_.data() + result.offset;
      problem = NotOneRecord(options_, answer, result.length);
      if (problem == nullptr && !out_.Append(answer, result.length)) return Fail(out_);
    }

    if (problem != nullptr) {
      ++report_.failed;
      Say(messages_, noun_ + std::to_string(record.number) + ": " + problem + "\n");
      if (rejects_ != nullptr && !WriteReject(*rejects_, record, problem, ending)) {
        return Fail(*rejects_);
      }
      if (!options_.keepGoing) {
        report_.stopped = true;
        return false;
      }
      if (!out_.Append(kBadRecordMarker, sizeof kBadRecordMarker - 1)) return Fail(out_);
    } else if (options_.reading == rules::Reading::Lenient) {
      const std::uint64_t unread = rules::UnreadLength(options_.operation, record.size);
      if (unread != 0) {
        Say(messages_, noun_ + std::to_string(record.number) + ": warning: " +
                           UnreadInput(options_.operation, unread) + " ignored\n");
      }
    }
    if (!AppendEnding(out_, ending)) return Fail(out_);
    return true;
  }

  const RecordOptions& options_;
  rules::Key key_;
  Source& source_;
  OutBuffer& out_;
  OutBuffer* rejects_;
  Sink& messages_;
  ReadListener* listener_;
  const RecordReader& reader_;
  RecordReport& report_;
  std::string noun_;
  Ending lastEnding_;
  std::vector<Record> records_;
  std::vector<rules::ByteView> views_;
  std::vector<rules::BatchResult> results_;
  Buffer area_;
};

}  // namespace

bool ConvertRecords(const RecordOptions& options, rules::ByteView key, Source& source,
                    OutBuffer& out, OutBuffer* rejects, Sink& messages,
                    ReadListener* listener, RecordReport& report) {
  RecordReader reader(source, options.separator, options.inputCapacity);
  // Some kilobytes of key: on the heap, with the batch's storage.
  auto batches = std::make_unique<Batches>(options, key, source, out, rejects, messages,
                                           listener, reader, report);
  const bool nul = options.separator == Separator::Nul;
  const char* noun = nul ? "record " : "line ";

  for (;;) {
    Record record;
    const RecordReader::Status status = reader.Next(record, *batches);
    if (report.stopped) break;
    if (status == RecordReader::Status::Failed) {
      if (report.error.empty()) report.error = reader.error();
      return false;
    }
    if (status == RecordReader::Status::End) {
      if (!batches->Answer() && !report.stopped) return false;
      break;
    }
    if (!batches->Add(record)) {
      if (report.stopped) break;
      return false;
    }
  }

  if (report.stopped) {
    Say(messages, "corvell: stopped at " + std::string(noun) + std::to_string(report.records) +
                      ", the first bad one; --keep-going converts them all\n");
  } else if (report.failed != 0) {
    Say(messages, "corvell: " + std::to_string(report.failed) + " of " +
                      Plural(report.records, nul ? "record" : "line", nul ? "records" : "lines") +
                      " failed; each is " + kBadRecordMarker + " in the output" +
                      (options.rejectsName.empty() ? std::string()
                                                    : " and listed in " + options.rejectsName) +
                      "\n");
  }
  return true;
}

}  // namespace corvell::cli
