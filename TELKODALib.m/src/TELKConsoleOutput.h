// SPDX-License-Identifier: Apache-2.0
// Writes the progress meter's text to the process's standard output: UTF-16 to a console, the
// 8-bit form to a file or pipe. A text that cannot be written is lost silently.
#ifndef TELK_CONSOLE_OUTPUT_H
#define TELK_CONSOLE_OUTPUT_H

#include "OdString.h"

class TELKConsoleOutput {
 public:
  static void write(const OdString& text);
};

#endif  // TELK_CONSOLE_OUTPUT_H
