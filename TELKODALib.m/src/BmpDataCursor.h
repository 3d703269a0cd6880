// Byte-at-a-time access to pixel data in a stream, read in chunks.
//
// Run-length data is a sequence of one- and two-byte codes; asking the stream for each byte would
// cost a virtual call per byte. The cursor fetches what the stream still holds, up to one chunk,
// and hands bytes out through a current and an end pointer. When the stream holds nothing more it
// asks the stream for one byte, so the stream raises its own end-of-data error exactly as a
// direct read would have. finish() gives back the bytes fetched but not used.
#ifndef BMP_DATA_CURSOR_H
#define BMP_DATA_CURSOR_H

#include "OdStreamBuf.h"

class BmpDataCursor {
 public:
  explicit BmpDataCursor(OdStreamBuf& stream);
  BmpDataCursor(const BmpDataCursor&) = delete;
  BmpDataCursor& operator=(const BmpDataCursor&) = delete;

  OdUInt8 next() {
    if (m_pCur == m_pEnd) refill();
    return *m_pCur++;
  }
  // Copies the next count bytes to pDest.
  void read(OdUInt8* pDest, OdUInt64 count);
  // Passes over the next count bytes.
  void skip(OdUInt64 count);
  // Moves the stream back over the bytes fetched but not used, so that it stands right after
  // the last byte consumed.
  void finish();

 private:
  static const OdUInt32 kChunkSize = 64 * 1024;

  void refill();

  OdStreamBuf& m_stream;
  OdBinaryData m_buffer;
  const OdUInt8* m_pCur = nullptr;
  const OdUInt8* m_pEnd = nullptr;
};

#endif  // BMP_DATA_CURSOR_H
