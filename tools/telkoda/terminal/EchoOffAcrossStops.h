// SPDX-License-Identifier: Apache-2.0
// While a password is typed with the echo off: a stop from the terminal (Ctrl-Z) gives the
// terminal its echo back before the process stops, and the echo goes off again when the process
// continues, so neither the shell nor the password is ever typed blind or shown. POSIX systems
// only: a Windows console does not stop a program.
#ifndef TELKODA_ECHO_OFF_ACROSS_STOPS_H
#define TELKODA_ECHO_OFF_ACROSS_STOPS_H

#ifndef _WIN32
#include <signal.h>
#include <termios.h>

namespace cli {

class EchoOffAcrossStops {
 public:
  // `echoing` is the terminal's state before the prompt, `quiet` its state during it.
  EchoOffAcrossStops(const termios& echoing, const termios& quiet);
  // Puts back the signal handling as it was.
  ~EchoOffAcrossStops();
  EchoOffAcrossStops(const EchoOffAcrossStops&) = delete;
  EchoOffAcrossStops& operator=(const EchoOffAcrossStops&) = delete;

 private:
  bool m_bInstalled = false;
  struct sigaction m_previousStop;
  struct sigaction m_previousContinue;
};

}  // namespace cli
#endif  // _WIN32

#endif  // TELKODA_ECHO_OFF_ACROSS_STOPS_H
