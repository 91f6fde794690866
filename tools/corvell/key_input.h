// Where the key of the encryption commands comes from: a key file, the
// CORVELL_KEY environment variable, or the terminal, in that order of
// preference. Never the command line, where other users of the machine can
// read it (process lists, shell history).
#pragma once

#include <string>

#include "secret.h"

namespace corvell::cli {

inline constexpr char kKeyVariable[] = "CORVELL_KEY";

enum class KeyOutcome {
  Ok,
  NoSource,  // no key file, no variable, and standard input is no terminal
  Failed,    // a source was there but could not be read; `error` says why
};

// `key_file` is used when `have_key_file`: its bytes, less one trailing
// "\n" or "\r\n". Otherwise CORVELL_KEY when it is set (even to the empty
// text): its bytes as they are. Otherwise, when standard input is a
// terminal, one line typed at a "Key: " prompt on standard error with echo
// off, less its line ending.
KeyOutcome ReadKey(bool have_key_file, const std::string& key_file, SecretBytes& key,
                   std::string& error);

}  // namespace corvell::cli
