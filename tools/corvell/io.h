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

// What a file is, whatever its name: the device and inode on POSIX, the
// volume serial and file index on Windows. Two names of one file (hard
// links, symbolic links, "." and "..") have one identity.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The identity of the file `path` names (through symbolic links); unknown
// when there is none.
FileIdentity IdentifyPath(const std::string& path);
FileIdentity IdentifyDescriptor(int fd);

// What a regular input looked like when it was opened, to tell at the end
// whether it changed while it was read: a file cut or rewritten under the
// tool gives no answer.
struct FileState {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool sizeIsContent = true;  // false for the kernel's files (/proc, /sys)
};

FileState StateOf(int fd);

// Empty when the file `fd` (opened as `opened`) is as it was, and, when
// `atEnd` says the reads have reached its end at `position`, that end is
// the size it had; else the reason, as a message about `name`.
std::string ChangedSince(int fd, const FileState& opened, bool atEnd, std::uint64_t position,
                         const std::string& name);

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
  bool Ready() override;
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
  std::uint64_t regularSize() const { return state_.regular ? state_.size : 0; }
  // The file read; unknown for a pipe or a terminal.
  const FileIdentity& identity() const { return identity_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  FileState state_;
  FileIdentity identity_;
  std::string sourceName_;
  std::optional<FdSource> source_;
  std::optional<MappedSource> mapped_;
};

// An output: standard output ("" or "-"), or a file. A plain file (or one
// not there yet) is written under a temporary name in its directory and
// renamed over the file by Commit, so that a run that fails leaves the file
// as it was; the temporary file goes when the tool is interrupted (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE). Anything else (a device, a pipe, a file with
// several links) is written in place, unless it is the input: that is
// refused, since it could only be rewritten once the input is read, and a
// failure half-way would lose it.
//
// Replacing a file keeps its owner and group where the process may, and
// warning() says so where it may not; the new file's data reach the disk
// before the rename, and the rename before Commit returns.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // Discard, unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `input` is the identity of the input file (unknown for none).
  bool Open(const std::string& path, const FileIdentity& input, std::string& error);
  Sink& sink() { return *sink_; }
  const std::string& name() const { return name_; }
  // What the new file could not keep of the old one (its owner); empty
  // when nothing.
  const std::string& warning() const { return warning_; }
  // Flushes the file's data to the disk; false (and `error`) when that
  // fails, in which case the temporary file is gone. Commit does it too:
  // a run with two outputs flushes both before it puts either in place.
  bool Flush(std::string& error);
  // Closes the file and puts it in place; false (and `error`) when that
  // fails, in which case the temporary file is gone.
  bool Commit(std::string& error);
  // Closes and removes the temporary file; a file written in place stays.
  void Discard();

 private:
  // The named file (not a standard stream), by the platform's rules.
  bool OpenFile(const std::string& path, const FileIdentity& input, std::string& error);
  // Takes `fd` as the file to write; with a `temp` path, it is the
  // temporary file that Commit puts in place of `target`.
  void Own(int fd, const std::string& temp, const std::string& target);

  int fd_ = -1;
  bool owned_ = false;
  int slot_ = -1;  // the temporary file's place in the list of files to remove
  std::string name_;
  std::string finalPath_;
  std::string tempPath_;
  std::string warning_;
  bool flushed_ = false;
  std::optional<FdSink> sink_;
};

}  // namespace corvell::cli
