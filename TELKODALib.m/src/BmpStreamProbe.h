// What the reader needs to know of a stream beyond plain reads, asked with only the operations
// that every platform stream offers: its current position, a move to an absolute position, a read
// of n bytes and a read of one byte.
//
// A stream that tells its length answers from it; for one whose length() raises, a probe moves to
// the position in question, reads one byte there and moves back. Either way a missing byte is
// found out before anything is allocated for it.
#ifndef BMP_STREAM_PROBE_H
#define BMP_STREAM_PROBE_H

#include "OdStreamBuf.h"

class BmpStreamProbe {
 public:
  explicit BmpStreamProbe(OdStreamBuf& stream);
  BmpStreamProbe(const BmpStreamProbe&) = delete;
  BmpStreamProbe& operator=(const BmpStreamProbe&) = delete;

  // Whether the stream holds a byte at the absolute position. The stream stays where it was;
  // errors other than the end of its data pass to the caller.
  bool holds(OdUInt64 position);
  // Raises the stream's own end-of-data error when it holds no byte at the position; otherwise
  // the stream stays where it was.
  void require(OdUInt64 position);
  // Moves to the absolute position at or after the current one; the stream's end-of-data error
  // when the stream ends before it (as reading the bytes in between would raise).
  void skipTo(OdUInt64 position);
  // The stream's length, when it tells one.
  bool lengthKnown() const { return m_lengthKnown; }
  OdUInt64 length() const { return m_length; }

 private:
  // Reads the byte at the position and comes back; the stream's error when there is none.
  void readByteAt(OdUInt64 position);

  OdStreamBuf& m_stream;
  bool m_lengthKnown = false;
  OdUInt64 m_length = 0;
};

#endif  // BMP_STREAM_PROBE_H
