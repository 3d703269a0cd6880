// SPDX-License-Identifier: Apache-2.0
#include "CertKeys.h"

#include <algorithm>
#include <initializer_list>

#include "CertHandles.h"

#ifdef _WIN32
#include <ncrypt.h>
#endif

namespace certcli {

// Ties certificates to their private keys through one certificate property, the key provider info.
// linkKey writes it; keyOnToken reads it to tell by the provider's name whether the key is on a
// token or card, and hasPrivateKey asks that first, so that only other keys are acquired. On
// Windows keepImportedKey reads the property, moves the key into another container and writes the
// property anew through linkKey. Handles acquired from a certificate are released only when the
// call says that the caller owns them.
bool linkKey(PCCERT_CONTEXT c, const WideString& container, DWORD keySpec) {
  CRYPT_KEY_PROV_INFO keyProv{const_cast<LPWSTR>(container.c_str()),
                              const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                              PROV_RSA_AES,
                              0,
                              0,
                              nullptr,
                              keySpec};
  return CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv) != FALSE;
}

// Both outputs are written only on success, so a false result leaves the caller's values as they
// were.
bool containerPublicKey(HCRYPTPROV prov, std::vector<BYTE>& publicKey, DWORD& keySpec) {
  // The signature pair is tried first, so a container that holds both pairs reports AT_SIGNATURE.
  for (const DWORD spec : {DWORD(AT_SIGNATURE), DWORD(AT_KEYEXCHANGE)}) {
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(prov, spec, X509_ASN_ENCODING, nullptr, &size)) continue;
    std::vector<BYTE> buffer(size);
    auto* info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(buffer.data());
    if (!CryptExportPublicKeyInfo(prov, spec, X509_ASN_ENCODING, info, &size)) continue;
    // The info's pointers lead into `buffer`, so the key bits are copied out before it goes.
    publicKey.assign(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
    keySpec = spec;
    return true;
  }
  return false;
}

bool hasPublicKey(PCCERT_CONTEXT c, const std::vector<BYTE>& publicKey) {
  const CRYPT_BIT_BLOB& own = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  // The sizes are compared first, as std::equal reads as many bytes from `own` as publicKey has.
  // The algorithm identifier takes no part in the match.
  return own.cbData == publicKey.size() &&
         std::equal(publicKey.begin(), publicKey.end(), own.pbData);
}

// Drops the query, skips the scheme and walks the attributes between semicolons; the first
// `token=` wins. "pkcs11:object=k;token=My%20Card?x=1" gives "My Card": the path starts at 7,
// "object=k" is passed over, and %20 becomes a space.
std::string tokenLabelOfUri(const std::string& uri) {
  const std::size_t query = uri.find('?');
  const std::string path = uri.substr(0, query);
  const std::size_t colon = path.find(':');
  std::size_t at = colon == std::string::npos ? path.size() : colon + 1;
  while (at < path.size()) {
    // The last attribute has no semicolon: find gives npos, min brings it down to the path's size,
    // and `at` then lands past the end, which ends the loop.
    const std::size_t end = std::min(path.find(';', at), path.size());
    const std::string item = path.substr(at, end - at);
    at = end + 1;
    if (item.compare(0, 6, "token=") != 0) continue;
    std::string label;
    for (std::size_t i = 6; i < item.size(); ++i) {
      std::vector<BYTE> byte;
      // A percent sign without two characters after it, or with two that parseHex refuses, stays
      // in the label as it is.
      if (item[i] == '%' && i + 2 < item.size() && parseHex(item.substr(i + 1, 2), byte)) {
        label.push_back(static_cast<char>(byte[0]));
        i += 2;
      } else {
        label.push_back(item[i]);
      }
    }
    return label;
  }
  return std::string();
}

bool keyOnToken(PCCERT_CONTEXT c, std::string& token) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return false;
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return false;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  if (info->pwszProvName == nullptr || info->pwszContainerName == nullptr) return false;
  // A string object, so that the comparisons below are of text and not of pointers.
  const WideString provider = info->pwszProvName;
  const std::string container = narrow(info->pwszContainerName);
#ifdef TELKODA_TOKEN_PIN_CALLBACK
  if (provider == TELKODA_PKCS11_PROV_W) {
    token = tokenLabelOfUri(container);
    if (token.empty()) token = container;  // a URI without a label: the URI says where
    return true;
  }
#endif
  if (provider == MS_SCARD_PROV_W || provider == MS_SMART_CARD_KEY_STORAGE_PROVIDER) {
    token = container;
    return true;
  }
  return false;
}

#ifdef TELKODA_TOKEN_PIN_CALLBACK
bool linkTokenKey(PCCERT_CONTEXT c, const std::string& uri) {
  // The structure takes pointers to non-const text, so both names get writable local strings.
  WideString container = widen(uri);
  WideString provider = TELKODA_PKCS11_PROV_W;
  CRYPT_KEY_PROV_INFO keyProv{&container[0], &provider[0], 0, 0, 0, nullptr, AT_SIGNATURE};
  return CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv) != FALSE;
}
#endif

bool cardKeyReachable(PCCERT_CONTEXT c, DWORD& error) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  // The silent flag makes a provider that would have to prompt fail instead.
  if (!CryptAcquireCertificatePrivateKey(
          c, CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &key, &spec,
          &callerFree)) {
    error = GetLastError();
    return false;
  }
  // When callerFree is FALSE the handle belongs to the certificate context and must not be
  // released here.
  if (callerFree) {
#ifdef _WIN32
    // This key spec marks a CNG handle, which CryptReleaseContext does not take.
    if (spec == CERT_NCRYPT_KEY_SPEC) {
      NCryptFreeObject(key);
      return true;
    }
#endif
    CryptReleaseContext(key, 0);
  }
  return true;
}

bool hasPrivateKey(PCCERT_CONTEXT c, DWORD* error) {
  std::string token;
  if (keyOnToken(c, token)) return true;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  // CNG keys are not asked for here, unlike in cardKeyReachable, so the handle is a CSP's and
  // CryptReleaseContext fits it.
  if (!CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec,
                                         &callerFree)) {
    if (error != nullptr) *error = GetLastError();
    return false;
  }
  if (callerFree) CryptReleaseContext(prov, 0);
  return true;
}

#ifdef _WIN32
// Wine's PKCS #12 import writes key spec 3 for a key stored as AT_KEYEXCHANGE, uses a provider
// without SHA-2 and one container for every import; so each imported key moves into a
// container of its own in the RSA and AES provider, named after the certificate, before the
// certificate is added (Wine keeps a property only with an add).
bool keepImportedKey(PCCERT_CONTEXT c, CertKeyContainers& containers) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return true;  // a certificate without a key
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return false;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  ProvRef source, target;
  HCRYPTKEY key = 0;
  DWORD spec = 0;
  // Of the recorded flags only the machine key set matters for finding the container.
  if (!CryptAcquireContextW(source.out(), info->pwszContainerName, info->pwszProvName,
                            info->dwProvType, info->dwFlags & CRYPT_MACHINE_KEYSET))
    return false;
  // The recorded spec goes first, then the two valid ones. A recorded 3 is passed over by the test
  // below, AT_KEYEXCHANGE is tried next, and `spec` keeps the one that worked for linkKey.
  for (DWORD tried : {info->dwKeySpec, DWORD(AT_KEYEXCHANGE), DWORD(AT_SIGNATURE)}) {
    if ((tried == AT_KEYEXCHANGE || tried == AT_SIGNATURE) &&
        CryptGetUserKey(source.get(), tried, &key)) {
      spec = tried;
      break;
    }
  }
  DWORD blobSize = 0;
  bool ok = key != 0 && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize);
  std::vector<BYTE> blob(ok ? blobSize : 0);
  ok = ok && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &blobSize);
  if (key != 0) CryptDestroyKey(key);
  // A container of an earlier import of this certificate is used again: it holds its key.
  const WideString container = widen("telkoda-import-" + thumbprint(c));
  HCRYPTKEY imported = 0;
  // `ok` guards each step, so after a failed export no container is made. Import flags of 0 leave
  // the key in its new container not exportable.
  ok = ok &&
       (containers.make(container, target.out()) ||
        CryptAcquireContextW(target.out(), container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                             0)) &&
       CryptImportKey(target.get(), blob.data(), blobSize, 0, 0, &imported);
  // The blob holds the private key in the clear, so it is wiped on success and failure alike,
  // before the return below.
  SecureZeroMemory(blob.data(), blob.size());
  if (imported != 0) CryptDestroyKey(imported);
  if (!ok) return false;
  HCRYPTPROV gone = 0;
  // The old container goes only once the key is in the new one; a failure before this leaves it
  // alone. A delete gives back no handle to release, and its result is not checked: a leftover
  // container does not stop the import.
  CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                       CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));
  return linkKey(c, container, spec);
}

bool commitDeletions(HCERTSTORE store) {
  return CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != FALSE;
}
#else
bool keepImportedKey(PCCERT_CONTEXT, CertKeyContainers&) {
  return true;
}

bool commitDeletions(HCERTSTORE) {
  return true;  // the stand-in writes a deletion at once
}
#endif

}  // namespace certcli
