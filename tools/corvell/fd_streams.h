// The input and output of the tool as a Source and a Sink over file
// descriptors (the C runtime's on Windows), with no byte translated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptors.h"
#include "streams.h"

namespace corvell::cli {

// Reads a descriptor, waiting out EINTR and EAGAIN (a descriptor that
// another program left non-blocking); Ready asks the system whether a read
// would wait. For a regular file opened as `state`, the end of the input
// is an error when the file changed while it was read.
class FdSource : public Source {
 public:
  FdSource(int fd, std::string name, FileState state = FileState())
      : fd_(fd), name_(std::move(name)), state_(state) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string& error) override;
  bool Ready() override { return ReadWouldNotWait(fd_); }
  bool Intact(std::string& error) override;

 private:
  int fd_;
  std::string name_;
  FileState state_;
};

// Writes a descriptor, retrying short writes, EINTR and EAGAIN; a
// descriptor that was closed at start fails.
class FdSink : public Sink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string& error) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace corvell::cli
