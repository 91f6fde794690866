/*
 * Collects output in a growing heap buffer and serves input from memory. When the inline Reserve
 * lacks room, ReserveSlowly flushes to the sink before growing, and the first failure sticks, so
 * later Reserve calls return null.
 */
#include "streams.h"

#include <algorithm>

namespace corvell::cli {

bool Buffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // Kept apart from data_, since a failed realloc leaves the old block allocated and still owned
  // here.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

bool OutBuffer::Fail(std::string error) {
  if (!failed_) error_ = std::move(error);
  failed_ = true;
  // Zero capacity sends the inline Reserve to ReserveSlowly, which sees failed_.
  capacity_ = 0;
  size_ = 0;
  return false;
}

std::uint8_t* OutBuffer::ReserveSlowly(std::size_t count) {
  if (failed_) return nullptr;
  if (size_ != 0 && !Flush()) return nullptr;
  // Pending bytes are gone by now, so the result starts at offset 0.
  const std::size_t wanted = std::max(wanted_, count);
  if (!buffer_.Reserve(wanted)) {
    Fail("out of memory for a result of " + std::to_string(count) + " bytes");
    return nullptr;
  }
  capacity_ = buffer_.capacity();
  return buffer_.data();
}

bool OutBuffer::AppendZeros(std::uint64_t count) {
  while (count != 0) {
    // With wanted_ 4096, 10000 zeros go as 4096, 4096 and 1808.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, wanted_));
    std::uint8_t* room = Reserve(piece);
    if (room == nullptr) return false;
    std::memset(room, 0, piece);
    size_ += piece;
    count -= piece;
  }
  return true;
}

bool OutBuffer::Flush() {
  if (failed_) return false;
  if (size_ == 0) return true;
  std::string error;
  if (!sink_.Write(buffer_.data(), size_, error)) return Fail(std::move(error));
  size_ = 0;
  return true;
}

bool MemorySource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                        std::string&) {
  // Once position_ reaches size_ this gives 0, the end of input.
  count = std::min(capacity, size_ - position_);
  if (count != 0) std::memcpy(buffer, bytes_ + position_, count);
  position_ += count;
  return true;
}

}  // namespace corvell::cli
