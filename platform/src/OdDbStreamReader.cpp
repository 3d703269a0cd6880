// SPDX-License-Identifier: Apache-2.0
#include "OdDbStreamReader.h"

#include "OdAlloc.h"

#include <climits>
#include <cstdint>
#include <memory>

namespace {
struct OdrxFreeDeleter {
  void operator()(void* p) const { ::odrxFree(p); }
};

// Ends the meter run on every way out of the read.
class MeterRun {
 public:
  // If start throws, the destructor does not run, so stop follows only a start that succeeded.
  MeterRun(OdDbHostAppProgressMeter& meter, const OdString& displayText) : m_meter(meter) {
    m_meter.start(displayText);
  }
  ~MeterRun() {
    try {
      m_meter.stop();
    } catch (...) {  // a meter that fails to stop must not hide the read's own error
    }
  }
  MeterRun(const MeterRun&) = delete;
  MeterRun& operator=(const MeterRun&) = delete;

 private:
  OdDbHostAppProgressMeter& m_meter;
};
}  // namespace

OdUInt64 OdDbStreamReader::blockSizeFor(OdUInt64 bytes) {
  const OdUInt64 maxBlocks = OdUInt64(INT_MAX);
  OdUInt64 size = kBlockSize;
  // Equality already counts as too many, since a remainder would add one block beyond INT_MAX.
  if (bytes / size >= maxBlocks) {
    // Round the needed size up to whole standard blocks.
    OdUInt64 needed = bytes / maxBlocks + 1;
    // For exactly INT_MAX * 65536 bytes, needed is 65537 and the size becomes 131072, which halves
    // the block count.
    size = (needed + kBlockSize - 1) / kBlockSize * kBlockSize;
  }
  return size;
}

OdUInt64 OdDbStreamReader::blockCountFor(OdUInt64 bytes) {
  OdUInt64 size = blockSizeFor(bytes);
  // Adding size - 1 before dividing could overflow for huge lengths; this form cannot. 65537 bytes
  // give 1 + 1 = 2 blocks.
  return bytes / size + (bytes % size != 0 ? 1 : 0);
}

void OdDbStreamReader::read(OdStreamBuf& stream, OdDbDatabaseImpl& database) {
  const OdString name = stream.fileName();
  database.setSourceName(name);
  const OdUInt64 length = stream.length();
  const OdUInt64 position = stream.tell();
  // A position past the end gives 0 instead of wrapping round; no buffer is then taken and the
  // loop is skipped.
  const OdUInt64 remaining = position < length ? length - position : 0;
  const OdUInt64 blockSize = blockSizeFor(remaining);
  const OdUInt64 blocks = blockCountFor(remaining);

  const OdUInt64 wanted = remaining < blockSize ? remaining : blockSize;
  if (wanted > OdUInt64(UINT32_MAX)) throw OdError(eOutOfMemory);  // one read takes 32 bits
  const size_t bufferSize = size_t(wanted);
  std::unique_ptr<OdUInt8, OdrxFreeDeleter> pBuffer;
  if (bufferSize > 0) {
    pBuffer.reset(static_cast<OdUInt8*>(::odrxAlloc(bufferSize)));
    if (!pBuffer) throw OdError(eOutOfMemory);
  }

  MeterRun run(m_meter, OdString(OD_T("Loading ")) + name);
  m_meter.setLimit(int(blocks));
  OdUInt64 left = remaining;
  for (OdUInt64 block = 0; block < blocks; ++block) {
    // The last block may be short: 70000 bytes are read as 65536 and then 4464.
    const OdUInt32 count = OdUInt32(left < bufferSize ? left : bufferSize);
    stream.getBytes(pBuffer.get(), count);
    database.addBytesRead(count);
    left -= count;
    m_meter.meterProgress();
  }
}
