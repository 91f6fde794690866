// corvell: the text functions of Corvell.dll on the command line, built
// from the same portable cores as the DLL, for this machine and as
// corvell.exe for Windows. HelpText() in command_line.cpp and docs/cli.md
// tell the whole behaviour; this file reads the key, opens the input and
// the outputs, runs the whole-text or the record conversion, and keeps or
// drops the output files by how it ended.
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "command_line.h"
#include "io.h"
#include "key_input.h"
#include "operations.h"
#include "progress.h"
#include "records.h"
#include "secret.h"
#include "streams.h"
#include "text_stream.h"

#ifndef CORVELL_VERSION
#error "CORVELL_VERSION is set by the build"
#endif

namespace corvell::cli {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Output is passed on in writes of this size in bulk work.
constexpr std::size_t kOutputBytes = 128 * 1024;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "corvell: %s\nTry 'corvell --help' for more information.\n",
               message.c_str());
  return kUsageError;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "corvell: %s\n", message.c_str());
  return kFailed;
}

// Standard error for messages: a progress line on it is wiped first, so
// that the message starts a line of its own.
class Messages : public Sink {
 public:
  Messages(Sink& errors, Progress* progress) : errors_(errors), progress_(progress) {}
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string& error) override {
    if (progress_ != nullptr) progress_->Finish();
    return errors_.Write(bytes, count, error);
  }

 private:
  Sink& errors_;
  Progress* progress_;
};

// The output files of a run, kept together: all of them are put in place,
// or none.
struct Outputs {
  InputFile* input;  // closed before the outputs are put in place
  OutputFile output;
  std::optional<OutputFile> rejects;

  void Discard() {
    output.Discard();
    if (rejects) rejects->Discard();
  }
  bool Commit(std::string& error) {
    input->Close();
    if (rejects && !rejects->Commit(error)) {
      output.Discard();
      return false;
    }
    return output.Commit(error);
  }
};

int ConvertAsRecords(const Options& options, rules::ByteView key, Source& source,
                     Outputs& outputs, OutBuffer& out, Sink& messages, Progress* progress) {
  std::optional<OutBuffer> rejects;
  if (outputs.rejects) rejects.emplace(outputs.rejects->sink(), kOutputBytes);

  RecordOptions settings;
  settings.operation = options.operation;
  settings.digits = options.digits;
  settings.reading = options.lenient ? rules::Reading::Lenient : rules::Reading::Strict;
  settings.separator = options.records == RecordMode::Nul ? Separator::Nul : Separator::Newline;
  settings.keepGoing = options.keepGoing;
  if (outputs.rejects) settings.rejectsName = outputs.rejects->name();
  RecordReport report;
  const bool finished = ConvertRecords(settings, key, source, out,
                                       rejects ? &*rejects : nullptr, messages, progress, report);
  if (progress != nullptr) progress->Finish();
  if (!finished) {
    outputs.Discard();
    return Failure(report.error);
  }
  if (!out.Flush() || (rejects && !rejects->Flush())) {
    outputs.Discard();
    return Failure(out.failed() ? out.error() : rejects->error());
  }
  // A run that stopped at a bad record did not write every answer: a file
  // stays as it was (standard output has the answers before it).
  if (report.stopped) {
    outputs.Discard();
    return kFailed;
  }
  std::string error;
  if (!outputs.Commit(error)) return Failure(error);
  return report.failed != 0 ? kFailed : kDone;
}

int ConvertWhole(const Options& options, rules::ByteView key, Source& source, Outputs& outputs,
                 OutBuffer& out, Progress* progress) {
  TextOptions settings;
  settings.operation = options.operation;
  settings.digits = options.digits;
  settings.reading = options.lenient ? rules::Reading::Lenient : rules::Reading::Strict;
  settings.newline = EndsWithNewline(options.operation) && !options.noNewline;
  TextReport report;
  const TextResult result = ConvertText(settings, key, source, out, progress, report);
  if (progress != nullptr) progress->Finish();
  switch (result) {
    case TextResult::Failed:
      outputs.Discard();
      return Failure(report.error);
    case TextResult::Refused:
      outputs.Discard();
      std::fprintf(stderr, "%s\n", rules::Message(report.status));
      if (report.status == rules::Status::PartialBlock) {
        std::fprintf(stderr, "corvell: %s; --lenient ignores them, as Corvell.dll does\n",
                     UnreadInput(options.operation, report.unread).c_str());
      }
      return kFailed;
    case TextResult::Done:
      break;
  }
  std::string error;
  if (!out.Flush()) {
    outputs.Discard();
    return Failure(out.error());
  }
  if (!outputs.Commit(error)) return Failure(error);
  if (report.unread != 0) {
    std::fprintf(stderr, "corvell: warning: %s ignored\n",
                 UnreadInput(options.operation, report.unread).c_str());
  }
  return kDone;
}

int Run(const Options& options) {
  SecretBytes key;
  if (NeedsKey(options.operation)) {
    std::string error;
    const bool encrypting =
        options.operation == Operation::Encrypt || options.operation == Operation::EncryptHex;
    switch (ReadKey(options.haveKeyFile, options.keyFile, encrypting, key, error)) {
      case KeyOutcome::Ok:
        break;
      case KeyOutcome::NoSource:
        return UsageError(
            "no key: give --key-file FILE or set CORVELL_KEY (without them the key is asked "
            "for on the terminal, and there is none)");
      case KeyOutcome::Failed:
        return Failure(error);
    }
  }

  std::string error;
  InputFile input;
  std::optional<MemorySource> text;
  if (options.haveText) {
    text.emplace(options.text.data(), options.text.size());
  } else if (!input.Open(options.input, error)) {
    return Failure(error);
  }
  const bool records = options.records != RecordMode::None;
  Source& source = text      ? static_cast<Source&>(*text)
                   : records ? input.source()
                             : input.textSource();

  Outputs outputs;
  outputs.input = &input;
  if (!outputs.output.Open(options.output, error)) return Failure(error);
  if (!options.rejects.empty()) {
    outputs.rejects.emplace();
    if (!outputs.rejects->Open(options.rejects, error)) {
      outputs.Discard();
      return Failure(error);
    }
  }

  FdSink errors(2, "standard error");
  const bool showProgress =
      IsTerminal(2) && (options.progress == ProgressMode::On ||
                        (options.progress == ProgressMode::Auto &&
                         input.regularSize() > kAutoProgressBytes));
  std::optional<Progress> progress;
  if (showProgress) {
    progress.emplace(errors, input.regularSize(),
                     !records                                ? nullptr
                     : options.records == RecordMode::Lines ? "lines"
                                                            : "records");
  }
  Progress* meter = progress ? &*progress : nullptr;
  Messages messages(errors, meter);
  OutBuffer out(outputs.output.sink(), kOutputBytes);
  const rules::ByteView keyView = View(key.view().data(), key.size());
  return records ? ConvertAsRecords(options, keyView, source, outputs, out, messages, meter)
                 : ConvertWhole(options, keyView, source, outputs, out, meter);
}

int Main(int argc, char** argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  if ((commandLine.request == Request::Help || commandLine.request == Request::Version) &&
      WasClosedAtStart(1)) {
    return Failure("cannot write standard output: it is closed");
  }
  switch (commandLine.request) {
    case Request::Help:
      std::fputs(HelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? kDone : kFailed;
    case Request::Version:
      std::printf("corvell %s\n", CORVELL_VERSION);
      return std::fflush(stdout) == 0 ? kDone : kFailed;
    case Request::UsageError:
      return UsageError(commandLine.error);
    case Request::Run:
      break;
  }
  return Run(commandLine.options);
}

}  // namespace
}  // namespace corvell::cli

int main(int argc, char** argv) {
  corvell::cli::PrepareStandardDescriptors();
  // Every allocation that grows with the input checks for itself; this is
  // the last word for the small ones (messages, names).
  try {
    return corvell::cli::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("corvell: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvell: %s\n", error.what());
  }
  return 1;
}
