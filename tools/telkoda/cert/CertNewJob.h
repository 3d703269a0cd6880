// SPDX-License-Identifier: Apache-2.0
// One `cert new` run: a key in a fresh container, a certificate for it signed by that key or
// by an issuer's, and both added to a store in one step. Nothing is left behind when a step
// fails: the store stays as it was and the container goes.
#ifndef TELKODA_CERTNEWJOB_H
#define TELKODA_CERTNEWJOB_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "CertHandles.h"
#include "CertKeys.h"
#include "CertText.h"

namespace certcli {

struct CertNewRequest {
  std::string subject;
  std::string issuerSubject;
  std::string issuerStore = "MY";
  std::string store = "MY";
  long days = 365;
  std::vector<BYTE> serial;  // positive, most significant byte first; empty: from the clock
  bool ca = false;
  bool quiet = false;  // no line for the certificate added
};

class CertNewJob {
 public:
  explicit CertNewJob(const CertNewRequest& request) : request_(request) {}
  ~CertNewJob();
  CertNewJob(const CertNewJob&) = delete;
  CertNewJob& operator=(const CertNewJob&) = delete;

  // The exit status; what failed has been told.
  int run();
  // The certificate added to the store, once run() succeeded.
  PCCERT_CONTEXT added() const { return added_.get(); }

 private:
  bool encodeSubject();
  bool makeKey();
  bool chooseSigner();
  bool encodeExtensions();
  bool signCertificate(std::vector<BYTE>& encoded);
  int store(const std::vector<BYTE>& encoded);

  const CertNewRequest& request_;
  CertKeyContainers containers_;  // ends after the handles below
  std::vector<BYTE> subjectName_;
  std::vector<BYTE> issuerName_;
  std::vector<BYTE> serial_;  // most significant byte first
  WideString container_;
  ProvRef prov_;
  HCRYPTKEY key_ = 0;
  HCRYPTPROV signer_ = 0;
  BOOL freeSigner_ = FALSE;
  CertRef issuer_;
  CertRef added_;
  std::vector<std::vector<BYTE>> extensionBytes_;
  std::vector<CERT_EXTENSION> extensions_;
};

}  // namespace certcli

#endif  // TELKODA_CERTNEWJOB_H
