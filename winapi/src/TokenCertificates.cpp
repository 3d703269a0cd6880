// SPDX-License-Identifier: Apache-2.0
// TelkodaOpenTokenCertificates: the certificates on a token, each linked to its key there.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include "CertInternals.h"
#include "StoreError.h"
#include "TokenKey.h"

using namespace telkoda::winapi;

HCERTSTORE WINAPI TelkodaOpenTokenCertificates(LPCSTR pszUri) {
  clearStoreError();
  if (pszUri == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (!checkTokenUri(pszUri)) return nullptr;
  std::vector<TokenCertificate> found;
  if (!tokenCertificates(pszUri, found)) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  HCERTSTORE handle = memoryStoreOf({});
  CertStoreImpl* store = liveStore(handle);
  for (TokenCertificate& certificate : found) {
    std::unique_ptr<CertContextImpl> c = makeContext(certificate.der.data(), certificate.der.size());
    if (!c) continue;  // what the token holds that is no certificate is passed over
    c->keyUri = certificate.keyUri;
    if (CertContextImpl* added = addToStoreLocked(store, std::move(c), CERT_STORE_ADD_USE_EXISTING))
      releaseContextLocked(added);
  }
  return handle;
}
