// SPDX-License-Identifier: Apache-2.0
// SigpipeHold: a write to a pipe whose reader has gone fails with EPIPE instead of ending the
// process, and the thread's signal mask and pending signals are as they were afterwards.
#include "SigpipeHold.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(SigpipeHold, WriteToAGoneReaderFailsWithEpipeAndLeavesNoSignalBehind) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  sigset_t maskBefore, maskAfter, pending;
  pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
  ssize_t written = 0;
  int error = 0;
  {
    const telkoda::winapi::SigpipeHold hold;
    written = write(fds[1], "x", 1);
    error = errno;
  }
  close(fds[1]);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
  pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  struct sigaction action {};
  sigaction(SIGPIPE, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);  // no handler was installed
}

}  // namespace
