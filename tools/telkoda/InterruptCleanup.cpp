/*
 * Puts the terminal state back and deletes one registered file when the process is interrupted.
 * The two registering functions keep their data in globals and install the handlers on first use.
 * Each clears its flag, changes the data and sets the flag last, so that a handler running in
 * between skips half-written data. One path is remembered at a time: a later one replaces it and
 * an empty one cancels it.
 */
#include "InterruptCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace cli {

namespace {
// Read by the interrupt handler, so only plain data behind flags that are set last.
volatile std::sig_atomic_t g_hasTerminal = 0;
TerminalState g_terminal;
volatile std::sig_atomic_t g_hasFile = 0;
#ifdef _WIN32
wchar_t g_file[4096];
#else
char g_file[4096];
#endif

void cleanUp() {
#ifdef _WIN32
  if (g_hasTerminal) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), g_terminal);
  if (g_hasFile) ::DeleteFileW(g_file);
#else
  if (g_hasTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  if (g_hasFile) ::unlink(g_file);
#endif
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
  cleanUp();
  return FALSE;  // the default handler ends the process
}

void installOnce() {
  static std::atomic<bool> s_installed{false};
  if (!s_installed.exchange(true)) ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
#else
void onSignal(int signalNumber) {
  cleanUp();
  // Raising the signal again under its default action lets the parent process see that a signal
  // ended this one.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void installOnce() {
  static std::atomic<bool> s_installed{false};
  if (s_installed.exchange(true)) return;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous;
    if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
      continue;  // a signal that the caller ignores (nohup) stays ignored
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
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

void removeFileOnInterrupt(const std::string& path) {
  g_hasFile = 0;
#ifdef _WIN32
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, g_file, 4096);
  if (path.empty() || n <= 0) return;
#else
  // A path of 4095 bytes still fits with its final null; a longer one is not registered.
  if (path.empty() || path.size() >= sizeof g_file) return;
  std::memcpy(g_file, path.c_str(), path.size() + 1);
#endif
  installOnce();
  g_hasFile = 1;
}

}  // namespace cli
