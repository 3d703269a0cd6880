// SPDX-License-Identifier: Apache-2.0
#include "OdDbDatabaseImpl.h"

#include "OdRxClass.h"
#include "RxObjectImpl.h"

ODRX_DEFINE_INTERFACE_MEMBERS(OdDbDatabase, OdRxObject)

OdSmartPtr<OdDbDatabaseImpl> OdDbDatabaseImpl::createImpl() {
  return RxObjectImpl<OdDbDatabaseImpl>::createObject();
}

OdDbDatabasePtr OdDbDatabase::createObject(OdDbBaseHostAppServices* pServices) {
  OdSmartPtr<OdDbDatabaseImpl> pDb = OdDbDatabaseImpl::createImpl();
  pDb->setAppServices(pServices);
  return OdDbDatabasePtr(pDb);
}
