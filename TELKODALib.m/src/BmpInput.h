// SPDX-License-Identifier: Apache-2.0
// The reader's side of its stream. It reads with only the three operations that every platform
// stream offers: its current position, a read of n bytes and a read of one byte. The stream's
// length, where length() answers, only speeds decisions up; a stream whose length() raises is
// read the same way, with the same results and errors.
//
// Every read either delivers all the bytes asked for or raises the stream's error; no count of
// bytes delivered is looked at.
#ifndef BMP_INPUT_H
#define BMP_INPUT_H

#include "OdArray.h"
#include "OdStreamBuf.h"

class BmpInput {
 public:
  explicit BmpInput(OdStreamBuf& stream);
  BmpInput(const BmpInput&) = delete;
  BmpInput& operator=(const BmpInput&) = delete;

  OdStreamBuf& stream() { return m_stream; }
  // Whether the stream told its length.
  bool lengthKnown() const { return m_lengthKnown; }

  // The bytes that are surely there from here on: those read ahead, and those that the stream's
  // length shows (none when it tells no length).
  OdUInt64 bytesShown();
  bool lengthShows(OdUInt64 count) { return count <= bytesShown(); }
  // Whether count more bytes are there. Answered from the length where the stream tells one;
  // otherwise the bytes are read ahead and kept for the reads that follow (memory grows with the
  // bytes that arrive, never with count alone). Errors other than the end of data pass.
  bool holds(OdUInt64 count);
  // As holds(), but a stream that ends first raises its own end-of-data error.
  void require(OdUInt64 count);

  // Copies the next count bytes to pDest: the bytes read ahead first, then from the stream.
  void read(OdUInt8* pDest, OdUInt64 count);
  // Appends the next count bytes to bytes, which grow as the bytes arrive.
  void append(OdBinaryData& bytes, OdUInt64 count);
  // Reads and drops the next count bytes.
  void skip(OdUInt64 count);
  // Hands the bytes read ahead and not yet read over to the caller (empty when there are none);
  // the caller reads them before the stream's next byte.
  OdBinaryData takeReadAhead();

 private:
  // Up to this many bytes go into one request when a count is read ahead, appended or skipped.
  static const OdUInt32 kPiece = 1u << 20;

  // Reads ahead until count bytes are held; the stream's error when it ends first.
  void readAhead(OdUInt64 count);
  OdUInt64 heldAhead() const { return m_ahead.size() - m_aheadUsed; }

  OdStreamBuf& m_stream;
  bool m_lengthKnown = false;
  OdUInt64 m_length = 0;
  OdBinaryData m_ahead;  // bytes read ahead; those from m_aheadUsed on are not read yet
  OdUInt32 m_aheadUsed = 0;
};

#endif  // BMP_INPUT_H
