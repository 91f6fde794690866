#include "text_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "TextRules/converter.h"

namespace corvell::cli {
namespace {

// Writes what the converter gives: first the NUL bytes it held back and now
// lets go, then its bytes. Decrypted bytes go straight into the output
// when no NULs are held back, else into `scratch`, since the NULs go first.
class ConvertedOutput {
 public:
  ConvertedOutput(OutBuffer& out, Buffer& scratch, const rules::Converter& converter)
      : out_(out), scratch_(scratch), converter_(converter) {}

  // Null when memory runs out; for no bytes, a place that takes none.
  std::uint8_t* Room(std::uint64_t count) {
    if (count == 0) return &nothing_;
    if (count > SIZE_MAX) return nullptr;
    const auto size = static_cast<std::size_t>(count);
    if (converter_.held() == 0) return out_.Reserve(size);
    return scratch_.Reserve(size) ? scratch_.data() : nullptr;
  }

  // The step wrote into the last Room.
  bool Add(const std::uint8_t* room, const rules::Step& step) {
    if (step.zeros == 0 && room != scratch_.data()) {
      out_.Commit(step.length);
      return true;
    }
    return out_.AppendZeros(step.zeros) && out_.Append(room, step.length);
  }

 private:
  OutBuffer& out_;
  Buffer& scratch_;
  const rules::Converter& converter_;
  std::uint8_t nothing_ = 0;
};

// The part of the input not converted yet, as one run of bytes: in place
// for a source that holds its input in memory, else in a buffer that each
// More fills by one read.
class TextInput {
 public:
  TextInput(Source& source, std::size_t capacity) : source_(source), capacity_(capacity) {}

  bool Start(std::string& error) {
    if (source_.InPlace()) return true;
    if (buffer_.Reserve(capacity_)) return true;
    error = "out of memory for the input buffer";
    return false;
  }

  // Up to `capacity` bytes in all, by one read or one view.
  bool More(std::string& error) {
    if (source_.InPlace()) {
      source_.Skip(consumed_);
      consumed_ = 0;
      const std::size_t before = size_;
      if (!source_.Peek(capacity_, data_, size_, ended_, error)) return false;
      bytesRead_ += size_ - before;
      return true;
    }
    std::size_t count = 0;
    if (!source_.Read(buffer_.data() + size_, capacity_ - size_, count, error)) return false;
    if (count == 0) ended_ = true;
    size_ += count;
    bytesRead_ += count;
    data_ = buffer_.data();
    return true;
  }

  void Consume(std::size_t count) {
    if (source_.InPlace()) {
      consumed_ += count;
      data_ += count;
    } else {
      std::memmove(buffer_.data(), buffer_.data() + count, size_ - count);
    }
    size_ -= count;
  }

  bool Finish(std::string& error) { return source_.Intact(error); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool ended() const { return ended_; }
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  Source& source_;
  std::size_t capacity_;
  Buffer buffer_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t consumed_ = 0;  // handed out in place, not yet skipped
  bool ended_ = false;
  std::uint64_t bytesRead_ = 0;
};

// Converts the last part of the input, held back until it ended.
TextResult ConvertLast(const TextOptions& options, rules::Converter& converter,
                       const std::uint8_t* in, std::size_t have, OutBuffer& out,
                       ConvertedOutput& converted, TextReport& report);

}  // namespace

TextResult ConvertText(const TextOptions& options, rules::ByteView key, Source& source,
                       OutBuffer& out, ReadListener* listener, TextReport& report) {
  rules::Key desKey(key.data, key.size);
  rules::Converter converter(options.operation, &desKey, options.reading, options.digits);
  const std::size_t piece = std::max<std::size_t>(options.pieceBytes / 16 * 16, 16);

  // The converter takes whole units and leaves what the end needs (at most
  // 18 bytes plus a part unit) in the input for the next round.
  TextInput input(source, piece + 32);
  Buffer scratch;
  if (!input.Start(report.error)) return TextResult::Failed;
  ConvertedOutput converted(out, scratch, converter);

  auto outFailed = [&] {
    report.error = out.error().empty() ? "out of memory" : out.error();
    return TextResult::Failed;
  };

  for (;;) {
    const rules::ByteView at = View(input.data(), input.size());
    const std::size_t ready = converter.Ready(at.size);
    if (ready != 0) {
      std::uint8_t* room =
          converted.Room(rules::Converter::FeedCapacity(options.operation, ready));
      if (room == nullptr) return outFailed();
      const rules::Step step = converter.Feed(at, room);
      if (step.status != rules::Status::Ok) {
        report.status = step.status;
        return TextResult::Refused;
      }
      if (!converted.Add(room, step)) return outFailed();
      input.Consume(step.consumed);
    }
    if (input.ended()) break;

    if (out.pending() && !source.Ready() && !out.Flush()) return outFailed();
    if (listener != nullptr) listener->BeforeRead(input.bytesRead(), 0);
    if (!input.More(report.error)) return TextResult::Failed;
  }
  const TextResult result =
      ConvertLast(options, converter, input.data(), input.size(), out, converted, report);
  // A mapped file that shrank under the work was read as zeros: no answer.
  if (result == TextResult::Done && !input.Finish(report.error)) return TextResult::Failed;
  return result;
}

namespace {

TextResult ConvertLast(const TextOptions& options, rules::Converter& converter,
                       const std::uint8_t* in, std::size_t have, OutBuffer& out,
                       ConvertedOutput& converted, TextReport& report) {
  const Operation operation = options.operation;
  auto outFailed = [&] {
    report.error = out.error().empty() ? "out of memory" : out.error();
    return TextResult::Failed;
  };

  // The end: what was held back is the text's last part.
  std::size_t tail = have;
  if (operation == Operation::DecryptHex && options.reading == rules::Reading::Strict &&
      tail != 0 && in[tail - 1] == '\n') {
    --tail;
    if (tail != 0 && in[tail - 1] == '\r') --tail;
  }
  const rules::ByteView last = View(in, tail);
  report.unread = rules::UnreadLength(operation, tail);
  std::uint8_t* room = converted.Room(rules::ResultCapacity(operation, tail, options.digits));
  if (room == nullptr) return outFailed();
  const rules::Step step = converter.Finish(last, room);
  report.status = step.status;
  if (step.status != rules::Status::Ok) return TextResult::Refused;
  if (!converted.Add(room, step)) return outFailed();
  // Encrypt-hex of the empty text is an empty line.
  const bool newline = operation == Operation::EncryptHex || operation == Operation::Hash;
  if (newline && options.newline && !out.Append(std::uint8_t{'\n'})) return outFailed();
  return TextResult::Done;
}

}  // namespace
}  // namespace corvell::cli
