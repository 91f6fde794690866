#include "text_stream.h"

#include <algorithm>
#include <cstring>

#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"

namespace corvell::cli {
namespace {

// How the input is cut: pieces of whole `unit`s, with at least `reserve`
// bytes held back until the input ends.
struct Cut {
  std::size_t unit;
  std::size_t reserve;
};

Cut CutFor(Operation operation) {
  switch (operation) {
    case Operation::Encrypt:
    case Operation::EncryptHex: return {8, 1};   // the last byte
    case Operation::Decrypt: return {8, 8};      // the last whole block
    case Operation::DecryptHex: return {16, 18};  // the last block and a line ending
    case Operation::Hash: break;
  }
  return {1, 0};
}

// Writes decrypted bytes with the NUL bytes at their end held back: a run
// of NULs goes out only once something else follows it.
class DecryptedOutput {
 public:
  explicit DecryptedOutput(OutBuffer& out) : out_(out) {}

  // Room for `count` decrypted bytes: in the output itself when no NULs are
  // held back, else in `scratch`, since the held NULs must go first.
  std::uint8_t* Room(std::size_t count, Buffer& scratch) {
    if (held_ == 0) return out_.Reserve(count);
    return scratch.Reserve(count) ? scratch.data() : nullptr;
  }

  // `whole` bytes were decrypted into the last Room, of which the first
  // `kept` are left once the NULs at their end are dropped.
  bool Add(const std::uint8_t* room, std::size_t kept, std::size_t whole) {
    if (kept == 0) {
      held_ += whole;
      return true;
    }
    if (held_ != 0) {
      if (!out_.AppendZeros(held_) || !out_.Append(room, kept)) return false;
    } else {
      out_.Commit(kept);
    }
    held_ = whole - kept;
    return true;
  }

 private:
  OutBuffer& out_;
  std::uint64_t held_ = 0;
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
TextResult ConvertLast(const TextOptions& options, rules::ByteView key, const std::uint8_t* in,
                       std::size_t have, OutBuffer& out, DecryptedOutput& decrypted,
                       Buffer& scratch, sha1::TSHA1& engine, TextReport& report);

}  // namespace

TextResult ConvertText(const TextOptions& options, rules::ByteView key, Source& source,
                       OutBuffer& out, ReadListener* listener, TextReport& report) {
  const Operation operation = options.operation;
  const Cut cut = CutFor(operation);
  const std::size_t piece = std::max<std::size_t>(options.pieceBytes / 16 * 16, 16);

  TextInput input(source, piece + cut.reserve);
  Buffer scratch;
  if (!input.Start(report.error)) return TextResult::Failed;
  DecryptedOutput decrypted(out);
  sha1::TSHA1 engine;
  engine.Reset();

  auto outFailed = [&] {
    report.error = out.error().empty() ? "out of memory" : out.error();
    return TextResult::Failed;
  };

  for (;;) {
    // Every whole unit but those held back.
    const std::uint8_t* in = input.data();
    const std::size_t have = input.size();
    const std::size_t ready =
        have > cut.reserve ? (have - cut.reserve) / cut.unit * cut.unit : 0;
    if (ready != 0) {
      switch (operation) {
        case Operation::Encrypt: {
          std::uint8_t* room = out.Reserve(ready);
          if (room == nullptr) return outFailed();
          des::EncryptTextWithKey(key.data, key.size, in, ready, room);
          out.Commit(ready);
          break;
        }
        case Operation::EncryptHex: {
          std::uint8_t* room = out.Reserve(2 * ready);
          if (room == nullptr) return outFailed();
          des::EncryptTextHexWithKey(key.data, key.size, in, ready,
                                     reinterpret_cast<char*>(room));
          out.Commit(2 * ready);
          break;
        }
        case Operation::Decrypt: {
          std::uint8_t* room = decrypted.Room(ready, scratch);
          if (room == nullptr) return outFailed();
          const std::size_t kept = des::DecryptTextWithKey(key.data, key.size, in, ready, room);
          if (!decrypted.Add(room, kept, ready)) return outFailed();
          break;
        }
        case Operation::DecryptHex: {
          const char* hex = reinterpret_cast<const char*>(in);
          if (!des::IsHexCipherText(hex, ready)) {
            report.status = rules::Status::NotHexString;
            return TextResult::Refused;
          }
          std::uint8_t* room = decrypted.Room(ready / 2, scratch);
          if (room == nullptr) return outFailed();
          const std::size_t kept =
              des::DecryptHexTextWithKey(key.data, key.size, hex, ready, room);
          if (!decrypted.Add(room, kept, ready / 2)) return outFailed();
          break;
        }
        case Operation::Hash:
          sha1::UpdateText(engine, in, ready);
          break;
      }
      input.Consume(ready);
    }
    if (input.ended()) break;

    if (out.pending() && !source.Ready() && !out.Flush()) return outFailed();
    if (listener != nullptr) listener->BeforeRead(input.bytesRead(), 0);
    if (!input.More(report.error)) return TextResult::Failed;
  }
  const TextResult result = ConvertLast(options, key, input.data(), input.size(), out,
                                        decrypted, scratch, engine, report);
  // A mapped file that shrank under the work was read as zeros: no answer.
  if (result == TextResult::Done && !input.Finish(report.error)) return TextResult::Failed;
  return result;
}

namespace {

TextResult ConvertLast(const TextOptions& options, rules::ByteView key, const std::uint8_t* in,
                       std::size_t have, OutBuffer& out, DecryptedOutput& decrypted,
                       Buffer& scratch, sha1::TSHA1& engine, TextReport& report) {
  const Operation operation = options.operation;
  const rules::Operation rule = RuleOperation(operation);
  auto outFailed = [&] {
    report.error = out.error().empty() ? "out of memory" : out.error();
    return TextResult::Failed;
  };

  // The end: what was held back is the text's last part.
  if (operation == Operation::Hash) {
    char digits[sha1::kHexDigits];
    engine.Finish();
    engine.HexDigest(digits);
    const std::size_t count = sha1::ClampDigits(options.digits);
    if (!out.Append(digits, count)) return outFailed();
    if (options.newline && !out.Append(std::uint8_t{'\n'})) return outFailed();
    return TextResult::Done;
  }

  std::size_t tail = have;
  if (operation == Operation::DecryptHex && options.reading == rules::Reading::Strict &&
      tail != 0 && in[tail - 1] == '\n') {
    --tail;
    if (tail != 0 && in[tail - 1] == '\r') --tail;
  }
  const rules::ByteView last = View(in, tail);
  report.status = rules::Check(rule, last, options.reading);
  report.unread = rules::UnreadLength(rule, tail);
  if (report.status != rules::Status::Ok) return TextResult::Refused;

  const std::size_t capacity =
      static_cast<std::size_t>(rules::ResultCapacity(rule, tail, options.digits));
  if (capacity == 0) {
    // Nothing to convert; encrypt-hex of the empty text is an empty line.
  } else if (operation == Operation::Decrypt || operation == Operation::DecryptHex) {
    std::uint8_t* room = decrypted.Room(capacity, scratch);
    if (room == nullptr) return outFailed();
    const std::size_t kept = rules::Convert(rule, key, last, options.digits, room);
    if (!decrypted.Add(room, kept, capacity)) return outFailed();
    return TextResult::Done;
  } else {
    std::uint8_t* room = out.Reserve(capacity);
    if (room == nullptr) return outFailed();
    out.Commit(rules::Convert(rule, key, last, options.digits, room));
  }
  if (operation == Operation::EncryptHex && options.newline &&
      !out.Append(std::uint8_t{'\n'})) {
    return outFailed();
  }
  return TextResult::Done;
}

}  // namespace
}  // namespace corvell::cli
