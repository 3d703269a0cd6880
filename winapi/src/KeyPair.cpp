// SPDX-License-Identifier: Apache-2.0
// Key pairs in key containers, public key export, certificate encoding and
// signing, PKCS #8 import and the private key of a certificate.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/rsa.h>

#include <cstring>
#include <ctime>
#include <algorithm>

#include "CertInternals.h"
#include "CivilTime.h"
#include "CryptObjects.h"
#include "DerWriter.h"
#include "KeyRules.h"
#include "PrivateKeyInfo.h"

using namespace telkoda::winapi;

namespace {

// Connects CryptoAPI key handles with OpenSSL keys and certificates. Handles resolve through the
// providers() and keys() registries, whose shared pointers keep an object alive for a call already
// using it. A container has a signature slot and an exchange slot: key generation and PKCS #8
// import fill them under the container's mutex, and containerKey reads them for user keys, public
// key export and signing. To sign a certificate, its fields are first rebuilt into an X509 object.
bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// Copies the shared pointer under the lock, so the caller's key survives another thread replacing
// the slot. Any keySpec other than AT_KEYEXCHANGE selects the signature slot; null means no
// container or an empty slot.
std::shared_ptr<EVP_PKEY> containerKey(const Provider& provider, DWORD keySpec) {
  if (!provider.container) return nullptr;
  std::lock_guard<std::mutex> lock(provider.container->mutex);
  return keySpec == AT_KEYEXCHANGE ? provider.container->exchangeKey
                                   : provider.container->signatureKey;
}

// Sets the last error itself, telling an unknown handle from a missing key, so callers return
// FALSE without another fail().
std::shared_ptr<EVP_PKEY> keyOfHandle(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle, DWORD keySpec) {
  std::shared_ptr<Provider> provider = providers().find(handle);
  if (!provider) {
    fail(NTE_BAD_UID);
    return nullptr;
  }
  std::shared_ptr<EVP_PKEY> key = containerKey(*provider, keySpec);
  if (!key) fail(NTE_NO_KEY);
  return key;
}

// The 1 restricts the lookup to dotted numbers, so a name such as "commonName" is refused.
Ossl<ASN1_OBJECT> objectOf(const char* oid) {
  return Ossl<ASN1_OBJECT>(oid != nullptr ? OBJ_txt2obj(oid, 1) : nullptr);
}

// Bytes 39 05 are reversed to 05 39 and wrapped as 02 02 05 39, which is 1337. An empty serial
// becomes 02 00, which the decoder rejects, so the result is false.
bool setSerial(X509* x, const CRYPT_INTEGER_BLOB& blob) {
  // CERT_INFO keeps the serial least significant byte first.
  std::vector<unsigned char> bigEndian(blob.pbData, blob.pbData + blob.cbData);
  std::reverse(bigEndian.begin(), bigEndian.end());
  std::vector<unsigned char> der;
  appendTlv(der, 0x02, bigEndian.data(), bigEndian.size());
  // The d2i functions advance the pointer they are given, so they get a copy and the start of the
  // buffer is not lost.
  const unsigned char* p = der.data();
  Ossl<ASN1_STRING> serial(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size())));
  return serial && X509_set_serialNumber(x, serial.get()) == 1;
}

Ossl<X509_NAME> nameOf(const CERT_NAME_BLOB& blob) {
  const unsigned char* p = blob.pbData;
  return Ossl<X509_NAME>(d2i_X509_NAME(nullptr, &p, static_cast<long>(blob.cbData)));
}

Ossl<ASN1_STRING> timeOf(const FILETIME& ft) {
  const std::uint64_t ticks = fileTimeTicks(ft);
  // Taking the smaller value first turns a time before 1970 into 0; a plain unsigned subtraction
  // would wrap to a huge number. Fractions of a second are dropped, so 1.5 seconds after the epoch
  // becomes 1.
  const auto t =
      static_cast<std::time_t>((ticks - std::min(ticks, kUnixEpochTicks)) / kTicksPerSecond);
  return Ossl<ASN1_STRING>(ASN1_TIME_set(nullptr, t));
}

// The SubjectPublicKeyInfo DER from its parts, decoded to a key.
Ossl<EVP_PKEY> publicKeyOf(const CERT_PUBLIC_KEY_INFO& spki) {
  // Works from the inside out, because each DER length depends on finished content: the algorithm
  // SEQUENCE and the BIT STRING come first, then the SEQUENCE around both.
  Ossl<ASN1_OBJECT> keyObj = objectOf(spki.Algorithm.pszObjId);
  if (!keyObj) return nullptr;
  std::vector<unsigned char> algorithm = toDer(keyObj.get(), i2d_ASN1_OBJECT);
  const CRYPT_OBJID_BLOB& params = spki.Algorithm.Parameters;
  // Parameters are DER already, for RSA normally 05 00, so they follow the OID as they stand. An
  // empty blob adds nothing.
  algorithm.insert(algorithm.end(), params.pbData, params.pbData + params.cbData);
  // The content of a BIT STRING starts with one byte counting the unused bits at its end.
  std::vector<unsigned char> bits{static_cast<unsigned char>(spki.PublicKey.cUnusedBits)};
  bits.insert(bits.end(), spki.PublicKey.pbData, spki.PublicKey.pbData + spki.PublicKey.cbData);
  std::vector<unsigned char> content;
  appendTlv(content, 0x30, algorithm.data(), algorithm.size());
  appendTlv(content, 0x03, bits.data(), bits.size());
  std::vector<unsigned char> der;
  appendTlv(der, 0x30, content.data(), content.size());
  const unsigned char* p = der.data();
  return Ossl<EVP_PKEY>(
      d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der.size()), libCtx(), nullptr));
}

// Extensions keep the caller's order, since -1 appends. When one fails, those before it are
// already in the certificate, so the caller must discard x, as certificateFrom does.
bool addExtensions(X509* x, DWORD count, const CERT_EXTENSION* extensions) {
  if (count != 0 && extensions == nullptr) return false;
  for (DWORD i = 0; i < count; ++i) {
    const CERT_EXTENSION& e = extensions[i];
    Ossl<ASN1_OBJECT> obj = objectOf(e.pszObjId);
    Ossl<ASN1_STRING> value(ASN1_OCTET_STRING_new());
    // The value is the extension's own DER; it is wrapped in an octet string without being parsed,
    // so unknown extensions pass through.
    if (!obj || !value ||
        ASN1_OCTET_STRING_set(value.get(), e.Value.pbData, static_cast<int>(e.Value.cbData)) != 1) {
      return false;
    }
    Ossl<X509_EXTENSION> ext(
        X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), e.fCritical ? 1 : 0, value.get()));
    if (!ext || X509_add_ext(x, ext.get(), -1) != 1) return false;
  }
  return true;
}

// An X509 from the fields of a CERT_INFO; nullptr when a field does not decode.
Ossl<X509> certificateFrom(const CERT_INFO& info) {
  Ossl<X509> x(X509_new_ex(libCtx(), nullptr));
  // Both sides count versions from zero, so 2 stands for v3 and needs no adjustment.
  if (!x || X509_set_version(x.get(), static_cast<long>(info.dwVersion)) != 1 ||
      !setSerial(x.get(), info.SerialNumber)) {
    return nullptr;
  }
  Ossl<X509_NAME> issuer = nameOf(info.Issuer);
  Ossl<X509_NAME> subject = nameOf(info.Subject);
  // The setters store copies, so the local names, times and key are freed here without affecting
  // the certificate.
  if (!issuer || !subject || X509_set_issuer_name(x.get(), issuer.get()) != 1 ||
      X509_set_subject_name(x.get(), subject.get()) != 1) {
    return nullptr;
  }
  Ossl<ASN1_STRING> notBefore = timeOf(info.NotBefore);
  Ossl<ASN1_STRING> notAfter = timeOf(info.NotAfter);
  if (!notBefore || !notAfter || X509_set1_notBefore(x.get(), notBefore.get()) != 1 ||
      X509_set1_notAfter(x.get(), notAfter.get()) != 1) {
    return nullptr;
  }
  Ossl<EVP_PKEY> publicKey = publicKeyOf(info.SubjectPublicKeyInfo);
  if (!publicKey || X509_set_pubkey(x.get(), publicKey.get()) != 1 ||
      !addExtensions(x.get(), info.cExtension, info.rgExtension)) {
    return nullptr;
  }
  return x;
}

}  // namespace

// Makes an RSA pair, which also goes into the container, or a random symmetric key, which exists
// only behind its handle. The handle is zeroed before the lookup, so a later failure leaves 0
// there.
BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  const ErrorQueueMark errors;
  if (phKey == nullptr) return fail(E_INVALIDARG);
  *phKey = 0;
  std::shared_ptr<Provider> provider = providers().find(hProv);
  if (!provider) return fail(NTE_BAD_UID);
  // The upper 16 bits of the flags carry the length: 0x08000001 asks for 2048 bits. Zero means the
  // default for the algorithm.
  const DWORD bits = dwFlags >> 16;
  auto key = std::make_shared<Key>();
  key->provider = provider;
  if (Algid == AT_SIGNATURE || Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_SIGN ||
      Algid == CALG_RSA_KEYX) {
    const DWORD modulus = bits == 0 ? 2048 : bits;
    if (modulus < 512 || modulus > 16384 || modulus % 8 != 0) return fail(NTE_BAD_FLAGS);
    Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(libCtx(), "RSA", nullptr));
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulus)) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
      return fail(NTE_FAIL);
    }
    std::shared_ptr<EVP_PKEY> pair(generated, EVP_PKEY_free);
    const bool exchange = Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX;
    {
      // Generation is slow and has finished by now, so the lock covers just the slot assignment.
      // An earlier pair in the slot is replaced, but handles that share it keep it alive.
      std::lock_guard<std::mutex> lock(provider->container->mutex);
      (exchange ? provider->container->exchangeKey : provider->container->signatureKey) = pair;
    }
    key->algId = exchange ? CALG_RSA_KEYX : CALG_RSA_SIGN;
    key->keyBits = modulus;
    key->keyPair = std::move(pair);
    *phKey = keys().add(std::move(key));
    return TRUE;
  }
  const CipherRule* rule = cipherRule(provider->kind, Algid);
  if (rule == nullptr) return fail(NTE_BAD_ALGID);
  // The rule may change the number: 56 bits for DES is accepted as 64, counting parity, while a
  // length outside the rule gives 0.
  const DWORD accepted = acceptedKeyBits(*rule, bits);
  if (accepted == 0) return fail(NTE_BAD_FLAGS);
  key->algId = Algid;
  key->keyBits = accepted;
  key->effectiveBits = accepted;
  key->blockSize = rule->blockSize;
  // DES and AES take their byte count from the rule; RC2 and RC4 derive it from the accepted bits,
  // so 40 bits give 5 bytes.
  key->material.resize(rule->fixedBytes != 0 ? rule->fixedBytes : accepted / 8);
  // A key of bytes that were not random would pass for one: no key then.
  if (!randomBytes(key->material.data(), key->material.size())) return fail(NTE_FAIL);
  key->cipher = fetchCipher(rule->cipherName);
  // Checked before the key is registered, so no handle is given out for a cipher that could not be
  // fetched.
  if (!key->cipher) return fail(NTE_BAD_ALGID);
  *phKey = keys().add(std::move(key));
  return TRUE;
}

// Each call registers a new Key object with its own handle, but all of them share the container's
// pair; the key itself is not duplicated.
BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  const ErrorQueueMark errors;
  if (phUserKey == nullptr) return fail(E_INVALIDARG);
  *phUserKey = 0;
  std::shared_ptr<Provider> provider = providers().find(hProv);
  if (!provider) return fail(NTE_BAD_UID);
  std::shared_ptr<EVP_PKEY> pair = containerKey(*provider, dwKeySpec);
  if (!pair) return fail(NTE_NO_KEY);
  auto key = std::make_shared<Key>();
  key->provider = provider;
  key->algId = dwKeySpec == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN;
  key->keyBits = static_cast<DWORD>(EVP_PKEY_get_bits(pair.get()));
  key->keyPair = std::move(pair);
  *phUserKey = keys().add(std::move(key));
  return TRUE;
}

// The result is one block: the structure, the OID text with its terminator, the parameters, then
// the key bytes. The structure's pointers lead into that same block, so it must not be moved while
// they are in use.
BOOL WINAPI CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                     DWORD dwKeySpec, DWORD /*dwCertEncodingType*/,
                                     PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo) {
  const ErrorQueueMark errors;
  if (pcbInfo == nullptr) return fail(E_INVALIDARG);
  std::shared_ptr<EVP_PKEY> key = keyOfHandle(hCryptProvOrNCryptKey, dwKeySpec);
  if (!key) return FALSE;
  Ossl<X509_PUBKEY> pub;
  X509_PUBKEY* raw = nullptr;
  if (X509_PUBKEY_set(&raw, key.get()) != 1) return fail(NTE_BAD_KEY);
  // X509_PUBKEY_set allocates into the raw pointer, so ownership is taken only once it has
  // succeeded.
  pub.reset(raw);
  ASN1_OBJECT* obj = nullptr;
  const unsigned char* bytes = nullptr;
  int length = 0;
  X509_ALGOR* algor = nullptr;
  // The get0 calls lend pointers into pub, which therefore has to live until the bytes are copied
  // out below.
  X509_PUBKEY_get0_param(&obj, &bytes, &length, &algor, pub.get());
  const std::string oid = oidText(obj);
  const void* param = nullptr;
  int paramType = 0;
  X509_ALGOR_get0(nullptr, &paramType, &param, algor);
  std::vector<unsigned char> params;
  // Absent parameters and an ASN.1 NULL differ: the first leave params empty, the second gives the
  // two bytes 05 00 that RSA uses.
  if (paramType != V_ASN1_UNDEF) {
    Ossl<ASN1_TYPE> t(ASN1_TYPE_new());
    ASN1_TYPE_set1(t.get(), paramType, param);
    params = toDer(t.get(), i2d_ASN1_TYPE);
  }
  // For a 2048-bit RSA key with exponent 65537 this is the structure plus 21 bytes of OID text, 2
  // of parameters and 270 of key.
  const std::size_t needed = sizeof(CERT_PUBLIC_KEY_INFO) + oid.size() + 1 + params.size() +
                             static_cast<std::size_t>(length);
  if (pInfo == nullptr) {
    *pcbInfo = static_cast<DWORD>(needed);
    return TRUE;
  }
  if (*pcbInfo < needed) {
    *pcbInfo = static_cast<DWORD>(needed);
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  auto* base = reinterpret_cast<BYTE*>(pInfo);
  std::size_t at = sizeof(CERT_PUBLIC_KEY_INFO);
  char* oidCopy = reinterpret_cast<char*>(base + at);
  std::memcpy(oidCopy, oid.c_str(), oid.size() + 1);
  at += oid.size() + 1;
  BYTE* paramCopy = base + at;
  if (!params.empty()) std::memcpy(paramCopy, params.data(), params.size());
  at += params.size();
  BYTE* keyCopy = base + at;
  std::memcpy(keyCopy, bytes, static_cast<std::size_t>(length));
  pInfo->Algorithm.pszObjId = oidCopy;
  pInfo->Algorithm.Parameters =
      CRYPT_OBJID_BLOB{static_cast<DWORD>(params.size()), params.empty() ? nullptr : paramCopy};
  // The key is a whole number of bytes, so no bits are unused.
  pInfo->PublicKey = CRYPT_BIT_BLOB{static_cast<DWORD>(length), keyCopy, 0};
  *pcbInfo = static_cast<DWORD>(needed);
  return TRUE;
}

// A size query also builds and signs the certificate, because the length is known only from the
// finished DER. A caller that asks for the size first therefore signs twice.
BOOL WINAPI CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                          DWORD dwKeySpec, DWORD /*dwCertEncodingType*/,
                                          LPCSTR lpszStructType, const void* pvStructInfo,
                                          PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm,
                                          const void* /*pvHashAuxInfo*/, BYTE* pbEncoded,
                                          DWORD* pcbEncoded) {
  const ErrorQueueMark errors;
  if (pcbEncoded == nullptr || pvStructInfo == nullptr || pSignatureAlgorithm == nullptr ||
      lpszStructType != X509_CERT_TO_BE_SIGNED) {
    return fail(E_INVALIDARG);
  }
  std::shared_ptr<EVP_PKEY> key = keyOfHandle(hCryptProvOrNCryptKey, dwKeySpec);
  if (!key) return FALSE;
  // The algorithm identifier only selects the digest. The signature scheme follows from the key,
  // and X509_sign writes the matching identifiers into the certificate.
  Ossl<EVP_MD> md = fetchDigest(
      pSignatureAlgorithm->pszObjId ? digestNameForOid(pSignatureAlgorithm->pszObjId) : nullptr);
  if (!md) return fail(NTE_BAD_ALGID);
  Ossl<X509> x = certificateFrom(*static_cast<const CERT_INFO*>(pvStructInfo));
  if (!x) return fail(CRYPT_E_BAD_ENCODE);
  // Success returns the signature's length, not 1, so the test is for zero or less.
  if (X509_sign(x.get(), key.get(), md.get()) <= 0) return fail(NTE_BAD_KEY);
  const std::vector<unsigned char> der = toDer(x.get(), i2d_X509);
  if (pbEncoded == nullptr) {
    *pcbEncoded = static_cast<DWORD>(der.size());
    return TRUE;
  }
  if (*pcbEncoded < der.size()) {
    *pcbEncoded = static_cast<DWORD>(der.size());
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  std::memcpy(pbEncoded, der.data(), der.size());
  *pcbEncoded = static_cast<DWORD>(der.size());
  return TRUE;
}

BOOL WINAPI
CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* /*pvParameters*/,
                                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                  DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  // Wraps the certificate's key in a new provider handle on each call, so the caller is told to
  // free it and no handle is shared between callers.
  if (phCryptProvOrNCryptKey == nullptr) return fail(E_INVALIDARG);
  *phCryptProvOrNCryptKey = 0;
  // A key on a token that needs a login asks for its PIN, unless the caller wants no prompt.
  std::shared_ptr<EVP_PKEY> key =
      signingKeyOf(pCert, (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0);
  if (!key) return FALSE;
  *phCryptProvOrNCryptKey = providerForKey(std::move(key));
  if (pdwKeySpec != nullptr) *pdwKeySpec = AT_SIGNATURE;
  if (pfCallerFreeProvOrNCryptKey != nullptr) *pfCallerFreeProvOrNCryptKey = TRUE;
  return TRUE;
}

// The key ends up in one of two places: the container of a provider chosen by the caller's
// callback, or a new provider made for it when there is no callback.
BOOL WINAPI CryptImportPKCS8(CRYPT_PKCS8_IMPORT_PARAMS sPrivateKeyAndParams, DWORD /*dwFlags*/,
                             HCRYPTPROV* phCryptProv, void* /*pvAuxInfo*/) {
  const ErrorQueueMark errors;
  const CRYPT_DIGEST_BLOB& blob = sPrivateKeyAndParams.PrivateKey;
  if (blob.pbData == nullptr || blob.cbData == 0) return fail(E_INVALIDARG);
  const unsigned char* p = blob.pbData;
  Ossl<PKCS8_PRIV_KEY_INFO> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(blob.cbData)));
  if (!info) return fail(CRYPT_E_ASN1_BADTAG);
  EVP_PKEY* raw = keyOfPrivateKeyInfo(info.get());
  if (raw == nullptr) return fail(NTE_BAD_DATA);
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  HCRYPTPROV prov = 0;
  // The callback sees the OID and the original blob through keyInfo, whose pointers are valid only
  // until it returns. Parameters stay zero.
  if (sPrivateKeyAndParams.pResolvehCryptProvFunc != nullptr) {
    const ASN1_OBJECT* obj = nullptr;
    PKCS8_pkey_get0(&obj, nullptr, nullptr, nullptr, info.get());
    std::string oid = oidText(obj);
    CRYPT_PRIVATE_KEY_INFO keyInfo{};
    keyInfo.Algorithm.pszObjId = oid.data();
    keyInfo.PrivateKey = blob;
    if (!sPrivateKeyAndParams.pResolvehCryptProvFunc(&keyInfo, &prov,
                                                     sPrivateKeyAndParams.pVoidResolveFunc)) {
      // No error is set here, so one that the callback set itself is not overwritten.
      return FALSE;
    }
    std::shared_ptr<Provider> provider = providers().find(prov);
    if (!provider || !provider->container) return fail(NTE_BAD_UID);
    std::lock_guard<std::mutex> lock(provider->container->mutex);
    // Both slots receive the key, so either key spec finds it later. Pairs already in the
    // container are replaced.
    provider->container->signatureKey = key;
    provider->container->exchangeKey = key;
  } else {
    prov = providerForKey(key);
  }
  if (phCryptProv != nullptr) {
    *phCryptProv = prov;
  } else if (sPrivateKeyAndParams.pResolvehCryptProvFunc == nullptr) {
    CryptReleaseContext(prov, 0);
  }
  return TRUE;
}
