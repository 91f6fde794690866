// The corvell tool's file I/O under faults: a run reads an input file and
// writes an output file through the tool's own InputFile, OutputFile,
// FdSource and FdSink, with the transfer calls below it (one read, one
// write, one flush) replaced by this file's: each of them may fall short,
// fail with EINTR, EAGAIN, ENOSPC or EIO, and the input file may be cut
// before any of them, as the fuzzer's data say.
//
// Checked: a run that succeeds wrote the whole right answer (that of the
// same conversion from memory into memory, with no file and no fault), and
// a run that fails left the output file as it was, no temporary file
// beside it and, uncut, the input as it was. Transient faults (short,
// EINTR, EAGAIN) never fail a run, nor does a run whose faults all come
// after its last call; ENOSPC and EIO on a write never let one succeed.
// Whole texts and --lines records, with hash, encrypt-hex and decrypt-hex.
#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "io.h"
#include "records.h"
#include "streams.h"
#include "text_stream.h"

using namespace corvell;

namespace {

enum Call { kRead, kWrite, kFlush, kCalls };
enum Kind { kShort, kEintr, kEagain, kEnospc, kEio, kKinds };
constexpr int kErrors[kKinds] = {0, EINTR, EAGAIN, ENOSPC, EIO};

// The faults of one run: at most one per call kind, and one cut.
struct Plan {
  bool armed = false;
  long at[kCalls] = {-1, -1, -1};
  Kind kind[kCalls] = {};
  long cutAt = -1;  // before this event (any call), counted from 1
  long long cutSize = 0;
  std::string cutPath;
  long counts[kCalls] = {};
  long events = 0;
  bool hardWriteFault = false;  // an ENOSPC or EIO was given to a write
  bool cut = false;
} g_plan;

// Counts the call; the fault it gets, or -1.
int Fault(Call call) {
  if (!g_plan.armed) return -1;
  ++g_plan.events;
  const long n = ++g_plan.counts[call];
  if (g_plan.events == g_plan.cutAt && truncate(g_plan.cutPath.c_str(), g_plan.cutSize) == 0) {
    g_plan.cut = true;
  }
  if (n != g_plan.at[call]) return -1;
  if (call != kRead && (g_plan.kind[call] == kEnospc || g_plan.kind[call] == kEio)) {
    g_plan.hardWriteFault = true;
  }
  return g_plan.kind[call];
}

}  // namespace

// The transfer calls of the tool's descriptors, with the plan's faults.
namespace corvell::cli {

long ReadSome(int fd, void* buffer, std::size_t count) {
  const int fault = Fault(kRead);
  if (fault > kShort) {
    errno = kErrors[fault];
    return -1;
  }
  if (fault == kShort && count > 1) count /= 2;
  return static_cast<long>(::read(fd, buffer, std::min<std::size_t>(count, SSIZE_MAX)));
}

long WriteSome(int fd, const void* bytes, std::size_t count) {
  const int fault = Fault(kWrite);
  if (fault > kShort) {
    errno = kErrors[fault];
    return -1;
  }
  if (fault == kShort && count > 1) count /= 2;
  return static_cast<long>(::write(fd, bytes, std::min<std::size_t>(count, SSIZE_MAX)));
}

bool FlushToDisk(int fd) {
  const int fault = Fault(kFlush);
  if (fault == kEnospc || fault == kEio) {
    errno = kErrors[fault];
    return false;
  }
  // The fuzzer's files need not reach the disk.
  (void)fd;
  return true;
}

}  // namespace corvell::cli

namespace {

using cli::Operation;

class NullSink : public cli::Sink {
 public:
  bool Write(const std::uint8_t*, std::size_t, std::string&) override { return true; }
};

std::string g_folder;
// The folder, open for OnlyTheTwoFiles.
DIR* g_listing = nullptr;

// The file's bytes by its path, or "" when it cannot be opened. Plain
// descriptor calls, with no stream buffer to allocate for every input.
std::string ReadWhole(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    text.resize(static_cast<std::size_t>(status.st_size));
  }
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) text.resize(have + 4096);
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  text.resize(have);
  close(fd);
  return text;
}

void WriteWhole(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// The files in the folder: in.bin and out.bin, and nothing else. The
// folder stays open from input to input; rewinddir reads it afresh.
bool OnlyTheTwoFiles() {
  if (g_listing == nullptr) return false;
  rewinddir(g_listing);
  int others = 0;
  while (dirent* entry = readdir(g_listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
        std::strcmp(name, "in.bin") != 0 && std::strcmp(name, "out.bin") != 0) {
      ++others;
    }
  }
  return others == 0;
}

// A new folder for the two files, in memory where the system has such a
// file system (/dev/shm): every run renames a file into it and flushes it,
// which on a disk waits for the disk, and what is checked is the same.
// CORVELL_FUZZ_IO_FOLDER names where to make it instead.
std::string MakeFolder() {
  std::string parent = "/tmp";
  struct stat status;
  if (const char* chosen = std::getenv("CORVELL_FUZZ_IO_FOLDER"); chosen != nullptr && *chosen) {
    parent = chosen;
  } else if (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) &&
             access("/dev/shm", W_OK | X_OK) == 0) {
    parent = "/dev/shm";
  }
  std::string folder = parent + "/corvell-fuzz-io-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::fprintf(stderr, "fuzz: cannot make a folder in %s\n", parent.c_str());
    std::abort();
  }
  return folder;
}

struct Run {
  Operation operation;
  bool records;
  std::size_t pieceBytes;
};

// The conversion of one run from `source` into `out`: true when it read
// the whole input and answered it all.
bool Convert(const Run& run, cli::Source& source, cli::OutBuffer& out) {
  const std::uint8_t key[] = {'k', 'e', 'y'};
  const rules::ByteView keyView = cli::View(key, sizeof key);
  if (run.records) {
    cli::RecordOptions settings;
    settings.operation = run.operation;
    settings.keepGoing = true;
    settings.inputCapacity = run.pieceBytes;
    settings.pieceBytes = std::max<std::size_t>(run.pieceBytes / 8 * 8, 8);
    cli::RecordReport report;
    NullSink messages;
    return cli::ConvertRecords(settings, keyView, source, out, nullptr, messages, nullptr,
                               report);
  }
  cli::TextOptions settings;
  settings.operation = run.operation;
  settings.reading = rules::Reading::Lenient;
  settings.pieceBytes = std::max<std::size_t>(run.pieceBytes / 16 * 16, 16);
  cli::TextReport report;
  return cli::ConvertText(settings, keyView, source, out, nullptr, report) ==
         cli::TextResult::Done;
}

// One run as the tool makes it: true when it put the output in place.
bool RunTool(const Run& run) {
  const std::string inPath = g_folder + "/in.bin";
  const std::string outPath = g_folder + "/out.bin";
  std::string error;
  cli::InputFile input;
  if (!input.Open(inPath, error)) return false;
  cli::OutputFile output;
  if (!output.Open(outPath, input.identity(), error)) return false;
  cli::OutBuffer out(output.sink(), run.pieceBytes);
  // The tool reads records from source() and a whole text from textSource().
  cli::Source& source = run.records ? input.source() : input.textSource();
  if (!Convert(run, source, out) || !out.Flush()) {
    output.Discard();
    return false;
  }
  input.Close();
  return output.Commit(error);
}

// The input from memory, and the output into it.
class TextSource : public cli::Source {
 public:
  explicit TextSource(const std::string& text) : text_(text) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
            std::string&) override {
    count = std::min(capacity, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, count);
    at_ += count;
    return true;
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

class TextSink : public cli::Sink {
 public:
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string&) override {
    text.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
  std::string text;
};

// The right answer of a run: the same conversion from memory into memory,
// with no file and no fault.
bool RunInMemory(const Run& run, const std::string& text, std::string& answer) {
  TextSource source(text);
  TextSink sink;
  cli::OutBuffer out(sink, run.pieceBytes);
  if (!Convert(run, source, out) || !out.Flush()) return false;
  answer = std::move(sink.text);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_folder.empty()) {
    g_folder = MakeFolder();
    g_listing = opendir(g_folder.c_str());
    std::atexit([] {
      if (g_listing != nullptr) closedir(g_listing);
      unlink((g_folder + "/in.bin").c_str());
      unlink((g_folder + "/out.bin").c_str());
      rmdir(g_folder.c_str());
    });
  }
  FuzzedDataProvider provider(data, size);
  static constexpr Operation kOperations[] = {Operation::Hash, Operation::EncryptHex,
                                              Operation::DecryptHex};
  Run run;
  run.operation = kOperations[provider.ConsumeIntegralInRange<int>(0, 2)];
  run.records = provider.ConsumeBool();
  run.pieceBytes = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  Plan plan;
  for (int call = 0; call < kCalls; ++call) {
    if (provider.ConsumeBool()) {
      plan.at[call] = provider.ConsumeIntegralInRange<long>(1, 64);
      plan.kind[call] = static_cast<Kind>(provider.ConsumeIntegralInRange<int>(0, kKinds - 1));
    }
  }
  const bool cutting = provider.ConsumeBool();
  const long cutAt = provider.ConsumeIntegralInRange<long>(1, 128);
  const std::size_t cutFraction = provider.ConsumeIntegralInRange<std::size_t>(0, 255);
  std::string text = provider.ConsumeRemainingBytesAsString();
  if (run.operation == Operation::DecryptHex) {
    // Mostly hex, so that decryption goes past its first refusal.
    for (char& c : text) c = "0123456789ABCDEF\n"[static_cast<unsigned char>(c) % 17];
  }
  const std::string inPath = g_folder + "/in.bin";
  const std::string outPath = g_folder + "/out.bin";
  const std::string old = "old contents\n";

  std::string answer;
  const bool answered = RunInMemory(run, text, answer);

  WriteWhole(inPath, text);
  WriteWhole(outPath, old);
  g_plan = plan;
  g_plan.armed = true;
  if (cutting && !text.empty()) {
    g_plan.cutAt = cutAt;
    g_plan.cutSize = static_cast<long long>(text.size() * cutFraction / 256);
    g_plan.cutPath = inPath;
  }
  const bool ok = RunTool(run);
  g_plan.armed = false;
  const std::string got = ReadWhole(outPath);
  FUZZ_CHECK((OnlyTheTwoFiles()) && "a temporary file was left beside the output");
  if (ok) {
    FUZZ_CHECK((answered && got == answer) && "a run under faults put a wrong answer in place");
    FUZZ_CHECK((!g_plan.hardWriteFault) && "a failed write or flush let the run succeed");
  } else {
    FUZZ_CHECK((got == old) && "a failed run changed the output file");
    if (!g_plan.cut) FUZZ_CHECK((ReadWhole(inPath) == text) && "a failed run changed the input");
    bool transientOnly = !g_plan.cut;
    for (int call = 0; call < kCalls; ++call) {
      if (g_plan.at[call] > 0 && g_plan.at[call] <= g_plan.counts[call] &&
          g_plan.kind[call] >= kEnospc) {
        transientOnly = false;
      }
    }
    if (answered) FUZZ_CHECK((!transientOnly) && "a short, EINTR or EAGAIN call failed the run");
  }
  return 0;
}
