// SPDX-License-Identifier: Apache-2.0
#include "CallerErrorQueue.h"

#include <openssl/err.h>

namespace telkoda::winapi {

// Each call removes the oldest entry, so saved_ keeps queue order; code 0 means the queue is
// empty.
CallerErrorQueue::CallerErrorQueue() {
  const char* file = nullptr;
  const char* function = nullptr;
  const char* data = nullptr;
  int line = 0, flags = 0;
  for (unsigned long code = ERR_get_error_all(&file, &line, &function, &data, &flags); code != 0;
       code = ERR_get_error_all(&file, &line, &function, &data, &flags)) {
    // Only data flagged as text may be copied as a C string.
    const bool hasData = data != nullptr && (flags & ERR_TXT_STRING) != 0;
    saved_.push_back({code, file != nullptr ? file : "", line, function != nullptr ? function : "",
                      hasData ? std::string(data) : std::string(), hasData});
  }
}

CallerErrorQueue::~CallerErrorQueue() {
  ERR_clear_error();
  for (const Entry& e : saved_) {
    // ERR_new opens the entry that the next two calls fill in, so this order matters.
    ERR_new();
    ERR_set_debug(e.file.c_str(), e.line, e.function.c_str());
    // The "%s" format keeps percent signs in the saved text from being read as conversions.
    if (e.hasData)
      ERR_set_error(ERR_GET_LIB(e.code), ERR_GET_REASON(e.code), "%s", e.data.c_str());
    else
      ERR_set_error(ERR_GET_LIB(e.code), ERR_GET_REASON(e.code), nullptr);
  }
}

}  // namespace telkoda::winapi
