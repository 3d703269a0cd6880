// SPDX-License-Identifier: Apache-2.0
// The calling thread's OpenSSL error queue, set aside for the span of a call: on entry the
// caller's errors are taken off the queue (copied), so that the call may read and take its own
// errors from an empty queue; on exit the call's errors are dropped and the caller's put back,
// as they were, in their order.
#ifndef TELKODA_WINAPI_CALLERERRORQUEUE_H
#define TELKODA_WINAPI_CALLERERRORQUEUE_H

#include <string>
#include <vector>

namespace telkoda::winapi {

class CallerErrorQueue {
 public:
  CallerErrorQueue();
  ~CallerErrorQueue();
  CallerErrorQueue(const CallerErrorQueue&) = delete;
  CallerErrorQueue& operator=(const CallerErrorQueue&) = delete;

 private:
  struct Entry {
    unsigned long code;
    std::string file;  // copies: the queue's own are freed with its entry
    int line;
    std::string function;
    std::string data;
    bool hasData;
  };
  std::vector<Entry> saved_;
};

}  // namespace telkoda::winapi

#endif
