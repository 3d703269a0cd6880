// SPDX-License-Identifier: Apache-2.0
// A new version of a regular file, written beside it under a temporary name and renamed over it
// only when it is complete and on the disk. The temporary file is private (mode 0600) until then;
// just before the rename it takes the old file's owner, mode and extended attributes. A failure at
// any step leaves the file as it was and the temporary file removed.
#ifndef TELKODA_FILE_REPLACEMENT_H
#define TELKODA_FILE_REPLACEMENT_H

#include <string>

namespace cli {

// The system calls that put a replacement on the disk, in the order of a commit: `sync` of the
// temporary file, `replace` of the target by it, then (POSIX) `sync` of the folder. A test puts
// recording ones in their place; each gives an empty text or the system's reason.
struct ReplacementCalls {
  std::string (*sync)(int fd);  // fsync; _commit on Windows
  std::string (*replace)(const std::string& from, const std::string& to);
};
// The system's own calls.
ReplacementCalls systemReplacementCalls();
// Puts `calls` in place for every replacement from now on; gives the ones before.
ReplacementCalls setReplacementCalls(const ReplacementCalls& calls);

class FileReplacement {
 public:
  // Creates the empty temporary file in the target's folder: the folder of the file that a link
  // leads to, also when that file does not exist yet, so that the link stays. Throws FileError
  // naming the target and the reason; also for a file with more than one hard link, which a
  // rename would part from its other names.
  explicit FileReplacement(const std::string& target);
  // Removes the temporary file unless commit succeeded.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The file to write the new version into.
  const std::string& temporaryPath() const { return m_temporary; }

  // Gives the temporary file the old file's identity (a new file the mode that the umask
  // gives), puts it on the disk and renames it over the target. Throws FileError naming the
  // target.
  void commit();

 private:
  std::string m_name;    // as the user gave it, for messages
  std::string m_target;  // the file that is replaced
  std::string m_temporary;
  int m_fd = -1;  // the temporary file, open from its creation to the commit (POSIX)
  bool m_bCommitted = false;
};

}  // namespace cli

#endif  // TELKODA_FILE_REPLACEMENT_H
