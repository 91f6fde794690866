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
    if (!output.Flush(error) || (rejects && !rejects->Flush(error))) {
      Discard();
      return false;
    }
    if (rejects && !rejects->Commit(error)) {
      output.Discard();
      return false;
    }
    if (!output.Commit(error)) return false;
    Warn(output);
    if (rejects) Warn(*rejects);
    return true;
  }
  static void Warn(const OutputFile& file) {
    if (!file.warning().empty()) std::fprintf(stderr, "corvell: %s\n", file.warning().c_str());
  }
};

// Refuses outputs that would overwrite what the run reads: the key file
// under any name, the input as the rejects list, and -o and --rejects as
// one file. -o may be the input (it is replaced once the input is read).
bool OutputsAreSafe(const Options& options, const FileIdentity& input, std::string& error) {
  const FileIdentity key = options.haveKeyFile ? IdentifyPath(options.keyFile) : FileIdentity();
  const FileIdentity output =
      options.output.empty() || options.output == "-" ? IdentifyDescriptor(1)
                                                      : IdentifyPath(options.output);
  if (output == key) {
    error = "-o " + options.output + " is the key file; nothing was done";
    return false;
  }
  if (options.rejects.empty()) return true;
  const FileIdentity rejects = IdentifyPath(options.rejects);
  if (rejects == key) {
    error = "--rejects " + options.rejects + " is the key file; nothing was done";
  } else if (rejects == input) {
    error = "--rejects " + options.rejects + " is the input; nothing was done";
  } else if (rejects == output) {
    error = "--rejects and -o name the same file; nothing was done";
  }
  return error.empty();
}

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
  TextResult result = ConvertText(settings, key, source, out, progress, report);
  if (progress != nullptr) progress->Finish();
  // An input cut under the work ends it, whatever the bytes read looked
  // like (a mapped file reads as zeros past its new end).
  if (result == TextResult::Refused && !source.Intact(report.error)) result = TextResult::Failed;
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
    std::string warnings;
    switch (ReadKey(options.haveKeyFile, options.keyFile, CommandName(options.operation),
                    encrypting, key, error, warnings)) {
      case KeyOutcome::Ok:
        // A warning that cannot be written ends the run before anything
        // is opened for writing: no one would have seen it.
        for (std::size_t at = 0, end; (end = warnings.find('\n', at)) != std::string::npos;
             at = end + 1) {
          if (std::fprintf(stderr, "corvell: %s\n", warnings.substr(at, end - at).c_str()) < 0) {
            return kFailed;
          }
        }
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

  const FileIdentity inputIdentity = options.haveText ? FileIdentity() : input.identity();
  if (!OutputsAreSafe(options, inputIdentity, error)) return Failure(error);
  Outputs outputs;
  outputs.input = &input;
  if (!outputs.output.Open(options.output, inputIdentity, error)) return Failure(error);
  if (!options.rejects.empty()) {
    outputs.rejects.emplace();
    if (!outputs.rejects->Open(options.rejects, inputIdentity, error)) {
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

// Writes `text` to standard output, as the answers are written: a failed
// write is an error, exit status 1.
int Say(const std::string& text) {
  FdSink output(1, "standard output");
  std::string error;
  if (!output.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error)) {
    return Failure(error);
  }
  return kDone;
}

int Main(int argc, char** argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  switch (commandLine.request) {
    case Request::Help:
      return Say(HelpText());
    case Request::Version:
      return Say(std::string("corvell ") + CORVELL_VERSION + "\n");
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
