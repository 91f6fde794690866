// Byte-exact input and output: standard streams in binary mode on Windows,
// whole files read into memory, and an output that reports every failed
// write, including the one that only shows when the file is closed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace corvell::cli {

// Puts stdin, stdout and stderr into binary mode on Windows, so that no
// byte is translated on the way in or out; nothing to do elsewhere.
void UseBinaryStdio();

// Reads all of `path` ("-" for standard input) into `bytes`. On failure
// returns false with a message that names the file.
bool ReadInput(const std::string& path, std::string& bytes, std::string& error);

// The destination of the results: standard output or a file, opened (and so
// created or truncated) only when Open is called.
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {}
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool Open(std::string& error);
  bool Write(std::string_view bytes, std::string& error);
  // Opens the output if nothing opened it yet (so that an empty result still
  // makes its file), flushes it and closes a file: the last chance for a
  // write error to show. Call it once.
  bool Close(std::string& error);

 private:
  std::string Name() const;
  std::string path_;  // empty or "-": standard output
  std::FILE* file_ = nullptr;
  bool closed_ = false;
};

}  // namespace corvell::cli
