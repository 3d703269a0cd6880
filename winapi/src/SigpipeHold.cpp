// SPDX-License-Identifier: Apache-2.0
#include "SigpipeHold.h"

#include <pthread.h>
#include <time.h>

namespace telkoda::winapi {

SigpipeHold::SigpipeHold() {
  sigemptyset(&pipeSet_);
  sigaddset(&pipeSet_, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldSet_);
}

SigpipeHold::~SigpipeHold() {
  // A SIGPIPE raised while held is pending for this thread: taken here, so that unblocking does
  // not deliver it.
  if (!alreadyPending_) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      sigtimedwait(&pipeSet_, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet_, nullptr);
}

}  // namespace telkoda::winapi
