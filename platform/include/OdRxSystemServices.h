// SPDX-License-Identifier: Apache-2.0
// The platform's system services: files, file facts, message texts, the code page, identifiers,
// modules and warnings. The application hands one object of this kind to odrxInitialize; every
// part of the platform and its modules reaches it through odrxSystemServices().
#ifndef OD_RX_SYSTEM_SERVICES_H
#define OD_RX_SYSTEM_SERVICES_H

#include "OdRxModule.h"
#include "OdStreamBuf.h"
#include "OdString.h"
#include "RxObject.h"

#include <cstdarg>

// Code pages the platform knows by number. The values are this platform's own.
enum OdCodePageId {
  CP_UNDEFINED = 0,
  CP_ASCII = 1,
  CP_8859_1 = 2,
  CP_ANSI_1252 = 22,
  CP_UTF_8 = 80
};

// A 16-byte identifier.
struct OdGUID {
  OdUInt8 data[16];
};

// Access test flags of accessFile, besides the Oda::FileAccessMode bits: 0 asks only whether the
// file exists.
namespace Oda {
const int kFileExists = 0;
}

class PLATFORM_EXPORT OdRxSystemServices : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdRxSystemServices);

 public:
  // Opens or creates a file as a platform stream; raises OdError_FileException when it cannot.
  virtual OdStreamBufPtr createFile(
      const OdString& fileName, Oda::FileAccessMode accessMode = Oda::kFileRead,
      Oda::FileShareMode shareMode = Oda::kShareDenyNo,
      Oda::FileCreationDisposition creationDisposition = Oda::kOpenExisting) = 0;
  // True when the file exists and allows the access named by the Oda::FileAccessMode bits in
  // accessMode (0: exists at all).
  virtual bool accessFile(const OdString& fileName, int accessMode) = 0;
  // Seconds since 1970-01-01 UTC of the file's status change and last write; -1 when the file
  // cannot be examined.
  virtual OdInt64 getFileCTime(const OdString& fileName) = 0;
  virtual OdInt64 getFileMTime(const OdString& fileName) = 0;
  // Bytes in the file; -1 when the file cannot be examined.
  virtual OdInt64 getFileSize(const OdString& fileName) = 0;
  // The platform's text for a message number, its printf arguments taken from pArgList if given.
  virtual OdString formatMessage(unsigned int formatId, va_list* pArgList = nullptr) = 0;
  virtual OdCodePageId systemCodePage() const = 0;

  // formatMessage with the arguments given here.
  virtual OdString formatMsg(unsigned int formatId, ...);
  // A new random identifier as text: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
  virtual OdString createGuid();
  // A new random (version 4) identifier.
  virtual OdGUID createOdGUID();
  // Loads a module file through the platform's loader. When silent, a failure gives null;
  // otherwise the loader's OdError passes to the caller.
  virtual OdRxModulePtr loadModule(const OdString& moduleFileName, bool silent = true);
  // Unloads a module that loadModule gave; any other object is left alone.
  virtual void unloadModule(OdRxModule* pModule);
  // The name as given when such a file exists, else an empty text.
  virtual OdString findModule(const OdString& moduleFileName);
  // Warnings of the platform go to its debug trace.
  virtual void warning(const char* warnVisGroup, const OdString& message);
  virtual void warning(const char* warnVisGroup, OdResult warningCode);
  // There is no solid modeler in this platform.
  virtual OdResult initModelerLibrary();
  virtual OdResult uninitModelerLibrary();
};
typedef OdSmartPtr<OdRxSystemServices> OdRxSystemServicesPtr;

// Starts the platform with the application's system services; the application keeps the object
// alive until odrxUninitialize (no reference is taken). Raises OdError(eNullPtr) for null and
// OdError(eAlreadyInitialized) when the platform already runs. May be called again after
// odrxUninitialize.
PLATFORM_EXPORT void odrxInitialize(OdRxSystemServices* pSysSvcs);
// Stops the platform: the default classes are unregistered and the services are forgotten.
// Does nothing when the platform does not run.
PLATFORM_EXPORT void odrxUninitialize();
// The services given to odrxInitialize, or null when the platform does not run.
PLATFORM_EXPORT OdRxSystemServices* odrxSystemServices();
// The same object as odrxSystemServices().
PLATFORM_EXPORT OdRxSystemServices* odSystemServices();
// Frees the platform's static data. The host services object calls it when it ends.
PLATFORM_EXPORT void odCleanUpStaticData();

// Test hook: called at the end of every odCleanUpStaticData; null removes it. Gives the hook it
// replaced.
typedef void (*OdCleanUpStaticDataHook)();
PLATFORM_EXPORT OdCleanUpStaticDataHook odSetCleanUpStaticDataHook(OdCleanUpStaticDataHook hook);

#endif  // OD_RX_SYSTEM_SERVICES_H
