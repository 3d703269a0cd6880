// SPDX-License-Identifier: Apache-2.0
// The drawing database that the host services' readFile gives. This platform reads no drawing
// format: the database keeps what a caller can check of the read, the byte count and the source.
#ifndef OD_DB_DATABASE_H
#define OD_DB_DATABASE_H

#include "OdStreamBuf.h"
#include "OdString.h"
#include "RxObject.h"

class OdDbBaseHostAppServices;

class PLATFORM_EXPORT OdDbDatabase : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdDbDatabase);

 public:
  // Bytes read from the source.
  virtual OdUInt64 numBytesRead() const = 0;
  // The file name of the stream it was read from (empty for a new database).
  virtual OdString sourceName() const = 0;
  // True when the database was read partly; it then keeps its source stream.
  virtual bool isPartiallyOpened() const = 0;
  // The source stream of a partly read database, else null.
  virtual OdStreamBufPtr sourceStream() const = 0;
  // Whether text may be converted from the drawing's code page.
  virtual bool allowsCodePageConversion() const = 0;
  // The host services that made it (not owned).
  virtual OdDbBaseHostAppServices* appServices() const = 0;

  // An empty database of these services.
  static OdSmartPtr<OdDbDatabase> createObject(OdDbBaseHostAppServices* pServices);
};
typedef OdSmartPtr<OdDbDatabase> OdDbDatabasePtr;

#endif  // OD_DB_DATABASE_H
