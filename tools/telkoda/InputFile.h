// A regular file that the host program reads whole: sized first, then read with one request per
// buffer straight into the buffer that the library is handed.
#ifndef TELKODA_INPUT_FILE_H
#define TELKODA_INPUT_FILE_H

#include "OdArray.h"
#include "OdStreamBuf.h"

#include <string>
#include <vector>

namespace cli {

class InputFile {
 public:
  // Reads of this size and more are split among a few readers at once.
  static const OdUInt32 kPartsFrom = 32u << 20;

  // Opens the file. Throws FileError naming it and the reason when it is missing, unreadable, a
  // directory, a named pipe or another file that is not a regular one.
  explicit InputFile(const std::string& path, OdUInt32 partsFrom = kPartsFrom);
  // Throws as the constructor does, for a file that something else is to read.
  static void check(const std::string& path) { InputFile file(path); }

  const std::string& path() const { return m_path; }
  OdUInt64 size() const { return m_size; }

  // The next `count` bytes into the caller's memory, or in a new buffer; FileError when the file
  // has fewer left.
  void readInto(OdUInt8* p, OdUInt32 count);
  OdBinaryData read(OdUInt32 count);
  // The rest of the file in buffers of at most maxChunk bytes each (maxChunk at least 1); an
  // empty file gives one empty buffer.
  std::vector<OdBinaryData> readChunks(OdUInt64 maxChunk);

 private:
  std::string m_path;
  OdStreamBufPtr m_pStream;
  OdUInt64 m_size = 0;
  OdUInt64 m_left = 0;
  OdUInt32 m_nPartsFrom;
};

}  // namespace cli

#endif  // TELKODA_INPUT_FILE_H
