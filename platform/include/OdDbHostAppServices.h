// SPDX-License-Identifier: Apache-2.0
// The host application services of the drawing database: reading a drawing file or stream into a
// database, and warnings about database objects.
#ifndef OD_DB_HOST_APP_SERVICES_H
#define OD_DB_HOST_APP_SERVICES_H

#include "OdDbBaseHostAppServices.h"
#include "OdDbDatabase.h"
#include "OdDbObjectId.h"
#include "OdStreamBuf.h"

class PLATFORM_EXPORT OdDbHostAppServices : public OdDbBaseHostAppServices {
  ODRX_DECLARE_MEMBERS(OdDbHostAppServices);

 public:
  using OdDbBaseHostAppServices::warning;

  // Opens the file through the system services (read access, the share mode, an existing file)
  // and reads it with the stream form. Errors of opening and reading pass to the caller.
  virtual OdDbDatabasePtr readFile(const OdString& fileName, bool allowCPConversion = false,
                                   bool partialLoad = false,
                                   Oda::FileShareMode shareMode = Oda::kShareDenyNo,
                                   const OdString& password = OdString::kEmpty);
  // Reads the stream from its position to its end in blocks of 64 KiB into a new database,
  // driving this object's progress meter: start("Loading " + the stream's file name), setLimit
  // with the block count, one meterProgress per block, stop (also when a read fails). A partly read
  // database keeps a reference to the stream. The password is used for nothing else and kept
  // nowhere.
  virtual OdDbDatabasePtr readFile(OdStreamBuf* pStreamBuf, bool allowCPConversion = false,
                                   bool partialLoad = false,
                                   const OdString& password = OdString::kEmpty);
  // An empty database of these services.
  virtual OdDbDatabasePtr createDatabase();
  // A warning about a database object: the code's text and the object's handle, to the
  // two-text form.
  virtual void warning(const char* warnVisGroup, OdResult warningCode, OdDbObjectId objectId);
  void warning(OdResult warningCode, OdDbObjectId objectId) {
    warning(nullptr, warningCode, objectId);
  }
};
typedef OdSmartPtr<OdDbHostAppServices> OdDbHostAppServicesPtr;

// The second generation of the host services interface; it adds no operation that this
// platform uses, only its class.
class PLATFORM_EXPORT OdDbHostAppServices2 : public OdDbHostAppServices {
  ODRX_DECLARE_MEMBERS(OdDbHostAppServices2);
};
typedef OdSmartPtr<OdDbHostAppServices2> OdDbHostAppServices2Ptr;

#endif  // OD_DB_HOST_APP_SERVICES_H
