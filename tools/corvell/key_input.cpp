#include "key_input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Support/secure_wipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace corvell::cli {
namespace {

void DropLineEnding(SecretBytes& key) {
  if (key.empty() || key.back() != '\n') return;
  key.DropBack(1);
  if (!key.empty() && key.back() == '\r') key.DropBack(1);
}

bool ReadKeyFile(const std::string& path, SecretBytes& key, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read key file " + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char chunk[4096];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) != 0) key.Append(chunk, count);
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  volatile unsigned char* wipe = chunk;
  for (std::size_t i = 0; i < sizeof chunk; ++i) wipe[i] = 0;
  if (failed) {
    error = "cannot read key file " + path + ": " + std::strerror(saved);
    return false;
  }
  DropLineEnding(key);
  return true;
}

// As in the DLL, the bytes after the first 8 change nothing.
constexpr std::size_t kKeyBytesThatCount = 8;

constexpr char kPrompt[] = "Key: ";
constexpr char kPromptAgain[] = "Key again: ";
constexpr char kNoKeyTyped[] = "no key was typed";
constexpr char kMismatch[] = "the two keys typed differ; nothing was done";

// One line typed at the terminal, read a byte at a time by `readByte`
// (1: a byte, 0: the end of input, -1: an error), less its line ending. A
// line ended by the end of input (Ctrl-D, Ctrl-Z) counts if it is not
// empty.
template <typename ReadByte>
bool ReadTypedLine(ReadByte readByte, SecretBytes& line, std::string& error) {
  bool ended = false;
  for (;;) {
    unsigned char c;
    const int got = readByte(c);
    if (got < 0) return false;
    if (got == 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.Append(c);
  }
  // A line typed as "...\r\n" loses both, as in a key file.
  if (ended && !line.empty() && line.back() == '\r') line.DropBack(1);
  if (!ended && line.empty()) {
    error = kNoKeyTyped;
    return false;
  }
  return true;
}

// The prompt and the key typed after it; with `confirm`, a second prompt
// and the key again, which must be the same. `say` writes to the terminal,
// whose line ending is `newline`; `readByte` is as ReadTypedLine takes it.
template <typename Say, typename ReadByte>
KeyOutcome AskForKey(Say say, ReadByte readByte, const char* newline, bool confirm,
                     SecretBytes& key, std::string& error) {
  KeyOutcome outcome = KeyOutcome::Ok;
  say(kPrompt);
  if (!ReadTypedLine(readByte, key, error)) outcome = KeyOutcome::Failed;
  say(newline);
  if (outcome == KeyOutcome::Ok && confirm) {
    SecretBytes again;
    say(kPromptAgain);
    if (!ReadTypedLine(readByte, again, error)) {
      outcome = KeyOutcome::Failed;
    } else if (again.view() != key.view()) {
      error = kMismatch;
      outcome = KeyOutcome::Failed;
    }
    say(newline);
  }
  return outcome;
}

#ifdef _WIN32

HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_consoleMode = 0;

// Ctrl+C or a closed console while echo is off: give the console its echo
// back before the default handler ends the process.
BOOL WINAPI RestoreEcho(DWORD) {
  SetConsoleMode(g_console, g_consoleMode);
  return FALSE;
}

KeyOutcome ReadTerminalKey(bool confirm, SecretBytes& key, std::string& error) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  g_console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                          0, nullptr);
  if (g_console == INVALID_HANDLE_VALUE) return KeyOutcome::NoSource;
  if (!GetConsoleMode(g_console, &g_consoleMode)) {
    CloseHandle(g_console);
    return KeyOutcome::NoSource;
  }
  const HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  auto say = [&](const char* text) {
    DWORD written;
    if (screen != INVALID_HANDLE_VALUE) {
      WriteConsoleA(screen, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    }
  };
  SetConsoleCtrlHandler(RestoreEcho, TRUE);
  SetConsoleMode(g_console, (g_consoleMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  bool failedRead = false;
  auto readByte = [&](unsigned char& c) {
    char ch;
    DWORD read = 0;
    if (!ReadConsoleA(g_console, &ch, 1, &read, nullptr)) {
      failedRead = true;
      return -1;
    }
    // Ctrl+Z at the start of a line is the console's end of input.
    if (read == 0 || ch == 0x1A) return 0;
    c = static_cast<unsigned char>(ch);
    return 1;
  };
  const KeyOutcome outcome = AskForKey(say, readByte, "\r\n", confirm, key, error);
  SetConsoleMode(g_console, g_consoleMode);
  SetConsoleCtrlHandler(RestoreEcho, FALSE);
  if (failedRead) error = "cannot read the key from the console";
  if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
  CloseHandle(g_console);
  return outcome;
}

#else

int g_tty = -1;
struct termios g_saved;

// A signal while echo is off: give the terminal its echo back, then let the
// signal do what it would have done.
extern "C" void RestoreEchoAndRaise(int signalNumber) {
  tcsetattr(g_tty, TCSANOW, &g_saved);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

KeyOutcome ReadTerminalKey(bool confirm, SecretBytes& key, std::string& error) {
  g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_tty < 0) return KeyOutcome::NoSource;
  if (tcgetattr(g_tty, &g_saved) != 0) {
    close(g_tty);
    return KeyOutcome::NoSource;
  }
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  constexpr int kSignals = sizeof signals / sizeof signals[0];
  struct sigaction previous[kSignals];
  struct sigaction restore {};
  restore.sa_handler = RestoreEchoAndRaise;
  sigemptyset(&restore.sa_mask);
  for (int i = 0; i < kSignals; ++i) sigaction(signals[i], &restore, &previous[i]);

  struct termios quiet = g_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  // The prompt comes only once echo is off: whatever is typed after it is
  // never shown. TCSAFLUSH drops what was typed (and shown) before.
  tcsetattr(g_tty, TCSAFLUSH, &quiet);

  auto say = [](const char* text) {
    const ssize_t ignored = write(g_tty, text, std::strlen(text));
    (void)ignored;
  };
  int failure = 0;
  auto readByte = [&](unsigned char& c) {
    for (;;) {
      const ssize_t n = ::read(g_tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = errno;
      return static_cast<int>(n);
    }
  };
  const KeyOutcome outcome = AskForKey(say, readByte, "\n", confirm, key, error);
  tcsetattr(g_tty, TCSANOW, &g_saved);
  for (int i = 0; i < kSignals; ++i) sigaction(signals[i], &previous[i], nullptr);
  close(g_tty);
  g_tty = -1;
  if (failure != 0) {
    error = std::string("cannot read the key from the terminal: ") + std::strerror(failure);
  }
  return outcome;
}

#endif

// Copies CORVELL_KEY into `key`, wipes the variable's bytes where the
// environment holds them and takes it out of the environment. False when
// it is not set.
bool TakeKeyVariable(SecretBytes& key) {
  char* value = std::getenv(kKeyVariable);
  if (value == nullptr) return false;
  const std::size_t length = std::strlen(value);
  key.Append(value, length);
  support::SecureWipe(value, length);
#ifdef _WIN32
  _putenv_s(kKeyVariable, "");
  // The process's own copy, which the C runtime's was made from.
  SetEnvironmentVariableA(kKeyVariable, nullptr);
#else
  unsetenv(kKeyVariable);
#endif
  return true;
}

void Warn(std::string& warnings, const std::string& line) { warnings += line + "\n"; }

// The key's source as the warnings name it.
std::string Named(bool haveKeyFile, const std::string& keyFile, bool fromVariable) {
  if (haveKeyFile) return "the key file " + keyFile;
  return fromVariable ? std::string(kKeyVariable) : std::string("the key typed");
}

}  // namespace

KeyOutcome ReadKey(bool haveKeyFile, const std::string& keyFile, bool confirm,
                   SecretBytes& key, std::string& error, std::string& warnings) {
  bool fromVariable = false;
  KeyOutcome outcome = KeyOutcome::Ok;
  if (haveKeyFile) {
    if (!ReadKeyFile(keyFile, key, error)) return KeyOutcome::Failed;
  } else if (TakeKeyVariable(key)) {
    fromVariable = true;
  } else {
    outcome = ReadTerminalKey(confirm, key, error);
    if (outcome != KeyOutcome::Ok) return outcome;
  }
  const std::string source = Named(haveKeyFile, keyFile, fromVariable);
  const std::string_view bytes = key.view();
  if (bytes.empty()) {
    Warn(warnings, "warning: " + source + " is empty: the key is 8 NUL bytes");
  }
  if (haveKeyFile && (bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" ||
                      bytes.substr(0, 2) == "\xFE\xFF")) {
    Warn(warnings, "warning: " + source +
                       " starts with a byte-order mark, which is part of the key (an editor may "
                       "have added it)");
  }
  if (bytes.size() > kKeyBytesThatCount) {
    Warn(warnings, "warning: " + source + " is " + std::to_string(bytes.size()) +
                       " bytes long: only its first " + std::to_string(kKeyBytesThatCount) +
                       " count");
  }
  return outcome;
}

}  // namespace corvell::cli
