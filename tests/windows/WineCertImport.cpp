// SPDX-License-Identifier: Apache-2.0
#include "WineCertImport.h"

#include "CryptApiOwners.h"

#include <wincrypt.h>

#include <cstdio>
#include <memory>

namespace wincert {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using cryptowners::ContextPtr;
using cryptowners::Provider;
using cryptowners::StorePtr;

// Owns one CryptoAPI key handle. Declare it after the Provider it comes from: locals are destroyed
// in reverse order, so the key goes while its provider is still held.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (m_h != 0) CryptDestroyKey(m_h);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Gives the bare slot for an API to fill. A handle already held would be overwritten and never
  // destroyed, so pass it only while the key is empty.
  HCRYPTKEY* out() { return &m_h; }
  HCRYPTKEY get() const { return m_h; }

 private:
  HCRYPTKEY m_h = 0;
};

// Key bytes are wiped before their memory goes back.
class SecretBytes {
 public:
  // The size is fixed here because a vector that grew would leave an unwiped copy of the key in
  // the block it gave up.
  explicit SecretBytes(size_t n) : m_bytes(n) {}
  ~SecretBytes() { SecureZeroMemory(m_bytes.data(), m_bytes.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  BYTE* data() { return m_bytes.data(); }

 private:
  Bytes m_bytes;
};

// Reads the thread's last error itself, so call it straight after the failed call, before any
// cleanup can change that value.
std::string failure(const char* call) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", call, GetLastError());
  return text;
}

StorePtr openSystemStore(const wchar_t* name) {
  return StorePtr(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, name));
}

// The first call asks for the size, the second fills the buffer. The strings of the
// CRYPT_KEY_PROV_INFO lie in the same buffer, so it must outlive each use of them.
bool readKeyProvInfo(const CERT_CONTEXT* cert, Bytes& buffer) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return false;
  buffer.resize(size);
  return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                           &size) != FALSE;
}

// A SHA-1 hash has 20 bytes; a failed query gives an empty result.
Bytes thumbprintOf(const CERT_CONTEXT* cert) {
  Bytes hash(20);
  DWORD size = DWORD(hash.size());
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash.data(), &size))
    return Bytes();
  hash.resize(size);
  return hash;
}

// The imported key as a private-key blob, and the key spec it was found under. The
// import may name a key spec that matches no key (Wine writes 3), so both are tried.
bool exportImportedKey(const CRYPT_KEY_PROV_INFO& info, std::unique_ptr<SecretBytes>& blob,
                       DWORD& blobSize, DWORD& keySpec, std::string& error) {
  Provider source;
  if (!CryptAcquireContextW(source.out(), info.pwszContainerName, info.pwszProvName,
                            info.dwProvType, info.dwFlags & CRYPT_MACHINE_KEYSET)) {
    error = failure("CryptAcquireContextW (imported key)");
    return false;
  }
  Key key;
  const DWORD named = info.dwKeySpec;
  // A named spec of 3 is skipped by the check below, then AT_KEYEXCHANGE and AT_SIGNATURE are
  // asked for in turn. The first that opens a key is the one moveKey writes into the certificate.
  const DWORD tries[3] = {named, AT_KEYEXCHANGE, AT_SIGNATURE};
  for (DWORD spec : tries) {
    if ((spec == AT_KEYEXCHANGE || spec == AT_SIGNATURE) &&
        CryptGetUserKey(source.get(), spec, key.out())) {
      keySpec = spec;
      break;
    }
  }
  if (key.get() == 0) {
    error = failure("CryptGetUserKey (imported key)");
    return false;
  }
  blobSize = 0;
  // With no buffer this only gives the size. The second call sets blobSize to the bytes really
  // written, which CryptImportKey needs.
  if (!CryptExportKey(key.get(), 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize)) {
    error = failure("CryptExportKey");
    return false;
  }
  blob.reset(new SecretBytes(blobSize));
  if (!CryptExportKey(key.get(), 0, PRIVATEKEYBLOB, 0, blob->data(), &blobSize)) {
    error = failure("CryptExportKey");
    return false;
  }
  return true;
}

// Moves the key that the import made for the certificate into the certificate's own container
// of the RSA and AES provider and points the certificate (still in the import's memory store,
// so the property travels with the add) at it. The import's container is deleted.
bool moveKey(const CERT_CONTEXT* cert, std::string& error) {
  Bytes infoBuffer;
  if (!readKeyProvInfo(cert, infoBuffer)) return true;  // a certificate without a key
  // Points into infoBuffer and is used down to the deletion of the old container, so the buffer
  // must stay unchanged until then.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(infoBuffer.data());
  std::unique_ptr<SecretBytes> blob;
  DWORD blobSize = 0, keySpec = 0;
  if (!exportImportedKey(*info, blob, blobSize, keySpec, error)) return false;

  std::wstring container = containerNameFor(thumbprintOf(cert));
  Provider target;
  // The name comes from the thumbprint, so importing the same certificate again meets its old
  // container. NTE_EXISTS then leads to opening that one, and the import below replaces its key;
  // other errors end the move.
  if (!CryptAcquireContextW(target.out(), container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_NEWKEYSET)) {
    if (GetLastError() != DWORD(NTE_EXISTS) ||
        !CryptAcquireContextW(target.out(), container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              0)) {
      error = failure("CryptAcquireContextW (new container)");
      return false;
    }
  }
  Key imported;
  // The flags are 0, without CRYPT_EXPORTABLE, so the key can be used from its new container but
  // not exported from it again.
  if (!CryptImportKey(target.get(), blob->data(), blobSize, 0, 0, imported.out())) {
    error = failure("CryptImportKey");
    return false;
  }
  // Done only after the import into the new container has worked, so a failure before this point
  // leaves the first key in place. A deletion gives no usable handle, so there is nothing to
  // release.
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                       CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));

  // Fields not set below stay zero; dwFlags 0 means the user's own key containers, where the new
  // one was made.
  CRYPT_KEY_PROV_INFO moved{};
  moved.pwszContainerName = &container[0];
  moved.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  moved.dwProvType = PROV_RSA_AES;
  moved.dwKeySpec = keySpec;
  if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &moved)) {
    error = failure("CertSetCertificateContextProperty");
    return false;
  }
  return true;
}

}  // namespace

// Two lower-case hex digits for each byte: 0x0a, 0xff gives "telkoda-0aff", and a full 20-byte
// thumbprint gives 48 characters.
std::wstring containerNameFor(const Bytes& sha1Thumbprint) {
  std::wstring name = L"telkoda-";
  wchar_t digits[3];
  for (BYTE b : sha1Thumbprint) {
    swprintf(digits, 3, L"%02x", b);
    name += digits;
  }
  return name;
}

int importPfx(const Bytes& pfx, const std::wstring& password, const wchar_t* storeName,
              std::string& error) {
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), const_cast<BYTE*>(pfx.data())};
  if (!PFXIsPFXBlob(&blob)) {
    error = "not a PKCS #12 file";
    return -1;
  }
  // CRYPT_EXPORTABLE is what lets exportImportedKey read the key back out; without it moveKey
  // would fail for each certificate with a key.
  StorePtr imported(
      PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET));
  if (!imported) {
    error = failure("PFXImportCertStore (wrong password?)");
    return -1;
  }
  StorePtr target = openSystemStore(storeName);
  if (!target) {
    error = failure("CertOpenStore");
    return -1;
  }
  int added = 0;
  const CERT_CONTEXT* cert = nullptr;
  // The enumeration frees the context passed in as the previous one, so only the early returns
  // free it themselves. Certificates added before such a return stay in the store.
  while ((cert = CertEnumCertificatesInStore(imported.get(), cert)) != nullptr) {
    if (!moveKey(cert, error)) {
      CertFreeCertificateContext(cert);
      return -1;
    }
    // Replacing keeps a repeated import from failing or leaving duplicates; a replaced certificate
    // counts as added too.
    if (!CertAddCertificateContextToStore(target.get(), cert, CERT_STORE_ADD_REPLACE_EXISTING,
                                          nullptr)) {
      error = failure("CertAddCertificateContextToStore");
      CertFreeCertificateContext(cert);
      return -1;
    }
    ++added;
  }
  return added;
}

bool addCertificate(const Bytes& der, const wchar_t* storeName, std::string& error) {
  StorePtr target = openSystemStore(storeName);
  if (!target) {
    error = failure("CertOpenStore");
    return false;
  }
  if (!CertAddEncodedCertificateToStore(target.get(), X509_ASN_ENCODING, der.data(),
                                        DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                        nullptr)) {
    error = failure("CertAddEncodedCertificateToStore");
    return false;
  }
  return true;
}

// Only certificates go. The key containers stay, and a later import of the same certificate finds
// its own again.
int removeCertificates(const wchar_t* storeName, const std::wstring& subjectText) {
  StorePtr store = openSystemStore(storeName);
  if (!store) return 0;
  int removed = 0;
  for (;;) {
    // Each search starts from the beginning, since the context found last was freed by its
    // deletion and cannot serve as the previous one. Leaving the loop on a failed deletion keeps
    // it from finding the same certificate forever.
    const CERT_CONTEXT* found = CertFindCertificateInStore(
        store.get(), kEncoding, 0, CERT_FIND_SUBJECT_STR_W, subjectText.c_str(), nullptr);
    if (found == nullptr) break;
    // CertDeleteCertificateFromStore frees the context, whatever its result.
    if (!CertDeleteCertificateFromStore(found)) break;
    ++removed;
  }
  // Wine writes a deletion from a system store back only on an explicit commit.
  if (removed > 0) CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
  return removed;
}

}  // namespace wincert
