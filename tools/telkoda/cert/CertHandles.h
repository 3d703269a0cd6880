// SPDX-License-Identifier: Apache-2.0
// Owners of the CryptoAPI handles the cert commands hold: each frees its handle when it ends.
#ifndef TELKODA_CERTHANDLES_H
#define TELKODA_CERTHANDLES_H

#include <windows.h>
#include <wincrypt.h>

#include <utility>

namespace certcli {

// Owns one reference to a certificate context. The constructor takes over the caller's reference
// without adding one, so a context that others also free, such as the one of a store enumeration,
// must be duplicated first. Move only, so that a reference is freed once.
class CertRef {
 public:
  CertRef() = default;
  explicit CertRef(PCCERT_CONTEXT c) : c_(c) {}
  ~CertRef() { reset(); }
  CertRef(CertRef&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
  CertRef& operator=(CertRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.c_, nullptr));
    return *this;
  }
  CertRef(const CertRef&) = delete;
  CertRef& operator=(const CertRef&) = delete;

  PCCERT_CONTEXT get() const { return c_; }
  // Frees what is held first, since the call that writes through this pointer would otherwise
  // overwrite it and leak it.
  PCCERT_CONTEXT* out() {
    reset();
    return &c_;
  }
  // The caller must free the result from here on.
  PCCERT_CONTEXT release() { return std::exchange(c_, nullptr); }
  void reset(PCCERT_CONTEXT c = nullptr) {
    if (c_ != nullptr) CertFreeCertificateContext(c_);
    c_ = c;
  }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  PCCERT_CONTEXT c_ = nullptr;
};

// Releasing the handle leaves the key container itself in place; deleting it is the work of
// CertKeyContainers.
class ProvRef {
 public:
  ProvRef() = default;
  ~ProvRef() { reset(); }
  ProvRef(const ProvRef&) = delete;
  ProvRef& operator=(const ProvRef&) = delete;

  HCRYPTPROV get() const { return h_; }
  HCRYPTPROV* out() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_ != 0) CryptReleaseContext(h_, 0);
    h_ = 0;
  }

 private:
  HCRYPTPROV h_ = 0;
};

class ChainRef {
 public:
  ChainRef() = default;
  ~ChainRef() {
    if (chain_ != nullptr) CertFreeCertificateChain(chain_);
  }
  ChainRef(const ChainRef&) = delete;
  ChainRef& operator=(const ChainRef&) = delete;
  // Unlike CertRef::out, this frees nothing beforehand, so let it be filled once per object.
  PCCERT_CHAIN_CONTEXT* out() { return &chain_; }
  PCCERT_CHAIN_CONTEXT get() const { return chain_; }

 private:
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

class StoreRef {
 public:
  explicit StoreRef(HCERTSTORE store) : store_(store) {}
  ~StoreRef() {
    // With flags 0 the contexts still held from the store stay valid after the close, so a CertRef
    // may outlive it.
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  StoreRef(const StoreRef&) = delete;
  StoreRef& operator=(const StoreRef&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

}  // namespace certcli

#endif  // TELKODA_CERTHANDLES_H
