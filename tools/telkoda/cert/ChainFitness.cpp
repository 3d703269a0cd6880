// SPDX-License-Identifier: Apache-2.0
#include "ChainFitness.h"

#include <cstring>

#include "SignerFitness.h"

namespace certcli {
namespace {

// The record size that every CryptoAPI since Windows 7 accepts, as the crypt service uses.
const DWORD kChainParaSize = 32;

// Compares the encoded bytes, so two spellings of one name count as different. The length test
// comes first to keep memcmp inside both blobs, and two empty names are equal without touching
// pointers that may be null.
bool sameName(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

}  // namespace

std::vector<CertRef> chainOf(PCCERT_CONTEXT c, HCERTSTORE extra) {
  CERT_CHAIN_PARA para{};
  para.cbSize = kChainParaSize;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::vector<CertRef> certificates;
  if (!CertGetCertificateChain(nullptr, c, nullptr, extra, &para, 0, nullptr, &chain) ||
      chain == nullptr)
    return certificates;
  if (chain->cChain != 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // Freeing the chain below releases the contexts it holds, so each certificate gets a reference
    // of its own that lives on in the returned vector.
    for (DWORD i = 0; i < simple->cElement; ++i)
      certificates.emplace_back(
          CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext));
  }
  CertFreeCertificateChain(chain);
  return certificates;
}

std::vector<WeakCertificateSignature> weakSignaturesOf(const std::vector<CertRef>& chain) {
  std::vector<WeakCertificateSignature> weak;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    PCCERT_CONTEXT c = chain[i].get();
    const CERT_INFO* info = c->pCertInfo;
    // Only the last element can be exempt, and only when it names itself as issuer: a partial
    // chain that stops at an intermediate still has that certificate's signature judged.
    const bool selfSignedRoot = i + 1 == chain.size() && sameName(info->Issuer, info->Subject);
    if (selfSignedRoot || info->SignatureAlgorithm.pszObjId == nullptr) continue;
    bool broken = false;
    if (const char* digest = weakDigestName(info->SignatureAlgorithm.pszObjId, broken))
      weak.push_back({c, digest, broken});
  }
  return weak;
}

}  // namespace certcli
