// SPDX-License-Identifier: Apache-2.0
// The platform's database object: the facts of one read, filled in by the stream reader.
#ifndef OD_DB_DATABASE_IMPL_H
#define OD_DB_DATABASE_IMPL_H

#include "OdDbDatabase.h"

class OdDbDatabaseImpl : public OdDbDatabase {
 public:
  OdUInt64 numBytesRead() const override { return m_nBytesRead; }
  OdString sourceName() const override { return m_sourceName; }
  bool isPartiallyOpened() const override { return m_bPartial; }
  OdStreamBufPtr sourceStream() const override { return m_pSource; }
  bool allowsCodePageConversion() const override { return m_bAllowCPConversion; }
  OdDbBaseHostAppServices* appServices() const override { return m_pServices; }

  void setAppServices(OdDbBaseHostAppServices* pServices) { m_pServices = pServices; }
  void setSourceName(const OdString& name) { m_sourceName = name; }
  void setAllowCodePageConversion(bool allow) { m_bAllowCPConversion = allow; }
  void addBytesRead(OdUInt64 count) { m_nBytesRead += count; }
  // A partly read database keeps its source.
  void keepSource(OdStreamBuf* pSource) {
    m_pSource = pSource;
    m_bPartial = true;
  }

  // An empty database, one reference held by the pointer.
  static OdSmartPtr<OdDbDatabaseImpl> createImpl();

 private:
  OdUInt64 m_nBytesRead = 0;
  OdString m_sourceName;
  bool m_bPartial = false;
  bool m_bAllowCPConversion = false;
  OdStreamBufPtr m_pSource;
  OdDbBaseHostAppServices* m_pServices = nullptr;
};

#endif  // OD_DB_DATABASE_IMPL_H
