// The tool's outputs: standard output, or a file replaced whole or not at
// all (output_file.cpp); how a file is opened and put in place differs by
// system (output_file_posix.cpp, output_file_win32.cpp).
#pragma once

#include <optional>
#include <string>

#include "descriptors.h"
#include "fd_streams.h"

namespace corvell::cli {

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

// Puts the temporary file `temp` where `target` stands, replacing it (the
// platform's part of Commit). On failure `why` is the reason as the rest of
// a message; a `warning` when the new file is in place but not yet sure to
// stay there after a crash.
bool PutInPlace(const std::string& temp, const std::string& target, std::string& why,
                std::string& warning);

}  // namespace corvell::cli
