// A regular file read in place through a window of it mapped into memory,
// with the bus error of a file cut under the window caught and answered
// (mapped_source_posix.cpp); on Windows there is no mapping, and every file
// is read (mapped_source_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptors.h"
#include "streams.h"

namespace corvell::cli {

// A regular file read in place through a window of it mapped into memory
// (POSIX): no copy between the file's pages and the converters. A file
// that shrinks under the window is read as zeros and reported by Intact,
// never as a bus error; Intact also asks the file itself, since a cut
// inside the last page reads as zeros without one.
class MappedSource : public Source {
 public:
  MappedSource() = default;
  ~MappedSource() override;
  MappedSource(const MappedSource&) = delete;
  MappedSource& operator=(const MappedSource&) = delete;

  // False when the file cannot be mapped; it is then read as usual.
  bool Open(int fd, const FileState& state, std::string name);
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string& error) override;
  bool InPlace() const override { return true; }
  bool Peek(std::size_t wanted, const std::uint8_t*& data, std::size_t& count, bool& ended,
            std::string& error) override;
  void Skip(std::size_t count) override { position_ += count; }
  bool Intact(std::string& error) override;

 private:
  bool Map(std::uint64_t offset, std::size_t length, std::string& error);
  void Unmap();

  int fd_ = -1;
  std::string name_;
  FileState state_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::uint8_t* window_ = nullptr;
  std::uint64_t windowOffset_ = 0;
  std::size_t windowLength_ = 0;
};

}  // namespace corvell::cli
