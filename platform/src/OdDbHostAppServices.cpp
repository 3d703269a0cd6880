// SPDX-License-Identifier: Apache-2.0
#include "OdDbHostAppServices.h"

#include "OdDbStreamReader.h"
#include "OdRxSystemServices.h"

ODRX_DEFINE_INTERFACE_MEMBERS(OdDbHostAppServices, OdDbBaseHostAppServices)
ODRX_DEFINE_INTERFACE_MEMBERS(OdDbHostAppServices2, OdDbHostAppServices)

namespace {
// Gives the meter back to its services on every way out.
class BorrowedMeter {
 public:
  explicit BorrowedMeter(OdDbBaseHostAppServices& services)
      : m_services(services), m_pMeter(services.newProgressMeter()) {}
  ~BorrowedMeter() { m_services.releaseProgressMeter(m_pMeter); }
  // A copy would give the same meter back twice.
  BorrowedMeter(const BorrowedMeter&) = delete;
  BorrowedMeter& operator=(const BorrowedMeter&) = delete;
  OdDbHostAppProgressMeter* get() const { return m_pMeter; }

 private:
  OdDbBaseHostAppServices& m_services;
  OdDbHostAppProgressMeter* m_pMeter;
};

OdRxSystemServices& runningServices() {
  OdRxSystemServices* pServices = odrxSystemServices();
  // Callers get a reference, so missing services must end in an exception here.
  if (pServices == nullptr) throw OdError(eNotInitializedYet);
  return *pServices;
}
}  // namespace

OdDbDatabasePtr OdDbHostAppServices::readFile(const OdString& fileName, bool allowCPConversion,
                                              bool partialLoad, Oda::FileShareMode shareMode,
                                              const OdString& password) {
  OdStreamBufPtr pStream =
      runningServices().createFile(fileName, Oda::kFileRead, shareMode, Oda::kOpenExisting);
  // pStream keeps the stream alive during the call; afterwards a partly loaded database holds it
  // through keepSource.
  return readFile(pStream.get(), allowCPConversion, partialLoad, password);
}

OdDbDatabasePtr OdDbHostAppServices::readFile(OdStreamBuf* pStreamBuf, bool allowCPConversion,
                                              bool partialLoad, const OdString&) {
  if (pStreamBuf == nullptr) throw OdError(eNullPtr);
  OdSmartPtr<OdDbDatabaseImpl> pDb = OdDbDatabaseImpl::createImpl();
  pDb->setAppServices(this);
  pDb->setAllowCodePageConversion(allowCPConversion);
  BorrowedMeter meter(*this);
  // The reader takes the meter by reference, so a null one has to be stopped before it is
  // dereferenced.
  if (meter.get() == nullptr) throw OdError(eNullPtr);
  OdDbStreamReader(*meter.get()).read(*pStreamBuf, *pDb);
  if (partialLoad) pDb->keepSource(pStreamBuf);
  return OdDbDatabasePtr(pDb);
}

OdDbDatabasePtr OdDbHostAppServices::createDatabase() {
  return OdDbDatabase::createObject(this);
}

void OdDbHostAppServices::warning(const char* warnVisGroup, OdResult warningCode,
                                  OdDbObjectId objectId) {
  OdString message;
  // %llX needs an unsigned long long, hence the cast; handle 31 is shown as "(object 1F)".
  message.format(OD_T("%ls (object %llX)"), getErrorDescription(unsigned(warningCode)).c_str(),
                 static_cast<unsigned long long>(objectId.handle()));
  warning(warnVisGroup, message);
}
