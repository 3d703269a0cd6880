// SPDX-License-Identifier: Apache-2.0
// The platform's exception: an OdResult code and a description text.
#ifndef OD_ERROR_H
#define OD_ERROR_H

#include "OdaCommon.h"
#include "OdString.h"

class OdRxClass;

class PLATFORM_EXPORT OdError {
 public:
  explicit OdError(OdResult code);
  OdError(OdResult code, const OdString& description);
  explicit OdError(const OdString& description);  // code eExtendedError
  virtual ~OdError();
  OdError(const OdError&) = default;
  OdError& operator=(const OdError&) = default;

  OdResult code() const { return m_code; }
  const OdString& description() const { return m_description; }

  // The platform's standard text for a code.
  static OdString textOf(OdResult code);

 private:
  OdResult m_code;
  OdString m_description;
};

// A cast to a class that the object is not of.
class PLATFORM_EXPORT OdError_NotThatKindOfClass : public OdError {
 public:
  OdError_NotThatKindOfClass(const OdRxClass* pObjectClass, const OdRxClass* pClass);
  const OdRxClass* objectClass() const { return m_pObjectClass; }
  const OdRxClass* wantedClass() const { return m_pClass; }

 private:
  const OdRxClass* m_pObjectClass;
  const OdRxClass* m_pClass;
};

// An index outside an array.
class PLATFORM_EXPORT OdError_InvalidIndex : public OdError {
 public:
  OdError_InvalidIndex();
};

// A file or stream failure. The description names the file and the reason; code eEndOfFile (46)
// is a short read.
class PLATFORM_EXPORT OdError_FileException : public OdError {
 public:
  OdError_FileException(OdResult code, const OdString& fileName,
                        const OdString& reason = OdString());
  const OdString& fileName() const { return m_fileName; }

 private:
  OdString m_fileName;
};

#endif  // OD_ERROR_H
