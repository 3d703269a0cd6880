// SPDX-License-Identifier: Apache-2.0
// Owners of the CryptoAPI objects that the crypt service opens for the length of one call: each
// releases what it holds when it goes out of scope, whatever path the call takes.
#ifndef CRYPT_HANDLES_H
#define CRYPT_HANDLES_H

#include <windows.h>
#include <wincrypt.h>

#include <utility>

// One owned value with a release function; not copyable, movable.
template <class Handle, class Release>
class CryptHandle {
 public:
  CryptHandle() = default;
  explicit CryptHandle(Handle h) : m_h(h) {}
  CryptHandle(const CryptHandle&) = delete;
  CryptHandle& operator=(const CryptHandle&) = delete;
  CryptHandle(CryptHandle&& other) noexcept : m_h(other.detach()) {}
  CryptHandle& operator=(CryptHandle&& other) noexcept {
    if (this != &other) reset(other.detach());
    return *this;
  }
  ~CryptHandle() { reset(); }

  Handle get() const { return m_h; }
  // The address to receive a new value; whatever was held is released first.
  Handle* receive() {
    reset();
    return &m_h;
  }
  Handle detach() { return std::exchange(m_h, Handle()); }
  void reset(Handle h = Handle()) {
    Handle old = std::exchange(m_h, h);
    if (old) Release()(old);
  }
  explicit operator bool() const { return m_h != Handle(); }

 private:
  Handle m_h = Handle();
};

struct CryptReleaseCertificate {
  void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};
struct CryptReleaseChain {
  void operator()(PCCERT_CHAIN_CONTEXT p) const { CertFreeCertificateChain(p); }
};
struct CryptReleaseChainEngine {
  void operator()(HCERTCHAINENGINE h) const { CertFreeCertificateChainEngine(h); }
};
struct CryptReleaseMessage {
  void operator()(HCRYPTMSG h) const { CryptMsgClose(h); }
};

typedef CryptHandle<PCCERT_CONTEXT, CryptReleaseCertificate> CryptCertificateHandle;
typedef CryptHandle<PCCERT_CHAIN_CONTEXT, CryptReleaseChain> CryptChainHandle;
typedef CryptHandle<HCERTCHAINENGINE, CryptReleaseChainEngine> CryptChainEngineHandle;
typedef CryptHandle<HCRYPTMSG, CryptReleaseMessage> CryptMessageHandle;

// A certificate store, closed with the flags chosen when it was opened.
class CryptStoreHandle {
 public:
  CryptStoreHandle(HCERTSTORE h, DWORD closeFlags) : m_h(h), m_closeFlags(closeFlags) {}
  CryptStoreHandle(const CryptStoreHandle&) = delete;
  CryptStoreHandle& operator=(const CryptStoreHandle&) = delete;
  ~CryptStoreHandle() {
    if (m_h != nullptr) CertCloseStore(m_h, m_closeFlags);
  }
  HCERTSTORE get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }

 private:
  HCERTSTORE m_h;
  DWORD m_closeFlags;
};

#endif  // CRYPT_HANDLES_H
