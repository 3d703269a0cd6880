// Certificate stores.
//
// A system store of the current user is a folder <root>/<store name>/, where
// the root is $TELKODA_CERT_STORES when set, else
// $XDG_DATA_HOME/telkoda/certstores, else ~/.local/share/telkoda/certstores.
// Store names compare without regard to case: opening finds an existing
// folder of any case, else makes it (mode 0700, as the root when it is made).
// Each certificate is one PEM file "<seq>-<sha1>.pem", where <seq> is an
// 8-digit zero-padded number one above the highest present and <sha1> the
// lower-case hex SHA-1 thumbprint of the DER, so enumeration (in name order)
// is the order of addition. A certificate's private key, if any, is the
// unencrypted PKCS #8 PEM file "<sha1>.key" beside it, mode 0600, written to
// a temporary file first and renamed into place.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CaseFolding.h"
#include "CertInternals.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace telkoda::winapi {
namespace {

bool sameStoreName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

bool makePrivateDirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!dir.has_parent_path() || !makePrivateDirs(dir.parent_path())) return false;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return fs::is_directory(dir, ec);
}

// Writes a file under a temporary name and renames it into place.
bool writeAtomically(const fs::path& target, const std::string& content, mode_t mode) {
  std::string temp = (target.parent_path() / ".tmp-XXXXXX").string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  fchmod(fd, mode);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

std::string pemOf(X509* x509) {
  Ossl<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), x509);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

bool isCertFileName(const std::string& name) {
  return name.size() == 8 + 1 + 40 + 4 && name.compare(name.size() - 4, 4, ".pem") == 0 &&
         name[8] == '-' && std::all_of(name.begin(), name.begin() + 8, [](char ch) {
           return ch >= '0' && ch <= '9';
         });
}

std::uint64_t highestSequence(const fs::path& folder) {
  std::uint64_t highest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (isCertFileName(name))
      highest = std::max<std::uint64_t>(highest, std::stoull(name.substr(0, 8)));
  }
  return highest;
}

void loadFolder(CertStoreImpl* store) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store->folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (isCertFileName(name) && entry.is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Ossl<BIO> bio(BIO_new_file((store->folder / name).c_str(), "rb"));
    Ossl<X509> x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!x509) continue;  // not a certificate: skipped, as a damaged entry
    const std::vector<unsigned char> der = toDer(x509.get(), i2d_X509);
    std::unique_ptr<CertContextImpl> c = makeContext(der.data(), der.size());
    if (!c) continue;
    const fs::path keyFile = store->folder / (lowerHex(c->sha1.data(), 20) + ".key");
    if (fs::exists(keyFile, ec)) c->keyFile = keyFile;
    c->fileName = name;
    c->sequence = store->nextSequence++;
    c->store = store;
    c->pub.hCertStore = store;
    CertContextImpl* raw = c.release();
    registerContext(raw);
    store->certs.push_back(raw);
  }
}

CertStoreImpl* openSystemStore(const std::u16string& name, DWORD flags) {
  if (name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"/\\") != std::u16string::npos ||
      name.find(u'\0') != std::u16string::npos) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  const fs::path root = certStoreRoot();
  if (root.empty() || !makePrivateDirs(root)) {
    SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return nullptr;
  }
  fs::path folder;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.is_directory(ec) &&
        sameStoreName(utf8ToUtf16(entry.path().filename().string()), name)) {
      folder = entry.path();
      break;
    }
  }
  if (folder.empty()) {
    if ((flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0) {
      SetLastError(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      return nullptr;
    }
    folder = root / utf16ToUtf8(name);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
      return nullptr;
    }
  }
  auto* store = new CertStoreImpl;
  store->system = true;
  store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  store->folder = folder;
  loadFolder(store);
  return store;
}

CertContextImpl* findBySha1Locked(CertStoreImpl* store, const std::array<BYTE, 20>& sha1) {
  for (CertContextImpl* c : store->certs) {
    if (c->sha1 == sha1) return c;
  }
  return nullptr;
}

void removeFromStoreLocked(CertContextImpl* c) {
  CertStoreImpl* store = c->store;
  if (store == nullptr) return;
  store->certs.erase(std::remove(store->certs.begin(), store->certs.end(), c), store->certs.end());
  if (store->system && !c->fileName.empty()) {
    std::error_code ec;
    fs::remove(store->folder / c->fileName, ec);
    fs::remove(store->folder / (lowerHex(c->sha1.data(), 20) + ".key"), ec);
  }
  c->store = nullptr;
  c->pub.hCertStore = nullptr;
  c->fileName.clear();
  c->keyFile.clear();
  releaseContextLocked(c);  // the store's reference
}

}  // namespace

fs::path certStoreRoot() {
  if (const char* env = std::getenv("TELKODA_CERT_STORES"); env != nullptr && env[0] != '\0') {
    return env;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "telkoda" / "certstores";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".local" / "share" / "telkoda" / "certstores";
  }
  return {};
}

bool persistKeyLocked(CertContextImpl* c) {
  if (c->store == nullptr || !c->store->system || !c->privateKey) return true;
  if (c->store->readOnly) {
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return false;
  }
  Ossl<BIO> bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), c->privateKey.get(), nullptr, nullptr, 0,
                                            nullptr, nullptr) != 1) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
    return false;
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<std::size_t>(n));
  const fs::path keyFile = c->store->folder / (lowerHex(c->sha1.data(), 20) + ".key");
  const bool ok = writeAtomically(keyFile, pem, 0600);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!ok) {
    SetLastError(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    return false;
  }
  c->keyFile = keyFile;
  return true;
}

CertContextImpl* addToStoreLocked(CertStoreImpl* store, std::unique_ptr<CertContextImpl> c,
                                  DWORD disposition) {
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (store->readOnly) {
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return nullptr;
  }
  if (CertContextImpl* existing = findBySha1Locked(store, c->sha1)) {
    if (disposition == CERT_STORE_ADD_NEW) {
      SetLastError(static_cast<DWORD>(CRYPT_E_EXISTS));
      return nullptr;
    }
    if (disposition == CERT_STORE_ADD_USE_EXISTING) {
      // Properties join the existing entry; a key it lacked comes along.
      if (c->privateKey && !certificateKey(existing)) {
        existing->privateKey = c->privateKey;
        if (!persistKeyLocked(existing)) return nullptr;
      }
      ++existing->refs;
      return existing;
    }
    if (disposition == CERT_STORE_ADD_REPLACE_EXISTING) removeFromStoreLocked(existing);
  }
  if (store->system) {
    const std::uint64_t next = highestSequence(store->folder) + 1;
    if (next > 99999999) {  // the 8-digit numbers are used up
      SetLastError(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
      return nullptr;
    }
    char sequence[16];
    std::snprintf(sequence, sizeof sequence, "%08llu", static_cast<unsigned long long>(next));
    c->fileName = std::string(sequence) + "-" + lowerHex(c->sha1.data(), 20) + ".pem";
    if (!writeAtomically(store->folder / c->fileName, pemOf(c->x509.get()), 0600)) {
      SetLastError(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
      return nullptr;
    }
  }
  c->store = store;
  c->pub.hCertStore = store;
  c->sequence = store->nextSequence++;
  c->refs = 2;  // the store's and the caller's
  CertContextImpl* raw = c.release();
  registerContext(raw);
  store->certs.push_back(raw);
  if (!persistKeyLocked(raw)) {
    removeFromStoreLocked(raw);
    releaseContextLocked(raw);
    return nullptr;
  }
  return raw;
}

HCERTSTORE memoryStoreOf(const std::vector<X509*>& certs) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  auto* store = new CertStoreImpl;
  registerStore(store);
  for (X509* x509 : certs) {
    const std::vector<unsigned char> der = toDer(x509, i2d_X509);
    std::unique_ptr<CertContextImpl> c = makeContext(der.data(), der.size());
    if (!c) continue;
    if (CertContextImpl* added =
            addToStoreLocked(store, std::move(c), CERT_STORE_ADD_USE_EXISTING)) {
      releaseContextLocked(added);
    }
  }
  return store;
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD /*dwEncodingType*/,
                                HCRYPTPROV_LEGACY /*hCryptProv*/, DWORD dwFlags,
                                const void* pvPara) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = nullptr;
  if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) {
    store = new CertStoreImpl;
  } else if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W) {
    const DWORD location = dwFlags & 0x00FF0000;
    if (location != CERT_SYSTEM_STORE_CURRENT_USER) {
      // Only the current user's stores exist here.
      SetLastError(static_cast<DWORD>(location == 0 ? E_INVALIDARG : ERROR_FILE_NOT_FOUND));
      return nullptr;
    }
    const auto* name = static_cast<const char16_t*>(pvPara);
    if (name == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return nullptr;
    }
    store = openSystemStore(std::u16string(name, utf16Length(name)), dwFlags);
    if (store == nullptr) return nullptr;
  } else {
    SetLastError(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // no such store provider
    return nullptr;
  }
  registerStore(store);
  return store;
}

BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  if (hCertStore == nullptr) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr || store->openHandles == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // Contexts still held keep the store alive, with or without the force
  // flag: a freed store never leaves a context dangling here.
  bool pending = false;
  for (const CertContextImpl* c : store->certs) pending = pending || c->refs > 1;
  --store->openHandles;
  maybeDestroyStoreLocked(store);
  if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) != 0) {
    SetLastError(static_cast<DWORD>(CRYPT_E_PENDING_CLOSE));
    return FALSE;
  }
  return TRUE;
}

namespace {

bool matches(CertContextImpl* c, DWORD findType, const void* para) {
  switch (findType) {
    case CERT_FIND_ANY:
      return true;
    case CERT_FIND_SHA1_HASH: {
      const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(para);
      return blob != nullptr && blob->cbData == 20 && blob->pbData != nullptr &&
             std::memcmp(blob->pbData, c->sha1.data(), 20) == 0;
    }
    case CERT_FIND_EXISTING: {
      const auto* other = static_cast<PCCERT_CONTEXT>(para);
      return other != nullptr && other->cbCertEncoded == c->pub.cbCertEncoded &&
             std::memcmp(other->pbCertEncoded, c->pub.pbCertEncoded, other->cbCertEncoded) == 0;
    }
    case CERT_FIND_SUBJECT_STR_W:
    case CERT_FIND_ISSUER_STR_W: {
      const auto* text = static_cast<const char16_t*>(para);
      if (text == nullptr) return false;
      const X509_NAME* name = findType == CERT_FIND_SUBJECT_STR_W
                                  ? X509_get_subject_name(c->x509.get())
                                  : X509_get_issuer_name(c->x509.get());
      std::u16string hay = nameToString(name, CERT_SIMPLE_NAME_STR);
      std::u16string needle(text, utf16Length(text));
      for (auto& u : hay) u = foldCase(u);
      for (auto& u : needle) u = foldCase(u);
      return hay.find(needle) != std::u16string::npos;
    }
    default:
      return false;
  }
}

}  // namespace

PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                  PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr,
                                    pPrevCertContext);
}

PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                 DWORD /*dwCertEncodingType*/,
                                                 DWORD /*dwFindFlags*/, DWORD dwFindType,
                                                 const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (dwFindType != CERT_FIND_ANY && dwFindType != CERT_FIND_SHA1_HASH &&
      dwFindType != CERT_FIND_EXISTING && dwFindType != CERT_FIND_SUBJECT_STR_W &&
      dwFindType != CERT_FIND_ISSUER_STR_W) {
    if (CertContextImpl* p = liveContext(pPrevCertContext)) releaseContextLocked(p);
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  std::uint64_t after = 0;
  CertContextImpl* prev = nullptr;
  if (pPrevCertContext != nullptr) {
    prev = liveContext(pPrevCertContext);
    if (prev == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return nullptr;
    }
    after = prev->sequence;
  }
  // The search holds the store open, so freeing prev cannot end it midway.
  ++store->openHandles;
  CertContextImpl* found = nullptr;
  for (CertContextImpl* c : store->certs) {
    if (c->sequence > after && matches(c, dwFindType, pvFindPara)) {
      found = c;
      ++found->refs;
      break;
    }
  }
  if (prev != nullptr) releaseContextLocked(prev);  // freed as CryptoAPI frees it
  --store->openHandles;
  if (found == nullptr) {
    maybeDestroyStoreLocked(store);
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  return &found->pub;
}

BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                             const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                             DWORD dwAddDisposition,
                                             PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext != nullptr) *ppCertContext = nullptr;
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::unique_ptr<CertContextImpl> c = makeContext(pbCertEncoded, cbCertEncoded);
  if (!c) return FALSE;
  CertContextImpl* added = addToStoreLocked(store, std::move(c), dwAddDisposition);
  if (added == nullptr) return FALSE;
  if (ppCertContext != nullptr) {
    *ppCertContext = &added->pub;
  } else {
    releaseContextLocked(added);
  }
  return TRUE;
}

BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                             DWORD dwAddDisposition,
                                             PCCERT_CONTEXT* ppStoreContext) {
  if (ppStoreContext != nullptr) *ppStoreContext = nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  CertContextImpl* source = liveContext(pCertContext);
  if (store == nullptr || source == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::unique_ptr<CertContextImpl> c = makeContext(source->der.data(), source->der.size());
  if (!c) return FALSE;
  c->privateKey = certificateKey(source);  // the key property travels with the copy
  CertContextImpl* added = addToStoreLocked(store, std::move(c), dwAddDisposition);
  if (added == nullptr) return FALSE;
  if (ppStoreContext != nullptr) {
    *ppStoreContext = &added->pub;
  } else {
    releaseContextLocked(added);
  }
  return TRUE;
}

BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (c->store == nullptr) {
    releaseContextLocked(c);
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return FALSE;
  }
  CertStoreImpl* store = c->store;
  if (store->readOnly) {
    releaseContextLocked(c);
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return FALSE;
  }
  ++c->refs;  // keep it while it leaves the store
  removeFromStoreLocked(c);
  releaseContextLocked(c);  // ours
  releaseContextLocked(c);  // the caller's, which this call always frees
  maybeDestroyStoreLocked(store);
  return TRUE;
}
