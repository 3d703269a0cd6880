// SPDX-License-Identifier: Apache-2.0
#include "OutputTarget.h"

#include "FileError.h"
#include "FileReplacement.h"
#include "Host.h"
#include "MemoryAdvice.h"
#include "PathFacts.h"
#include "ProgressLine.h"
#include "StandardOutput.h"
#include "WideText.h"
#include "WindowsFileName.h"

#include "OdStreamBuf.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {
const char kStandardOutput[] = "standard output";

void writeToStandardOutput(const OdUInt8* data, OdUInt64 size) {
  flushOut();  // the text printed so far comes first
#ifdef _WIN32
  ::_setmode(1, _O_BINARY);  // the bytes as they are, no line-end translation
#endif
  while (size > 0) {
    const unsigned piece = size > (1u << 30) ? (1u << 30) : unsigned(size);
#ifdef _WIN32
    const int n = ::_write(1, data, piece);
#else
    const ssize_t n = ::write(STDOUT_FILENO, data, piece);
#endif
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      throw FileError(kStandardOutput, std::strerror(err));
    }
    data += n;
    size -= OdUInt64(n);
    ProgressLine::count(OdUInt64(n));
  }
}

// With `release`, written parts are given back as they go; large parts go straight from the
// caller's memory to the file, so nothing of them stays behind in the stream. Each part written
// counts for a progress line; while one runs, the parts are small enough for it to move.
void writeFileWhole(const std::string& file, const OdUInt8* data, OdUInt64 size, bool release) {
  const OdUInt64 kPart = ProgressLine::running() ? 4u << 20 : 64u << 20;
  OdStreamBufPtr pFile = OdFileStreamBuf::open(odFileName(file), Oda::kFileWrite,
                                               Oda::kShareDenyNo, Oda::kCreateAlways);
  while (size > 0) {
    const OdUInt32 part = OdUInt32(size > kPart ? kPart : size);
    pFile->putBytes(data, part);
    if (release) releasePages(data, part);
    ProgressLine::count(part);
    data += part;
    size -= part;
  }
  pFile->flush();
}
}  // namespace

OutputTarget::OutputTarget(const std::string& name) : m_name(name) {
  if (name == "-") {
    m_bStandardOutput = true;
    return;
  }
  const PathFacts facts = examinePath(name);
  if (facts.kind == PathKind::kDirectory) throw FileError(name, std::strerror(EISDIR));
  m_bStandardOutput = facts.isStandardOutput;
  const bool direct = facts.isStandardOutput ||
                      (facts.kind != PathKind::kRegular && facts.kind != PathKind::kMissing);
  if (!direct) m_pReplacement.reset(new FileReplacement(name));
}

OutputTarget::~OutputTarget() = default;

void OutputTarget::write(const OdUInt8* data, OdUInt64 size) {
  if (m_name == "-") {
    writeToStandardOutput(data, size);
    return;
  }
  writeWith([&](const std::string& file) { writeFileWhole(file, data, size, false); });
}

void OutputTarget::writeReleasing(OdBinaryData& data) {
  struct Emptied {
    OdBinaryData& data;
    ~Emptied() { data = OdBinaryData(); }
  } emptied{data};
  // Another holder of the buffer would read the zeros.
  if (m_name == "-" || data.isShared()) {
    write(data.getPtr(), data.size());
    return;
  }
  writeWith(
      [&](const std::string& file) { writeFileWhole(file, data.getPtr(), data.size(), true); });
}

void OutputTarget::writeWith(const std::function<void(const std::string& file)>& writeFile) {
  const std::string file = m_pReplacement ? m_pReplacement->temporaryPath() : m_name;
  try {
    writeFile(file);
  } catch (const OdError& e) {
    m_pReplacement.reset();  // the old file stays
    throw FileError(m_name, reasonOf(e, file));
  }
  if (m_pReplacement) m_pReplacement->commit();
}

}  // namespace cli
