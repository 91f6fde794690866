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
  NoSource,  // no key file, no variable, and no terminal to ask on
  Failed,    // a source was there but gave no key; `error` says why
};

// `keyFile` is used when `haveKeyFile`: its bytes, less one trailing
// "\n" or "\r\n". Otherwise CORVELL_KEY when it is set (even to the empty
// text): its bytes as they are; the variable is then taken out of the
// environment and its bytes wiped, so that no program the tool might start
// and no later reader of its memory finds it. Otherwise the key is typed on the
// controlling terminal (/dev/tty; CONIN$ on Windows), whatever standard
// input is: one line at a "Key for COMMAND: " prompt with echo off, less
// its line ending, one run of the tool at a time on a terminal, its modes
// given back on every way out (signals included). With `confirm` (encryption, where a mistyped key would make
// texts that no one can read back) it is asked for twice and both must
// match.
//
// `warnings` gets a line for each thing about the key that is legal but
// most likely a mistake: an empty key, a key file that starts with a
// byte-order mark, a key longer than the 8 bytes that count. The key is
// what it is all the same.
KeyOutcome ReadKey(bool haveKeyFile, const std::string& keyFile, const std::string& command,
                   bool confirm, SecretBytes& key, std::string& error, std::string& warnings);

}  // namespace corvell::cli
