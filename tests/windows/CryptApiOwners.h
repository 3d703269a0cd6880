// SPDX-License-Identifier: Apache-2.0
// Owners of CryptoAPI objects for the Windows test programs: each releases its object once.
#ifndef CRYPT_API_OWNERS_H
#define CRYPT_API_OWNERS_H

#include <windows.h>
#include <wincrypt.h>

#include <memory>

namespace cryptowners {

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
typedef std::unique_ptr<void, StoreCloser> StorePtr;

struct ContextFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
typedef std::unique_ptr<const CERT_CONTEXT, ContextFreer> ContextPtr;

// A provider context, released once.
class Provider {
 public:
  Provider() = default;
  ~Provider() {
    if (m_h != 0) CryptReleaseContext(m_h, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  HCRYPTPROV* out() { return &m_h; }
  HCRYPTPROV get() const { return m_h; }

 private:
  HCRYPTPROV m_h = 0;
};

}  // namespace cryptowners

#endif  // CRYPT_API_OWNERS_H
