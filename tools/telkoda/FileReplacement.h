// A new version of a regular file, written beside it under a temporary name and renamed over it
// only when it is complete and on the disk. A failure at any step leaves the file as it was and
// the temporary file removed.
#ifndef TELKODA_FILE_REPLACEMENT_H
#define TELKODA_FILE_REPLACEMENT_H

#include <string>

namespace cli {

class FileReplacement {
 public:
  // Creates the empty temporary file in the target's folder (the folder of the file that a link
  // leads to, so that the link stays). Throws FileError naming the target and the reason.
  explicit FileReplacement(const std::string& target);
  // Removes the temporary file unless commit succeeded.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The file to write the new version into.
  const std::string& temporaryPath() const { return m_temporary; }

  // Puts the temporary file's bytes on the disk, gives it the old file's permissions and renames
  // it over the target (on Windows with write-through). Throws FileError naming the target.
  void commit();

 private:
  std::string m_name;    // as the user gave it, for messages
  std::string m_target;  // the file that is replaced
  std::string m_temporary;
  bool m_bExisted = false;
  unsigned m_permissions = 0;
  bool m_bCommitted = false;
};

}  // namespace cli

#endif  // TELKODA_FILE_REPLACEMENT_H
