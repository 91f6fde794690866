#include "command_line.h"

#include <cstring>
#include <string_view>

#include "key_input.h"

namespace corvell::cli {

const char kHelpText[] = R"(Usage: corvell COMMAND [OPTIONS] [--] [TEXT]
       corvell --help | --version

Encrypts, decrypts and hashes texts exactly as the text functions of
Corvell.dll do, byte for byte, so that values a Corvell host stored can be
read and written outside it.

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

Input: the TEXT argument, else all bytes of -i FILE, else all of standard
input, taken byte for byte: a newline at the end is part of the text (use
printf rather than echo, or --lines).

Output: encrypt-hex and hash print their result followed by a newline (-n
leaves it out); encrypt, decrypt and decrypt-hex write exactly the result's
bytes and nothing else.

Options:
  -i, --input FILE     read the text from FILE ("-": standard input)
  -o, --output FILE    write to FILE instead of standard output; on an error
                       without --lines, FILE is not touched
      --key-file FILE  the key: FILE's bytes, less one trailing "\n" or "\r\n"
      --digits N       hash: how many digits, any 32-bit integer; 0 or less
                       gives an empty result, more than 30 gives 30
                       (default 30)
  -n, --no-newline     no newline after the result of encrypt-hex or hash
      --lines          every input line, without its "\n" or "\r\n", is one
                       value and gives one output line ending in "\n"; for
                       encrypt-hex, decrypt-hex and hash only, since raw
                       cipher bytes can hold line breaks themselves
      --keep-going     with --lines: a bad line gives an empty output line
                       and the rest is still converted
  -h, --help           this text
      --version        the tool's version

The key (every command but hash), the first that is there of:
  --key-file FILE      the file's bytes, less one trailing "\n" or "\r\n"
  CORVELL_KEY          the environment variable's bytes, as they are
  the terminal         typed at a "Key: " prompt, not echoed, when standard
                       input is a terminal
A key is never taken from the command line, where other users can read it.
As in the DLL, only a key's first 8 bytes count, and a shorter key is
filled up with NUL bytes.

Rules kept from the DLL: a text that ends in a NUL byte is refused for
encryption, since decryption drops every trailing NUL; decryption uses whole
8-byte blocks only (what follows the last one is ignored, with a warning);
a wrong key gives other bytes, never an error. Single DES is kept for the
data that exists; it is no safe choice for new secrets.

Exit status: 0 done; 1 a value was refused, with the DLL's message on
standard error ("line N: " before it with --lines), or a file could not be
read or written; 2 a usage error.
With --lines, the first bad line ends the run (the lines before it are
written); with --keep-going every line is converted and the status is 1 if
any line was bad.

Examples:
  corvell encrypt-hex --key-file key.txt 'Hello, World!'
  CORVELL_KEY=key corvell decrypt-hex DEDB143C0E2D3DCD00ACD55E1FCFD508
  corvell encrypt --key-file key.txt -i report.txt -o report.des
  corvell decrypt --key-file key.txt -i report.des -o report.txt
  corvell hash --digits 8 abc                  (prints A9993E36)
  corvell decrypt-hex --key-file key.txt --lines --keep-going \
      -i stored-column.txt -o plain-column.txt
)";

namespace {

struct CommandName {
  const char* name;
  Operation operation;
};

constexpr CommandName kCommands[] = {
    {"encrypt", Operation::Encrypt},         {"decrypt", Operation::Decrypt},
    {"encrypt-hex", Operation::EncryptHex},  {"decrypt-hex", Operation::DecryptHex},
    {"hash", Operation::Hash},
};

CommandLine Usage(std::string error) {
  CommandLine result;
  result.request = Request::UsageError;
  result.error = std::move(error);
  return result;
}

}  // namespace

bool NeedsKey(Operation operation) { return operation != Operation::Hash; }

bool EndsWithNewline(Operation operation) {
  return operation == Operation::EncryptHex || operation == Operation::Hash;
}

bool ParseInt32(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  // Magnitudes up to 2^31, so that -2147483648 is reachable.
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > (std::int64_t{1} << 31)) return false;
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX) return false;
  value = static_cast<std::int32_t>(signed_value);
  return true;
}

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
  for (const CommandName& command : kCommands) {
    if (first == command.name) {
      options.operation = command.operation;
      known = true;
    }
  }
  if (!known) {
    if (!first.empty() && first[0] == '-') {
      return Usage("the command comes first: encrypt, decrypt, encrypt-hex, decrypt-hex or hash");
    }
    return Usage("unknown command '" + std::string(first) + "'");
  }

  bool have_digits = false;
  bool options_ended = false;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-" && !options_ended) {
      return Usage("'-' as TEXT is ambiguous: standard input is read when no TEXT is given "
                   "(or with -i -); for the text \"-\" write -- -");
    }
    if (options_ended || argument.empty() || argument[0] != '-') {
      if (options.have_text) return Usage("more than one TEXT given");
      options.have_text = true;
      options.text = argument;
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // "--name=value" and "--name value" alike. Only the name ever appears in
    // a message: the value may be a secret typed in the wrong place.
    std::string name = argument;
    std::string value;
    bool inline_value = false;
    if (argument.compare(0, 2, "--") != 0) {
      // Short options are never bundled and take their value as the next
      // argument; "-kSECRET" counts as -k and is refused below.
      name = argument.substr(0, 2);
      if (argument.size() > 2 && name != "-k") {
        return Usage("unknown option '" + name + "...' (a short option takes its value as "
                     "the next argument)");
      }
    } else {
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        inline_value = true;
      }
    }
    if (name == "--key" || name == "-k" || name == "--password") {
      return Usage(name + " is not accepted: a key on the command line can be read by "
                   "other users of the machine (process list, shell history). Give it with "
                   "--key-file FILE, in the CORVELL_KEY environment variable, or type it at "
                   "the prompt");
    }
    const bool takes_value = name == "-i" || name == "--input" || name == "-o" ||
                             name == "--output" || name == "--key-file" ||
                             name == "--digits";
    const bool flag = name == "-n" || name == "--no-newline" || name == "--lines" ||
                      name == "--keep-going" || name == "-h" || name == "--help" ||
                      name == "--version";
    if (!takes_value && !flag) return Usage("unknown option '" + name + "'");
    if (takes_value && !inline_value) {
      if (i + 1 >= argc) return Usage(name + " needs a value");
      value = argv[++i];
    } else if (!takes_value && inline_value) {
      return Usage(name + " takes no value");
    }

    if (name == "-i" || name == "--input") {
      if (!options.input.empty()) return Usage("more than one input file given");
      if (value.empty()) return Usage(name + " needs a file name");
      options.input = value;
    } else if (name == "-o" || name == "--output") {
      if (!options.output.empty()) return Usage("more than one output file given");
      if (value.empty()) return Usage(name + " needs a file name");
      options.output = value;
    } else if (name == "--key-file") {
      if (options.have_key_file) return Usage("more than one key file given");
      options.have_key_file = true;
      options.key_file = value;
    } else if (name == "--digits") {
      if (!ParseInt32(value, options.digits)) {
        return Usage("--digits needs a whole number from -2147483648 to 2147483647, not '" +
                     value + "'");
      }
      have_digits = true;
    } else if (name == "-n" || name == "--no-newline") {
      options.no_newline = true;
    } else if (name == "--lines") {
      options.lines = true;
    } else if (name == "--keep-going") {
      options.keep_going = true;
    } else if (name == "-h" || name == "--help") {
      result.request = Request::Help;
      return result;
    } else {  // --version
      result.request = Request::Version;
      return result;
    }
  }

  const Operation operation = options.operation;
  if (options.have_text && !options.input.empty()) {
    return Usage("give the text either as TEXT or with -i FILE, not both");
  }
  if (have_digits && operation != Operation::Hash) return Usage("--digits is for hash only");
  if (options.have_key_file && !NeedsKey(operation)) {
    return Usage("hash takes no key: its digest is the plain SHA-1 of the text");
  }
  if (options.lines && (operation == Operation::Encrypt || operation == Operation::Decrypt)) {
    return Usage("--lines is for encrypt-hex, decrypt-hex and hash: raw cipher bytes can "
                 "hold line breaks, so lines of them cannot be told apart");
  }
  if (options.lines && options.no_newline) {
    return Usage("-n does not go with --lines, where every output line ends in a newline");
  }
  if (options.keep_going && !options.lines) return Usage("--keep-going needs --lines");
  result.request = Request::Run;
  return result;
}

}  // namespace corvell::cli
