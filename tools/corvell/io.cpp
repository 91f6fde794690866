#include "io.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace corvell::cli {
namespace {

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

std::string Failure(const char* what, const std::string& name, int error) {
  return std::string("cannot ") + what + " " + name + ": " + std::strerror(error);
}

}  // namespace

void UseBinaryStdio() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& error) {
  const bool standard = IsStandardStream(path);
  const std::string name = standard ? std::string("standard input") : path;
  std::FILE* file = standard ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = Failure("read", name, errno);
    return false;
  }
  bytes.clear();
  char chunk[64 * 1024];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) != 0) bytes.append(chunk, count);
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  if (!standard) std::fclose(file);
  if (failed) {
    error = Failure("read", name, saved);
    return false;
  }
  return true;
}

Output::~Output() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

std::string Output::Name() const {
  return IsStandardStream(path_) ? std::string("standard output") : path_;
}

bool Output::Open(std::string& error) {
  if (file_ != nullptr) return true;
  if (closed_) {
    error = "write after close of " + Name();
    return false;
  }
  file_ = IsStandardStream(path_) ? stdout : std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) {
    error = Failure("write", Name(), errno);
    return false;
  }
  return true;
}

bool Output::Write(std::string_view bytes, std::string& error) {
  if (!Open(error)) return false;
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error = Failure("write", Name(), errno);
    return false;
  }
  return true;
}

bool Output::Close(std::string& error) {
  if (closed_) return true;
  if (!Open(error)) return false;
  std::FILE* file = file_;
  file_ = nullptr;
  closed_ = true;
  const bool flushed = std::fflush(file) == 0;
  const int saved = errno;
  const bool closed = file == stdout || std::fclose(file) == 0;
  if (!flushed || !closed) {
    error = Failure("write", Name(), flushed ? errno : saved);
    return false;
  }
  return true;
}

}  // namespace corvell::cli
