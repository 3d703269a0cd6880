// SPDX-License-Identifier: Apache-2.0
#include "EchoOffAcrossStops.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace cli {

namespace {
// Read by the signal handlers, so only plain data behind a flag that is set last.
volatile sig_atomic_t g_active = 0;
termios g_echoing;
termios g_quiet;

void onContinue(int) {
  const int saved = errno;
  if (g_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet);
  errno = saved;
}

// The echo back, then the stop that the signal's default action makes; the process goes on
// here when it is continued.
void onStop(int signalNumber) {
  const int saved = errno;
  if (g_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_echoing);
  struct sigaction stop, mine;
  std::memset(&stop, 0, sizeof stop);
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signalNumber, &stop, &mine);
  ::raise(signalNumber);  // held while this handler runs, until it is let through here:
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::sigaction(signalNumber, &mine, nullptr);
  // Also when the stop was not made: the system drops it in a group that no shell controls.
  if (g_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet);
  errno = saved;
}

void handle(int signalNumber, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the read of the password goes on after the stop
  ::sigaction(signalNumber, &action, previous);
}
}  // namespace

EchoOffAcrossStops::EchoOffAcrossStops(const termios& echoing, const termios& quiet) {
  if (::sigaction(SIGTSTP, nullptr, &m_previousStop) != 0 ||
      m_previousStop.sa_handler == SIG_IGN)
    return;  // a program that is not to stop does not
  g_active = 0;
  g_echoing = echoing;
  g_quiet = quiet;
  g_active = 1;
  handle(SIGCONT, onContinue, &m_previousContinue);
  handle(SIGTSTP, onStop, &m_previousStop);
  m_bInstalled = true;
}

EchoOffAcrossStops::~EchoOffAcrossStops() {
  if (!m_bInstalled) return;
  ::sigaction(SIGTSTP, &m_previousStop, nullptr);
  ::sigaction(SIGCONT, &m_previousContinue, nullptr);
  g_active = 0;
}

}  // namespace cli
#endif  // _WIN32
