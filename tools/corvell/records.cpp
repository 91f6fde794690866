#include "records.h"

#include <algorithm>
#include <cstring>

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
  if (!hook.BeforeRead(error_)) return false;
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

// Flushes the outputs before a read that may wait, and passes the read on
// to the listener.
class Hook : public ReadHook {
 public:
  Hook(Source& source, OutBuffer& out, OutBuffer* rejects, ReadListener* listener,
       const RecordReader& reader, const RecordReport& report)
      : source_(source), out_(out), rejects_(rejects), listener_(listener), reader_(reader),
        report_(report) {}

  bool BeforeRead(std::string& error) override {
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
  Source& source_;
  OutBuffer& out_;
  OutBuffer* rejects_;
  ReadListener* listener_;
  const RecordReader& reader_;
  const RecordReport& report_;
};

bool AppendEnding(OutBuffer& out, Ending ending) {
  switch (ending) {
    case Ending::CrLf: return out.Append("\r\n", 2);
    case Ending::Nul: return out.Append(std::uint8_t{0});
    default: return out.Append(std::uint8_t{'\n'});
  }
}

// The answer of a good value written to `out`, or the reason it cannot be
// one (null when written). `failure` is set when the output failed.
const char* WriteAnswer(const RecordOptions& options, rules::Key& key, const Record& record,
                        OutBuffer& out, bool& failure) {
  const Operation operation = options.operation;
  const rules::ByteView value = View(record.data, record.size);
  const rules::Status status = rules::Check(operation, value, options.reading);
  if (status != rules::Status::Ok) return rules::Message(status);
  rules::Converter converter(operation, &key, options.reading, options.digits);

  rules::ByteView rest = value;
  if (operation == Operation::EncryptHex) {
    // A long value in pieces of whole blocks, so that the room for its
    // digits stays bounded: ECB enciphers each block on its own, so the
    // pieces' digits are the value's digits.
    const std::size_t piece = std::max<std::size_t>(options.pieceBytes, 16);
    while (rest.size > piece) {
      const rules::ByteView at = View(rest.data, piece);
      std::uint8_t* room = out.Reserve(
          static_cast<std::size_t>(rules::Converter::FeedCapacity(operation, piece)));
      if (room == nullptr) {
        failure = true;
        return nullptr;
      }
      const rules::Step step = converter.Feed(at, room);
      out.Commit(step.length);
      rest = View(rest.data + step.consumed, rest.size - step.consumed);
    }
  }

  const std::size_t capacity =
      static_cast<std::size_t>(rules::ResultCapacity(operation, rest.size, options.digits));
  std::uint8_t* room = out.Reserve(capacity);
  if (room == nullptr) {
    failure = true;
    return nullptr;
  }
  const std::size_t length = converter.Finish(rest, room).length;
  if (options.operation == Operation::DecryptHex) {
    // The answer must read back as the same one record.
    if (options.separator == Separator::Nul) {
      if (std::memchr(room, '\0', length) != nullptr) return kNotOneRecord;
    } else if (std::memchr(room, '\n', length) != nullptr ||
               (length != 0 && room[length - 1] == '\r')) {
      return kNotOneLine;
    }
    constexpr std::size_t kMarkerLength = sizeof kBadRecordMarker - 1;
    if (length == kMarkerLength && std::memcmp(room, kBadRecordMarker, kMarkerLength) == 0) {
      return kLooksLikeMarker;
    }
  }
  out.Commit(length);
  return nullptr;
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

bool ConvertRecords(const RecordOptions& options, rules::ByteView key, Source& source,
                    OutBuffer& out, OutBuffer* rejects, Sink& messages,
                    ReadListener* listener, RecordReport& report) {
  rules::Key desKey(key.data, key.size);
  RecordReader reader(source, options.separator, options.inputCapacity);
  Hook hook(source, out, rejects, listener, reader, report);
  const bool nul = options.separator == Separator::Nul;
  const char* noun = nul ? "record " : "line ";
  Ending lastEnding = nul ? Ending::Nul : Ending::Newline;

  for (;;) {
    Record record;
    const RecordReader::Status status = reader.Next(record, hook);
    if (status == RecordReader::Status::End) break;
    if (status == RecordReader::Status::Failed) {
      report.error = reader.error();
      return false;
    }
    ++report.records;
    const Ending ending = record.ending == Ending::None ? lastEnding : record.ending;
    lastEnding = ending;

    bool failure = false;
    const char* problem = WriteAnswer(options, desKey, record, out, failure);
    if (failure) {
      report.error = out.error();
      return false;
    }
    if (problem != nullptr) {
      ++report.failed;
      Say(messages, noun + std::to_string(record.number) + ": " + problem + "\n");
      if (rejects != nullptr && !WriteReject(*rejects, record, problem, ending)) {
        report.error = rejects->error();
        return false;
      }
      if (!options.keepGoing) {
        report.stopped = true;
        break;
      }
      if (!out.Append(kBadRecordMarker, sizeof kBadRecordMarker - 1)) {
        report.error = out.error();
        return false;
      }
    } else if (options.reading == rules::Reading::Lenient) {
      const std::uint64_t unread =
          rules::UnreadLength(options.operation, record.size);
      if (unread != 0) {
        Say(messages, noun + std::to_string(record.number) + ": warning: " +
                          UnreadInput(options.operation, unread) + " ignored\n");
      }
    }
    if (!AppendEnding(out, ending)) {
      report.error = out.error();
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
