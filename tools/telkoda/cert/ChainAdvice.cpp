// SPDX-License-Identifier: Apache-2.0
#include "ChainAdvice.h"

#include "CertText.h"

namespace certcli {
namespace {

// The record sizes that every CryptoAPI since Windows 7 accepts, as the crypt service uses.
const DWORD kChainParaSize = 32;

class ChainRef {
 public:
  ~ChainRef() {
    if (chain_ != nullptr) CertFreeCertificateChain(chain_);
  }
  PCCERT_CHAIN_CONTEXT* out() { return &chain_; }
  PCCERT_CHAIN_CONTEXT get() const { return chain_; }

 private:
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

std::string adviceFor(PCCERT_CONTEXT c, DWORD bits, bool isLast) {
  const std::string name = nameText(c, 0);
  if (bits & CERT_TRUST_IS_REVOKED)
    return "certificate " + name + " is revoked: do not trust what it signed";
  if (bits & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    return "the signature on certificate " + name +
           " does not verify or is too weak: sign with a certificate from a sound issuer";
  if (bits & CERT_TRUST_IS_NOT_TIME_VALID)
    return "certificate " + name + " is not valid now (valid " + timeText(c->pCertInfo->NotBefore) +
           " to " + timeText(c->pCertInfo->NotAfter) +
           "): sign with a certificate that is valid now";
  if (bits & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return "certificate " + name +
           " may not be used for signing: sign with a certificate whose key usage allows it";
  if (bits & CERT_TRUST_INVALID_BASIC_CONSTRAINTS)
    return "certificate " + name +
           " issued a certificate but is no CA: issue from a certificate made with "
           "`telkoda cert new --ca`";
  if (bits & CERT_TRUST_IS_PARTIAL_CHAIN)
    return "the issuer " + nameText(c, CERT_NAME_ISSUER_FLAG) + " of certificate " + name +
           " is in no store here: add its certificate with `telkoda cert import --store CA "
           "FILE`, or `--store Root FILE` for a root you trust";
  if ((bits & CERT_TRUST_IS_UNTRUSTED_ROOT) && isLast)
    return "the root certificate " + name +
           " is not trusted here; if you trust it: telkoda cert import --store Root FILE";
  if (bits & CERT_TRUST_IS_UNTRUSTED_ROOT) return "certificate " + name + " is not trusted here";
  return "certificate " + name + " has chain errors (" + errorText(bits) +
         "): see `telkoda cert list` for its store";
}

}  // namespace

std::string chainAdvice(PCCERT_CONTEXT c, HCERTSTORE extra) {
  CERT_CHAIN_PARA para{};
  para.cbSize = kChainParaSize;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  ChainRef chain;
  if (!CertGetCertificateChain(nullptr, c, nullptr, extra, &para, 0, nullptr, chain.out()) ||
      chain.get() == nullptr || chain.get()->cChain == 0 || chain.get()->rgpChain[0]->cElement == 0)
    return "the chain of certificate " + nameText(c, 0) + " cannot be built (" + lastErrorText() +
           ")";
  if (chain.get()->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR) return std::string();
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
    if (e->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
      return adviceFor(e->pCertContext, e->TrustStatus.dwErrorStatus, i + 1 == simple->cElement);
  }
  const CERT_CHAIN_ELEMENT* last = simple->rgpElement[simple->cElement - 1];
  return adviceFor(last->pCertContext, chain.get()->TrustStatus.dwErrorStatus, true);
}

}  // namespace certcli
