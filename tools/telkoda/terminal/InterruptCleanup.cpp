// SPDX-License-Identifier: Apache-2.0
#include "InterruptCleanup.h"

#include "WideText.h"
#include "WindowsFileName.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace cli {

namespace {
// Read by the interrupt handler, so only plain data behind flags that are set last.
volatile std::sig_atomic_t g_hasTerminal = 0;
TerminalState g_terminal;
volatile std::sig_atomic_t g_hasFile = 0;
volatile std::sig_atomic_t g_hasFolder = 0;
// While set, an interrupt is only noted (its signal number; on Windows, 1).
volatile std::sig_atomic_t g_holding = 0;
volatile std::sig_atomic_t g_noted = 0;
#ifdef _WIN32
wchar_t g_file[4096];
wchar_t g_folder[4096];
#else
char g_file[4096];
char g_folder[4096];

// Removes everything in the open folder, without following links, with only calls that a signal
// handler may make (the folder is read with the getdents64 system call, not readdir). Each pass
// starts again from the beginning until nothing is left to remove.
void removeFolderContents(int folder, int depth) {
  if (depth > 16) return;
  alignas(8) char entries[2048];
  for (bool removed = true; removed;) {
    removed = false;
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    long n;
    while ((n = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
      for (long at = 0; at < n;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (::unlinkat(folder, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (errno != EISDIR && errno != EPERM) continue;
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        removeFolderContents(inner, depth + 1);
        ::close(inner);
        if (::unlinkat(folder, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}
#endif

void cleanUp() {
#ifdef _WIN32
  if (g_hasTerminal) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), g_terminal);
  if (g_hasFile) ::DeleteFileW(g_file);
  // The console handler runs in a thread of its own, where any call may be made.
  std::error_code ignored;
  if (g_hasFolder) std::filesystem::remove_all(std::filesystem::path(g_folder), ignored);
#else
  const int saved = errno;
  if (g_hasTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  if (g_hasFile) ::unlink(g_file);
  if (g_hasFolder) {
    const int folder = ::open(g_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
      removeFolderContents(folder, 0);
      ::close(folder);
      ::rmdir(g_folder);
    }
  }
  errno = saved;
#endif
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
  if (g_holding) {
    g_noted = 1;
    return TRUE;  // handled: the program ends once it has finished what it holds on to
  }
  cleanUp();
  return FALSE;  // the default handler ends the process
}

void installOnce() {
  static std::atomic<bool> s_installed{false};
  if (!s_installed.exchange(true)) ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
#else
// A fault of the program's own (a bad address, a bad instruction, a division by zero), as the
// system raises it, rather than the same signal sent by someone: the faulting instruction would
// run again on return, and nothing that the program holds in memory can be trusted to finish or
// take back a change.
bool isOwnFault(int signalNumber, const siginfo_t* info) {
  const bool faultSignal = signalNumber == SIGSEGV || signalNumber == SIGBUS ||
                           signalNumber == SIGFPE || signalNumber == SIGILL;
  return faultSignal && info != nullptr && info->si_code > 0;  // <= 0: sent by kill, raise...
}

void onSignal(int signalNumber, siginfo_t* info, void*) {
  if (g_holding && !isOwnFault(signalNumber, info)) {
    g_noted = signalNumber;
    return;
  }
  cleanUp();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);  // delivered once the handler returns: the default ends the process
}

// Whether the default action of this signal ends the process (with or without a core file) and a
// program may catch it. Every signal is such, the real-time ones included, except the two that
// cannot be caught and those whose default is to stop, to continue, or to be ignored.
bool endsTheProcessByDefault(int signalNumber) {
  switch (signalNumber) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

void installOnce() {
  static std::atomic<bool> s_installed{false};
  if (s_installed.exchange(true)) return;
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (!endsTheProcessByDefault(signalNumber)) continue;
    struct sigaction previous;
    // A signal that the caller ignores (nohup, SIGXFSZ) stays ignored, and one that something
    // else already handles (a sanitizer, a profiler) stays with it. The C library's own signals
    // among the real-time ones are refused by sigaction and so stay as they are.
    if (::sigaction(signalNumber, nullptr, &previous) != 0 ||
        (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
      continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;  // a call that a noted interrupt broke goes on
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
  }
}
#endif
}  // namespace

void restoreTerminalOnInterrupt(const TerminalState* state) {
  g_hasTerminal = 0;
  if (state == nullptr) return;
  installOnce();
  g_terminal = *state;
  g_hasTerminal = 1;
}

namespace {
// Keeps the path for the handler and raises the flag once it is kept; an empty path, or one too
// long to keep, leaves the flag down.
template <size_t N, class Unit>
void keepForInterrupt(const std::string& path, Unit (&kept)[N], volatile std::sig_atomic_t& flag) {
  flag = 0;
#ifdef _WIN32
  const std::wstring name = longPathForm(wideName(path));
  if (path.empty() || name.size() >= N) return;
  std::memcpy(kept, name.c_str(), (name.size() + 1) * sizeof(Unit));
#else
  if (path.empty() || path.size() >= N) return;
  std::memcpy(kept, path.c_str(), path.size() + 1);
#endif
  installOnce();
  flag = 1;
}
}  // namespace

void removeFileOnInterrupt(const std::string& path) {
  keepForInterrupt(path, g_file, g_hasFile);
}

void removeFolderOnInterrupt(const std::string& path) {
  keepForInterrupt(path, g_folder, g_hasFolder);
}

void InterruptsHeld::hold() {
  g_noted = 0;
  installOnce();
  g_holding = 1;
  holding_ = true;
}

bool InterruptsHeld::interrupted() const {
  return holding_ && g_noted != 0;
}

InterruptsHeld::~InterruptsHeld() {
  if (!holding_) return;
  g_holding = 0;
  if (g_noted == 0) return;
#ifdef _WIN32
  cleanUp();
  ::ExitProcess(0xC000013Au);  // STATUS_CONTROL_C_EXIT, as Ctrl-C ends a console program
#else
  const int signalNumber = static_cast<int>(g_noted);
  std::fflush(nullptr);  // what was printed before
  cleanUp();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  std::_Exit(128 + signalNumber);  // not reached: the signal's default ends the process
#endif
}

}  // namespace cli
