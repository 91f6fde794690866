// The tool's command line: one command, its options and at most one text.
//
//   corvell COMMAND [OPTIONS] [--] [TEXT]
//   corvell --help | --version
//
// The options are a table (command_line.cpp): each with its names, its
// value, the commands that take it and its line in --help. Every
// combination that would do something other than what it seems to say is a
// usage error: an option with a command it does nothing for, -n with
// records, --keep-going without them, and any form of --key.
#pragma once

#include <cstdint>
#include <string>

#include "operations.h"

namespace corvell::cli {

enum class RecordMode { None, Lines, Nul };
enum class ProgressMode { Auto, On, Off };

struct Options {
  Operation operation = Operation::Hash;
  bool haveText = false;  // TEXT was given
  std::string text;
  std::string input;   // -i FILE; empty when not given
  std::string output;  // -o FILE; empty for standard output
  bool haveKeyFile = false;
  std::string keyFile;
  std::int32_t digits = kDefaultDigits;
  bool noNewline = false;
  RecordMode records = RecordMode::None;
  bool keepGoing = false;  // also set by --rejects
  std::string rejects;     // --rejects FILE; empty when not given
  bool lenient = false;
  ProgressMode progress = ProgressMode::Auto;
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

// The command's name on the command line ("decrypt-hex").
const char* CommandName(Operation operation);

// Encryption commands need a key; hash does not.
bool NeedsKey(Operation operation);

// Commands whose output is a line of text: a newline follows it unless -n.
bool EndsWithNewline(Operation operation);

// The whole of --help, options from the table.
std::string HelpText();

}  // namespace corvell::cli
