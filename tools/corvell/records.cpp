#include "records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TextRules/batch.h"
#include "TextRules/converter.h"

namespace corvell::cli {

namespace {

// The separators of a buffer, found 64 bytes at a time: a mask of the
// separators in the 64 bytes last looked at, so that the ends of the short
// records in them cost no second look. Asked for ever later offsets.
class SeparatorScan {
 public:
  SeparatorScan(const std::uint8_t* bytes, std::size_t end, std::uint8_t separator)
      : bytes_(bytes), end_(end), separator_(separator) {}

  // The offset of the first separator at or after `from`, or the end.
  std::size_t Next(std::size_t from) {
    for (;;) {
      const std::size_t into = from - chunk_;
      if (from >= chunk_ && into < width_) {
        const std::uint64_t left = mask_ & (~std::uint64_t{0} << into);
        if (left != 0) return chunk_ + static_cast<std::size_t>(__builtin_ctzll(left));
        from = chunk_ + width_;
      }
      if (from >= end_) return end_;
      Look(from);
    }
  }

 private:
  void Look(std::size_t at) {
    chunk_ = at;
    mask_ = 0;
    const std::uint8_t* bytes = bytes_ + at;
#if defined(__SSE2__)
    if (end_ - at >= 64) {
      width_ = 64;
      const __m128i wanted = _mm_set1_epi8(static_cast<char>(separator_));
      for (int i = 0; i < 4; ++i) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        mask_ |= std::uint64_t{static_cast<std::uint16_t>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)))}
                 << (16 * i);
      }
      return;
    }
#endif
    width_ = end_ - at < 64 ? end_ - at : 64;
    for (std::size_t i = 0; i < width_; ++i) {
      mask_ |= std::uint64_t{bytes[i] == separator_} << i;
    }
  }

  const std::uint8_t* bytes_;
  std::size_t end_;
  std::uint8_t separator_;
  std::size_t chunk_ = 0;  // where the mask starts
  std::size_t width_ = 0;  // bytes the mask covers
  std::uint64_t mask_ = 0;
};

}  // namespace

std::size_t RecordReader::Take(Record* records, std::size_t most) {
  const std::uint8_t separator = separator_ == Separator::Nul ? '\0' : '\n';
  const std::uint8_t* base = buffer_.data();
  SeparatorScan scan(base, end_, separator);
  std::size_t count = 0;
  while (count < most) {
    const std::size_t stop = scan.Next(scanned_);
    const bool hit = stop != end_;
    if (!hit && !(ended_ && begin_ < end_)) {
      scanned_ = end_;
      break;
    }
    Record& record = records[count++];
    record.data = base + begin_;
    record.size = stop - begin_;
    record.number = ++number_;
    if (!hit) {
      record.ending = Ending::None;
    } else if (separator_ == Separator::Nul) {
      record.ending = Ending::Nul;
    } else if (record.size != 0 && base[stop - 1] == '\r') {
      record.ending = Ending::CrLf;
      --record.size;
    } else {
      record.ending = Ending::Newline;
    }
    begin_ = scanned_ = hit ? stop + 1 : end_;
  }
  return count;
}

RecordReader::Status RecordReader::Read(ReadHook& hook) {
  if (ended_) return begin_ < end_ ? Status::More : Status::End;
  // The hook comes first: the records handed out stay in place until it
  // returns.
  if (!hook.BeforeRead(error_)) return Status::Failed;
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
      return Status::Failed;
    }
  }
  std::size_t count = 0;
  if (!source_.Read(buffer_.data() + end_, buffer_.capacity() - end_, count, error_)) {
    return Status::Failed;
  }
  if (count == 0) ended_ = true;
  end_ += count;
  bytesRead_ += count;
  return Status::More;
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

// True when bytes[0, length) hold `byte`. Reads in steps of sixteen bytes,
// up to fifteen past the end: `bytes` lie in a batch's area, which has the
// slack.
bool Holds(const std::uint8_t* bytes, std::size_t length, std::uint8_t byte) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  for (std::size_t at = 0; at < length; at += 16) {
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)), wanted)));
    if (length - at < 16) mask &= (1u << (length - at)) - 1;
    if (mask != 0) return true;
  }
  return false;
#else
  return std::memchr(bytes, byte, length) != nullptr;
#endif
}

// Why a decrypted answer cannot be written as its record, or null. The
// answer lies in a batch's area.
const char* NotOneRecord(const RecordOptions& options, const std::uint8_t* answer,
                         std::size_t length) {
  if (options.operation != Operation::DecryptHex) return nullptr;
  // The answer must read back as the same one record.
  if (options.separator == Separator::Nul) {
    if (Holds(answer, length, '\0')) return kNotOneRecord;
  } else if (Holds(answer, length, '\n') || (length != 0 && answer[length - 1] == '\r')) {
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
  // An answer of at most this length is copied in moves of 32 bytes, which
  // may pass its end; the area and the output's room have the bytes to
  // spare.
  static constexpr std::size_t kSlack = 128;

  Batches(const RecordOptions& options, rules::ByteView key, Source& source, OutBuffer& out,
          OutBuffer* rejects, Sink& messages, ReadListener* listener,
          const RecordReader& reader, RecordReport& report)
      : options_(options), key_(key.data, key.size), source_(source), out_(out),
        rejects_(rejects), messages_(messages), listener_(listener), reader_(reader),
        report_(report), noun_(options.separator == Separator::Nul ? "record " : "line "),
        lastEnding_(options.separator == Separator::Nul ? Ending::Nul : Ending::Newline) {}

  // Where the reader puts the next records: room for `room()` of them.
  Record* space() { return records_.get() + count_; }
  std::size_t room() const { return kMostRecords - count_; }

  // Takes the `count` records put at space(); answers the batch when it is
  // full. False when the run stops (report_.stopped, or an error in
  // report_.error).
  bool Added(std::size_t count) {
    count_ += count;
    if (count_ == kMostRecords) return Answer();
    return true;
  }

  // Converts the batch and writes its answers in order. False when the run
  // stops.
  bool Answer() {
    if (count_ == 0) return !report_.stopped && report_.error.empty();
    const bool ok = Convert() && WriteAll();
    count_ = 0;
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
    for (std::size_t i = 0; i < count_; ++i) {
      const Record& record = records_[i];
      // A value answered in pieces takes no room here.
      views_[i] = InPieces(options_, record) ? rules::ByteView{nullptr, 0}
                                             : View(record.data, record.size);
    }
    const std::uint64_t capacity =
        rules::BatchCapacity(options_.operation, views_.get(), count_, options_.digits);
    // The slack lets WriteAll copy a short answer in one fixed-size move.
    if (capacity > SIZE_MAX - kSlack ||
        !area_.Reserve(static_cast<std::size_t>(capacity) + kSlack)) {
      report_.error = "out of memory for a batch of records";
      return false;
    }
    rules::ConvertBatch(options_.operation, &key_, views_.get(), count_, options_.digits,
                        options_.reading, area_.data(), results_.get());
    return true;
  }

  bool Fail(const OutBuffer& buffer) {
    report_.error = buffer.error().empty() ? "out of memory" : buffer.error();
    return false;
  }

  // The answers in order. A good answer that needs no word goes straight
  // into the output with its ending; every other record through Write.
  bool WriteAll() {
    const bool plain = options_.operation != Operation::DecryptHex &&
                       options_.reading == rules::Reading::Strict;
    for (std::size_t i = 0; i < count_; ++i) {
      const Record& record = records_[i];
      const rules::BatchResult& result = results_[i];
      if (result.status != rules::Status::Ok || InPieces(options_, record)) {
        if (!Write(record, result)) return false;
        continue;
      }
      const std::uint8_t* answer = area_.data() + result.offset;
      if (!plain && (NotOneRecord(options_, answer, result.length) != nullptr ||
                     rules::UnreadLength(options_.operation, record.size) != 0)) {
        if (!Write(record, result)) return false;
        continue;
      }
      const Ending ending = record.ending == Ending::None ? lastEnding_ : record.ending;
      lastEnding_ = ending;
      ++report_.records;
      const std::size_t length = result.length;
      std::uint8_t* room = out_.Reserve(std::max(length, kSlack) + 2);
      if (room == nullptr) return Fail(out_);
      if (length <= kSlack) {
        for (std::size_t k = 0; k < length; k += 32) std::memcpy(room + k, answer + k, 32);
      } else {
        std::memcpy(room, answer, length);
      }
      room[length] = ending == Ending::Nul ? 0 : ending == Ending::CrLf ? '\r' : '\n';
      room[length + 1] = '\n';
      out_.Commit(length + (ending == Ending::CrLf ? 2 : 1));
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
  std::size_t count_ = 0;  // records in the batch
  // Left uninitialised: a batch reads only the entries its records filled,
  // so zeroing some 300 KB on every run would be wasted work.
  std::unique_ptr<Record[]> records_{new Record[kMostRecords]};
  std::unique_ptr<rules::ByteView[]> views_{new rules::ByteView[kMostRecords]};
  std::unique_ptr<rules::BatchResult[]> results_{new rules::BatchResult[kMostRecords]};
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
    const std::size_t count = reader.Take(batches->space(), batches->room());
    if (count != 0) {
      if (!batches->Added(count)) {
        if (report.stopped) break;
        return false;
      }
      continue;
    }
    // The batch is answered before the read (the hook), and after the last.
    const RecordReader::Status status = reader.Read(*batches);
    if (report.stopped) break;
    if (status == RecordReader::Status::Failed) {
      if (report.error.empty()) report.error = reader.error();
      return false;
    }
    if (status == RecordReader::Status::End) {
      if (!batches->Answer() && !report.stopped) return false;
      break;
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
