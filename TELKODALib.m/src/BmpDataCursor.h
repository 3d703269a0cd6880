// SPDX-License-Identifier: Apache-2.0
// Byte-at-a-time access to run-length pixel data in a stream.
//
// Run-length data is a sequence of one- and two-byte codes, and only its last code tells where it
// ends; asking the stream for each byte would cost a virtual call per byte. Where the stream can
// move back, the cursor fetches chunks and hands bytes out through a current and an end pointer,
// and finish() moves the stream back over the bytes fetched but not used. A stream that cannot
// move (its seek raises) is never read past the data: the bytes of a code go two a request (every
// code is a whole number of 16-bit units), and literal runs one request a run. Either way the
// stream ends up right after the last byte consumed, and data that ends early raises the stream's
// own end-of-data error.
//
// A stream whose length is a hint (BmpInput) is read in chunks of at most what the length shows,
// and code by code where it shows nothing (a pipe's length is 0); one without is read in whole
// chunks while it has them. Once a chunk read comes up short (the data ends within it, or the
// length promised more than the stream holds), the cursor goes back and takes the rest code by
// code, so no read relies on a count of bytes delivered. Bytes that the input read ahead
// (BmpInput::holds) are used first.
#ifndef BMP_DATA_CURSOR_H
#define BMP_DATA_CURSOR_H

#include "BmpInput.h"

class BmpDataCursor {
 public:
  // The most bytes that ensure() can be asked for.
  static const OdUInt32 kMaxLookAhead = 1024;

  explicit BmpDataCursor(BmpInput& input);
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
  // Whether the next count bytes (at most kMaxLookAhead) are at hand from cur(), fetching more
  // when needed; false when the data ends before them or the stream cannot be read ahead
  // (next() then still gives what is left).
  bool ensure(OdUInt32 count);
  const OdUInt8* cur() const { return m_pCur; }
  const OdUInt8* end() const { return m_pEnd; }
  // Marks the bytes before p (between cur() and end()) as used.
  void advanceTo(const OdUInt8* p) { m_pCur = p; }
  // Moves the stream back over the bytes fetched but not used, so that it stands right after
  // the last byte consumed.
  void finish();

 private:
  static const OdUInt32 kChunkSize = 64 * 1024;

  // Whether more bytes come in chunks; otherwise a literal run is read in one request of its
  // own, as from a stream that cannot move.
  bool chunked() {
    return m_canMoveBack && !m_byteByByte && !(m_input.lengthHinted() && m_input.bytesShown() == 0);
  }
  void refill();
  // Reads up to count bytes that the stream holds to pTo and gives how many; 0 when it holds no
  // more, or when only single bytes are taken from now on.
  OdUInt32 fetch(OdUInt8* pTo, OdUInt32 count);
  // Copies bytes at hand to pDest; gives how many.
  OdUInt64 takeHeld(OdUInt8* pDest, OdUInt64 count);

  BmpInput& m_input;
  OdStreamBuf& m_stream;
  bool m_canMoveBack = false;
  bool m_byteByByte = false;
  OdUInt64 m_dataStart = 0;    // the stream position of the data's first byte
  OdUInt64 m_endPosition = 0;  // the stream position that m_pEnd stands for
  OdBinaryData m_buffer;
  const OdUInt8* m_pCur = nullptr;
  const OdUInt8* m_pEnd = nullptr;
};

#endif  // BMP_DATA_CURSOR_H
