#include "InputFile.h"

#include "FileError.h"
#include "Host.h"
#include "MemoryAdvice.h"
#include "PathFacts.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

namespace {
// A large read is split among up to eight readers, each with a stream of its own over its part.
// The copy is not what takes the time: the first touch of fresh memory is, which on a virtual
// machine whose host hands memory back lazily costs more than a second a gibibyte, and it
// spreads over processors.
const unsigned kMostReaders = 8;

OdStreamBufPtr openForReading(const std::string& path) {
  return OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileRead, Oda::kShareDenyNo,
                               Oda::kOpenExisting);
}

// Reads count bytes from offset into p: the first part through `stream`, which ends at
// offset + count; the others through streams of their own. Errors pass to the caller.
void readInParts(const std::string& path, OdStreamBuf& stream, OdUInt64 offset, OdUInt8* p,
                 OdUInt32 count, OdUInt32 partsFrom) {
  const OdUInt32 wanted = count / partsFrom;
  const unsigned readers = wanted < kMostReaders ? unsigned(wanted) : kMostReaders;
  if (readers < 2) {
    stream.getBytes(p, count);
    return;
  }
  const OdUInt32 part = count / readers;
  std::exception_ptr failure;
  std::mutex failureLock;
  std::vector<std::thread> others;
  for (unsigned i = 1; i < readers; ++i) {
    const OdUInt32 from = part * i, n = i + 1 < readers ? part : count - from;
    others.emplace_back([&, from, n] {
      try {
        OdStreamBufPtr pOwn = openForReading(path);
        pOwn->seek(OdInt64(offset + from), OdDb::kSeekFromStart);
        pOwn->getBytes(p + from, n);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = std::current_exception();
      }
    });
  }
  try {
    stream.getBytes(p, part);
  } catch (...) {
    std::lock_guard<std::mutex> lock(failureLock);
    if (!failure) failure = std::current_exception();
  }
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
  stream.seek(OdInt64(offset + count), OdDb::kSeekFromStart);
}

}  // namespace

InputFile::InputFile(const std::string& path, OdUInt32 partsFrom)
    : m_path(path), m_nPartsFrom(partsFrom > 0 ? partsFrom : 1) {
  const PathFacts facts = examinePath(path);
  // Checked first: opening a named pipe would wait for a writer.
  if (facts.kind != PathKind::kRegular && facts.kind != PathKind::kMissing)
    throw FileError(path, unreadableKindReason(facts.kind));
  try {
    m_pStream = openForReading(path);
  } catch (const OdError& e) {
    throw FileError(path, reasonOf(e, path));
  }
  m_size = m_left = m_pStream->length();
}

void InputFile::readInto(OdUInt8* p, OdUInt32 count) {
  if (count > m_left) throw FileError(m_path, "became shorter while it was read");
  if (count == 0) return;
  try {
    readInParts(m_path, *m_pStream, m_size - m_left, p, count, m_nPartsFrom);
  } catch (const OdError& e) {
    if (e.code() == eEndOfFile) throw FileError(m_path, "became shorter while it was read");
    throw FileError(m_path, reasonOf(e, m_path));
  }
  m_left -= count;
}

OdBinaryData InputFile::read(OdUInt32 count) {
  OdBinaryData bytes;
  if (count == 0) return bytes;
  bytes.resizeForOverwrite(count);
  OdUInt8* p = bytes.asArrayPtr();
  preferLargePages(p, count);
  readInto(p, count);
  return bytes;
}

std::vector<OdBinaryData> InputFile::readChunks(OdUInt64 maxChunk) {
  if (maxChunk == 0 || maxChunk > 0xFFFFFFFFu) maxChunk = 0xFFFFFFFFu;
  std::vector<OdBinaryData> chunks;
  do {
    chunks.push_back(read(OdUInt32(m_left < maxChunk ? m_left : maxChunk)));
  } while (m_left > 0);
  return chunks;
}

}  // namespace cli
