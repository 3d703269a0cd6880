// SPDX-License-Identifier: Apache-2.0
// A file that the host program cannot read or write.
#ifndef TELKODA_FILE_ERROR_H
#define TELKODA_FILE_ERROR_H

#include <stdexcept>
#include <string>

namespace cli {

// The file as the user named it and the reason, shown as one line "telkoda: <file>: <reason>".
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& file, const std::string& reason)
      : std::runtime_error(file + ": " + reason), m_file(file), m_reason(reason) {}
  const std::string& file() const { return m_file; }
  const std::string& reason() const { return m_reason; }

 private:
  std::string m_file;
  std::string m_reason;
};

}  // namespace cli

#endif  // TELKODA_FILE_ERROR_H
