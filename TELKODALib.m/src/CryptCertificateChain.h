// SPDX-License-Identifier: Apache-2.0
// The chain test of a certificate: build its chain up to a root now and report the chain's
// trust error status (0 when no certificate of the chain and the chain itself has an error).
#ifndef CRYPT_CERTIFICATE_CHAIN_H
#define CRYPT_CERTIFICATE_CHAIN_H

#include "CryptHandles.h"

class CryptCertificateChain {
 public:
  // A chain engine that caches end certificates; false when it cannot be made.
  static bool createEngine(CryptChainEngineHandle& engine);
  // Builds the certificate's chain with the engine, its own store as extra material and no
  // usage restriction. True and the error status when a chain came back.
  static bool errorStatus(HCERTCHAINENGINE hEngine, PCCERT_CONTEXT pCert, DWORD& status);
};

#endif  // CRYPT_CERTIFICATE_CHAIN_H
