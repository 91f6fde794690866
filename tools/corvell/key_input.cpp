#include "key_input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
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

constexpr char kPrompt[] = "Key: ";

#ifdef _WIN32

HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_consoleMode = 0;

// Ctrl+C or a closed console while echo is off: give the console its echo
// back before the default handler ends the process.
BOOL WINAPI RestoreEcho(DWORD) {
  SetConsoleMode(g_console, g_consoleMode);
  return FALSE;
}

bool StdinIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ReadTerminalLine(SecretBytes& key, std::string& error) {
  g_console = GetStdHandle(STD_INPUT_HANDLE);
  if (!GetConsoleMode(g_console, &g_consoleMode)) {
    error = "cannot read the key from the console";
    return false;
  }
  SetConsoleCtrlHandler(RestoreEcho, TRUE);
  SetConsoleMode(g_console, (g_consoleMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::fputs(kPrompt, stderr);
  std::fflush(stderr);
  bool ended = false;
  bool ok = true;
  for (;;) {
    char c;
    DWORD read = 0;
    if (!ReadConsoleA(g_console, &c, 1, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    key.Append(static_cast<unsigned char>(c));
  }
  SetConsoleMode(g_console, g_consoleMode);
  SetConsoleCtrlHandler(RestoreEcho, FALSE);
  std::fputs("\n", stderr);
  // The console ends a line with "\r\n".
  if (ended && !key.empty() && key.back() == '\r') key.DropBack(1);
  if (!ok) error = "cannot read the key from the console";
  else if (!ended && key.empty()) {
    error = "no key was typed";
    ok = false;
  }
  return ok;
}

#else

struct termios g_saved;

// A signal while echo is off: give the terminal its echo back, then let the
// signal do what it would have done.
extern "C" void RestoreEchoAndRaise(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool ReadTerminalLine(SecretBytes& key, std::string& error) {
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    error = std::string("cannot read the key from the terminal: ") + std::strerror(errno);
    return false;
  }
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous[4];
  struct sigaction restore {};
  restore.sa_handler = RestoreEchoAndRaise;
  sigemptyset(&restore.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &restore, &previous[i]);

  struct termios quiet = g_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // The prompt comes only once echo is off: whatever is typed after it is
  // never shown. TCSAFLUSH drops what was typed (and shown) before.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fputs(kPrompt, stderr);
  std::fflush(stderr);

  bool ended = false;
  int failure = 0;
  for (;;) {
    unsigned char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    key.Append(c);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
  std::fputs("\n", stderr);
  // A line typed as "...\r\n" loses both, as in a key file.
  if (ended && !key.empty() && key.back() == '\r') key.DropBack(1);

  if (failure != 0) {
    error = std::string("cannot read the key from the terminal: ") + std::strerror(failure);
    return false;
  }
  if (!ended && key.empty()) {
    error = "no key was typed";
    return false;
  }
  return true;
}

#endif

}  // namespace

KeyOutcome ReadKey(bool have_key_file, const std::string& key_file, SecretBytes& key,
                   std::string& error) {
  if (have_key_file) return ReadKeyFile(key_file, key, error) ? KeyOutcome::Ok : KeyOutcome::Failed;
  if (const char* value = std::getenv(kKeyVariable)) {
    key.Append(value, std::strlen(value));
    return KeyOutcome::Ok;
  }
  if (!StdinIsTerminal()) return KeyOutcome::NoSource;
  return ReadTerminalLine(key, error) ? KeyOutcome::Ok : KeyOutcome::Failed;
}

}  // namespace corvell::cli
