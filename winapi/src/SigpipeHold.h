// SPDX-License-Identifier: Apache-2.0
// Holds SIGPIPE back on the calling thread for a write to a pipe or socket whose reader may
// have gone, and consumes the one that the write raised: the write fails with EPIPE instead of
// ending the process, as on Windows. No handler is installed; the thread's mask is as it was
// afterwards, and a SIGPIPE that was pending before stays pending.
#ifndef TELKODA_WINAPI_SIGPIPEHOLD_H
#define TELKODA_WINAPI_SIGPIPEHOLD_H

#include <signal.h>

namespace telkoda::winapi {

class SigpipeHold {
 public:
  SigpipeHold();
  ~SigpipeHold();
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t oldSet_;
  bool alreadyPending_ = false;
};

}  // namespace telkoda::winapi

#endif
