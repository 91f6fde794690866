/*
 * Turns argv into a CommandLine that tells the caller to run a command, print the help or version,
 * or report a usage error. ParseCommandLine takes the command from the first argument, then looks
 * up each later option in the kOptions table, lets the entry's apply function store the value and
 * checks the command against the entry's mask. HelpText prints the same table between two fixed
 * texts, so parser and help share one source. Rules that join several options are tested after the
 * last argument. File names are only recorded; nothing is opened here.
 */
#include "command_line.h"

#include <cstring>
#include <string_view>

namespace corvell::cli {
namespace {

// Gives each operation its own bit, so a set of commands is an OR of these and membership is one
// AND. Enumerator values must stay below the bit width of unsigned.
constexpr unsigned Bit(Operation operation) { return 1u << static_cast<unsigned>(operation); }
constexpr unsigned kAllCommands = Bit(Operation::Encrypt) | Bit(Operation::Decrypt) |
                                  Bit(Operation::EncryptHex) | Bit(Operation::DecryptHex) |
                                  Bit(Operation::Hash);
constexpr unsigned kKeyCommands = kAllCommands & ~Bit(Operation::Hash);
constexpr unsigned kRecordCommands =
    Bit(Operation::EncryptHex) | Bit(Operation::DecryptHex) | Bit(Operation::Hash);
constexpr unsigned kDecryptCommands = Bit(Operation::Decrypt) | Bit(Operation::DecryptHex);

struct CommandNames {
  const char* name;
  Operation operation;
};

// Read in both directions: ParseCommandLine goes from name to operation, CommandName back. A new
// command needs an entry here and its bit in the masks above, or even the options meant for all
// commands would not match it.
constexpr CommandNames kCommands[] = {
    {"encrypt", Operation::Encrypt},         {"decrypt", Operation::Decrypt},
    {"encrypt-hex", Operation::EncryptHex},  {"decrypt-hex", Operation::DecryptHex},
    {"hash", Operation::Hash},
};

}  // namespace

// The result is a string literal, so the caller may keep it and must not free it. An operation
// without a table entry gives the tool's own name rather than null.
const char* CommandName(Operation operation) {
  for (const CommandNames& command : kCommands) {
    if (command.operation == operation) return command.name;
  }
  return "corvell";
}

namespace {

// One option. `apply` stores what it says in the command line and returns
// false (with `error`) for a value it cannot take.
struct OptionSpec {
  const char* shortName;     // "-i", or null
  const char* longName;      // "--input", or null
  const char* value;         // the value's name in --help, or null for a flag
  unsigned commands;         // the commands that take it
  // May be null only where `commands` is kAllCommands: ParseCommandLine hands it to Usage when the
  // command's bit is missing, and a std::string must not be built from null.
  const char* wrongCommand;  // the usage error for the other commands
  bool (*apply)(CommandLine& line, const std::string& value, std::string& error);
  const char* help;  // lines of --help, "\n" between them
};

// The order here is the order in --help. A new option needs only an entry, unless it depends on
// other options; such rules belong in the apply functions or at the end of ParseCommandLine.
const OptionSpec kOptions[] = {
    {"-i", "--input", "FILE", kAllCommands, nullptr,
     [](CommandLine& line, const std::string& value, std::string& error) {
       // An empty name is refused below, so a non-empty stored name is enough to show that the
       // option was already given. No separate flag is needed.
       if (!line.options.input.empty()) error = "more than one input file given";
       else if (value.empty()) error = "-i needs a file name";
       line.options.input = value;
       return error.empty();
     },
     "read the text from FILE (\"-\": standard input)"},
    {"-o", "--output", "FILE", kAllCommands, nullptr,
     [](CommandLine& line, const std::string& value, std::string& error) {
       if (!line.options.output.empty()) error = "more than one output file given";
       else if (value.empty()) error = "-o needs a file name";
       line.options.output = value;
       return error.empty();
     },
     "write to FILE instead of standard output; FILE is\n"
     "replaced only when the run has written everything (a\n"
     "failed run leaves it as it was)"},
    {nullptr, "--key-file", "FILE", kKeyCommands,
     "hash takes no key: its digest is the plain SHA-1 of the text",
     [](CommandLine& line, const std::string& value, std::string& error) {
       // Tested by flag and not by name, because an empty name is accepted here: after
       // "--key-file=" a second --key-file is still caught.
       if (line.options.haveKeyFile) error = "more than one key file given";
       line.options.haveKeyFile = true;
       line.options.keyFile = value;
       return error.empty();
     },
     "the key: FILE's bytes, less one trailing \"\\n\" or \"\\r\\n\""},
    {nullptr, "--digits", "N", Bit(Operation::Hash), "--digits is for hash only",
     [](CommandLine& line, const std::string& value, std::string& error) {
       // Repeating the option is allowed and the last value wins, as ParseInt32 writes straight
       // into the options.
       if (!ParseInt32(value, line.options.digits)) {
         error = "--digits needs a whole number from -2147483648 to 2147483647, not '" + value +
                 "'";
       }
       return error.empty();
     },
     "hash: how many digits, any 32-bit integer; 0 or less\n"
     "gives an empty result, more than 30 gives 30 (default\n"
     "30)"},
    {"-n", "--no-newline", nullptr, Bit(Operation::EncryptHex) | Bit(Operation::Hash),
     "-n is for encrypt-hex and hash, the commands that end their result with a newline",
     [](CommandLine& line, const std::string&, std::string&) {
       line.options.noNewline = true;
       return true;
     },
     "no newline after the result of encrypt-hex or hash"},
    {nullptr, "--lines", nullptr, kRecordCommands,
     "--lines is for encrypt-hex, decrypt-hex and hash: raw cipher bytes can hold line "
     "breaks, so lines of them cannot be told apart",
     [](CommandLine& line, const std::string&, std::string& error) {
       // Only the other record mode conflicts; giving --lines twice is harmless. The -z entry
       // makes the mirrored test, so the clash is found in either order.
       if (line.options.records == RecordMode::Nul) error = "--lines and -z do not go together";
       line.options.records = RecordMode::Lines;
       return error.empty();
     },
     "every input line, less its \"\\n\" or \"\\r\\n\", is one\n"
     "value; its answer is written, with the same line ending,\n"
     "as soon as the line is read"},
    {"-z", "--null", nullptr, kRecordCommands,
     "-z is for encrypt-hex, decrypt-hex and hash: raw cipher bytes can hold NUL bytes, so "
     "records of them cannot be told apart",
     [](CommandLine& line, const std::string&, std::string& error) {
       if (line.options.records == RecordMode::Lines) error = "--lines and -z do not go together";
       line.options.records = RecordMode::Nul;
       return error.empty();
     },
     "as --lines, with records that end in a NUL byte (values\n"
     "may hold line breaks; sort -z, xargs -0, find -print0)"},
    {nullptr, "--keep-going", nullptr, kRecordCommands,
     "--keep-going is for encrypt-hex, decrypt-hex and hash with --lines or -z",
     [](CommandLine& line, const std::string&, std::string&) {
       line.options.keepGoing = true;
       return true;
     },
     "with --lines or -z: a bad record does not stop the run;\n"
     "its answer is CORVELL-ERROR, and the exit status is 1"},
    {nullptr, "--rejects", "FILE", kRecordCommands,
     "--rejects is for encrypt-hex, decrypt-hex and hash with --lines or -z",
     [](CommandLine& line, const std::string& value, std::string& error) {
       if (!line.options.rejects.empty()) error = "more than one rejects file given";
       else if (value.empty()) error = "--rejects needs a file name";
       line.options.rejects = value;
       // Switches on keepGoing as well, so a user need not give both options. The final checks in
       // ParseCommandLine take this into account in their order.
       line.options.keepGoing = true;
       return error.empty();
     },
     "with --lines or -z: --keep-going, and each bad record\n"
     "goes to FILE as NUMBER<TAB>MESSAGE<TAB>VALUE and its\n"
     "line ending"},
    {nullptr, "--lenient", nullptr, kDecryptCommands,
     "--lenient is for decrypt and decrypt-hex, which can read a value only in part",
     [](CommandLine& line, const std::string&, std::string&) {
       line.options.lenient = true;
       return true;
     },
     "read cipher text as Corvell.dll does: bytes or hex\n"
     "digits after the last whole block are ignored (with a\n"
     "warning) instead of refused"},
    {nullptr, "--progress", nullptr, kAllCommands, nullptr,
     [](CommandLine& line, const std::string&, std::string&) {
       // Shares one field with --no-progress, so whichever comes last on the command line wins.
       line.options.progress = ProgressMode::On;
       return true;
     },
     "show progress on standard error when it is a terminal\n"
     "(by default only for an input file of more than 64 MiB)"},
    {nullptr, "--no-progress", nullptr, kAllCommands, nullptr,
     [](CommandLine& line, const std::string&, std::string&) {
       line.options.progress = ProgressMode::Off;
       return true;
     },
     "never show progress"},
    {"-h", "--help", nullptr, kAllCommands, nullptr,
     [](CommandLine& line, const std::string&, std::string&) {
       // Changing the request away from Run is what makes ParseCommandLine stop at this option and
       // return.
       line.request = Request::Help;
       return true;
     },
     "this text"},
    {nullptr, "--version", nullptr, kAllCommands, nullptr,
     [](CommandLine& line, const std::string&, std::string&) {
       line.request = Request::Version;
       return true;
     },
     "the tool's version"},
};

// Matches whole names only: an abbreviation such as "--out" is not found. The result points into
// the static table, or is null for an unknown name.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& option : kOptions) {
    if ((option.shortName != nullptr && name == option.shortName) ||
        (option.longName != nullptr && name == option.longName)) {
      return &option;
    }
  }
  return nullptr;
}

// Starts from a fresh CommandLine, so options stored before the error was found do not reach the
// caller.
CommandLine Usage(std::string error) {
  CommandLine result;
  result.request = Request::UsageError;
  result.error = std::move(error);
  return result;
}

constexpr char kHelpStart[] = R"(Usage: corvell COMMAND [OPTIONS] [--] [TEXT]
       corvell --help | --version

Encrypts, decrypts and hashes texts exactly as the text functions of
Corvell.dll do, byte for byte, so that values a Corvell host stored can be
read and written outside it. The whole guide: docs/cli.md in the source, in /usr/share/doc/corvell/
where the Debian package installed it.

Commands:
  encrypt       DES-encrypt the text; writes the raw cipher bytes (EncryStr)
  decrypt       decrypt raw cipher bytes; writes the text (DeCryStr)
  encrypt-hex   DES-encrypt the text; writes the cipher text as capital hex
                digits and a newline (EncryStrHex)
  decrypt-hex   decrypt hex digits, capitals or small letters; writes the
                text (DeCryStrHex)
  hash          writes the first --digits (default 30) digits of the text's
                SHA-1 digest in capital hex and a newline (HashString);
                needs no key

Input: the TEXT argument, else -i FILE, else standard input, taken byte for
byte and in pieces, so that an input of any size needs little memory: a
newline at the end is part of the text (use printf rather than echo, or
--lines). At a terminal, Ctrl-D on a line of its own ends the text.

Output: encrypt-hex and hash print their result followed by a newline (-n
leaves it out); encrypt, decrypt and decrypt-hex write exactly the result's
bytes and nothing else.

Options:
)";

// The line break right after the opening parenthesis belongs to the text: it makes the blank line
// between the last option and the key section.
constexpr char kHelpEnd[] = R"(
The key (every command but hash), the first that is there of:
  --key-file FILE      the file's bytes, less one trailing "\n" or "\r\n"
  CORVELL_KEY          the environment variable's bytes, as they are
  the terminal         typed at a "Key for COMMAND: " prompt on the terminal
                       (even when standard input is a pipe), not echoed;
                       asked twice when encrypting
A key is never taken from the command line, where other users can read it.
As in the DLL, only a key's first 8 bytes count, and a shorter key is
filled up with NUL bytes.

Rules kept from the DLL: a text that ends in a NUL byte is refused for
encryption, since decryption drops every trailing NUL; a wrong key gives
other bytes, never an error. Where the DLL would read a cipher text only in
part (bytes after the last whole 8-byte block, an odd last hex digit), the
tool refuses it ("Error: the cipher text does not end on a whole block")
unless --lenient asks for the DLL's reading. decrypt-hex takes one line
ending at the end of its whole input as the end of the line that
encrypt-hex wrote. Single DES is kept for the data that exists; it is no
safe choice for new secrets.

Exit status: 0 done; 1 a value was refused, with the DLL's message on
standard error ("line N: " or "record N: " before it), a file could not be
read or written, or memory ran out; 2 a usage error.

Examples:
  corvell encrypt-hex --key-file key.txt 'Hello, World!'
  CORVELL_KEY=key corvell decrypt-hex DEDB143C0E2D3DCD00ACD55E1FCFD508
  corvell encrypt --key-file key.txt -i report.txt -o report.des
  corvell decrypt --key-file key.txt -i report.des -o report.txt
  corvell hash --digits 8 abc                  (prints A9993E36)
  corvell decrypt-hex --key-file old.key --lines --rejects bad.txt \
      -i stored-column.txt -o plain-column.txt
)";

}  // namespace

bool NeedsKey(Operation operation) { return operation != Operation::Hash; }

// Answers for the command alone. It knows nothing of --no-newline or the record modes, which the
// caller finds in the options.
bool EndsWithNewline(Operation operation) {
  return operation == Operation::EncryptHex || operation == Operation::Hash;
}

// Takes an optional sign and then decimal digits only, with no spaces. On failure `value` keeps
// what it held. Leading zeros are fine: "0030" gives 30.
bool ParseInt32(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Catches both the empty text and a sign with nothing after it.
  if (i == text.size()) return false;
  // Magnitudes up to 2^31, so that -2147483648 is reachable.
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Tested after each digit, so the magnitude is at most 2^31 before the next multiplication and
    // the 64-bit product cannot overflow, however long the text is.
    if (magnitude > (std::int64_t{1} << 31)) return false;
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  // The loop lets 2147483648 through for the sake of the negative end. "-2147483648" passes here,
  // while the same digits without the minus are one above INT32_MAX and fail.
  if (signedValue > INT32_MAX) return false;
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

std::string HelpText() {
  std::string text = kHelpStart;
  constexpr std::size_t kColumn = 23;
  for (const OptionSpec& option : kOptions) {
    std::string names = "  ";
    names += option.shortName != nullptr ? std::string(option.shortName) + ", " : "    ";
    // Added without a null test, so each table entry must have a long name, even if it has a short
    // one.
    names += option.longName;
    if (option.value != nullptr) names += std::string(" ") + option.value;
    text += names;
    // The help's lines in a column of their own; a long name gets a line
    // to itself.
    std::size_t at = names.size();
    // Names of up to 22 characters leave room for at least one space before column 23. "  -i,
    // --input FILE" has 18, so five spaces follow it; from 23 characters on, the help starts on
    // the next line.
    if (at + 1 > kColumn) {
      text += '\n';
      at = 0;
    }
    for (const char* line = option.help; *line != '\0';) {
      const char* end = std::strchr(line, '\n');
      const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line)
                                                : std::strlen(line);
      text.append(kColumn - at, ' ');
      text.append(line, length);
      text += '\n';
      at = 0;
      // Steps over the line break only when there was one; on the last line it must stop at the
      // NUL, which ends the loop.
      line += length + (end != nullptr ? 1 : 0);
    }
  }
  return text + kHelpEnd;
}

// Expects argv[0] to be the program's name. The first problem met from left to right is the one
// reported.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  Options& options = result.options;
  if (argc < 2) return Usage("no command given");

  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    result.request = Request::Help;
    return result;
  }
  if (first == "--version") {
    result.request = Request::Version;
    return result;
  }
  bool known = false;
  for (const CommandNames& command : kCommands) {
    if (first == command.name) {
      options.operation = command.operation;
      known = true;
    }
  }
  if (!known) {
    // The empty test guards first[0]: an empty first argument is reported as an unknown command.
    if (!first.empty() && first[0] == '-') {
      return Usage("the command comes first: encrypt, decrypt, encrypt-hex, decrypt-hex or hash");
    }
    return Usage("unknown command '" + std::string(first) + "'");
  }

  bool optionsEnded = false;
  // Must be set before the loop, where any other value after an apply call means that --help or
  // --version was met.
  result.request = Request::Run;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    // Only a free-standing "-" gets here. In "-i -" the dash is consumed as the option's value
    // further down.
    if (argument == "-" && !optionsEnded) {
      return Usage("'-' as TEXT is ambiguous: standard input is read when no TEXT is given "
                   "(or with -i -); for the text \"-\" write -- -");
    }
    // An empty argument counts as TEXT, and haveText records it, so encrypting '' differs from
    // giving no text at all.
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      if (options.haveText) return Usage("more than one TEXT given");
      options.haveText = true;
      options.text = argument;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" and "--name value" alike. Only the name ever appears in
    // a message: the value may be a secret typed in the wrong place.
    std::string name = argument;
    std::string value;
    bool inlineValue = false;
    if (argument.compare(0, 2, "--") != 0) {
      // Short options are never bundled and take their value as the next
      // argument; "-kSECRET" counts as -k and is refused below.
      name = argument.substr(0, 2);
      // "-ofile" is refused, showing only "-o...". "-k" is let through so that "-kSECRET" gets the
      // fuller message about keys below.
      if (argument.size() > 2 && name != "-k") {
        return Usage("unknown option '" + name + "...' (a short option takes its value as "
                     "the next argument)");
      }
    } else {
      // Splits at the first '=', so the value may hold more of them: "--output=a=b" names the file
      // "a=b".
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        inlineValue = true;
      }
    }
    // Comes before the table lookup, which would call these names merely unknown. The message is
    // built from the name alone, so a key typed after it is not repeated.
    if (name == "--key" || name == "-k" || name == "--password") {
      return Usage(name + " is not accepted: a key on the command line can be read by "
                   "other users of the machine (process list, shell history). Give it with "
                   "--key-file FILE, in the CORVELL_KEY environment variable, or type it at "
                   "the prompt");
    }
    const OptionSpec* option = FindOption(name);
    if (option == nullptr) return Usage("unknown option '" + name + "'");
    if (option->value != nullptr && !inlineValue) {
      if (i + 1 >= argc) return Usage(name + " needs a value");
      // Taken as it stands, even with a leading dash, so "--digits -5" works and "-o --lines"
      // names a file "--lines". The extra step of i keeps the value from being parsed again.
      value = argv[++i];
    } else if (option->value == nullptr && inlineValue) {
      return Usage(name + " takes no value");
    }
    // Must be empty for each option, since many apply functions report success by its still being
    // empty.
    std::string error;
    // Runs before the command is checked, so "encrypt --digits five" complains about the number,
    // and "encrypt --digits 5" about the command.
    if (!option->apply(result, value, error)) return Usage(error);
    // Returns at once: arguments after --help are not looked at, but an error before it has
    // already been reported.
    if (result.request != Request::Run) return result;  // --help, --version
    if ((option->commands & Bit(options.operation)) == 0) return Usage(option->wrongCommand);
  }

  // The checks from here on wait for the whole command line because options come in any order:
  // "hash --keep-going --lines" is valid although --lines comes last.
  const bool records = options.records != RecordMode::None;
  if (options.haveText && !options.input.empty()) {
    return Usage("give the text either as TEXT or with -i FILE, not both");
  }
  if (records && options.noNewline) {
    return Usage("-n does not go with --lines or -z, where every answer ends as its record "
                 "ends");
  }
  // Stands before the --keep-going test because --rejects sets keepGoing too; the other way round,
  // the message would name an option the user never typed.
  if (!records && !options.rejects.empty()) return Usage("--rejects needs --lines or -z");
  if (!records && options.keepGoing) return Usage("--keep-going needs --lines or -z");
  // The first test is needed because both names are empty, and so equal, when neither option was
  // given.
  if (!options.rejects.empty() && options.rejects == options.output) {
    return Usage("--rejects and -o name the same file");
  }
  return result;
}

}  // namespace corvell::cli
