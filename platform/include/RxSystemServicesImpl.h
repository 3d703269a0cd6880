// SPDX-License-Identifier: Apache-2.0
// The companion library's system services: files opened as platform file streams with the Win32
// meanings of access, share mode and creation disposition, file times and sizes, message texts
// and the system code page. The reference operations stay abstract: the application completes
// them.
#ifndef RX_SYSTEM_SERVICES_IMPL_H
#define RX_SYSTEM_SERVICES_IMPL_H

#include "OdRxSystemServices.h"

class PLATFORM_EXPORT RxSystemServicesImpl : public OdRxSystemServices {
 public:
  RxSystemServicesImpl();
  ~RxSystemServicesImpl() override;

  OdStreamBufPtr createFile(
      const OdString& fileName, Oda::FileAccessMode accessMode = Oda::kFileRead,
      Oda::FileShareMode shareMode = Oda::kShareDenyNo,
      Oda::FileCreationDisposition creationDisposition = Oda::kOpenExisting) override;
  bool accessFile(const OdString& fileName, int accessMode) override;
  OdInt64 getFileCTime(const OdString& fileName) override;
  OdInt64 getFileMTime(const OdString& fileName) override;
  OdInt64 getFileSize(const OdString& fileName) override;
  // The platform's text for formatId read as an OdResult, formatted with pArgList when given.
  OdString formatMessage(unsigned int formatId, va_list* pArgList = nullptr) override;
  OdCodePageId systemCodePage() const override;
};

#endif  // RX_SYSTEM_SERVICES_IMPL_H
