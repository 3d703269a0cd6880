// SPDX-License-Identifier: Apache-2.0
#include "OutputOverInput.h"

#include "FileError.h"
#include "InputFile.h"
#include "PathFacts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {
// What a name reads or writes: for "-", the file behind the standard stream.
FileIdentity identityOf(const std::string& name, bool output) {
  if (name != "-") return examinePath(name).identity;
#ifdef _WIN32
  return identityOfOpenFile(::GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE));
#else
  return identityOfOpenFile(output ? STDOUT_FILENO : STDIN_FILENO);
#endif
}
}  // namespace

void refuseOutputOverInput(const std::string& output, const std::string& input,
                           const std::string& role) {
  // Only a regular file is replaced, and so destroyed: a terminal may well be both.
  const FileIdentity written = identityOf(output, true);
  if (!written.regular || !written.sameFileAs(identityOf(input, false))) return;
  throw FileError(
      output == "-" ? "standard output" : output,
      "is " + role + " " + InputFile::nameOf(input) + "; writing there would destroy it");
}

}  // namespace cli
