// SPDX-License-Identifier: Apache-2.0
// CRL files as the cert commands and verify read them (PEM "X509 CRL" or DER, told by content),
// and the texts that name a CRL.
#ifndef TELKODA_CRLFILES_H
#define TELKODA_CRLFILES_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <utility>
#include <vector>

#include "SizeLimit.h"

namespace certcli {

// A CRL file holds one list; a list past this size is refused before it is parsed (a list of a
// million entries would take hundreds of megabytes to hold).
constexpr cli::SizeLimit kCrlFileLimit{1ull << 20, "a CRL file"};

class CrlRef {
 public:
  CrlRef() = default;
  explicit CrlRef(PCCRL_CONTEXT c) : c_(c) {}
  ~CrlRef() {
    if (c_ != nullptr) CertFreeCRLContext(c_);
  }
  CrlRef(CrlRef&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
  CrlRef& operator=(CrlRef&& other) noexcept {
    if (this != &other) {
      if (c_ != nullptr) CertFreeCRLContext(c_);
      c_ = std::exchange(other.c_, nullptr);
    }
    return *this;
  }
  CrlRef(const CrlRef&) = delete;
  CrlRef& operator=(const CrlRef&) = delete;
  PCCRL_CONTEXT get() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  PCCRL_CONTEXT c_ = nullptr;
};

// Whether the bytes are a CRL file's: PEM with "-----BEGIN X509 CRL-----", or DER that parses as
// a CRL.
bool isCrlFile(const std::vector<unsigned char>& bytes);
// The CRL of a file's bytes; empty with the reason when they hold none.
CrlRef crlOfBytes(const std::vector<unsigned char>& bytes, std::string& reason);

// "CN=Jane Root" of the list's issuer.
std::string crlIssuerText(PCCRL_CONTEXT crl);
// The lines that `cert list --crls` shows of a CRL.
std::string crlLines(PCCRL_CONTEXT crl);

}  // namespace certcli

#endif  // TELKODA_CRLFILES_H
