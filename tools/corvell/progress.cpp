/*
 * Turns byte and record counts into one status line, redrawn over itself. BeforeRead does nothing
 * until next_ is due, then hands ProgressLine's text to Draw, which keeps its length in drawn_ for
 * the next Draw or Finish to blank. Failed terminal writes are ignored, and BeforeRead returns
 * true either way, so the display does not stop the work.
 */
#include "progress.h"

#include <cstdio>

namespace corvell::cli {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Rounds before choosing the units, so 59.6 gives "1 min 00 s", not "60 s"; 3725 gives "1 h 02
// min".
std::string Duration(double seconds) {
  char text[32];
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llu s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llu min %02llu s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu h %02llu min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(std::uint64_t bytes, std::uint64_t total, std::uint64_t records,
                         const char* noun, double seconds) {
  // At most about 75 characters, to fit a terminal line of 80.
  std::string line = "corvell: ";
  if (noun != nullptr) line += std::to_string(records) + " " + noun + ", ";
  char text[64];
  if (total != 0) {
    // 50,000,000 of 200,000,000 bytes gives "50.0 of 200.0 MB (25%)".
    std::snprintf(text, sizeof text, "%.1f of %s (%.0f%%)", static_cast<double>(bytes) / 1e6,
                  Megabytes(total).c_str(),
                  100.0 * static_cast<double>(bytes) / static_cast<double>(total));
    line += text;
  } else {
    line += Megabytes(bytes);
  }
  if (seconds > 0) {
    const double rate = static_cast<double>(bytes) / seconds;
    if (noun != nullptr) {
      std::snprintf(text, sizeof text, ", %.0f %s/s", static_cast<double>(records) / seconds,
                    noun);
    } else {
      std::snprintf(text, sizeof text, ", %.1f MB/s", rate / 1e6);
    }
    line += text;
    // The subtraction is unsigned and would wrap if more than total were read. With 150 MB left at
    // 25 MB/s this adds "6 s left".
    if (total > bytes && rate > 0) {
      line += ", " + Duration(static_cast<double>(total - bytes) / rate) + " left";
    }
  }
  return line;
}

// The first line is due one interval after the start, so shorter work draws nothing. next_ is
// initialised from start_, which must stay declared before it.
Progress::Progress(Sink& terminal, std::uint64_t total, const char* records)
    : terminal_(terminal), total_(total), records_(records), start_(Clock::now()),
      next_(start_ + kInterval) {}

bool Progress::BeforeRead(std::uint64_t bytes, std::uint64_t records) {
  const Clock::time_point now = Clock::now();
  if (now < next_) return true;
  // Counted from now, so a long wait brings one redraw, not a burst.
  next_ = now + kInterval;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  Draw(ProgressLine(bytes, total_, records, records_, seconds));
  return true;
}

void Progress::Draw(const std::string& line) {
  // Back to the start of the line, the new text, and blanks over what is
  // left of a longer old one; no control sequences, which not every
  // console reads.
  std::string text = "\r" + line;
  // A line of 52 after one of 60 gets 8 blanks.
  if (drawn_ > line.size()) text.append(drawn_ - line.size(), ' ');
  drawn_ = line.size();
  std::string ignored;
  terminal_.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), ignored);
}

void Progress::Finish() {
  if (drawn_ == 0) return;
  std::string text = "\r" + std::string(drawn_, ' ') + "\r";
  drawn_ = 0;
  std::string ignored;
  terminal_.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), ignored);
}

}  // namespace corvell::cli
