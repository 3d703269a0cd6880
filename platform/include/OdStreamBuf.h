// SPDX-License-Identifier: Apache-2.0
// Byte streams of the platform: the interface, a memory stream and a file stream.
#ifndef OD_STREAM_BUF_H
#define OD_STREAM_BUF_H

#include "OdArray.h"
#include "RxObject.h"

namespace OdDb {
enum FilerSeekType { kSeekFromStart = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };
}

namespace Oda {
// The Win32 meanings of access, share mode and creation disposition.
enum FileAccessMode : OdUInt32 { kFileRead = 0x80000000u, kFileWrite = 0x40000000u };
enum FileShareMode : OdUInt32 {
  kShareDenyReadWrite = 0x10,
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNo = 0x40
};
enum FileCreationDisposition : OdUInt32 {
  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kOpenAlways = 4,
  kTruncateExisting = 5
};
}  // namespace Oda

// A read that cannot deliver every byte asked for delivers the bytes that are there, leaves the
// position at the end and raises OdError_FileException with code eEndOfFile (46).
class PLATFORM_EXPORT OdStreamBuf : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdStreamBuf);

 public:
  virtual OdString fileName();
  virtual bool isEof();
  virtual OdUInt64 tell();
  virtual OdUInt64 length();
  // Moves to an absolute position computed from seekType; gives the new position.
  virtual OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType seekType);
  virtual OdUInt8 getByte();
  virtual void getBytes(void* buffer, OdUInt32 numBytes);
  virtual void putByte(OdUInt8 value);
  virtual void putBytes(const void* buffer, OdUInt32 numBytes);
  virtual void rewind();
  virtual void truncate();
  virtual OdUInt32 getShareMode();
  // Hands every byte that the stream still holds back to the file or memory it writes to, and
  // raises the stream's error when they cannot all get there. A stream that holds nothing back
  // does nothing.
  virtual void flush();
};
typedef OdSmartPtr<OdStreamBuf> OdStreamBufPtr;

// A stream over bytes in memory: its own growing buffer, or a caller's read-only bytes.
class PLATFORM_EXPORT OdMemoryStream : public OdStreamBuf {
 public:
  ~OdMemoryStream() override;  // out of line: the class's virtual table is the platform's
  static OdSmartPtr<OdMemoryStream> createNew(OdUInt64 initialCapacity = 0);
  // Copies the bytes.
  static OdSmartPtr<OdMemoryStream> createFrom(const void* data, OdUInt64 size);
  // Reads the caller's bytes in place; they must outlive the stream. Writing raises an error.
  static OdSmartPtr<OdMemoryStream> createReadOnly(const void* data, OdUInt64 size);

  // The stream's bytes (all of them, whatever the position).
  virtual const OdUInt8* data() const = 0;
  virtual OdUInt64 size() const = 0;
  OdBinaryData toBinaryData() const;
};
typedef OdSmartPtr<OdMemoryStream> OdMemoryStreamPtr;

// A stream over a file. Large reads go straight into the caller's buffer; small writes are
// gathered and go out when the buffer is full, and on seek, truncate and flush. Pipes and devices
// are read and written in order; only a seek asks them to move.
//
// Every failed write, seek, flush or close raises OdError_FileException naming the file and the
// system's reason (eFileWriteError, or eFileSeekError for a seek). After a failed write every
// later write and flush raises that error again: once bytes are lost, nothing reports success.
// flush() also asks the system for an error that a file system reports only when the file is
// closed. Bytes still gathered when the stream ends are written by the destructor, which cannot
// raise: its failure goes to the platform's trace, so a writer that must know calls flush().
class PLATFORM_EXPORT OdFileStreamBuf : public OdStreamBuf {
 public:
  ~OdFileStreamBuf() override;  // out of line: the class's virtual table is the platform's
  // Opens or creates the file; raises OdError_FileException (naming the file and the reason)
  // when it cannot.
  static OdStreamBufPtr open(const OdString& fileName, OdUInt32 accessMode, OdUInt32 shareMode,
                             OdUInt32 creationDisposition);
};

// Test hook: the n-th system call from now (1 = the next one) with which a file stream writes,
// moves to where it writes, or checks a file at flush fails with the system error errorNumber
// (ENOSPC, EIO, ...); 0 turns the hook off. Counts the calls of every file stream of the process.
// Gives the calls that were still to go before the earlier setting's failure: 0 once it came.
PLATFORM_EXPORT long odrxSetFileWriteFailure(long nthFromNow, int errorNumber);

#endif  // OD_STREAM_BUF_H
