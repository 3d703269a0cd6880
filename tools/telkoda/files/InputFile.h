// SPDX-License-Identifier: Apache-2.0
// A file that the host program reads whole, opened once. A regular file is read through its one
// descriptor with positioned reads, straight into the buffer that the library is handed (large
// reads in parts among a few readers at once). Standard input ("-") and a regular file of size 0
// (a /proc file, some FUSE files) or of a size that says nothing of its content (a /sys file) are
// read on to their end first, within the same limit. The file's identity and content state are
// compared before and after: a file renamed over or written while it was read is refused, so no
// result mixes two versions.
#ifndef TELKODA_INPUT_FILE_H
#define TELKODA_INPUT_FILE_H

#include "InputStream.h"
#include "PathFacts.h"
#include "SizeLimit.h"

#include "OdArray.h"
#include "OdError.h"
#include "OdStreamBuf.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

class InputFile {
 public:
  // Reads of this size and more are split among a few readers at once.
  static const OdUInt32 kPartsFrom = 32u << 20;

  // Opens the file, or takes standard input for "-". Throws FileError naming it and the reason
  // when it is missing, unreadable, a directory, a named pipe or another file that is not a
  // regular one, or holds more than the limit.
  explicit InputFile(const std::string& path, const SizeLimit& limit = kNoSizeLimit,
                     OdUInt32 partsFrom = kPartsFrom);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // How messages name the input given as `path`: the path, or "standard input" for "-".
  static std::string nameOf(const std::string& path) {
    return path == "-" ? "standard input" : path;
  }

  // As given, and as messages name it.
  const std::string& path() const { return m_path; }
  const std::string& name() const { return m_name; }
  bool isStandardInput() const { return m_path == "-"; }
  OdUInt64 size() const { return m_size; }

  // The next `count` bytes into the caller's memory, or in a new buffer; FileError when the file
  // has fewer left. The read that reaches the end checks that the file did not change.
  void readInto(OdUInt8* p, OdUInt32 count);
  OdBinaryData read(OdUInt32 count);
  // The rest of the file in buffers of at most maxChunk bytes each (maxChunk at least 1); an
  // empty file gives one empty buffer.
  std::vector<OdBinaryData> readChunks(OdUInt64 maxChunk);

  // A platform stream over the whole input, named as messages name it, for a reader of its own;
  // it reads through the file opened here and may outlive this object.
  OdStreamBufPtr stream() const;
  // Throws FileError "changed while it was read" when the file that the path names now, or the
  // one open here, is not the file as it was opened (its identity, size or time of change).
  void checkUnchanged() const;
  // Runs a reader of its own (the library, through stream() or the name lent to the host's
  // services) and then checks that the file did not change meanwhile. A change is told rather
  // than the platform error that it caused.
  template <class Read>
  auto checkedRead(Read read) const -> decltype(read()) {
    try {
      auto result = read();
      checkUnchanged();
      return result;
    } catch (const OdError&) {
      checkUnchanged();
      throw;
    }
  }

  // Test hook: runs before each read of readInto with the offset it starts at; empty for none.
  static void setHookBeforeRead(std::function<void(OdUInt64 offset)> hook);

 private:
  class OpenFile;
  void readToEnd(const std::function<size_t(OdUInt64 offset, OdUInt8* p, size_t n)>& next,
                 const SizeLimit& limit);

  std::string m_path;
  std::string m_name;
  std::shared_ptr<const InputBytes> m_pBytes;
  std::shared_ptr<const OpenFile> m_pFile;  // none for standard input
  FileIdentity m_opened;
  OdUInt64 m_size = 0;
  OdUInt64 m_left = 0;
  OdUInt32 m_nPartsFrom;
};

}  // namespace cli

#endif  // TELKODA_INPUT_FILE_H
