// SPDX-License-Identifier: Apache-2.0
// System stores on disk.
//
// A store is the folder <root>/<store name>/, where the root is
// $TELKODA_CERT_STORES when set, else $XDG_DATA_HOME/telkoda/certstores, else
// ~/.local/share/telkoda/certstores. Store names compare without regard to
// case. Each certificate is one PEM file "<seq>-<sha1>.pem": <seq> an 8-digit
// number one above the highest present when it was added, <sha1> the
// lower-case hex SHA-1 thumbprint of the DER. Its private key, if any, is the
// unencrypted PKCS #8 PEM file "<sha1>.key" beside it, or, for a key on a PKCS #11 token, the
// reference file "<sha1>.keyuri": one pkcs11: URI and a line break. The root and every
// store folder must belong to the user and be closed to group and others:
// what they hold decides which signatures are trusted.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <set>

#include "CaseFolding.h"
#include "CrlInternals.h"
#include "Pkcs11Uri.h"
#include "StoreError.h"
#include "StoreFileCache.h"
#include "StoreFolder.h"
#include "StoreJournal.h"
#include "StoreLock.h"
#include "SystemStore.h"
#include "TokenKey.h"
#include "Utf.h"

namespace fs = std::filesystem;

namespace telkoda::winapi {
namespace {

constexpr std::uint64_t kLastSequence = 99999999;  // 8 digits

bool sameStoreName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

bool isCertFileName(const std::string& name) {
  return name.size() == 8 + 1 + 40 + 4 && name.compare(name.size() - 4, 4, ".pem") == 0 &&
         name[8] == '-' && std::all_of(name.begin(), name.begin() + 8, [](char ch) {
           return ch >= '0' && ch <= '9';
         });
}

// A key file or key reference of the store ("<sha1>.key", "<sha1>.keyuri"): the thumbprint of its
// certificate, else "".
std::string keyFileThumbprint(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot != 40 || (name.compare(dot, std::string::npos, ".key") != 0 &&
                    name.compare(dot, std::string::npos, ".keyuri") != 0))
    return std::string();
  const std::string sha1 = name.substr(0, 40);
  return sha1.find_first_not_of("0123456789abcdef") == std::string::npos ? sha1 : std::string();
}

// A CRL of the store: "<sha1>.crl", the lower-case hex SHA-1 of its DER, PEM inside.
bool isCrlFileName(const std::string& name) {
  return name.size() == 40 + 4 && name.compare(40, 4, ".crl") == 0 &&
         std::all_of(name.begin(), name.begin() + 40, [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

std::string keyFileName(const CertContextImpl* c) {
  return lowerHex(c->sha1.data(), c->sha1.size()) + ".key";
}

std::string keyRefFileName(const CertContextImpl* c) {
  return lowerHex(c->sha1.data(), c->sha1.size()) + ".keyuri";
}

// The URI of a reference file; "" with the reason when it cannot be used.
std::string readKeyRefFile(const fs::path& file, std::string& reason) {
  std::string text;
  if (!readStoreFile(file, text, reason)) return std::string();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Pkcs11Uri uri;
  if (!parsePkcs11Uri(text, uri, reason)) {
    reason = "not a key reference: " + reason;
    return std::string();
  }
  // A module that may not be loaded makes the reference unusable, named as such, before any use.
  if (!tokenModuleUsable(text, reason)) return std::string();
  return text;
}

std::string pemOf(const std::vector<BYTE>& der) {
  Ossl<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio(bio.get(), PEM_STRING_X509, "", der.data(), static_cast<long>(der.size())) <= 0)
    return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The key as the PKCS #8 PEM of its key file, in `pem`; the caller wipes it.
bool keyPem(const fs::path& file, EVP_PKEY* key, std::string& pem) {
  Ossl<BIO> bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return storeError(static_cast<DWORD>(NTE_BAD_KEY),
                      file.string() + ": the key cannot be encoded");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  pem.assign(data, static_cast<std::size_t>(n));
  return true;
}

// Stages a key file with the change.
bool stageKeyFile(StagedChange& change, const fs::path& file, EVP_PKEY* key) {
  std::string pem;
  const bool ok = keyPem(file, key, pem) && change.put(file.filename().string(), pem);
  OPENSSL_cleanse(pem.data(), pem.size());
  return ok;
}

// Stages the key that a certificate brings with the change: its key file, or the reference to
// its key on a token; the other one goes, since a key file would hide the reference.
bool stageKeyOf(StagedChange& change, const fs::path& folder, const CertContextImpl* c) {
  const std::string other = c->keyUri.empty() ? keyRefFileName(c) : keyFileName(c);
  if (change.presentAfter(other, fileExists(folder / other))) change.remove(other);
  if (!c->keyUri.empty()) return change.put(keyRefFileName(c), c->keyUri + "\n");
  return stageKeyFile(change, folder / keyFileName(c), c->privateKey.get());
}

// Stages the removal of those of the files that are there.
void stageRemovals(StagedChange& change, const fs::path& folder,
                   const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (change.presentAfter(name, fileExists(folder / name))) change.remove(name);
}

// The files that go in and out with a certificate's file: its key file or its key's reference.
// The key on a token stays where it is.
std::vector<std::string> companionNames(const CertContextImpl* c) {
  return {keyFileName(c), keyRefFileName(c)};
}

// The folders that a change of several calls holds in this process: another handle of the same
// process must not wait for that change's lock, which it would never get.
std::set<std::string>& foldersInChange() {
  static auto& folders = *new std::set<std::string>;
  return folders;
}

bool changeUnderWayHere(const fs::path& folder) {
  return foldersInChange().count(folder.string()) != 0;
}

// A certificate file of the store as a context; nullptr and the reason when it is refused or
// damaged. A file parsed before and unchanged since is not read again.
std::unique_ptr<CertContextImpl> readCertFile(const fs::path& file, std::string& reason) {
  StoreFileCache& cache = StoreFileCache::instance();
  struct stat now {};
  if (!statStoreName(file, now)) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
    return nullptr;
  }
  reason = storeFileProblem(now);
  if (!reason.empty()) return nullptr;  // not even opened: a FIFO or a device stays untouched
  if (std::unique_ptr<CertContextImpl> known = cache.certificate(file.string(), now)) return known;
  std::string pem;
  struct stat read {};
  if (!readStoreFile(file, pem, reason, &read)) return nullptr;
  // The PEM's bytes, parsed as a certificate only once (OpenSSL's reading would parse it too).
  Ossl<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  std::unique_ptr<CertContextImpl> c;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &der, &length) == 1 &&
      (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0))
    c = makeContext(der, static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  if (!c) {
    reason = "not a certificate (damaged or cut short)";
    return nullptr;
  }
  cache.keepCertificate(file.string(), read, *c);
  return c;
}

// A CRL file of the store as a context; nullptr and the reason when it is refused or damaged.
std::unique_ptr<CrlContextImpl> readCrlFile(const fs::path& file, std::string& reason) {
  std::string pem;
  if (!readStoreFile(file, pem, reason)) return nullptr;
  std::unique_ptr<CrlContextImpl> c = crlFromPem(pem);
  if (!c) reason = "not a CRL (damaged or cut short)";
  return c;
}

// Names a file of the folder that the store passes over, once per store.
void noteDamage(CertStoreImpl* store, const std::string& name, const std::string& reason) {
  store->damagedNames.push_back(name);
  store->damage += (store->folder / name).string() + ": " + reason + "\n";
}

// Links a certificate to the key file of its name; a key file that may not be used stays
// linked, so that whoever asks for the key learns why there is none, and is named as damage.
void linkKeyFile(CertStoreImpl* store, CertContextImpl* c, const std::set<std::string>& present,
                 std::set<std::string>& known) {
  const std::string name = keyFileName(c);
  const std::string refName = keyRefFileName(c);
  if (present.count(name) == 0 && present.count(refName) != 0) {
    std::string reason;
    c->keyUri = readKeyRefFile(store->folder / refName, reason);
    if (c->keyUri.empty()) {
      c->keyRefProblem = (store->folder / refName).string() + ": " + reason;
      if (known.count(refName) == 0) noteDamage(store, refName, reason);
    }
    known.insert(refName);
    return;
  }
  if (present.count(name) == 0) return;
  c->keyFile = store->folder / name;
  if (known.count(name) != 0) return;
  known.insert(name);
  struct stat st {};
  std::string reason = statStoreName(c->keyFile, st)
                           ? storeFileProblem(st)
                           : std::string("cannot be read: ") + std::strerror(errno);
  if (!reason.empty()) noteDamage(store, name, reason);
}

// Puts a new context at the end of the store's list, holding the store's reference and, with
// `forCaller`, the caller's too.
CertContextImpl* enterLocked(CertStoreImpl* store, std::unique_ptr<CertContextImpl> c,
                             bool forCaller) {
  c->store = store;
  c->pub.hCertStore = store;
  c->refs = forCaller ? 2 : 1;
  CertContextImpl* raw = c.release();
  registerContext(raw);
  store->certs.push_back(raw);
  return raw;
}

bool locateStore(const fs::path& root, const std::u16string& name, fs::path& folder, bool& exists);

// The CRLs of the store in line with the folder's CRL files, as for certificates.
void readCrlsLocked(CertStoreImpl* store, const std::vector<std::string>& names,
                    const std::set<std::string>& present, std::set<std::string>& known) {
  for (CrlContextImpl* c : std::vector<CrlContextImpl*>(store->crls)) {
    if (present.count(c->fileName) == 0) detachCrlLocked(c);
    else known.insert(c->fileName);
  }
  for (const std::string& name : names) {
    if (!isCrlFileName(name) || known.count(name) != 0) continue;
    std::string reason;
    std::unique_ptr<CrlContextImpl> c = readCrlFile(store->folder / name, reason);
    if (!c) {
      noteDamage(store, name, reason);
      continue;
    }
    c->fileName = name;
    enterCrlLocked(store, std::move(c), false);
  }
}

// The names of the folder, with its lock held shared in `shared` (released by the caller once it
// has read what it needs) so that no change is made meanwhile. What a change left (a journal that
// its process did not finish, staged files) is dealt with first: the journal is completed under
// the store's lock; staged files are removed when nobody holds that lock (else they are the
// files of a change under way).
bool listWholeFolder(const fs::path& folder, FolderLock& shared, std::vector<std::string>& names) {
  for (int attempt = 0;; ++attempt) {
    if (!shared.lock(folder, false) || !listFolder(folder, names)) return false;
    storeReaderListed();
    if (!showsLeftovers(names) || changeUnderWayHere(folder)) return true;
    const bool journal = showsJournal(names);
    if (!journal && attempt > 0) return true;  // staged files of a change under way
    shared.unlock();
    StoreLock lock;
    if (journal ? !lock.acquire(folder) : !lock.tryAcquire(folder)) {
      if (journal) return unfinishedChange(folder);  // a folder that cannot be written, mostly
      if (!shared.lock(folder, false) || !listFolder(folder, names)) return false;
      return true;
    }
    if (!recoverFolderLocked(folder)) {
      if (journal) return false;  // the store is half changed until the journal is completed
      clearStoreError();  // staged files that cannot go (a folder the reader may not change) stay
    }
    if (attempt == 3) {
      return storeError(static_cast<DWORD>(CRYPT_E_FILE_ERROR),
                        folder.string() + ": cannot read the store: changes end midway again and "
                                          "again");
    }
  }
}

// Brings the store in line with its folder: entries whose files are gone leave it, files
// that are new join it in name order, keys written meanwhile are found. `highest` is the
// highest sequence number of the folder's names. A store whose folder is not made yet stays
// empty until another process makes it. With `changing`, the caller holds the store's lock and
// has completed what an earlier change left.
bool readFolderLocked(CertStoreImpl* store, std::uint64_t& highest, bool changing) {
  highest = 0;
  if (store->pending) {
    bool exists = false;
    if (!locateStore(store->folder.parent_path(), store->name, store->folder, exists)) return false;
    if (!exists) return true;
    store->pending = false;
  } else if (!checkPrivateFolder(store->folder)) {
    return false;
  }
  std::vector<std::string> names;
  FolderLock shared;
  if (changing ? !listFolder(store->folder, names)
               : !listWholeFolder(store->folder, shared, names))
    return false;
  std::sort(names.begin(), names.end());
  const std::set<std::string> present(names.begin(), names.end());
  for (const std::string& name : names) {
    if (isCertFileName(name))
      highest = std::max<std::uint64_t>(highest, std::stoull(name.substr(0, 8)));
  }
  std::set<std::string> known(store->damagedNames.begin(), store->damagedNames.end());
  // A key whose certificate is gone (its file removed by hand) is named, never used or removed:
  // it may be the only copy, and its certificate may come back.
  std::set<std::string> certified;
  for (const std::string& name : names)
    if (isCertFileName(name)) certified.insert(name.substr(9, 40));
  for (const std::string& name : names) {
    const std::string sha1 = keyFileThumbprint(name);
    if (sha1.empty() || certified.count(sha1) != 0 || known.count(name) != 0) continue;
    noteDamage(store, name,
               std::string(TELKODA_KEY_WITHOUT_CERTIFICATE) + " (no certificate file of the store "
               "has the thumbprint " + sha1 + ")");
    known.insert(name);
  }
  for (CertContextImpl* c : std::vector<CertContextImpl*>(store->certs)) {
    if (present.count(c->fileName) == 0) {
      detachFromStoreLocked(c);
      continue;
    }
    known.insert(c->fileName);
    if (!c->keyFile.empty()) known.insert(keyFileName(c));
    if (!c->keyUri.empty()) known.insert(keyRefFileName(c));
  }
  for (CertContextImpl* c : store->certs) {
    if (c->keyFile.empty() && !c->privateKey && c->keyUri.empty())
      linkKeyFile(store, c, present, known);
  }
  readCrlsLocked(store, names, present, known);
  for (const std::string& name : names) {
    if (!isCertFileName(name) || known.count(name) != 0) continue;
    std::string reason;
    std::unique_ptr<CertContextImpl> c = readCertFile(store->folder / name, reason);
    if (!c) {
      noteDamage(store, name, reason);
      continue;
    }
    linkKeyFile(store, c.get(), present, known);
    c->fileName = name;
    c->sequence = store->nextSequence++;
    enterLocked(store, std::move(c), false);
  }
  return true;
}

// The store's folder under the root: an existing one of any case (`exists`), else the one to
// make. Every folder that exists on the way is checked: what it holds decides what is trusted.
bool locateStore(const fs::path& root, const std::u16string& name, fs::path& folder, bool& exists) {
  exists = false;
  folder = root / utf16ToUtf8(name);
  if (!fileExists(root)) return true;
  std::vector<std::string> names;
  if (!checkPrivateFolder(root) || !listFolder(root, names)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (sameStoreName(utf8ToUtf16(entry), name)) {
      folder = root / entry;
      exists = true;
      return checkPrivateFolder(folder);
    }
  }
  return true;
}

// Makes the folder of a store opened before it existed, for its first change.
bool makeStoreFolderLocked(CertStoreImpl* store) {
  if (!store->pending) return true;
  const fs::path root = store->folder.parent_path();
  bool exists = false;
  if (!makePrivateFolder(root) || !locateStore(root, store->name, store->folder, exists))
    return false;
  if (!exists && (!makePrivateFolder(store->folder) || !checkPrivateFolder(store->folder)))
    return false;
  store->pending = false;
  return true;
}

}  // namespace

// The store's change that several calls make together (TelkodaCertStoreBeginChange): its lock,
// held from the first call to the last, and its staged files.
struct StoreBatch {
  StoreLock lock;
  std::unique_ptr<StagedChange> files;
  std::uint64_t highest = 0;  // of the folder's names, with the change's own
  std::string folder;
};

namespace {

// What one store call changes: the store's change of several calls when one is under way, else
// a change of its own, made by commit().
class ChangeScope {
 public:
  explicit ChangeScope(CertStoreImpl* store) : store_(store) {}

  // Takes the store's lock and brings the store in line with its folder (for a change of its
  // own); `makeFolder`: the folder is made when it is not there yet.
  bool open(bool makeFolder) {
    if (store_->change) {
      files_ = store_->change->files.get();
      highest_ = &store_->change->highest;
      return true;
    }
    if (makeFolder && !makeStoreFolderLocked(store_)) return false;
    if (changeUnderWayHere(store_->folder)) {
      return storeError(ERROR_BUSY, store_->folder.string() +
                                        ": cannot change the store: a change of it is under "
                                        "way through another handle of this process");
    }
    if (!lock_.acquire(store_->folder) || !recoverFolderLocked(store_->folder) ||
        !readFolderLocked(store_, ownHighest_, true))
      return false;
    own_ = std::make_unique<StagedChange>(store_->folder);
    files_ = own_.get();
    highest_ = &ownHighest_;
    return true;
  }

  StagedChange& files() { return *files_; }
  std::uint64_t& highest() { return *highest_; }
  // Makes a change of its own; one of several calls is made when they end.
  bool commit() { return !own_ || own_->commit(); }

 private:
  CertStoreImpl* store_;
  StoreLock lock_;
  std::unique_ptr<StagedChange> own_;
  StagedChange* files_ = nullptr;
  std::uint64_t ownHighest_ = 0;
  std::uint64_t* highest_ = nullptr;
};

// A new entry: its file and its key file in one change, so that no reader sees either without the
// other.
CertContextImpl* addNewLocked(CertStoreImpl* store, std::unique_ptr<CertContextImpl> c,
                              ChangeScope& scope) {
  std::uint64_t& highest = scope.highest();
  if (highest >= kLastSequence) {
    storeError(static_cast<DWORD>(CRYPT_E_FILE_ERROR),
               store->folder.string() + ": cannot add: the store has used its last number");
    return nullptr;
  }
  char sequence[16];
  std::snprintf(sequence, sizeof sequence, "%08llu", static_cast<unsigned long long>(highest + 1));
  c->fileName = std::string(sequence) + "-" + lowerHex(c->sha1.data(), c->sha1.size()) + ".pem";
  const fs::path keyFile = store->folder / keyFileName(c.get());
  const std::string refName = keyRefFileName(c.get());
  StagedChange& files = scope.files();
  const bool brings = c->privateKey || !c->keyUri.empty();
  const bool hadKey = files.presentAfter(keyFile.filename().string(), fileExists(keyFile));
  const bool hadRef = files.presentAfter(refName, fileExists(store->folder / refName));
  const StagedChange::Mark mark = files.mark();
  if ((brings && !stageKeyOf(files, store->folder, c.get())) ||
      !files.put(c->fileName, pemOf(c->der)) || !scope.commit()) {
    files.backTo(mark);
    return nullptr;
  }
  ++highest;
  if (c->privateKey || (!brings && hadKey)) {
    c->keyFile = keyFile;  // a key kept from before is its own
  } else if (!brings && hadRef) {
    std::string reason;
    c->keyUri = readKeyRefFile(store->folder / refName, reason);
    if (c->keyUri.empty()) c->keyRefProblem = (store->folder / refName).string() + ": " + reason;
  }
  c->sequence = store->nextSequence++;
  return enterLocked(store, std::move(c), true);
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

CertStoreImpl* openSystemStore(const std::u16string& name, DWORD flags) {
  if (name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"/\\") != std::u16string::npos ||
      name.find(u'\0') != std::u16string::npos) {
    storeError(static_cast<DWORD>(E_INVALIDARG), "not a store name: " + utf16ToUtf8(name));
    return nullptr;
  }
  const fs::path root = certStoreRoot();
  if (root.empty()) {
    storeError(ERROR_PATH_NOT_FOUND,
               "no folder for the certificate stores: set TELKODA_CERT_STORES or HOME");
    return nullptr;
  }
  // Looking makes nothing: a store that is not there yet opens empty, and its folder is made
  // with its first certificate.
  fs::path folder;
  bool exists = false;
  if (!locateStore(root, name, folder, exists)) return nullptr;
  if (!exists && (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0) {
    storeError(ERROR_FILE_NOT_FOUND, folder.string() + ": no such store");
    return nullptr;
  }
  auto store = std::make_unique<CertStoreImpl>();
  store->system = true;
  store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  store->name = name;
  store->folder = folder;
  store->pending = !exists;
  std::uint64_t highest = 0;
  if (!readFolderLocked(store.get(), highest, false)) {
    store->openHandles = 0;
    maybeDestroyStoreLocked(store.release());  // with the contexts read so far
    return nullptr;
  }
  return store.release();
}

CertContextImpl* addToSystemStoreLocked(CertStoreImpl* store, std::unique_ptr<CertContextImpl> c,
                                        DWORD disposition) {
  ChangeScope scope(store);
  if (!scope.open(true)) return nullptr;
  CertContextImpl* existing = findBySha1Locked(store, c->sha1);
  if (existing == nullptr) return addNewLocked(store, std::move(c), scope);
  if (disposition == CERT_STORE_ADD_NEW) {
    SetLastError(static_cast<DWORD>(CRYPT_E_EXISTS));
    return nullptr;
  }
  // A key that comes along replaces the stored one; without one, the stored key stays, as a
  // real store keeps the key container of a certificate it replaces.
  const fs::path keyFile = store->folder / keyFileName(c.get());
  const StagedChange::Mark mark = scope.files().mark();
  if ((c->privateKey || !c->keyUri.empty()) &&
      (!stageKeyOf(scope.files(), store->folder, c.get()) || !scope.commit())) {
    scope.files().backTo(mark);
    return nullptr;
  }
  if (disposition == CERT_STORE_ADD_USE_EXISTING) {
    if (c->privateKey) {
      existing->privateKey = c->privateKey;
      existing->keyFile = keyFile;
      existing->keyUri.clear();
      existing->keyRefProblem.clear();
      existing->tokenKey.reset();
    } else if (!c->keyUri.empty()) {
      existing->privateKey.reset();
      existing->keyFile.clear();
      existing->keyUri = c->keyUri;
      existing->keyRefProblem.clear();
      existing->tokenKey.reset();
    }
    ++existing->refs;
    return existing;
  }
  // Replacing (and adding always, since a system store keeps one entry per certificate): the
  // new context takes the entry's file, which holds the same bytes, and its place in the order.
  if (!c->privateKey && c->keyUri.empty()) {
    c->privateKey = existing->privateKey;
    c->keyUri = existing->keyUri;
    c->keyRefProblem = existing->keyRefProblem;
    c->tokenKey = existing->tokenKey;
    c->tokenLabel = existing->tokenLabel;
  }
  c->keyFile = c->keyUri.empty() && (c->privateKey || !existing->keyFile.empty()) ? keyFile
                                                                                  : fs::path();
  c->fileName = existing->fileName;
  c->sequence = existing->sequence;
  const auto place = std::find(store->certs.begin(), store->certs.end(), existing);
  const std::size_t index = static_cast<std::size_t>(place - store->certs.begin());
  detachFromStoreLocked(existing);
  CertContextImpl* raw = enterLocked(store, std::move(c), true);
  store->certs.pop_back();
  store->certs.insert(store->certs.begin() + static_cast<std::ptrdiff_t>(index), raw);
  return raw;
}

CrlContextImpl* addCrlToSystemStoreLocked(CertStoreImpl* store, std::unique_ptr<CrlContextImpl> c,
                                          CrlContextImpl* replacing) {
  ChangeScope scope(store);
  if (!scope.open(true)) return nullptr;
  // The folder was read again under the lock: the CRL replaced is the folder's own now.
  if (replacing != nullptr) replacing = sameIssuerCrlLocked(store, *c);
  c->fileName = lowerHex(c->sha1.data(), c->sha1.size()) + ".crl";
  StagedChange& files = scope.files();
  const StagedChange::Mark mark = files.mark();
  if (replacing != nullptr && replacing->fileName != c->fileName) files.remove(replacing->fileName);
  if (!files.put(c->fileName, crlPem(c->der)) || !scope.commit()) {
    files.backTo(mark);
    return nullptr;
  }
  for (CrlContextImpl* same : std::vector<CrlContextImpl*>(store->crls))
    if (same == replacing || same->fileName == c->fileName) detachCrlLocked(same);
  return enterCrlLocked(store, std::move(c), true);
}

bool deleteFromSystemStoreLocked(CertContextImpl* c) {
  CertStoreImpl* store = c->store;
  ChangeScope scope(store);
  if (!scope.open(false)) return false;
  if (c->store == nullptr) return true;  // another process removed it meanwhile
  bool shared = false;
  for (const CertContextImpl* other : store->certs)
    shared = shared || (other != c && other->sha1 == c->sha1);
  // The certificate and its key go together: no reader sees the key without it.
  const StagedChange::Mark mark = scope.files().mark();
  scope.files().remove(c->fileName);
  if (!shared) {
    stageRemovals(scope.files(), store->folder, companionNames(c));
  }
  if (!scope.commit()) {
    scope.files().backTo(mark);
    return false;
  }
  c->keyFile.clear();
  c->privateKey.reset();
  c->keyUri.clear();
  c->keyRefProblem.clear();
  c->tokenKey.reset();
  detachFromStoreLocked(c);
  return true;
}

bool storeKeyLocked(CertContextImpl* c, std::shared_ptr<EVP_PKEY> key) {
  ChangeScope scope(c->store);
  if (!scope.open(false)) return false;
  const fs::path keyFile = c->store->folder / keyFileName(c);
  const StagedChange::Mark mark = scope.files().mark();
  stageRemovals(scope.files(), c->store->folder, {keyRefFileName(c)});
  if (!stageKeyFile(scope.files(), keyFile, key.get()) || !scope.commit()) {
    scope.files().backTo(mark);
    return false;
  }
  c->privateKey = std::move(key);
  c->keyFile = keyFile;
  c->keyUri.clear();
  c->keyRefProblem.clear();
  c->tokenKey.reset();
  return true;
}

bool forgetStoredKeyLocked(CertContextImpl* c) {
  ChangeScope scope(c->store);
  if (!scope.open(false)) return false;
  const StagedChange::Mark mark = scope.files().mark();
  stageRemovals(scope.files(), c->store->folder, companionNames(c));
  if (!scope.commit()) {
    scope.files().backTo(mark);
    return false;
  }
  c->privateKey.reset();
  c->keyFile.clear();
  c->keyUri.clear();
  c->keyRefProblem.clear();
  c->tokenKey.reset();
  return true;
}

bool storeKeyReferenceLocked(CertContextImpl* c, const std::string& uri) {
  ChangeScope scope(c->store);
  if (!scope.open(false)) return false;
  const StagedChange::Mark mark = scope.files().mark();
  stageRemovals(scope.files(), c->store->folder, {keyFileName(c)});
  if (!scope.files().put(keyRefFileName(c), uri + "\n") || !scope.commit()) {
    scope.files().backTo(mark);
    return false;
  }
  c->privateKey.reset();
  c->keyFile.clear();
  c->keyUri = uri;
  c->keyRefProblem.clear();
  c->tokenKey.reset();
  return true;
}

bool beginSystemStoreChangeLocked(CertStoreImpl* store) {
  if (store->change) {
    return storeError(ERROR_BUSY, store->folder.string() +
                                      ": cannot begin a change: one is under way on this handle");
  }
  auto batch = std::make_shared<StoreBatch>();
  if (!makeStoreFolderLocked(store)) return false;
  if (changeUnderWayHere(store->folder)) {
    return storeError(ERROR_BUSY, store->folder.string() +
                                      ": cannot change the store: a change of it is under way "
                                      "through another handle of this process");
  }
  if (!batch->lock.acquire(store->folder) || !recoverFolderLocked(store->folder) ||
      !readFolderLocked(store, batch->highest, true))
    return false;
  batch->files = std::make_unique<StagedChange>(store->folder);
  batch->folder = store->folder.string();
  foldersInChange().insert(batch->folder);
  store->change = std::move(batch);
  return true;
}

bool endSystemStoreChangeLocked(CertStoreImpl* store, bool commit) {
  std::shared_ptr<StoreBatch> batch = std::move(store->change);
  store->change.reset();
  if (!batch) {
    return storeError(static_cast<DWORD>(E_UNEXPECTED),
                      store->folder.string() + ": no change of the store is under way");
  }
  foldersInChange().erase(batch->folder);
  if (!commit && batch->files->empty()) return true;  // nothing staged: the entries are the folder's
  const bool made = commit && batch->files->commit();
  if (made) return true;
  const DWORD error = GetLastError();
  const std::string text = TelkodaCertStoreLastError();
  batch.reset();  // the staged files go, and the lock with them
  // The entries are again what the folder holds.
  for (CertContextImpl* c : std::vector<CertContextImpl*>(store->certs)) detachFromStoreLocked(c);
  for (CrlContextImpl* c : std::vector<CrlContextImpl*>(store->crls)) detachCrlLocked(c);
  store->damagedNames.clear();
  store->damage.clear();
  std::uint64_t highest = 0;
  const bool reread = readFolderLocked(store, highest, false);
  if (commit) return storeError(error, text);
  return reread;
}

}  // namespace telkoda::winapi
