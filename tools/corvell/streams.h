// The tool's byte plumbing, free of files and descriptors so that the fuzz
// target drives the same code from memory: a Source hands out the input in
// pieces of whatever size it likes, a Sink takes output, and an OutBuffer
// collects results in place and passes them to its sink in large writes.
//
// Memory comes from malloc and realloc, never from operator new: running
// out of it is an answer (false, or null, and a message), never an
// exception or an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvell::cli {

// Where the input comes from. Read gives 1 to `capacity` bytes, or 0 at the
// end of the input; false (and `error`) when the input cannot be read.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                    std::string& error) = 0;
  // True when Read would return at once: data is waiting, the input has
  // ended, or it is a file. The converters flush their output before a read
  // that may wait, and only then, so that a co-process gets each answer
  // while bulk work keeps its large writes.
  virtual bool Ready() { return true; }

  // A source that holds its input in memory (a mapped file) can hand it out
  // in place, with no copy: Peek gives the next `count` bytes at `data`, at
  // least `wanted` of them unless the input ends first (then all that is
  // left, and `ended`), valid until the next call; Skip moves past bytes
  // handed out; Intact, at the end, says whether they all stayed readable.
  // A source that cannot, answers false from InPlace and is Read.
  virtual bool InPlace() const { return false; }
  virtual bool Peek(std::size_t wanted, const std::uint8_t*& data, std::size_t& count,
                    bool& ended, std::string& error) {
    (void)wanted, (void)data, (void)count, (void)ended;
    error = "this input cannot be read in place";
    return false;
  }
  virtual void Skip(std::size_t count) { (void)count; }
  virtual bool Intact(std::string& error) {
    (void)error;
    return true;
  }
};

// Where output goes. Write takes all `count` bytes, or returns false with
// `error`.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const std::uint8_t* bytes, std::size_t count, std::string& error) = 0;
};

// A run of bytes in the heap that grows on request and keeps its contents.
// Not copyable; freed with the object.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Makes room for at least `capacity` bytes, keeping the first size()
  // bytes of the old storage; false when memory runs out (the old storage
  // stays as it was).
  bool Reserve(std::size_t capacity);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Output collected in a buffer of its own and written to the sink when the
// buffer is full, on Flush, and for results larger than the buffer. After a
// failed write every Reserve returns null and error() says why.
class OutBuffer {
 public:
  // `capacity` is the size of the writes the sink gets in bulk work.
  OutBuffer(Sink& sink, std::size_t capacity) : sink_(sink), wanted_(capacity) {}
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  // Room for `count` more bytes at the returned address, to be written
  // there and then passed on with Commit; null when the output failed or
  // memory ran out. Grows the buffer for a result larger than it.
  std::uint8_t* Reserve(std::size_t count) {
    if (capacity_ - size_ >= count && capacity_ != 0) return buffer_.data() + size_;
    return ReserveSlowly(count);
  }
  // Counts `count` bytes written at the last Reserve as output.
  void Commit(std::size_t count) { size_ += count; }
  bool Append(const void* bytes, std::size_t count) {
    std::uint8_t* room = Reserve(count);
    if (room == nullptr) return false;
    if (count != 0) std::memcpy(room, bytes, count);
    size_ += count;
    return true;
  }
  bool Append(std::uint8_t byte) { return Append(&byte, 1); }
  // Appends `count` zero bytes, in writes of at most the buffer's size.
  bool AppendZeros(std::uint64_t count);

  // Writes what is collected to the sink.
  bool Flush();
  bool pending() const { return size_ != 0; }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  std::uint8_t* ReserveSlowly(std::size_t count);
  bool Fail(std::string error);

  Sink& sink_;
  std::size_t wanted_;
  Buffer buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // 0 until the first Reserve, and after a failure
  bool failed_ = false;
  std::string error_;
};

// A Source over bytes in memory (the TEXT argument), handed out whole.
class MemorySource : public Source {
 public:
  MemorySource(const void* bytes, std::size_t size)
      : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(size) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string& error) override;

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Called by the converters before a read of the input, with the input
// bytes consumed so far and the records done: the place to flush output
// that a waiting reader needs and to show progress. False stops the work
// (the listener's own output has failed).
class ReadListener {
 public:
  virtual ~ReadListener() = default;
  virtual bool BeforeRead(std::uint64_t bytesRead, std::uint64_t records) = 0;
};

}  // namespace corvell::cli
