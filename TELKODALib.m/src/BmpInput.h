// SPDX-License-Identifier: Apache-2.0
// The reader's side of its stream. It reads with only the three operations that every platform
// stream offers: its current position, a read of n bytes and a read of one byte. Every read
// either delivers all the bytes asked for or raises the stream's error; no count of bytes
// delivered is looked at.
//
// The stream's length and its moves are hints, never the truth. A length is taken as a hint only
// from a stream that also moves back to where it stood: a request sized by the length that the
// stream cannot satisfy is then undone (the stream moved back, the length dropped as a hint), and
// the reader goes on with the requests it would make without a length. A length that shows less
// than there is only makes the reader ask for less at once. So a stream whose length() raises,
// reports 0 (a pipe) or reports more than it holds (a file cut after it was opened) gives the
// same image, the same errors and the same end position as a stream that only reads.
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
  // Whether a move of the stream to where it stands works; reads ahead that must be given back
  // are made only then.
  bool movesBack() const { return m_movesBack; }
  // Whether the stream's length is taken as a hint (see above).
  bool lengthHinted() const { return m_lengthHinted; }
  // The length proved wrong: from here on only the bytes read ahead are shown.
  void dropLength() { m_lengthHinted = false; }

  // The bytes that are likely there from here on: those read ahead, and those that the length
  // shows while it is taken as a hint. Decides only how much is asked for at once.
  OdUInt64 bytesShown();
  // Whether count more bytes are there. Where the length shows them, the last of them is read
  // (and the stream moved back) to confirm it; otherwise the bytes are read ahead and kept for
  // the reads that follow (memory grows with the bytes that arrive, never with count alone).
  // Errors other than the end of data pass.
  bool holds(OdUInt64 count);
  // As holds(), but a stream that ends first raises its own end-of-data error, from the read
  // ahead that comes up short.
  void require(OdUInt64 count);

  // Copies the next count bytes to pDest: the bytes read ahead first, then from the stream.
  void read(OdUInt8* pDest, OdUInt64 count);
  // Reads the next count bytes, which bytesShown() covers, to pDest in one request and gives
  // true; or gives false with nothing consumed (the stream back where it stood, the length no
  // longer a hint) when the stream cannot satisfy it. What such a request left at pDest is not
  // data. The caller then reads the bytes in the requests it makes without a length.
  bool readShown(OdUInt8* pDest, OdUInt64 count);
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

  // Whether the length shows count more bytes and the last of them is there. Drops the length
  // as a hint when it shows them but they are not there.
  bool lengthConfirms(OdUInt64 count);
  // Reads ahead until count bytes are held; the stream's error when it ends first.
  void readAhead(OdUInt64 count);
  OdUInt64 heldAhead() const { return m_ahead.size() - m_aheadUsed; }
  void moveTo(OdUInt64 position) { m_stream.seek(OdInt64(position), OdDb::kSeekFromStart); }

  OdStreamBuf& m_stream;
  bool m_movesBack = false;
  bool m_lengthHinted = false;
  OdUInt64 m_length = 0;
  OdBinaryData m_ahead;  // bytes read ahead; those from m_aheadUsed on are not read yet
  OdUInt32 m_aheadUsed = 0;
};

#endif  // BMP_INPUT_H
