// SPDX-License-Identifier: Apache-2.0
#include "CryptCertificateLookup.h"

#include "CryptCertificateText.h"
#include "CryptHandles.h"

namespace {
const DWORD kMessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
}

HCERTSTORE CryptCertificateLookup::openPersonalStore() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kMessageEncoding, 0,
                       CERT_SYSTEM_STORE_CURRENT_USER, OD_T("MY"));
}

PCCERT_CONTEXT CryptCertificateLookup::findSigningCertificate(HCERTSTORE hStore,
                                                              const OdString& subject,
                                                              const OdString& issuer,
                                                              const OdString& serial) {
  // The handle owns the context, so a mismatch below frees it on return; detach hands it to the
  // caller.
  CryptCertificateHandle cert(CertFindCertificateInStore(
      hStore, kMessageEncoding, 0, CERT_FIND_SUBJECT_STR_W, subject.c_str(), nullptr));
  if (!cert) return nullptr;
  OdString issuerName;
  // With tryName, an issuer name that cannot be had is a mismatch, even when the wanted issuer is
  // empty.
  if (!CryptCertificateText::tryName(cert.get(), CERT_NAME_ISSUER_FLAG, issuerName)) return nullptr;
  if (issuerName != issuer || CryptCertificateText::serial(cert.get()) != serial) return nullptr;
  return cert.detach();
}
