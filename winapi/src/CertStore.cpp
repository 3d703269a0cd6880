// SPDX-License-Identifier: Apache-2.0
// Certificate stores: memory stores, and the current user's system stores
// (folders on disk, SystemStore.cpp), behind the CryptoAPI's store calls.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <algorithm>
#include <cstring>

#include "CaseFolding.h"
#include "CertInternals.h"
#include "CrlInternals.h"
#include "StoreError.h"
#include "SystemStore.h"
#include "Utf.h"

namespace telkoda::winapi {

// Keeps certificate stores behind CryptoAPI handles. The exported calls take certLock(), look the
// caller's pointers up with liveStore() and liveContext(), and do the work through the Locked
// helpers, which expect that lock to be held. Lifetime rests on two counts: a context holds one
// reference for its store and one for each holder outside, while a store counts its open handles
// and may outlive them as long as contexts are held. Additions pass through addToStoreLocked(),
// which hands system stores to their own code. Searches walk the entries by sequence number, so
// they can resume after an earlier result.
CertContextImpl* findBySha1Locked(CertStoreImpl* store, const std::array<BYTE, 20>& sha1) {
  for (CertContextImpl* c : store->certs) {
    if (c->sha1 == sha1) return c;
  }
  return nullptr;
}

// Does nothing for a context that is in no store. The links to the store are cleared before the
// release, because the release may free c when the store held the last reference. A context that a
// caller still holds lives on without a store.
void detachFromStoreLocked(CertContextImpl* c) {
  CertStoreImpl* store = c->store;
  if (store == nullptr) return;
  store->certs.erase(std::remove(store->certs.begin(), store->certs.end(), c), store->certs.end());
  c->store = nullptr;
  c->pub.hCertStore = nullptr;
  c->fileName.clear();
  releaseContextLocked(c);  // the store's reference
}

// Takes ownership of c and returns the store's entry with a reference that the caller must
// release. On a refusal here it returns null, sets the last error and destroys c. An entry counts
// as the same certificate when its SHA-1 matches.
CertContextImpl* addToStoreLocked(CertStoreImpl* store, std::unique_ptr<CertContextImpl> c,
                                  DWORD disposition) {
  // The accepted dispositions are the consecutive values 1 (ADD_NEW) to 4 (ADD_ALWAYS), so 0 and 5
  // are both refused before anything is touched.
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // Tested ahead of the branch for system stores, so that a read-only one is refused here too.
  if (store->readOnly) {
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return nullptr;
  }
  if (store->system) return addToSystemStoreLocked(store, std::move(c), disposition);
  // CERT_STORE_ADD_ALWAYS matches none of the branches below and falls through, so a store can
  // hold the same certificate twice. The lookup then returns the first of them, and a replacement
  // removes only that one.
  if (CertContextImpl* existing = findBySha1Locked(store, c->sha1)) {
    if (disposition == CERT_STORE_ADD_NEW) {
      SetLastError(static_cast<DWORD>(CRYPT_E_EXISTS));
      return nullptr;
    }
    if (disposition == CERT_STORE_ADD_USE_EXISTING) {
      // A newcomer without a key leaves the entry's key as it was. With one, both key fields are
      // overwritten together and tokenKey is dropped, so that nothing held for the former keyUri
      // stays in use. The newcomer itself is destroyed on return.
      if (c->privateKey || !c->keyUri.empty()) {  // properties join the entry
        existing->privateKey = c->privateKey;
        existing->keyUri = c->keyUri;
        existing->tokenKey.reset();
      }
      ++existing->refs;
      return existing;
    }
    if (disposition == CERT_STORE_ADD_REPLACE_EXISTING) {
      // Must run before the detach below, which may free the existing entry and its key with it.
      if (!c->privateKey && c->keyUri.empty()) {  // the key is kept
        c->keyUri = existing->keyUri;
        c->privateKey = certificateKey(existing);
      }
      detachFromStoreLocked(existing);
    }
  }
  c->store = store;
  c->pub.hCertStore = store;
  // Entries are appended with rising numbers, so a memory store's list stays in sequence order, on
  // which resumed searches rely. A replacement gets a new number and moves to the end: replacing
  // number 2 in a store of 1 to 3 leaves 1, 3, 4.
  c->sequence = store->nextSequence++;
  c->refs = 2;  // the store's and the caller's
  // From here the reference count owns the context, no longer the unique_ptr. Registering it is
  // what lets liveContext() accept the pointer when a caller passes it back.
  CertContextImpl* raw = c.release();
  registerContext(raw);
  store->certs.push_back(raw);
  return raw;
}

// Builds a new memory store from certificates already parsed, and returns a handle that the caller
// closes. The X509 objects are re-encoded to DER for the contexts. One that yields no context is
// skipped, and duplicates collapse into one entry: A, B, A gives a store of two.
HCERTSTORE memoryStoreOf(const std::vector<X509*>& certs) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  auto* store = new CertStoreImpl;
  registerStore(store);
  for (X509* x509 : certs) {
    const std::vector<unsigned char> der = toDer(x509, i2d_X509);
    std::unique_ptr<CertContextImpl> c = makeContext(der.data(), der.size());
    if (!c) continue;
    takeParse(c.get(), x509);  // parsed already: the context takes that parse
    if (CertContextImpl* added =
            addToStoreLocked(store, std::move(c), CERT_STORE_ADD_USE_EXISTING)) {
      // Drops only the reference returned to this function. The store's own keeps the entry, and
      // for a duplicate this undoes the increment made on the existing one.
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
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
  CertStoreImpl* store = nullptr;
  // The provider is compared as a pointer value, since these CryptoAPI constants are small
  // integers cast to LPCSTR. It must not be read as text, and a provider given by a string name
  // ends in the last branch.
  if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) {
    store = new CertStoreImpl;
  } else if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W) {
    // Bits 16 to 23 of the flags hold the store location. 0x00010000 is the current user and
    // passes; 0x00020000, the local machine, gives ERROR_FILE_NOT_FOUND; flags without a location
    // give E_INVALIDARG.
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
  // Only a registered store is found by liveStore(), so both kinds are registered here before the
  // handle goes out.
  registerStore(store);
  return store;
}

// Gives up one handle; closing null succeeds. With CERT_CLOSE_STORE_CHECK_FLAG a FALSE with
// CRYPT_E_PENDING_CLOSE only reports contexts still held: the handle is closed all the same and
// must not be closed again.
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  const ErrorQueueMark errors;
  if (hCertStore == nullptr) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  // A store can still be live with no open handle, kept by contexts that callers hold. A further
  // close of it is refused here, which also keeps the count from going below zero.
  if (store == nullptr || store->openHandles == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // Contexts still held keep the store alive, with or without the force
  // flag: a freed store never leaves a context dangling here.
  bool pending = false;
  // One reference is the store's own, so a count of 2 or more means that somebody outside still
  // holds the context. This is worked out before the store can be destroyed below.
  for (const CertContextImpl* c : store->certs) pending = pending || c->refs > 1;
  for (const CrlContextImpl* c : store->crls) pending = pending || c->refs > 1;
  // Closing the last handle ends an open change without committing it. While another handle is
  // open the change stays, as it belongs to the store and not to one handle.
  if (store->openHandles == 1 && store->change) endSystemStoreChangeLocked(store, false);
  --store->openHandles;
  maybeDestroyStoreLocked(store);
  if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) != 0) {
    SetLastError(static_cast<DWORD>(CRYPT_E_PENDING_CLOSE));
    return FALSE;
  }
  return TRUE;
}

namespace {

// Tests one certificate against the caller's criterion. The find type alone decides what para is
// cast to, so the two must agree. A null para matches nothing, except under CERT_FIND_ANY, which
// ignores it.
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
      // The lengths are compared first, so that memcmp stays within both encodings. Only a
      // byte-for-byte equal certificate matches.
      return other != nullptr && other->cbCertEncoded == c->pub.cbCertEncoded &&
             std::memcmp(other->pbCertEncoded, c->pub.pbCertEncoded, other->cbCertEncoded) == 0;
    }
    case CERT_FIND_CERT_ID:
      return para != nullptr && hasCertId(c, *static_cast<const CERT_ID*>(para));
    case CERT_FIND_SUBJECT_CERT: {
      // The issuer and serial number of a CERT_INFO: the certificate that it names.
      const auto* info = static_cast<const CERT_INFO*>(para);
      if (info == nullptr) return false;
      // The issuer and serial number are repacked as a CERT_ID, so that this search and
      // CERT_FIND_CERT_ID compare through the same function.
      CERT_ID id{};
      id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
      id.IssuerSerialNumber.Issuer = info->Issuer;
      id.IssuerSerialNumber.SerialNumber = info->SerialNumber;
      return hasCertId(c, id);
    }
    case CERT_FIND_SUBJECT_STR_W:
    case CERT_FIND_ISSUER_STR_W: {
      const auto* text = static_cast<const char16_t*>(para);
      if (text == nullptr) return false;
      const X509_NAME* name =
          findType == CERT_FIND_SUBJECT_STR_W ? subjectNameOf(c) : issuerNameOf(c);
      if (name == nullptr) return false;
      std::u16string hay = nameToString(name, CERT_SIMPLE_NAME_STR);
      std::u16string needle(text, utf16Length(text));
      // Both sides are folded one UTF-16 unit at a time and then searched as a substring, so
      // "root" finds "Test Root CA". An empty search text matches any certificate whose name could
      // be read.
      for (auto& u : hay) u = foldCase(u);
      for (auto& u : needle) u = foldCase(u);
      return hay.find(needle) != std::u16string::npos;
    }
    default:
      return false;
  }
}

}  // namespace

// A search that accepts any certificate. The lock, the resuming after pPrevCertContext and the
// freeing of it are all left to the call below.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                  PCCERT_CONTEXT pPrevCertContext) {
  const ErrorQueueMark errors;
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr,
                                    pPrevCertContext);
}

// Returns the next match with a reference for the caller, or null with CRYPT_E_NOT_FOUND at the
// end. Passing the last result back as pPrevCertContext continues the search and gives up the
// caller's reference to it, so the caller must not free that context again.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                 DWORD /*dwCertEncodingType*/,
                                                 DWORD /*dwFindFlags*/, DWORD dwFindType,
                                                 const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (dwFindType != CERT_FIND_ANY && dwFindType != CERT_FIND_SHA1_HASH &&
      dwFindType != CERT_FIND_EXISTING && dwFindType != CERT_FIND_SUBJECT_STR_W &&
      dwFindType != CERT_FIND_ISSUER_STR_W && dwFindType != CERT_FIND_CERT_ID &&
      dwFindType != CERT_FIND_SUBJECT_CERT) {
    // The previous context is given up on this path as well, so a loop that ends here has nothing
    // left to free.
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
    // Resuming by number rather than by position works even if prev has been deleted from the
    // store meanwhile, since detaching leaves its number alone. After number 3 the search goes on
    // with the first match numbered 4 or higher; a new search starts from 0.
    after = prev->sequence;
  }
  // The search holds the store open, so freeing prev cannot end it midway.
  ++store->openHandles;
  CertContextImpl* found = nullptr;
  for (CertContextImpl* c : store->certs) {
    if (c->sequence > after && matches(c, dwFindType, pvFindPara)) {
      found = c;
      // The caller's reference, taken before prev is released, so that the result also holds the
      // store.
      ++found->refs;
      break;
    }
  }
  if (prev != nullptr) releaseContextLocked(prev);  // freed as CryptoAPI frees it
  --store->openHandles;
  // Without a result, the release of prev may have removed the last thing that kept a closed store
  // alive, so that is checked now. The error is set last, so that the cleanup cannot overwrite it.
  if (found == nullptr) {
    maybeDestroyStoreLocked(store);
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  return &found->pub;
}

// Parses the encoding into a new context and adds that. The output pointer is nulled first, so it
// is null after any failure. An encoding type of PKCS_7_ASN_ENCODING alone is refused, while one
// combined with X509_ASN_ENCODING passes.
BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                             const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                             DWORD dwAddDisposition,
                                             PCCERT_CONTEXT* ppCertContext) {
  const ErrorQueueMark errors;
  if (ppCertContext != nullptr) *ppCertContext = nullptr;
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::unique_ptr<CertContextImpl> c = makeContext(pbCertEncoded, cbCertEncoded);
  if (!c) return FALSE;
  CertContextImpl* added = addToStoreLocked(store, std::move(c), dwAddDisposition);
  if (added == nullptr) return FALSE;
  // The reference from the add goes to the caller when one was asked for, and is dropped
  // otherwise. Either way the store keeps its own.
  if (ppCertContext != nullptr) {
    *ppCertContext = &added->pub;
  } else {
    releaseContextLocked(added);
  }
  return TRUE;
}

// Adds a fresh context built from the source's DER, so the source stays in its own store with its
// references unchanged. The context returned is the target store's entry.
BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                             DWORD dwAddDisposition,
                                             PCCERT_CONTEXT* ppStoreContext) {
  const ErrorQueueMark errors;
  if (ppStoreContext != nullptr) *ppStoreContext = nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
  CertStoreImpl* store = liveStore(hCertStore);
  CertContextImpl* source = liveContext(pCertContext);
  if (store == nullptr || source == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::unique_ptr<CertContextImpl> c = makeContext(source->der.data(), source->der.size());
  if (!c) return FALSE;
  // The key property travels with the copy: a key on a token as its reference, never read out.
  c->keyUri = source->keyUri;
  if (c->keyUri.empty()) c->privateKey = certificateKey(source);
  clearStoreError();  // a source without a usable key adds without one
  CertContextImpl* added = addToStoreLocked(store, std::move(c), dwAddDisposition);
  if (added == nullptr) return FALSE;
  if (ppStoreContext != nullptr) {
    *ppStoreContext = &added->pub;
  } else {
    releaseContextLocked(added);
  }
  return TRUE;
}

// Once the context is recognised, the caller's reference is used up whatever the outcome, so the
// pointer must not be used or freed after the call. A context in no store gives CRYPT_E_NOT_FOUND.
BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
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
  // Detaching from a memory store returns nothing, so the comma expression supplies the true. Only
  // a system store can report a failure here.
  const bool ok = store->system ? deleteFromSystemStoreLocked(c) : (detachFromStoreLocked(c), true);
  releaseContextLocked(c);  // ours
  releaseContextLocked(c);  // the caller's, which this call always frees, even on failure
  if (liveStore(store) != nullptr) maybeDestroyStoreLocked(store);  // unless that just ended it
  return ok ? TRUE : FALSE;
}

// The text belongs to the store: it must be copied before the store closes or its damage text
// changes. An unknown handle gives an empty string, not an error.
LPCSTR WINAPI TelkodaCertStoreDamage(HCERTSTORE hCertStore) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  const CertStoreImpl* store = liveStore(hCertStore);
  return store != nullptr ? store->damage.c_str() : "";
}

namespace {

// The live system store of a change's handle, else null with E_INVALIDARG. Called under
// certLock().
CertStoreImpl* systemStoreOfChange(HCERTSTORE hCertStore) {
  clearStoreError();
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr || !store->system) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  return store;
}

}  // namespace

// Opens a change on a system store that is not read-only. TelkodaCertStoreEndChange() ends it, and
// so does closing the last handle, which does not commit.
BOOL WINAPI TelkodaCertStoreBeginChange(HCERTSTORE hCertStore) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = systemStoreOfChange(hCertStore);
  if (store == nullptr) return FALSE;
  if (store->readOnly) {
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return FALSE;
  }
  return beginSystemStoreChangeLocked(store) ? TRUE : FALSE;
}

// Any nonzero fCommit commits, not only TRUE. A memory store is refused with E_INVALIDARG before
// the change code is reached.
BOOL WINAPI TelkodaCertStoreEndChange(HCERTSTORE hCertStore, BOOL fCommit) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = systemStoreOfChange(hCertStore);
  if (store == nullptr) return FALSE;
  return endSystemStoreChangeLocked(store, fCommit != FALSE) ? TRUE : FALSE;
}
