// SPDX-License-Identifier: Apache-2.0
#include "OdError.h"

#include "OdRxClass.h"

// Turns result codes into readable text and builds the errors that carry both. textOf gives a
// fixed text for each code it lists and the bare number for the rest, so a message comes out for a
// code it does not know. The constructors store a code with a description; where none is passed,
// the description comes from textOf. The class mismatch and file errors first compose a longer
// description in local helpers and hand it to the base constructor.
OdString OdError::textOf(OdResult code) {
  switch (code) {
    case eOk:
      return OdString(OD_T("No error"));
    case eNotImplementedYet:
      return OdString(OD_T("Not implemented yet"));
    case eNotApplicable:
      return OdString(OD_T("Not applicable"));
    case eInvalidInput:
      return OdString(OD_T("Invalid input"));
    case eNotThatKindOfClass:
      return OdString(OD_T("Object of class is not of that kind of class"));
    case eNullPtr:
      return OdString(OD_T("Null pointer"));
    case eOutOfMemory:
      return OdString(OD_T("Out of memory"));
    case eInvalidIndex:
      return OdString(OD_T("Invalid index"));
    case eEndOfFile:
      return OdString(OD_T("Unexpected end of file"));
    case eCantOpenFile:
      return OdString(OD_T("Can't open file"));
    case eFileAccessErr:
      return OdString(OD_T("File access error"));
    case eFileExists:
      return OdString(OD_T("File already exists"));
    case eFileSharingViolation:
      return OdString(OD_T("File sharing violation"));
    case eFileWriteError:
      return OdString(OD_T("File write error"));
    case eFileSeekError:
      return OdString(OD_T("File seek error"));
    case eDuplicateKey:
      return OdString(OD_T("Duplicate key"));
    case eKeyNotFound:
      return OdString(OD_T("Key not found"));
    case eWrongModuleVersion:
      return OdString(OD_T("Module was built for another platform version"));
    case eInvalidModule:
      return OdString(OD_T("Not a module of this platform"));
    case eNotInitializedYet:
      return OdString(OD_T("Not initialized yet"));
    case eAlreadyInitialized:
      return OdString(OD_T("Already initialized"));
    case eExtendedError:
      return OdString(OD_T("Extended error"));
  }
  // A code with no case above leaves the switch and is shown by its number.
  OdString text;
  text.format(OD_T("Error %d"), int(code));
  return text;
}

OdError::OdError(OdResult code) : m_code(code), m_description(textOf(code)) {}
OdError::OdError(OdResult code, const OdString& description)
    : m_code(code), m_description(description) {}
// Free text has no code of its own and is filed under eExtendedError, so a handler that tests
// codes still gets a defined one.
OdError::OdError(const OdString& description)
    : m_code(eExtendedError), m_description(description) {}
OdError::~OdError() = default;

namespace {
// A null class is written as "(unknown)", so the error can be raised even when one side of the
// cast is not known.
OdString notThatKindText(const OdRxClass* pObjectClass, const OdRxClass* pClass) {
  OdString text;
  text.format(OD_T("Object of class %ls can't be cast to %ls"),
              pObjectClass ? pObjectClass->name().c_str() : OD_T("(unknown)"),
              pClass ? pClass->name().c_str() : OD_T("(unknown)"));
  return text;
}
}  // namespace

OdError_NotThatKindOfClass::OdError_NotThatKindOfClass(const OdRxClass* pObjectClass,
                                                       const OdRxClass* pClass)
    : OdError(eNotThatKindOfClass, notThatKindText(pObjectClass, pClass)),
      m_pObjectClass(pObjectClass),
      m_pClass(pClass) {}

OdError_InvalidIndex::OdError_InvalidIndex() : OdError(eInvalidIndex) {}

namespace {
// The reason, when there is one, replaces the general text of the code: with eFileExists and no
// reason, "a.txt" gives "a.txt: File already exists".
OdString fileErrorText(OdResult code, const OdString& fileName, const OdString& reason) {
  OdString text = fileName;
  text += OD_T(": ");
  text += reason.isEmpty() ? OdError::textOf(code) : reason;
  return text;
}
}  // namespace

OdError_FileException::OdError_FileException(OdResult code, const OdString& fileName,
                                             const OdString& reason)
    : OdError(code, fileErrorText(code, fileName, reason)), m_fileName(fileName) {}
