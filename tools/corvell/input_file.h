// The tool's input: standard input or a file, as a stream of pieces for
// records and, for a large regular file, mapped in place for whole texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "descriptors.h"
#include "fd_streams.h"
#include "mapped_source.h"

namespace corvell::cli {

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

}  // namespace corvell::cli
