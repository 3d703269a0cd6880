// SPDX-License-Identifier: Apache-2.0
#include "TimeStampCalls.h"

namespace certcli {

#ifdef _WIN32
namespace {

// The address of a crypt32.dll function, or null when the system's has none by that name.
template <class F>
F cryptFunction(const char* name) {
  // GetModuleHandleW finds a copy that is already loaded and adds no reference. When LoadLibraryW
  // has to load it, that reference is never released, so the addresses kept in the static pointers
  // below stay valid until the process ends.
  HMODULE crypt32 = GetModuleHandleW(L"crypt32.dll");
  if (crypt32 == nullptr) crypt32 = LoadLibraryW(L"crypt32.dll");
  // The step through void* turns GetProcAddress's generic pointer into F without a function-type
  // cast warning. Nothing checks the match, so F must have the exact signature and calling
  // convention of the named function.
  return crypt32 == nullptr ? nullptr
                            : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(crypt32, name)));
}

using RetrieveFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPCSTR, const CRYPT_TIMESTAMP_PARA*,
                                 const BYTE*, DWORD, PCRYPT_TIMESTAMP_CONTEXT*, PCCERT_CONTEXT*,
                                 HCERTSTORE*);
using VerifyFn = BOOL(WINAPI*)(const BYTE*, DWORD, const BYTE*, DWORD, HCERTSTORE,
                               PCRYPT_TIMESTAMP_CONTEXT*, PCCERT_CONTEXT*, HCERTSTORE*);

}  // namespace

// Both names must resolve; one alone counts as unavailable. This lets stampSignature stop before
// it reads the signature or contacts a server.
bool timeStampCallsAvailable() {
  return cryptFunction<RetrieveFn>("CryptRetrieveTimeStamp") != nullptr &&
         cryptFunction<VerifyFn>("CryptVerifyTimeStampSignature") != nullptr;
}

BOOL retrieveTimeStamp(LPCWSTR url, DWORD flags, DWORD timeoutMs, LPCSTR hashOid,
                       const CRYPT_TIMESTAMP_PARA* para, const BYTE* data, DWORD size,
                       PCRYPT_TIMESTAMP_CONTEXT* context, PCCERT_CONTEXT* signer,
                       HCERTSTORE* store) {
  // Looked up once, at the first call, and a null result is kept as well, so later calls fail at
  // once without another search.
  static const RetrieveFn call = cryptFunction<RetrieveFn>("CryptRetrieveTimeStamp");
  if (call == nullptr) {
    // Callers read GetLastError after FALSE, as askOnce does, so a missing function has to leave a
    // code of its own there.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return call(url, flags, timeoutMs, hashOid, para, data, size, context, signer, store);
}

BOOL verifyTimeStampSignature(const BYTE* token, DWORD tokenSize, const BYTE* data, DWORD size,
                              HCERTSTORE additional, PCRYPT_TIMESTAMP_CONTEXT* context,
                              PCCERT_CONTEXT* signer, HCERTSTORE* store) {
  static const VerifyFn call = cryptFunction<VerifyFn>("CryptVerifyTimeStampSignature");
  if (call == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return call(token, tokenSize, data, size, additional, context, signer, store);
}
#else
// Here the calls are linked directly, so their presence is settled before the program runs.
bool timeStampCallsAvailable() {
  return true;
}

BOOL retrieveTimeStamp(LPCWSTR url, DWORD flags, DWORD timeoutMs, LPCSTR hashOid,
                       const CRYPT_TIMESTAMP_PARA* para, const BYTE* data, DWORD size,
                       PCRYPT_TIMESTAMP_CONTEXT* context, PCCERT_CONTEXT* signer,
                       HCERTSTORE* store) {
  return CryptRetrieveTimeStamp(url, flags, timeoutMs, hashOid, para, data, size, context, signer,
                                store);
}

BOOL verifyTimeStampSignature(const BYTE* token, DWORD tokenSize, const BYTE* data, DWORD size,
                              HCERTSTORE additional, PCRYPT_TIMESTAMP_CONTEXT* context,
                              PCCERT_CONTEXT* signer, HCERTSTORE* store) {
  return CryptVerifyTimeStampSignature(token, tokenSize, data, size, additional, context, signer,
                                       store);
}
#endif

}  // namespace certcli
