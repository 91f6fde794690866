#include "key_input.h"

#include <cerrno>
#include <cstdint>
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
#include <sys/file.h>
#include <sys/stat.h>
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

// The prompts name the command: in a pipeline of two runs that both ask
// (decrypt under one key, encrypt under another), each says whose key it
// wants.
std::string Prompt(const std::string& command, bool again) {
  return "Key for " + command + (again ? ", again: " : ": ");
}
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
KeyOutcome AskForKey(Say say, ReadByte readByte, const char* newline, const std::string& command,
                     bool confirm, SecretBytes& key, std::string& error) {
  KeyOutcome outcome = KeyOutcome::Ok;
  say(Prompt(command, false).c_str());
  if (!ReadTypedLine(readByte, key, error)) outcome = KeyOutcome::Failed;
  say(newline);
  if (outcome == KeyOutcome::Ok && confirm) {
    SecretBytes again;
    say(Prompt(command, true).c_str());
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

// One prompt at a time on a console: the runs of the tool that share it
// take a mutex named after the console's window in turns.
HANDLE LockPrompt() {
  const std::string name = "Local\\corvell-key-prompt-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(GetConsoleWindow()));
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex != nullptr) WaitForSingleObject(mutex, INFINITE);
  return mutex;
}

void UnlockPrompt(HANDLE mutex) {
  if (mutex == nullptr) return;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

KeyOutcome ReadConsoleKey(const std::string& command, bool confirm, SecretBytes& key,
                          std::string& error);

KeyOutcome ReadTerminalKey(const std::string& command, bool confirm, SecretBytes& key,
                           std::string& error) {
  const HANDLE lock = LockPrompt();
  const KeyOutcome outcome = ReadConsoleKey(command, confirm, key, error);
  UnlockPrompt(lock);
  return outcome;
}

KeyOutcome ReadConsoleKey(const std::string& command, bool confirm, SecretBytes& key,
                          std::string& error) {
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
  const KeyOutcome outcome = AskForKey(say, readByte, "\r\n", command, confirm, key, error);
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
struct termios g_quiet;
// The prompt on screen, shown again when the tool comes back from Ctrl-Z.
char g_prompt[128];

const int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr int kPromptSignalCount = sizeof kPromptSignals / sizeof kPromptSignals[0];

extern "C" void RestoreEchoAndRaise(int signalNumber);

void CatchPromptSignal(int signalNumber) {
  struct sigaction restore {};
  restore.sa_handler = RestoreEchoAndRaise;
  sigemptyset(&restore.sa_mask);
  sigaction(signalNumber, &restore, nullptr);
}

// A signal while echo is off: give the terminal its echo back, then let the
// signal do what it would have done. Ctrl-Z stops the tool with the
// terminal as it was; when the tool goes on, echo goes off again and the
// prompt comes back.
extern "C" void RestoreEchoAndRaise(int signalNumber) {
  const int saved = errno;
  tcsetattr(g_tty, TCSANOW, &g_saved);
  ::signal(signalNumber, SIG_DFL);
  // Delivered at once, not when the handler returns: a stop must stop here.
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signalNumber);
  sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(signalNumber);
  if (signalNumber == SIGTSTP) {
    CatchPromptSignal(SIGTSTP);
    tcsetattr(g_tty, TCSAFLUSH, &g_quiet);
    const ssize_t ignored = write(g_tty, g_prompt, std::strlen(g_prompt));
    (void)ignored;
  }
  errno = saved;
}

// One prompt at a time on a terminal: the runs of the tool on it (the two
// sides of a pipeline, say) take a lock in turns, a file named after the
// terminal's session in the user's runtime folder (else in a folder of
// the user's own under /tmp). The lock goes with the descriptor, also when
// the process dies. -1, and no lock, when there is no such folder.
int LockPrompt(int tty) {
  std::string folder;
  struct stat status;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &status) == 0 &&
      S_ISDIR(status.st_mode) && status.st_uid == geteuid()) {
    folder = runtime;
  } else {
    folder = "/tmp/corvell-" + std::to_string(geteuid());
    mkdir(folder.c_str(), 0700);
    // Only a folder of the user's own that no one else may write.
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & 022) != 0) {
      return -1;
    }
  }
  const pid_t session = tcgetsid(tty);
  const std::string path =
      folder + "/corvell-prompt-" + (session > 0 ? std::to_string(session) : std::string("tty"));
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

KeyOutcome ReadTerminalKey(const std::string& command, bool confirm, SecretBytes& key,
                           std::string& error) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return KeyOutcome::NoSource;
  struct termios probe;
  if (tcgetattr(tty, &probe) != 0) {
    close(tty);
    return KeyOutcome::NoSource;
  }
  // The terminal's modes are read only once the lock is held: another
  // run's echo-off state is never taken for the terminal's own.
  const int lock = LockPrompt(tty);
  g_tty = tty;
  tcgetattr(g_tty, &g_saved);
  struct sigaction previous[kPromptSignalCount];
  for (int i = 0; i < kPromptSignalCount; ++i) {
    sigaction(kPromptSignals[i], nullptr, &previous[i]);
    CatchPromptSignal(kPromptSignals[i]);
  }

  g_quiet = g_saved;
  g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_quiet.c_lflag |= ICANON;
  // The prompt comes only once echo is off: whatever is typed after it is
  // never shown. TCSAFLUSH drops what was typed (and shown) before.
  tcsetattr(g_tty, TCSAFLUSH, &g_quiet);

  auto say = [](const char* text) {
    const std::size_t length = std::strlen(text);
    if (length < sizeof g_prompt && text[0] != '\n') std::memcpy(g_prompt, text, length + 1);
    const ssize_t ignored = write(g_tty, text, length);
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
  const KeyOutcome outcome = AskForKey(say, readByte, "\n", command, confirm, key, error);
  tcsetattr(g_tty, TCSANOW, &g_saved);
  for (int i = 0; i < kPromptSignalCount; ++i) sigaction(kPromptSignals[i], &previous[i], nullptr);
  close(g_tty);
  g_tty = -1;
  if (lock >= 0) close(lock);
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

KeyOutcome ReadKey(bool haveKeyFile, const std::string& keyFile, const std::string& command,
                   bool confirm, SecretBytes& key, std::string& error, std::string& warnings) {
  bool fromVariable = false;
  KeyOutcome outcome = KeyOutcome::Ok;
  if (haveKeyFile) {
    if (!ReadKeyFile(keyFile, key, error)) return KeyOutcome::Failed;
  } else if (TakeKeyVariable(key)) {
    fromVariable = true;
  } else {
    outcome = ReadTerminalKey(command, confirm, key, error);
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
