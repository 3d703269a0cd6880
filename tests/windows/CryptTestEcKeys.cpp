// SPDX-License-Identifier: Apache-2.0
#include "CryptTestEcKeys.h"

#include <ncrypt.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

namespace cryptest {
namespace {

// NCrypt functions return their error code directly, so it is passed in here instead of being read
// from GetLastError.
void requireStatus(SECURITY_STATUS status, const char* what) {
  if (status != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "CNG fixture failed: %s (0x%08lx)", what,
                  static_cast<unsigned long>(status));
    throw std::runtime_error(text);
  }
}

// Reads GetLastError, so no other API call may come between the failing call and this check.
void requireOk(BOOL ok, const char* what) {
  if (!ok) {
    char text[128];
    std::snprintf(text, sizeof text, "CryptoAPI fixture failed: %s (0x%08lx)", what,
                  GetLastError());
    throw std::runtime_error(text);
  }
}

// A storage provider or key handle, freed once.
class NCryptObject {
 public:
  NCryptObject() = default;
  ~NCryptObject() {
    if (m_h != 0) NCryptFreeObject(m_h);
  }
  NCryptObject(const NCryptObject&) = delete;
  NCryptObject& operator=(const NCryptObject&) = delete;
  NCRYPT_HANDLE* out() { return &m_h; }
  NCRYPT_HANDLE get() const { return m_h; }
  // Gives up the handle without freeing it, for when something else has already ended its life.
  NCRYPT_HANDLE release() {
    const NCRYPT_HANDLE h = m_h;
    m_h = 0;
    return h;
  }

 private:
  NCRYPT_HANDLE m_h = 0;
};

void openProvider(NCryptObject& provider) {
  requireStatus(NCryptOpenStorageProvider(reinterpret_cast<NCRYPT_PROV_HANDLE*>(provider.out()),
                                          MS_KEY_STORAGE_PROVIDER, 0),
                "key storage provider");
}

// The provider handle is freed on return, while the key handle stays open in the caller's object.
void openKey(const std::wstring& name, NCryptObject& key) {
  NCryptObject provider;
  openProvider(provider);
  requireStatus(NCryptOpenKey(static_cast<NCRYPT_PROV_HANDLE>(provider.get()),
                              reinterpret_cast<NCRYPT_KEY_HANDLE*>(key.out()), name.c_str(), 0, 0),
                "open EC key");
}

// The keys made by this process, deleted again when it ends.
class MadeEcKeys {
 public:
  // Runs during static destruction. A throw escaping a destructor would end the process, so each
  // key has its own try block and one failure does not stop the rest.
  ~MadeEcKeys() {
    for (const std::wstring& name : m_names) {
      try {
        NCryptObject key;
        openKey(name, key);
        // A successful NCryptDeleteKey also frees the handle, so it is released here to avoid a
        // second free. After a failure the destructor still frees it.
        if (NCryptDeleteKey(static_cast<NCRYPT_KEY_HANDLE>(key.get()), 0) == 0) key.release();
      } catch (const std::exception&) {
        // Gone already; nothing to delete.
      }
    }
  }
  bool has(const std::wstring& name) const { return m_names.count(name) != 0; }
  void add(const std::wstring& name) { m_names.insert(name); }

 private:
  std::set<std::wstring> m_names;
};

}  // namespace

// For "P-256" and 1 the name is "telkoda-test-ec-P-256-1". The mutex is held through creation, so
// two threads asking for the same key cannot both make it.
std::wstring ensureEcKey(const std::string& curve, int index) {
  static std::mutex lock;
  static MadeEcKeys made;
  const std::wstring name = L"telkoda-test-ec-" + std::wstring(curve.begin(), curve.end()) + L"-" +
                            std::to_wstring(index);
  std::lock_guard<std::mutex> guard(lock);
  if (made.has(name)) return name;
  // Any curve text other than "P-384" gives a P-256 key.
  LPCWSTR algorithm = curve == "P-384" ? BCRYPT_ECDSA_P384_ALGORITHM : BCRYPT_ECDSA_P256_ALGORITHM;
  NCryptObject provider;
  openProvider(provider);
  NCryptObject key;
  // The overwrite flag replaces a key of the same name that an earlier run left behind.
  requireStatus(NCryptCreatePersistedKey(static_cast<NCRYPT_PROV_HANDLE>(provider.get()),
                                         reinterpret_cast<NCRYPT_KEY_HANDLE*>(key.out()), algorithm,
                                         name.c_str(), 0, NCRYPT_OVERWRITE_KEY_FLAG),
                "EC key");
  requireStatus(NCryptFinalizeKey(static_cast<NCRYPT_KEY_HANDLE>(key.get()), 0), "finalize EC key");
  // Recorded only after finalizing, so a failed attempt is tried again on the next call.
  made.add(name);
  return name;
}

std::vector<BYTE> ecPublicKeyInfo(const std::wstring& keyName) {
  NCryptObject key;
  openKey(keyName, key);
  const auto handle = static_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(key.get());
  LPSTR oid = const_cast<LPSTR>(szOID_ECC_PUBLIC_KEY);
  DWORD size = 0;
  requireOk(CryptExportPublicKeyInfoEx(handle, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING, oid, 0,
                                       nullptr, nullptr, &size),
            "EC public key size");
  // The structure at the start of this buffer points into the rest of it. Moving the vector keeps
  // those pointers good, but a copy would still point into the original buffer.
  std::vector<BYTE> info(size);
  requireOk(
      CryptExportPublicKeyInfoEx(handle, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING, oid, 0, nullptr,
                                 reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &size),
      "EC public key");
  return info;
}

std::vector<BYTE> signCertificateWithEcKey(const CERT_INFO& info, const std::wstring& keyName,
                                           LPCSTR algorithmOid) {
  NCryptObject key;
  openKey(keyName, key);
  const auto handle = static_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(key.get());
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(algorithmOid), {0, nullptr}};
  DWORD size = 0;
  requireOk(CryptSignAndEncodeCertificate(handle, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING,
                                          X509_CERT_TO_BE_SIGNED, &info, &algorithm, nullptr,
                                          nullptr, &size),
            "EC certificate size");
  std::vector<BYTE> der(size);
  requireOk(CryptSignAndEncodeCertificate(handle, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING,
                                          X509_CERT_TO_BE_SIGNED, &info, &algorithm, nullptr,
                                          der.data(), &size),
            "EC certificate");
  // ECDSA signatures vary in encoded length, so the result is cut to the size actually written.
  der.resize(size);
  return der;
}

bool setEcKeyProvInfo(const CERT_CONTEXT* cert, const std::wstring& keyName) {
  // The structure wants a writable string, hence a local copy, which must live until the property
  // is set.
  std::wstring name = keyName;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = &name[0];
  info.pwszProvName = const_cast<LPWSTR>(MS_KEY_STORAGE_PROVIDER);
  info.dwProvType = 0;  // a CNG key
  info.dwKeySpec = 0;
  return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
}

}  // namespace cryptest
