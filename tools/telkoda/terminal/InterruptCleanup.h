// SPDX-License-Identifier: Apache-2.0
// What the host program puts right when the user interrupts it (Ctrl-C, or any other signal whose
// default action ends a program and which a program may catch: TERM, HUP, QUIT, USR1, PIPE, ALRM,
// ABRT, the real-time signals...): the terminal gets back the echo that the password prompt turned
// off, and a temporary file that was being written is removed. Then the program ends as the
// signal would have ended it. The demo's folder is removed the same way. A fault of the program's
// own (SEGV, BUS, FPE, ILL as the system raises them, not sent) gets the same cleanup and ends the
// program at once, even during a store change: its memory cannot be trusted to take the change
// back, which the next open of the store does, as after SIGKILL.
#ifndef TELKODA_INTERRUPT_CLEANUP_H
#define TELKODA_INTERRUPT_CLEANUP_H

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#endif

namespace cli {

#ifdef _WIN32
typedef DWORD TerminalState;  // the console's input mode
#else
typedef termios TerminalState;
#endif

// While set, an interrupt first gives standard input's terminal this state; null forgets it.
void restoreTerminalOnInterrupt(const TerminalState* state);
// While set, an interrupt first removes this file; an empty path forgets it.
void removeFileOnInterrupt(const std::string& path);
// While set, an interrupt first removes this folder and everything in it (links are removed, not
// followed); an empty path forgets it.
void removeFolderOnInterrupt(const std::string& path);

// Holds interrupts off a change that must land whole or not at all (a store change): from hold()
// on, an interrupt (any of the signals above but a fault of the program's own) does not end the
// program but is noted, for the program to finish or take back
// the change and tell the user in one line. When the object ends (declared before what must be
// put away first, so that it ends after), a noted interrupt ends the program as it would have
// (the cleanup above first). Not nested.
class InterruptsHeld {
 public:
  InterruptsHeld() = default;
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  void hold();
  // Whether an interrupt came since hold().
  bool interrupted() const;

 private:
  bool holding_ = false;
};

}  // namespace cli

#endif  // TELKODA_INTERRUPT_CLEANUP_H
