// Progress of long work on a terminal: bytes (and records) done, the rate
// and, for an input of known size, the time left, redrawn in place on one
// line at most four times a second and wiped at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "streams.h"

namespace corvell::cli {

// Inputs larger than this show progress by themselves when standard error
// is a terminal.
inline constexpr std::uint64_t kAutoProgressBytes = std::uint64_t{64} << 20;

class Progress : public ReadListener {
 public:
  // `terminal` is where the line goes; `total` is the input's size, 0 when
  // unknown; `records` names the records ("lines", "records") or is null
  // for a whole text.
  Progress(Sink& terminal, std::uint64_t total, const char* records);
  bool BeforeRead(std::uint64_t bytes, std::uint64_t records) override;
  // Wipes the line, if one was drawn.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(const std::string& line);

  Sink& terminal_;
  std::uint64_t total_;
  const char* records_;
  Clock::time_point start_;
  Clock::time_point next_;
  std::size_t drawn_ = 0;  // length of the line on the terminal
};

// The line for `bytes` (and `records`, when `noun` is not null) done in
// `seconds`, out of `total` bytes (0: unknown).
std::string ProgressLine(std::uint64_t bytes, std::uint64_t total, std::uint64_t records,
                         const char* noun, double seconds);

}  // namespace corvell::cli
