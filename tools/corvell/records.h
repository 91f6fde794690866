// Records: values one a line (--lines) or ended by NUL bytes (-z), each
// converted as one call of the DLL would convert it. The records read since
// the last read of the input are converted together, under the one key,
// and answered in their order before the next read, so that a record read
// while the input waits is answered before the tool waits.
//
// A line ends at "\n"; a "\r" just before it belongs to the line ending,
// not to the value. The last record may have no ending. Every answer gets
// the ending its record had ("\r\n" stays "\r\n"); the last record's
// missing one is given the ending of the record before it ("\n" when there
// is none before it, NUL with -z).
//
// Memory: one buffer that holds the longest record read so far, the
// answers of one batch, and the output's buffer; nothing per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TextRules/text_rules.h"
#include "operations.h"
#include "streams.h"

namespace corvell::cli {

enum class Separator : std::uint8_t { Newline, Nul };
enum class Ending : std::uint8_t { None, Newline, CrLf, Nul };

// What a bad record's answer is replaced with under --keep-going. Hex
// answers (encrypt-hex, hash) hold only 0-9 and A-F; a decrypted text equal
// to it is refused as a bad record itself, so no answer the tool writes can
// be taken for it.
inline constexpr char kBadRecordMarker[] = "CORVELL-ERROR";

struct Record {
  const std::uint8_t* data;  // the value, without its ending
  std::size_t size;
  Ending ending;
  std::uint64_t number;  // from 1
};

// Called before every read of the source, while the records handed out since
// the last read are still in place; false (with `error`) stops.
class ReadHook {
 public:
  virtual ~ReadHook() = default;
  virtual bool BeforeRead(std::string& error) = 0;
};

// Splits a source into records. A record stays valid until the reader next
// reads, which it does only after calling the hook.
class RecordReader {
 public:
  // `capacity`: the buffer's first size, grown for longer records.
  RecordReader(Source& source, Separator separator, std::size_t capacity)
      : source_(source), separator_(separator), initial_(capacity < 1 ? 1 : capacity) {}

  // Hands out the records the buffer holds whole (and at the end of the
  // input the last one, ended or not), at most `most` of them, into
  // `records`; returns their count, 0 when Read must come first. One pass
  // over the bytes read finds the records' ends.
  std::size_t Take(Record* records, std::size_t most);

  enum class Status { More, End, Failed };
  // Calls the hook, then reads more of the source: End when the input has
  // ended and every record has been taken.
  Status Read(ReadHook& hook);
  // Why Read failed: the source's or the hook's error, or out of memory.
  const std::string& error() const { return error_; }
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  Source& source_;
  Separator separator_;
  std::size_t initial_;
  Buffer buffer_;
  std::size_t begin_ = 0;    // first byte of the next record
  std::size_t scanned_ = 0;  // bytes from begin_ on known to hold no separator end here
  std::size_t end_ = 0;      // bytes in the buffer
  bool ended_ = false;
  std::uint64_t number_ = 0;
  std::uint64_t bytesRead_ = 0;
  std::string error_;
};

struct RecordOptions {
  Operation operation = Operation::Hash;  // EncryptHex, DecryptHex or Hash
  std::int32_t digits = kDefaultDigits;
  rules::Reading reading = rules::Reading::Strict;
  Separator separator = Separator::Newline;
  bool keepGoing = false;
  // Named in the summary when bad records go to a rejects file.
  std::string rejectsName;
  // The reader's first buffer size, and the longest piece of a value that
  // one encryption call takes (any size: the converter takes the whole
  // blocks of a piece, and the rest goes with the next): smaller in the
  // fuzz target, so that short inputs cross every boundary.
  std::size_t inputCapacity = 256 * 1024;
  std::size_t pieceBytes = 32 * 1024;
};

struct RecordReport {
  std::uint64_t records = 0;  // read, good and bad
  std::uint64_t failed = 0;
  bool stopped = false;  // a bad record ended the run (no --keep-going)
  std::string error;     // the run could not finish: input, output, memory
};

// Converts every record of `source` and writes the answers to `out`. A bad
// record: "line N: MESSAGE" (or "record N: ") on `messages`; with `rejects`,
// "N<TAB>MESSAGE<TAB>VALUE" and the record's ending there; then without
// keepGoing the run stops, with it the answer is kBadRecordMarker. With a
// lenient reading, a value read in part gets a warning. A summary goes to
// `messages` at the end when a record failed. Output is flushed before any
// read that may wait. `listener` (may be null) is told of every read.
// Returns false when the run could not finish (report.error); out and
// rejects are not flushed at the end.
bool ConvertRecords(const RecordOptions& options, rules::ByteView key, Source& source,
                    OutBuffer& out, OutBuffer* rejects, Sink& messages,
                    ReadListener* listener, RecordReport& report);

}  // namespace corvell::cli
