// Descriptors and files: the standard descriptors made safe at start, input
// and output through file descriptors (the C runtime's on Windows) with no
// byte translated, and output files that take the place of their
// destination only when the run has written all of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "streams.h"

namespace corvell::cli {

// Opens each of descriptors 0, 1 and 2 that is closed on the null device,
// so that no file the tool opens later gets its number (and, say, the
// warnings meant for descriptor 2 land in the output), and puts all three
// in binary mode on Windows. Call it before anything else.
void PrepareStandardDescriptors();

// True when descriptor `fd` (0, 1 or 2) was closed when the tool started:
// reading or writing it is then an error, not the null device's silence.
bool WasClosedAtStart(int fd);

bool IsTerminal(int fd);

// Reads a descriptor; Ready asks the system whether a read would wait.
class FdSource : public Source {
 public:
  FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string& error) override;
  bool Ready() override;

 private:
  int fd_;
  std::string name_;
};

// Writes a descriptor, retrying short writes; a descriptor that was closed
// at start fails.
class FdSink : public Sink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string& error) override;

 private:
  int fd_;
  std::string name_;
};

// A regular file read in place through a window of it mapped into memory
// (POSIX): no copy between the file's pages and the converters. A file
// that shrinks under the window is read as zeros and reported by Intact,
// never as a bus error.
class MappedSource : public Source {
 public:
  MappedSource() = default;
  ~MappedSource() override;
  MappedSource(const MappedSource&) = delete;
  MappedSource& operator=(const MappedSource&) = delete;

  // False when the file cannot be mapped; it is then read as usual.
  bool Open(int fd, std::uint64_t size, std::string name);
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
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::uint8_t* window_ = nullptr;
  std::uint64_t windowOffset_ = 0;
  std::size_t windowLength_ = 0;
};

// The input: standard input ("" or "-") or a file.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path, std::string& error);
  // Closes a file before the outputs are put in place: on Windows, a file
  // that is open cannot be replaced, and -o may name the input.
  void Close();
  // The input as a stream of pieces, for records.
  Source& source() { return *source_; }
  // The input for a whole text: a large regular file in place where the
  // system maps files, else as source().
  Source& textSource();
  // The size of a regular file; 0 when the input is anything else.
  std::uint64_t regularSize() const { return regularSize_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::uint64_t regularSize_ = 0;
  std::string sourceName_;
  std::optional<FdSource> source_;
  std::optional<MappedSource> mapped_;
};

// An output: standard output ("" or "-"), or a file. A plain file (or one
// not there yet) is written under a temporary name in its directory and
// renamed over the file by Commit, so that a run that fails leaves the file
// as it was; the temporary file goes when the tool is interrupted (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE). Anything else (a device, a pipe, a file with
// several links) is written in place.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // Discard, unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, std::string& error);
  Sink& sink() { return *sink_; }
  const std::string& name() const { return name_; }
  // Closes the file and puts it in place; false (and `error`) when that
  // fails, in which case the temporary file is gone.
  bool Commit(std::string& error);
  // Closes and removes the temporary file; a file written in place stays.
  void Discard();

 private:
  // The named file (not a standard stream), by the platform's rules.
  bool OpenFile(const std::string& path, std::string& error);
  // Takes `fd` as the file to write; with a `temp` path, it is the
  // temporary file that Commit puts in place of `target`.
  void Own(int fd, const std::string& temp, const std::string& target);

  int fd_ = -1;
  bool owned_ = false;
  int slot_ = -1;  // the temporary file's place in the list of files to remove
  std::string name_;
  std::string finalPath_;
  std::string tempPath_;
  std::optional<FdSink> sink_;
};

}  // namespace corvell::cli
