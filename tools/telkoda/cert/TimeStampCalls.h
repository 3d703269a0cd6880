// SPDX-License-Identifier: Apache-2.0
// The CryptoAPI's time-stamp calls, reached by name at run time on Windows: a system whose
// crypt32.dll lacks them (Wine's does) still runs every other command, and a stamp fails there
// with ERROR_PROC_NOT_FOUND in one line. The context they give is freed by its owner.
#ifndef TELKODA_TIMESTAMPCALLS_H
#define TELKODA_TIMESTAMPCALLS_H

#include <windows.h>
#include <wincrypt.h>

#include <utility>

namespace certcli {

// Whether the system has both calls (Windows from Vista on; not Wine).
bool timeStampCallsAvailable();
// Both as documented; FALSE with ERROR_PROC_NOT_FOUND as the last error when the system lacks it.
BOOL retrieveTimeStamp(LPCWSTR url, DWORD flags, DWORD timeoutMs, LPCSTR hashOid,
                       const CRYPT_TIMESTAMP_PARA* para, const BYTE* data, DWORD size,
                       PCRYPT_TIMESTAMP_CONTEXT* context, PCCERT_CONTEXT* signer,
                       HCERTSTORE* store);
BOOL verifyTimeStampSignature(const BYTE* token, DWORD tokenSize, const BYTE* data, DWORD size,
                              HCERTSTORE additional, PCRYPT_TIMESTAMP_CONTEXT* context,
                              PCCERT_CONTEXT* signer, HCERTSTORE* store);

class TimeStampContextRef {
 public:
  TimeStampContextRef() = default;
  ~TimeStampContextRef() {
    if (c_ != nullptr) CryptMemFree(c_);
  }
  TimeStampContextRef(const TimeStampContextRef&) = delete;
  TimeStampContextRef& operator=(const TimeStampContextRef&) = delete;
  PCRYPT_TIMESTAMP_CONTEXT get() const { return c_; }
  PCRYPT_TIMESTAMP_CONTEXT* out() { return &c_; }

 private:
  PCRYPT_TIMESTAMP_CONTEXT c_ = nullptr;
};

}  // namespace certcli

#endif  // TELKODA_TIMESTAMPCALLS_H
