// SPDX-License-Identifier: Apache-2.0
// System services over the operating system's file calls.
#include "RxSystemServicesImpl.h"

#include "OdAnsiString.h"
#include "OdError.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#define od_access _access
#define od_stat _stat64
typedef struct _stat64 OdStatRecord;
#else
#include <unistd.h>
#define od_access ::access
#define od_stat ::stat
typedef struct stat OdStatRecord;
#endif

namespace {
// On false the record holds nothing usable, so a caller must test the result before it reads a
// field. An empty name fails here without a system call.
bool statOf(const OdString& fileName, OdStatRecord& record) {
  if (fileName.isEmpty()) return false;
  OdAnsiString path(fileName);
  return od_stat(path.c_str(), &record) == 0;
}
}  // namespace

RxSystemServicesImpl::RxSystemServicesImpl() = default;
RxSystemServicesImpl::~RxSystemServicesImpl() = default;

OdStreamBufPtr RxSystemServicesImpl::createFile(const OdString& fileName,
                                                Oda::FileAccessMode accessMode,
                                                Oda::FileShareMode shareMode,
                                                Oda::FileCreationDisposition creationDisposition) {
  // An empty name throws here, while accessFile answers false for it and the time and size queries
  // answer -1.
  if (fileName.isEmpty())
    throw OdError_FileException(eCantOpenFile, fileName, OD_T("no file name"));
  return OdFileStreamBuf::open(fileName, accessMode, shareMode, creationDisposition);
}

bool RxSystemServicesImpl::accessFile(const OdString& fileName, int accessMode) {
  if (fileName.isEmpty()) return false;
  int mode = 0;
  // With neither bit set, mode stays 0, which asks only whether the file exists; read and write
  // together give 6 and need both rights.
  const OdUInt32 bits = OdUInt32(accessMode);
  if ((bits & Oda::kFileRead) != 0) mode |= 4;   // R_OK
  if ((bits & Oda::kFileWrite) != 0) mode |= 2;  // W_OK
  OdAnsiString path(fileName);
  return od_access(path.c_str(), mode) == 0;
}

OdInt64 RxSystemServicesImpl::getFileCTime(const OdString& fileName) {
  OdStatRecord record;
  // On Windows st_ctime is the creation time, elsewhere the last change of the file's status.
  // Failure of any kind gives -1.
  return statOf(fileName, record) ? OdInt64(record.st_ctime) : -1;
}

OdInt64 RxSystemServicesImpl::getFileMTime(const OdString& fileName) {
  OdStatRecord record;
  return statOf(fileName, record) ? OdInt64(record.st_mtime) : -1;
}

OdInt64 RxSystemServicesImpl::getFileSize(const OdString& fileName) {
  OdStatRecord record;
  return statOf(fileName, record) ? OdInt64(record.st_size) : -1;
}

OdString RxSystemServicesImpl::formatMessage(unsigned int formatId, va_list* pArgList) {
  OdString pattern = OdError::textOf(OdResult(formatId));
  // Without arguments the pattern goes back as it is, its placeholders unfilled.
  if (pArgList == nullptr) return pattern;
  OdString text;
  va_list args;
  // Formatting walks the list it is given, so it works on a copy and the caller's list stays
  // usable; the copy needs its own va_end.
  va_copy(args, *pArgList);
  text.formatV(pattern.c_str(), args);
  va_end(args);
  return text;
}

OdCodePageId RxSystemServicesImpl::systemCodePage() const {
#ifdef _WIN32
  return CP_ANSI_1252;
#else
  return CP_UTF_8;  // the 8-bit view of text is UTF-8 here
#endif
}
