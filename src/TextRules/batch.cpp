// Many values under one key. Short values are gathered: their blocks (the
// text NUL-padded, or the whole blocks of cipher text, or the bytes of its
// digits) go side by side into one buffer, one Key::Crypt takes them all,
// and each value's result is written from there. A value too long for the
// buffer is converted alone, straight into its place.
#include "TextRules/batch.h"

#include <cstring>

#include "DES/des_text.h"
#include "SHA1/hash_many.h"
#include "SHA1/hash_text.h"
#include "Support/hex.h"
#include "Support/secure_wipe.h"

namespace corvell::rules {
namespace {

// Blocks gathered for one Key::Crypt: four of the widest batches.
constexpr std::size_t kGatherBlocks = 1024;

std::size_t WithoutTrailingNuls(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

// A value waiting in the buffer for the transform.
struct Waiting {
  std::size_t index;  // in the batch
  std::size_t first;  // its first block in the buffer
  std::size_t bytes;  // its bytes there: the padded text or the whole blocks
};

class Gather {
 public:
  Gather(Operation operation, des::Key& key, std::uint8_t* out, BatchResult* results)
      : operation_(operation), key_(key), out_(out), results_(results) {}
  ~Gather() { support::SecureWipe(buffer_, 8 * used_max_); }

  // Room for `bytes` (a multiple of 8) in the buffer for value `index`, the
  // waiting values transformed first when they fill it; null when the value
  // is too long for it.
  std::uint8_t* Room(std::size_t index, std::size_t bytes) {
    const std::size_t blocks = bytes / 8;
    if (blocks > kGatherBlocks) return nullptr;
    if (used_ + blocks > kGatherBlocks) Flush();
    std::uint8_t* room = buffer_ + 8 * used_;
    waiting_[count_++] = {index, used_, bytes};
    used_ += blocks;
    if (used_ > used_max_) used_max_ = used_;
    return room;
  }

  // Gives back the room Room last gave, its value refused: nothing of it
  // is transformed or written.
  void Unroom() {
    --count_;
    used_ = waiting_[count_].first;
  }

  // Transforms the waiting values and writes each one's result.
  void Flush() {
    if (count_ == 0) return;
    const bool encrypt =
        operation_ == Operation::Encrypt || operation_ == Operation::EncryptHex;
    key_.Crypt(encrypt ? des::CipherDirection::Encrypt : des::CipherDirection::Decrypt,
               buffer_, 8 * used_, buffer_);
    if (operation_ != Operation::Encrypt && operation_ != Operation::EncryptHex) {
      // Decryption: each value without the NULs at its end, and nothing of
      // them written to the area.
      for (std::size_t i = 0; i < count_; ++i) {
        const Waiting& w = waiting_[i];
        BatchResult& result = results_[w.index];
        const std::uint8_t* bytes = buffer_ + 8 * w.first;
        result.length = WithoutTrailingNuls(bytes, w.bytes);
        std::memcpy(out_ + result.offset, bytes, result.length);
      }
    } else {
      // Encryption: values whose places follow one another in the area, as
      // they do when none between them was refused or converted alone, are
      // written in one run, one pass of hex digits or one copy for them all.
      const std::size_t scale = operation_ == Operation::EncryptHex ? 2 : 1;
      for (std::size_t first = 0; first < count_;) {
        const Waiting& head = waiting_[first];
        std::uint64_t next = results_[head.index].offset + scale * head.bytes;
        std::size_t end = first + 1;
        for (; end < count_ && results_[waiting_[end].index].offset == next; ++end) {
          next += scale * waiting_[end].bytes;
        }
        for (std::size_t i = first; i < end; ++i) {
          results_[waiting_[i].index].length = scale * waiting_[i].bytes;
        }
        const std::uint8_t* bytes = buffer_ + 8 * head.first;
        std::uint8_t* place = out_ + results_[head.index].offset;
        const std::size_t run =
            8 * (waiting_[end - 1].first - head.first) + waiting_[end - 1].bytes;
        if (scale == 2) {
          support::WriteHex(bytes, run, reinterpret_cast<char*>(place));
        } else {
          std::memcpy(place, bytes, run);
        }
        first = end;
      }
    }
    count_ = 0;
    used_ = 0;
  }

 private:
  Operation operation_;
  des::Key& key_;
  std::uint8_t* out_;
  BatchResult* results_;
  std::size_t used_ = 0;      // blocks
  std::size_t used_max_ = 0;  // blocks ever used, to wipe
  std::size_t count_ = 0;
  Waiting waiting_[kGatherBlocks];
  std::uint8_t buffer_[8 * kGatherBlocks];
};

}  // namespace

std::uint64_t BatchCapacity(Operation operation, const ByteView* values,
                            std::size_t count, std::int32_t digits) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    total += ResultCapacity(operation, values[i].size, digits);
  }
  return total;
}

void HashValues(const ByteView* values, std::size_t count, std::int32_t digits,
                std::uint8_t* out) {
  // HashTexts takes a run of texts at once (several digests interleaved or
  // side by side in vector lanes); a run of 64 fills its widest form.
  constexpr std::size_t kRun = 64;
  const std::size_t each = sha1::ClampDigits(digits);
  // No digits: nothing to write, and `out` may be null (an empty area).
  if (each == 0) return;
  sha1::Text texts[kRun];
  char digests[kRun][sha1::kHexDigits + 1];
  for (std::size_t first = 0; first < count; first += kRun) {
    const std::size_t n = count - first < kRun ? count - first : kRun;
    for (std::size_t i = 0; i < n; ++i) {
      texts[i] = {values[first + i].data, values[first + i].size};
    }
    sha1::HashTexts(texts, n, digits, digests);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(out + (first + i) * each, digests[i], each);
    }
  }
}

// Not inlined: the gather buffer is some 24 KiB of this frame.
__attribute__((noinline)) void ConvertBatch(Operation operation, des::Key* key,
                                            const ByteView* values, std::size_t count,
                                            std::int32_t digits, Reading reading,
                                            std::uint8_t* out, BatchResult* results) {
  // The digits of a hex cipher text are checked as they are decoded into
  // the gather buffer, one pass over them. Check runs first only where it
  // may refuse more than the digits: a strict reading with input after the
  // last whole block, where NotHexString goes before PartialBlock.
  const bool decodeChecks = operation == Operation::DecryptHex;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool checkNow = !decodeChecks || (reading == Reading::Strict &&
                                            UnreadLength(operation, values[i].size) != 0);
    results[i] = {checkNow ? Check(operation, values[i], reading) : Status::Ok, offset, 0};
    offset += ResultCapacity(operation, values[i].size, digits);
  }
  if (operation == Operation::Hash) {
    // No value is refused, and every digest has the same length: their
    // places follow one another.
    HashValues(values, count, digits, out);
    for (std::size_t i = 0; i < count; ++i) results[i].length = sha1::ClampDigits(digits);
    return;
  }

  Gather gather(operation, *key, out, results);
  for (std::size_t i = 0; i < count; ++i) {
    BatchResult& result = results[i];
    if (result.status != Status::Ok) continue;
    const ByteView value = values[i];
    const auto bytes = static_cast<std::size_t>(
        operation == Operation::EncryptHex || operation == Operation::Encrypt
            ? des::PaddedLength(value.size)
            : ResultCapacity(operation, value.size, 0));
    std::uint8_t* room = bytes == 0 ? nullptr : gather.Room(i, bytes);
    if (decodeChecks && room == nullptr) {
      // No block to gather, or too long to: the digits checked here.
      result.status = Check(operation, value, reading);
      if (result.status != Status::Ok) continue;
    }
    if (bytes == 0) continue;
    if (room == nullptr) {
      // Too long to gather: alone, straight into its place.
      result.length = Converter(operation, key, reading, digits)
                          .FinishAccepted(value, out + result.offset);
      continue;
    }
    switch (operation) {
      case Operation::Encrypt:
      case Operation::EncryptHex:
        // The last block's zeros first, then the text over them.
        std::memset(room + bytes - 8, 0, 8);
        std::memcpy(room, value.data, value.size);
        break;
      case Operation::Decrypt:
        std::memcpy(room, value.data, bytes);
        break;
      case Operation::DecryptHex: {
        // The whole blocks' digits decoded and checked, then any whole
        // pairs after them checked (fewer than 16 digits).
        const auto* hex = reinterpret_cast<const char*>(value.data);
        const std::size_t pairs = value.size / 2 * 2;
        if (!support::DecodeCheckedHex(hex, bytes, room) ||
            !support::AllHexDigits(hex + 2 * bytes, pairs - 2 * bytes)) {
          result.status = Status::NotHexString;
          gather.Unroom();
        }
        break;
      }
      case Operation::Hash:
        break;
    }
  }
  gather.Flush();
}

}  // namespace corvell::rules
