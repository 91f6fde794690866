// corvell: the text functions of Corvell.dll on the command line, built
// from the same portable cores as the DLL, for this machine and as
// corvell.exe for Windows. See kHelpText in command_line.cpp for the whole
// behaviour; this file reads the key and the input, applies the command to
// one value or to every line, and writes the results.
#include <cstdio>
#include <string>
#include <string_view>

#include "command_line.h"
#include "io.h"
#include "key_input.h"
#include "operations.h"
#include "secret.h"

#ifndef CORVELL_VERSION
#error "CORVELL_VERSION is set by the build"
#endif

namespace corvell::cli {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

constexpr char kNotOneLineMessage[] =
    "the decrypted text cannot be written as one line (it holds a \"\\n\" or ends in "
    "\"\\r\"); decrypt this value without --lines";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "corvell: %s\nTry 'corvell --help' for more information.\n",
               message.c_str());
  return kUsageError;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "corvell: %s\n", message.c_str());
  return kFailed;
}

// `where` is "corvell" for a single value, "line N" with --lines.
void WarnIgnored(const std::string& where, Operation operation, std::size_t ignored) {
  const bool hex = operation == Operation::DecryptHex;
  std::fprintf(stderr, "%s: warning: %s %s after the last whole %s ignored\n", where.c_str(),
               std::to_string(ignored).c_str(),
               hex ? (ignored == 1 ? "character" : "characters")
                   : (ignored == 1 ? "byte" : "bytes"),
               hex ? "block of 16 hex digits" : "8-byte block");
}

// With --lines a result must read back as the same one line.
bool FitsOnOneLine(std::string_view text) {
  return text.find('\n') == std::string_view::npos && (text.empty() || text.back() != '\r');
}

int ConvertOne(const Options& options, std::string_view key, std::string_view input,
               Output& output) {
  Result result = Apply(options.operation, key, input, options.digits);
  if (result.error != nullptr) {
    std::fprintf(stderr, "%s\n", result.error);
    return kFailed;
  }
  if (result.ignored != 0) WarnIgnored("corvell", options.operation, result.ignored);
  if (EndsWithNewline(options.operation) && !options.no_newline) result.bytes += '\n';
  std::string error;
  if (!output.Write(result.bytes, error) || !output.Close(error)) return Failure(error);
  return kDone;
}

int ConvertLines(const Options& options, std::string_view key, std::string_view input,
                 Output& output) {
  std::string error;
  if (!output.Open(error)) return Failure(error);
  bool any_bad = false;
  std::size_t number = 0;
  std::size_t position = 0;
  while (position < input.size()) {
    const std::size_t end = input.find('\n', position);
    std::string_view line = input.substr(position, end == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : end - position);
    position = end == std::string_view::npos ? input.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    ++number;
    const std::string where = "line " + std::to_string(number);

    Result result = Apply(options.operation, key, line, options.digits);
    const char* problem = result.error;
    if (problem == nullptr && options.operation == Operation::DecryptHex &&
        !FitsOnOneLine(result.bytes)) {
      problem = kNotOneLineMessage;
    }
    if (problem != nullptr) {
      std::fprintf(stderr, "%s: %s\n", where.c_str(), problem);
      any_bad = true;
      if (!options.keep_going) break;
      result.bytes.clear();
    } else if (result.ignored != 0) {
      WarnIgnored(where, options.operation, result.ignored);
    }
    result.bytes += '\n';
    if (!output.Write(result.bytes, error)) return Failure(error);
  }
  if (!output.Close(error)) return Failure(error);
  return any_bad ? kFailed : kDone;
}

int Run(const Options& options) {
  SecretBytes key;
  if (NeedsKey(options.operation)) {
    std::string error;
    switch (ReadKey(options.have_key_file, options.key_file, key, error)) {
      case KeyOutcome::Ok:
        break;
      case KeyOutcome::NoSource:
        return UsageError(
            "no key: give --key-file FILE or set CORVELL_KEY (the key is asked for at a "
            "prompt only when standard input is a terminal)");
      case KeyOutcome::Failed:
        return Failure(error);
    }
  }

  std::string input;
  if (options.have_text) {
    input = options.text;
  } else {
    std::string error;
    if (!ReadInput(options.input, input, error)) return Failure(error);
  }

  Output output(options.output);
  return options.lines ? ConvertLines(options, key.view(), input, output)
                       : ConvertOne(options, key.view(), input, output);
}

}  // namespace
}  // namespace corvell::cli

int main(int argc, char** argv) {
  using namespace corvell::cli;
  UseBinaryStdio();
  const CommandLine command_line = ParseCommandLine(argc, argv);
  switch (command_line.request) {
    case Request::Help:
      std::fputs(kHelpText, stdout);
      return std::fflush(stdout) == 0 ? kDone : kFailed;
    case Request::Version:
      std::printf("corvell %s\n", CORVELL_VERSION);
      return std::fflush(stdout) == 0 ? kDone : kFailed;
    case Request::UsageError:
      return UsageError(command_line.error);
    case Request::Run:
      break;
  }
  return Run(command_line.options);
}
