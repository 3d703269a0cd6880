// SPDX-License-Identifier: Apache-2.0
// Where a command's result goes. "-" is standard output. A file that is not a regular one (a
// pipe, a device, or the very file that standard output writes to) is written directly. A regular
// file, or a name not yet taken, gets its content through a FileReplacement, so a failed write
// leaves an existing file as it was. Every error names the file and the system's reason.
#ifndef TELKODA_OUTPUT_TARGET_H
#define TELKODA_OUTPUT_TARGET_H

#include "OdArray.h"

#include <functional>
#include <memory>
#include <string>

namespace cli {

class FileReplacement;

class OutputTarget {
 public:
  // Makes the temporary file of a replacement at once, so that a folder that cannot take it
  // fails before any work. Throws FileError for that, for a folder as the target, or a path the
  // system cannot examine. One target takes one write.
  explicit OutputTarget(const std::string& name);
  ~OutputTarget();

  const std::string& name() const { return m_name; }
  // As lines for the user name it: the name, or "standard output" for "-".
  std::string shownName() const { return m_name == "-" ? "standard output" : m_name; }
  // True when the data goes to standard output; lines for the user then go to standard error.
  bool isStandardOutput() const { return m_bStandardOutput; }

  // Writes the bytes as the whole new content.
  void write(const OdUInt8* data, OdUInt64 size);
  // The same for a buffer that is not needed afterwards: the memory of each part goes back to
  // the system once the part is written, so the file's cache reuses it rather than asking for as
  // much again. The buffer is empty afterwards, also when the write fails.
  void writeReleasing(OdBinaryData& data);
  // For a writer that opens the file itself by name: runs it with the name to write (the target,
  // or the temporary file that replaces it) and completes the replacement when it returns. The
  // platform's errors become FileError naming the target. Not for standard output.
  void writeWith(const std::function<void(const std::string& file)>& writeFile);

 private:
  std::string m_name;
  bool m_bStandardOutput = false;
  std::unique_ptr<FileReplacement> m_pReplacement;  // none: written directly
};

}  // namespace cli

#endif  // TELKODA_OUTPUT_TARGET_H
