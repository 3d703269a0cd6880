// SPDX-License-Identifier: Apache-2.0
#include "CryptCertificateChain.h"

#include <cstring>

namespace {
// The record sizes that every CryptoAPI since Windows 7 accepts. Newer headers declare longer
// records than a given system may know, so these are fixed values, not sizeof.
const DWORD kChainEngineConfigSize = 80;
const DWORD kChainParaSize = 32;
}  // namespace

bool CryptCertificateChain::createEngine(CryptChainEngineHandle& engine) {
  static_assert(sizeof(CERT_CHAIN_ENGINE_CONFIG) >= kChainEngineConfigSize,
                "the record holds the members that its size names");
  CERT_CHAIN_ENGINE_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.cbSize = kChainEngineConfigSize;
  config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
  return CertCreateCertificateChainEngine(&config, engine.receive()) != FALSE;
}

bool CryptCertificateChain::errorStatus(HCERTCHAINENGINE hEngine, PCCERT_CONTEXT pCert,
                                        DWORD& status) {
  if (pCert == nullptr) return false;
  static_assert(sizeof(CERT_CHAIN_PARA) >= kChainParaSize,
                "the record holds the members that its size names");
  CERT_CHAIN_PARA para;
  std::memset(&para, 0, sizeof(para));
  para.cbSize = kChainParaSize;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  CryptChainHandle chain;
  if (!CertGetCertificateChain(hEngine, pCert, nullptr, pCert->hCertStore, &para, 0, nullptr,
                               chain.receive()) ||
      !chain)
    return false;
  status = chain.get()->TrustStatus.dwErrorStatus;
  return true;
}
