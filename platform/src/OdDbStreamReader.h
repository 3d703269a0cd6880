// SPDX-License-Identifier: Apache-2.0
// Reads a stream in blocks into a new database while it drives a progress meter.
#ifndef OD_DB_STREAM_READER_H
#define OD_DB_STREAM_READER_H

#include "OdDbDatabaseImpl.h"
#include "OdDbHostAppProgressMeter.h"

class OdDbStreamReader {
 public:
  // Bytes per block of the read; a stream of more than INT_MAX such blocks gets larger ones so
  // that the block count fits the meter's limit.
  static const OdUInt32 kBlockSize = 64 * 1024;

  explicit OdDbStreamReader(OdDbHostAppProgressMeter& meter) : m_meter(meter) {}

  // Reads the stream from its position to its end into the database: start, setLimit(block count),
  // one meterProgress per block, stop (also when a read fails; the error then passes on).
  void read(OdStreamBuf& stream, OdDbDatabaseImpl& database);

  // The block size and block count for a stream of that many bytes.
  static OdUInt64 blockSizeFor(OdUInt64 bytes);
  static OdUInt64 blockCountFor(OdUInt64 bytes);

 private:
  OdDbHostAppProgressMeter& m_meter;
};

#endif  // OD_DB_STREAM_READER_H
