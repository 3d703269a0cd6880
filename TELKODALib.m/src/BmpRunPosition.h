// SPDX-License-Identifier: Apache-2.0
// Where run-length data stands: a row and a column that only move forward.
#ifndef BMP_RUN_POSITION_H
#define BMP_RUN_POSITION_H

#include "OdaCommon.h"

// The row is counted up to the height and no further: nothing is stored from there on, and a row
// index times the row length then cannot overflow. The column (bytes for RLE8, pixels for RLE4
// and RLE24) is kept in 64 bits: deltas and long runs move it past the row without bound.
class BmpRunPosition {
 public:
  explicit BmpRunPosition(OdUInt32 height) : m_height(height) {}

  void endOfLine() {
    m_y = rowsDown(1);
    m_x = 0;
  }
  void delta(OdUInt32 dx, OdUInt32 dy) {
    m_x += dx;
    m_y = rowsDown(dy);
  }

 protected:
  OdUInt64 rowsDown(OdUInt64 count) const {
    return m_y + count < m_height ? m_y + count : m_height;
  }

  const OdUInt64 m_height;
  OdUInt64 m_x = 0;
  OdUInt64 m_y = 0;
};

#endif  // BMP_RUN_POSITION_H
