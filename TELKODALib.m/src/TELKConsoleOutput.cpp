// SPDX-License-Identifier: Apache-2.0
#include "TELKConsoleOutput.h"

#include "OdAnsiString.h"

#include <windows.h>

// Looks up the handle and its type at each call, because WriteConsoleW works only on a console and
// fails once the output is redirected to a file or pipe.
void TELKConsoleOutput::write(const OdString& text) {
  HANDLE hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  if (hOutput == nullptr || hOutput == INVALID_HANDLE_VALUE) return;  // no standard output
  DWORD written = 0;
  if (GetFileType(hOutput) == FILE_TYPE_CHAR) {
    WriteConsoleW(hOutput, text.c_str(), DWORD(text.getLength()), &written, nullptr);
  } else {
    OdAnsiString bytes(text);
    WriteFile(hOutput, bytes.c_str(), DWORD(bytes.getLength()), &written, nullptr);
  }
}
