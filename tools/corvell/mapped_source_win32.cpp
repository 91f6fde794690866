/*
 * Defines the mapped source where nothing is mapped: Open refuses every file, and a Read or Peek
 * made all the same fails with a message.
 */
#include "mapped_source.h"

namespace corvell::cli {

// Windows reads every file through the C runtime.
MappedSource::~MappedSource() = default;
bool MappedSource::Open(int, const FileState&, std::string) { return false; }
bool MappedSource::Read(std::uint8_t*, std::size_t, std::size_t&, std::string& error) {
  error = "no mapped input on this system";
  return false;
}
bool MappedSource::Peek(std::size_t, const std::uint8_t*&, std::size_t&, bool&,
                        std::string& error) {
  error = "no mapped input on this system";
  return false;
}
// With no window there is no cut to report, so `error` stays untouched.
bool MappedSource::Intact(std::string&) { return true; }

}  // namespace corvell::cli
