// The tool's command line: one command, its options and at most one text.
//
//   corvell COMMAND [OPTIONS] [--] [TEXT]
//   corvell --help | --version
//
// Every combination that would do something other than what it seems to
// say is a usage error: --lines with the raw commands, -n with --lines,
// --keep-going without --lines, --digits or a key file with the wrong
// command, and any form of --key.
#pragma once

#include <cstdint>
#include <string>

#include "operations.h"

namespace corvell::cli {

struct Options {
  Operation operation = Operation::Hash;
  bool have_text = false;  // TEXT was given
  std::string text;
  std::string input;       // -i FILE; empty when not given
  std::string output;      // -o FILE; empty for standard output
  bool have_key_file = false;
  std::string key_file;
  std::int32_t digits = kDefaultDigits;
  bool no_newline = false;
  bool lines = false;
  bool keep_going = false;
};

enum class Request { Run, Help, Version, UsageError };

struct CommandLine {
  Request request = Request::UsageError;
  Options options;
  std::string error;  // what is wrong, for Request::UsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The signed 32-bit integer that `text` spells in decimal (optional sign);
// false for anything else, out-of-range values included.
bool ParseInt32(const std::string& text, std::int32_t& value);

// Encryption commands need a key; hash does not.
bool NeedsKey(Operation operation);

// Commands whose output is a line of text: a newline follows it unless -n.
bool EndsWithNewline(Operation operation);

extern const char kHelpText[];

}  // namespace corvell::cli
