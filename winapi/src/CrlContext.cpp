// SPDX-License-Identifier: Apache-2.0
// CRL contexts: a CRL_CONTEXT with its CRL_INFO filled from OpenSSL's parse of the DER, reference
// counted, in memory stores and system stores as certificates are.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "CivilTime.h"
#include "CrlInternals.h"
#include "StoreError.h"
#include "SystemStore.h"

namespace telkoda::winapi {
namespace {

// The addresses of the `pub` members of all registered contexts, which is how a pointer from a
// caller is told to be live. Read and change it only with certLock() held. The set is left
// undestroyed so that contexts freed while the process ends still find it.
std::unordered_set<const void*>& liveCrls() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}

// The false converts to FALSE in the BOOL functions, so an error can be set and returned in one
// statement.
bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// The content octets of an INTEGER, least significant first, as CryptoAPI's blobs hold them.
std::vector<BYTE> serialBlob(const ASN1_INTEGER* serial) {
  const std::vector<unsigned char> tlv = toDer(serial, i2d_ASN1_INTEGER);
  std::vector<BYTE> out;
  if (tlv.size() < 2) return out;
  std::size_t header = 2;
  // In the long form the low seven bits of the second byte count the length bytes that follow:
  // 0x82 makes the header 4 bytes, while a short length such as 0x03 leaves it at 2.
  if ((tlv[1] & 0x80) != 0) header += tlv[1] & 0x7F;
  if (header > tlv.size()) return out;
  out.assign(tlv.begin() + static_cast<std::ptrdiff_t>(header), tlv.end());
  // Content 12 34 becomes 34 12. A leading zero byte of the DER is kept and ends up last.
  std::reverse(out.begin(), out.end());
  return out;
}

// The blob only borrows the bytes: the vector must outlive it and must not be resized afterwards.
// An empty vector gives a null pointer with size 0.
CRYPT_INTEGER_BLOB blobOf(std::vector<BYTE>& bytes) {
  return CRYPT_INTEGER_BLOB{static_cast<DWORD>(bytes.size()),
                            bytes.empty() ? nullptr : bytes.data()};
}

// Appends the extensions to the context's list, each value the DER inside its OCTET STRING.
void keepExtensions(CrlContextImpl& c, const STACK_OF(X509_EXTENSION) * list) {
  // OpenSSL counts a null stack as -1, so a CRL or entry without extensions adds nothing.
  for (int i = 0; i < sk_X509_EXTENSION_num(list); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(list, i);
    c.oids.push_back(oidText(X509_EXTENSION_get_object(ext)));
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    const unsigned char* data = ASN1_STRING_get0_data(value);
    c.bytes.emplace_back(data, data + ASN1_STRING_length(value));
    CERT_EXTENSION e{};
    // This pointer and the one in Value stay good as more are added, because a deque does not move
    // its elements when one is appended at the end.
    e.pszObjId = c.oids.back().data();
    e.fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
    e.Value = blobOf(c.bytes.back());
    c.extensions.push_back(e);
  }
}

// Fills `info` with pointers into the context's own members, so the context must stay where it is
// on the heap and these members must not change later. A false return means the CRL lacks
// something CRL_INFO needs; the caller then drops the half-filled context.
bool fillCrlInfo(CrlContextImpl& c) {
  X509_CRL* crl = x509CrlOf(&c);
  CRL_INFO& info = c.info;
  // The field is unsigned, so a negative result is brought up to 0.
  info.dwVersion = static_cast<DWORD>(std::max(0L, X509_CRL_get_version(crl)));
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_CRL_get0_signature(crl, &signature, &algorithm);
  if (algorithm == nullptr) return false;
  const ASN1_OBJECT* algorithmOid = nullptr;
  int parameterType = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(&algorithmOid, &parameterType, &parameter, algorithm);
  c.sigOid = oidText(algorithmOid);
  // Absent parameters leave an empty blob, whereas an explicit ASN.1 NULL is kept as its encoding
  // 05 00.
  if (parameterType != V_ASN1_UNDEF) {
    Ossl<ASN1_TYPE> type(ASN1_TYPE_new());
    if (type && ASN1_TYPE_set1(type.get(), parameterType, parameter) == 1)
      c.sigParams = toDer(static_cast<const ASN1_TYPE*>(type.get()), i2d_ASN1_TYPE);
  }
  info.SignatureAlgorithm.pszObjId = c.sigOid.data();
  info.SignatureAlgorithm.Parameters = blobOf(c.sigParams);
  c.issuer = toDer(static_cast<const X509_NAME*>(X509_CRL_get_issuer(crl)), i2d_X509_NAME);
  // The issuer and the issue date are required: CRLs are matched by the one and compared for age
  // by the other.
  if (c.issuer.empty() || X509_CRL_get0_lastUpdate(crl) == nullptr) return false;
  info.Issuer = blobOf(c.issuer);
  info.ThisUpdate = fileTimeOf(X509_CRL_get0_lastUpdate(crl));
  // The next update is optional; without it NextUpdate stays all zero.
  if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl)) info.NextUpdate = fileTimeOf(next);

  // Every pointer into the lists is taken once they are whole.
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
  // This is -1 when the CRL revokes nothing and has no list at all, hence the clamping to 0 where
  // it becomes a size.
  const int count = sk_X509_REVOKED_num(revoked);
  // Counts the extensions of the list and of every entry before any is stored. With 2 on the list
  // and 1 on each of 3 entries, room for 5 is reserved.
  std::size_t extensionCount =
      static_cast<std::size_t>(std::max(0, sk_X509_EXTENSION_num(X509_CRL_get0_extensions(crl))));
  for (int i = 0; i < count; ++i)
    extensionCount += static_cast<std::size_t>(std::max(
        0, sk_X509_EXTENSION_num(X509_REVOKED_get0_extensions(sk_X509_REVOKED_value(revoked, i)))));
  // The entries keep pointers into this vector while it is still being filled. Without the full
  // reservation a later push_back could move it and leave them dangling.
  c.extensions.reserve(extensionCount);
  keepExtensions(c, X509_CRL_get0_extensions(crl));
  // Taken before the entries add theirs, so it counts the list's own extensions only.
  info.cExtension = static_cast<DWORD>(c.extensions.size());
  info.rgExtension = c.extensions.empty() ? nullptr : c.extensions.data();
  c.entries.resize(static_cast<std::size_t>(std::max(0, count)));
  // Keyed by OpenSSL's entry pointer and not by position, so the mapping still holds if a lookup
  // sorts OpenSSL's own list.
  c.entryIndex = std::make_shared<std::unordered_map<const X509_REVOKED*, DWORD>>();
  c.entryIndex->reserve(c.entries.size());
  for (int i = 0; i < count; ++i) {
    const X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
    CRL_ENTRY& e = c.entries[static_cast<std::size_t>(i)];
    c.bytes.push_back(serialBlob(X509_REVOKED_get0_serialNumber(r)));
    e.SerialNumber = blobOf(c.bytes.back());
    e.RevocationDate = fileTimeOf(X509_REVOKED_get0_revocationDate(r));
    // Where this entry's run of extensions begins. After 2 of the list, the first entry with 1
    // extension has `first` 2, a count of 1 and a pointer to index 2.
    const std::size_t first = c.extensions.size();
    keepExtensions(c, X509_REVOKED_get0_extensions(r));
    e.cExtension = static_cast<DWORD>(c.extensions.size() - first);
    e.rgExtension = e.cExtension == 0 ? nullptr : c.extensions.data() + first;
    (*c.entryIndex)[r] = static_cast<DWORD>(i);
  }
  info.cCRLEntry = static_cast<DWORD>(c.entries.size());
  info.rgCRLEntry = c.entries.empty() ? nullptr : c.entries.data();
  return true;
}

}  // namespace

// The context returned has one reference, the caller's, but is not yet live: liveCrl finds it only
// after registerCrl. No lock is needed here, since nobody else can see the new object.
std::unique_ptr<CrlContextImpl> makeCrlContext(const BYTE* der, std::size_t size) {
  // The upper limit keeps the size within a long and a DWORD, the types it is cast to below.
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_EOD));
    return nullptr;
  }
  const unsigned char* p = der;
  // Whatever a failed parse adds to OpenSSL's error queue is dropped at the matching pop, leaving
  // the caller's earlier errors in place.
  ERR_set_mark();
  Ossl<X509_CRL> parsed = decodeInto(X509_CRL_new_ex(libCtx(), nullptr), d2i_X509_CRL, &p,
                                     static_cast<long>(size));
  ERR_pop_to_mark();
  // The whole of the bytes is the list: nothing may follow it.
  if (!parsed || p != der + size) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  auto c = std::make_unique<CrlContextImpl>();
  // A copy of the input, because pbCrlEncoded must stay readable after the caller's buffer is
  // gone.
  c->der.assign(der, der + size);
  c->crl = std::make_shared<Ossl<X509_CRL>>(std::move(parsed));
  // The parse has to be in the context by now, as fillCrlInfo reads it from there.
  if (!fillCrlInfo(*c)) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  SHA1(c->der.data(), c->der.size(), c->sha1.data());
  c->pub.dwCertEncodingType = X509_ASN_ENCODING;
  c->pub.pbCrlEncoded = c->der.data();
  c->pub.cbCrlEncoded = static_cast<DWORD>(c->der.size());
  c->pub.pCrlInfo = &c->info;
  return c;
}

X509_CRL* x509CrlOf(const CrlContextImpl* context) {
  return context->crl ? context->crl->get() : nullptr;
}

// Looks up by serial number alone; the certificate's issuer is not compared, so the caller must
// know that the CRL is from that issuer. The result points into the context and lasts no longer
// than it does. A null result means either not listed or a missing argument.
PCRL_ENTRY crlEntryOf(CrlContextImpl* context, X509* certificate) {
  X509_CRL* crl = x509CrlOf(context);
  X509_REVOKED* found = nullptr;
  if (crl == nullptr || certificate == nullptr ||
      X509_CRL_get0_by_serial(crl, &found, X509_get0_serialNumber(certificate)) == 0 ||
      found == nullptr)
    return nullptr;
  const auto at = context->entryIndex->find(found);
  return at == context->entryIndex->end() ? nullptr : &context->entries[at->second];
}

CrlContextImpl* liveCrl(PCCRL_CONTEXT context) {
  // The pointer is only compared, not followed, until the set confirms it, so one that was already
  // freed yields nullptr instead of a read of released memory.
  if (context == nullptr || liveCrls().count(context) == 0) return nullptr;
  // Valid because `pub` is the first member.
  return reinterpret_cast<CrlContextImpl*>(const_cast<CRL_CONTEXT*>(context));
}

void registerCrl(CrlContextImpl* context) { liveCrls().insert(&context->pub); }

void releaseCrlLocked(CrlContextImpl* context) {
  if (--context->refs > 0) {
    // One reference left on a CRL in a store is the store's own. The last outside holder has gone,
    // so a store that was kept in memory for it may now be destroyed, and this context with it; do
    // not touch either after this call.
    if (context->store != nullptr && context->refs == 1) maybeDestroyStoreLocked(context->store);
    return;
  }
  // Removed before the delete, so that a later object at the same address is not mistaken for this
  // one.
  liveCrls().erase(&context->pub);
  delete context;
}

// If somebody else still holds the CRL it lives on as a context in no store; otherwise the last
// line destroys it. The fields are therefore cleared first, and with `store` null the release does
// not go on to check the store.
void detachCrlLocked(CrlContextImpl* context) {
  CertStoreImpl* store = context->store;
  if (store == nullptr) return;
  store->crls.erase(std::remove(store->crls.begin(), store->crls.end(), context),
                    store->crls.end());
  context->store = nullptr;
  context->pub.hCertStore = nullptr;
  context->fileName.clear();
  releaseCrlLocked(context);
}

CrlContextImpl* enterCrlLocked(CertStoreImpl* store, std::unique_ptr<CrlContextImpl> context,
                               bool forCaller) {
  context->store = store;
  context->pub.hCertStore = store;
  // One reference for the store's list and, if asked for, one for the caller, who must release it.
  context->refs = forCaller ? 2 : 1;
  CrlContextImpl* raw = context.release();
  registerCrl(raw);
  store->crls.push_back(raw);
  return raw;
}

// Compares the DER of the issuer names byte for byte and returns the first match. More than one
// can be present after CERT_STORE_ADD_ALWAYS.
CrlContextImpl* sameIssuerCrlLocked(CertStoreImpl* store, const CrlContextImpl& crl) {
  for (CrlContextImpl* c : store->crls)
    if (c->issuer == crl.issuer) return c;
  return nullptr;
}

std::string crlPem(const std::vector<BYTE>& der) {
  Ossl<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), PEM_STRING_X509_CRL, "", der.data(),
                            static_cast<long>(der.size())) <= 0)
    return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO, so it is copied out before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(n));
}

std::unique_ptr<CrlContextImpl> crlFromPem(const std::string& pem) {
  // BIO_new_mem_buf takes the length as an int.
  if (pem.size() > 0x7FFFFFFF) return nullptr;
  Ossl<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  std::unique_ptr<CrlContextImpl> c;
  ERR_set_mark();
  // Only the first PEM block is read. If it is of another type the result is nullptr, even when a
  // CRL follows it.
  if (bio && PEM_read_bio(bio.get(), &name, &header, &der, &length) == 1 &&
      std::strcmp(name, PEM_STRING_X509_CRL) == 0)
    c = makeCrlContext(der, static_cast<std::size_t>(length));
  // Reached on every path: these are null when nothing was read, and OPENSSL_free accepts null.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  ERR_pop_to_mark();
  return c;
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

PCCRL_CONTEXT WINAPI CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                                          DWORD cbCrlEncoded) {
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // Parsed before the lock is taken, so a large CRL does not hold up other threads; only the
  // registration needs the lock.
  std::unique_ptr<CrlContextImpl> c = makeCrlContext(pbCrlEncoded, cbCrlEncoded);
  if (!c) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CrlContextImpl* raw = c.release();
  registerCrl(raw);
  return &raw->pub;
}

PCCRL_CONTEXT WINAPI CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CrlContextImpl* c = liveCrl(pCrlContext);
  if (c == nullptr) return nullptr;
  // A duplicate is the same pointer with one more reference, so each one needs its own
  // CertFreeCRLContext.
  ++c->refs;
  return pCrlContext;
}

BOOL WINAPI CertFreeCRLContext(PCCRL_CONTEXT pCrlContext) {
  // Freeing null succeeds, but a pointer that is not live is refused with E_INVALIDARG below.
  if (pCrlContext == nullptr) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CrlContextImpl* c = liveCrl(pCrlContext);
  if (c == nullptr) return fail(E_INVALIDARG);
  releaseCrlLocked(c);
  return TRUE;
}

namespace {

// Adds a CRL as CertAddCRLContextToStore does. A CRL "matches" one of the store when both come
// from the same issuer: a store keeps the issuer's list it was given last, or the newest with
// CERT_STORE_ADD_NEWER.
BOOL addCrlLocked(CertStoreImpl* store, std::unique_ptr<CrlContextImpl> c, DWORD disposition,
                  PCCRL_CONTEXT* out) {
  if (out != nullptr) *out = nullptr;
  // Of the values between CERT_STORE_ADD_NEW and CERT_STORE_ADD_NEWER, 5 is refused.
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER ||
      disposition == 5)
    return fail(E_INVALIDARG);
  if (store->readOnly) return fail(E_ACCESSDENIED);
  CrlContextImpl* existing = sameIssuerCrlLocked(store, *c);
  if (existing != nullptr) {
    // Equal issue times are not newer, so adding the same CRL again with CERT_STORE_ADD_NEWER
    // fails with CRYPT_E_EXISTS.
    const bool newer =
        fileTimeTicks(c->info.ThisUpdate) > fileTimeTicks(existing->info.ThisUpdate);
    if (disposition == CERT_STORE_ADD_NEW || (disposition == CERT_STORE_ADD_NEWER && !newer))
      return fail(CRYPT_E_EXISTS);
    if (disposition == CERT_STORE_ADD_USE_EXISTING) {
      // The reference is for the caller; without `out` it is given straight back. The new CRL is
      // discarded when `c` goes out of scope.
      ++existing->refs;
      if (out != nullptr) *out = &existing->pub;
      else releaseCrlLocked(existing);
      return TRUE;
    }
    // Forgetting the match here is what keeps it from being replaced below. For the other
    // dispositions that get this far, `existing` is the CRL to replace.
    if (disposition == CERT_STORE_ADD_ALWAYS) existing = nullptr;  // both stay
  }
  // `c` is moved from only when this is a system store, so it is still whole for the branch below.
  CrlContextImpl* added = store->system ? addCrlToSystemStoreLocked(store, std::move(c), existing)
                                        : nullptr;
  if (!store->system) {
    // The old CRL leaves the list first, and the new one goes to its end rather than into the old
    // place. A caller still holding the old one keeps it, without a store.
    if (existing != nullptr) detachCrlLocked(existing);
    added = enterCrlLocked(store, std::move(c), true);
  }
  if (added == nullptr) return FALSE;
  // `added` carries a reference meant for the caller. When nobody wants it, it is dropped and the
  // store's own remains.
  if (out != nullptr) *out = &added->pub;
  else releaseCrlLocked(added);
  return TRUE;
}

}  // namespace

BOOL WINAPI CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                     const BYTE* pbCrlEncoded, DWORD cbCrlEncoded,
                                     DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext) {
  if (ppCrlContext != nullptr) *ppCrlContext = nullptr;
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return fail(E_INVALIDARG);
  std::unique_ptr<CrlContextImpl> c = makeCrlContext(pbCrlEncoded, cbCrlEncoded);
  if (!c) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
  CertStoreImpl* store = liveStore(hCertStore);
  // A store can outlive its last handle while one of its CRLs is held. Such a store is still found
  // but takes nothing new.
  if (store == nullptr || store->openHandles == 0) return fail(E_INVALIDARG);
  return addCrlLocked(store, std::move(c), dwAddDisposition, ppCrlContext);
}

BOOL WINAPI CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext,
                                     DWORD dwAddDisposition, PCCRL_CONTEXT* ppStoreContext) {
  if (ppStoreContext != nullptr) *ppStoreContext = nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
  CertStoreImpl* store = liveStore(hCertStore);
  CrlContextImpl* from = liveCrl(pCrlContext);
  if (store == nullptr || store->openHandles == 0 || from == nullptr) return fail(E_INVALIDARG);
  // The store gets a context of its own, parsed anew from the DER, so the caller's context keeps
  // its store, its references and its address.
  std::unique_ptr<CrlContextImpl> c = makeCrlContext(from->der.data(), from->der.size());
  if (!c) return FALSE;
  return addCrlLocked(store, std::move(c), dwAddDisposition, ppStoreContext);
}

// Walks the list by position: each call returns the CRL after `pPrevCrlContext` with a reference
// added, and uses up the caller's reference to the previous one. A caller who stops early must
// free the last one; one who needs a CRL beyond the next call must duplicate it.
PCCRL_CONTEXT WINAPI CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* store = liveStore(hCertStore);
  if (store == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  std::size_t next = 0;
  CrlContextImpl* prev = nullptr;
  if (pPrevCrlContext != nullptr) {
    prev = liveCrl(pPrevCrlContext);
    if (prev == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return nullptr;
    }
    const auto at = std::find(store->crls.begin(), store->crls.end(), prev);
    // A previous CRL that is no longer in this store's list ends the walk, as its place is
    // unknown.
    next = at == store->crls.end() ? store->crls.size()
                                   : static_cast<std::size_t>(at - store->crls.begin()) + 1;
  }
  // The search holds the store open, so freeing prev cannot end it midway.
  ++store->openHandles;
  CrlContextImpl* found = next < store->crls.size() ? store->crls[next] : nullptr;
  // Referenced before the previous one is released, so the result is already held when the release
  // runs.
  if (found != nullptr) ++found->refs;
  if (prev != nullptr) releaseCrlLocked(prev);  // freed as CryptoAPI frees it
  --store->openHandles;
  if (found == nullptr) {
    // The check that the raised handle count held back: if the previous CRL was all that kept a
    // closed store alive, the store goes now. With a result in hand this is not needed, since its
    // reference keeps the store.
    maybeDestroyStoreLocked(store);
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  return &found->pub;
}
BOOL WINAPI CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext,
                                     DWORD /*dwFlags*/, void* /*pvReserved*/,
                                     PCRL_ENTRY* ppCrlEntry) {
  if (ppCrlEntry == nullptr) return fail(E_INVALIDARG);
  *ppCrlEntry = nullptr;
  Ossl<X509> certificate = copyX509(pCert);
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CrlContextImpl* crl = liveCrl(pCrlContext);
  if (!certificate || crl == nullptr) return fail(E_INVALIDARG);
  *ppCrlEntry = crlEntryOf(crl, certificate.get());
  // TRUE means that the search was made, not that the certificate is revoked; a null entry tells
  // that it is not listed. The entry lives inside the CRL context and must not be used after that
  // is freed.
  return TRUE;
}
