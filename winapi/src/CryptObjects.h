// SPDX-License-Identifier: Apache-2.0
// The objects behind provider, hash and key handles.
#ifndef TELKODA_WINAPI_CRYPTOBJECTS_H
#define TELKODA_WINAPI_CRYPTOBJECTS_H

#include <wincrypt.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HandleRegistry.h"
#include "OpenSsl.h"

namespace telkoda::winapi {

enum class ProviderKind { Base, Enhanced, Strong, Aes };

// A key container: the signature and exchange key pairs under one name. It
// lives in the process; a certificate that names it carries its key into a
// certificate store.
struct KeyContainer {
  std::mutex mutex;
  std::string name;
  std::shared_ptr<EVP_PKEY> signatureKey;
  std::shared_ptr<EVP_PKEY> exchangeKey;
};

struct Provider {
  ProviderKind kind = ProviderKind::Enhanced;
  DWORD type = PROV_RSA_FULL;
  std::u16string name;
  std::shared_ptr<KeyContainer> container;
};

struct Hash {
  std::shared_ptr<Provider> provider;
  ALG_ID algId = 0;
  Ossl<EVP_MD_CTX> ctx;
  std::vector<BYTE> value;  // set once the hash is finished
  bool finished = false;
  ~Hash();
  // Finishes the hash on first use and gives its value.
  const std::vector<BYTE>& finish();
};

struct Key {
  std::shared_ptr<Provider> provider;
  ALG_ID algId = 0;
  DWORD keyBits = 0;        // as KP_KEYLEN reports it
  DWORD effectiveBits = 0;  // RC2 only
  std::vector<BYTE> material;
  Ossl<EVP_CIPHER> cipher;
  Ossl<EVP_CIPHER_CTX> state;  // stream or chaining state between calls
  std::size_t blockSize = 0;   // 0 for a stream cipher
  bool started = false;
  std::shared_ptr<EVP_PKEY> keyPair;  // for key pairs (CryptGenKey / CryptGetUserKey)
  ~Key();
};

HandleRegistry<Provider>& providers();
HandleRegistry<Hash>& hashes();
HandleRegistry<Key>& keys();

// The container of that name, made if asked for; nullptr when it does not
// exist and may not be made.
std::shared_ptr<KeyContainer> keyContainer(const std::string& name, bool create, bool mustBeNew);
bool deleteKeyContainer(const std::string& name);
// A new, unnamed container for a verification context.
std::shared_ptr<KeyContainer> ephemeralContainer();

// A fresh provider context over a container (for private keys of certificates).
HCRYPTPROV providerForKey(std::shared_ptr<EVP_PKEY> key);

bool providerSupportsHash(const Provider& provider, ALG_ID algId);

}  // namespace telkoda::winapi

#endif
