// SPDX-License-Identifier: Apache-2.0
// Hash objects: MD5 and the SHA family, by provider rules.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/crypto.h>

#include <cstring>

#include "CryptObjects.h"

namespace telkoda::winapi {

// Runs a digest from creation to destruction behind an HCRYPTHASH. CryptCreateHash binds a digest
// context to a provider, CryptHashData feeds it, and CryptGetHashParam reads its properties or its
// value. Reading the value ends the digest through Hash::finish, as CryptDeriveKey also does, so
// all data must go in before either. Handles resolve through one shared registry, and a call keeps
// a shared_ptr to the object while it works, so removing the handle meanwhile does not free it
// under that call.
HandleRegistry<Hash>& hashes() {
  // Never destroyed: handles may outlive static destruction.
  static auto& registry = *new HandleRegistry<Hash>;
  return registry;
}

// The value can be the source of a derived key, so it is wiped before its memory is released. It
// is empty if finish never ran.
Hash::~Hash() {
  if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
}

// The first call ends the digest and stores the value; later calls return the stored bytes,
// because a context cannot be finalized twice. The reference lasts only as long as the Hash.
const std::vector<BYTE>& Hash::finish() {
  if (!finished) {
    value.resize(static_cast<std::size_t>(EVP_MD_CTX_get_size(ctx.get())));
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), value.data(), &n);
    value.resize(n);
    finished = true;
  }
  return value;
}

namespace {

// Copies a parameter value out with the CryptoAPI's size protocol.
BOOL giveBytes(const void* data, DWORD size, BYTE* pbData, DWORD* pdwDataLen) {
  // A size query never reads *pdwDataLen, so the caller may leave it unset.
  if (pbData == nullptr) {
    *pdwDataLen = size;
    return TRUE;
  }
  // With 20 bytes offered for a 32-byte value, nothing is copied, the length becomes 32 and the
  // call fails.
  if (*pdwDataLen < size) {
    *pdwDataLen = size;
    SetLastError(static_cast<DWORD>(ERROR_MORE_DATA));
    return FALSE;
  }
  std::memcpy(pbData, data, size);
  *pdwDataLen = size;
  return TRUE;
}

}  // namespace
}  // namespace telkoda::winapi

using namespace telkoda::winapi;

BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                            HCRYPTHASH* phHash) {
  const ErrorQueueMark errors;
  if (phHash == nullptr) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  *phHash = 0;
  std::shared_ptr<Provider> provider = providers().find(hProv);
  if (!provider) {
    SetLastError(static_cast<DWORD>(NTE_BAD_UID));
    return FALSE;
  }
  if (dwFlags != 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  if (hKey != 0) {  // keyed hashes (MACs) are not offered
    SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
    return FALSE;
  }
  Ossl<EVP_MD> md = fetchDigest(digestNameForAlgId(Algid));
  // The digest must exist in OpenSSL and also be one that this provider offers.
  if (!md || !providerSupportsHash(*provider, Algid)) {
    SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return FALSE;
  }
  auto hash = std::make_shared<Hash>();
  hash->provider = provider;
  hash->algId = Algid;
  hash->ctx.reset(EVP_MD_CTX_new());
  if (!hash->ctx || EVP_DigestInit_ex(hash->ctx.get(), md.get(), nullptr) != 1) {
    SetLastError(static_cast<DWORD>(NTE_NO_MEMORY));
    return FALSE;
  }
  *phHash = hashes().add(std::move(hash));
  return TRUE;
}

BOOL WINAPI CryptHashData(HCRYPTHASH hHash, CONST BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  const ErrorQueueMark errors;
  std::shared_ptr<Hash> hash = hashes().find(hHash);
  if (!hash) {
    SetLastError(static_cast<DWORD>(NTE_BAD_HASH));
    return FALSE;
  }
  if (dwFlags != 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  // Once the value has been taken, more data could not change it.
  if (hash->finished) {
    SetLastError(static_cast<DWORD>(NTE_BAD_HASH_STATE));
    return FALSE;
  }
  if (dwDataLen != 0 && pbData == nullptr) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  if (dwDataLen != 0) EVP_DigestUpdate(hash->ctx.get(), pbData, dwDataLen);
  return TRUE;
}

BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                              DWORD dwFlags) {
  const ErrorQueueMark errors;
  std::shared_ptr<Hash> hash = hashes().find(hHash);
  if (!hash) {
    SetLastError(static_cast<DWORD>(NTE_BAD_HASH));
    return FALSE;
  }
  if (pdwDataLen == nullptr) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  if (dwFlags != 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  switch (dwParam) {
    case HP_ALGID: {
      const DWORD alg = hash->algId;
      return giveBytes(&alg, sizeof alg, pbData, pdwDataLen);
    }
    case HP_HASHSIZE: {
      // Read from the context without ending the digest, so data may still follow.
      const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->ctx.get()));
      return giveBytes(&size, sizeof size, pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
      // Asking for the size leaves the hash open; only a call with a buffer ends it, even if that
      // buffer proves too short. A retry then gets the same stored value.
      if (pbData == nullptr) {
        *pdwDataLen = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->ctx.get()));
        return TRUE;
      }
      const std::vector<BYTE>& value = hash->finish();
      return giveBytes(value.data(), static_cast<DWORD>(value.size()), pbData, pdwDataLen);
    }
    default:
      SetLastError(static_cast<DWORD>(NTE_BAD_TYPE));
      return FALSE;
  }
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
  const ErrorQueueMark errors;
  if (!hashes().remove(hHash)) {
    SetLastError(static_cast<DWORD>(NTE_BAD_HASH));
    return FALSE;
  }
  return TRUE;
}
