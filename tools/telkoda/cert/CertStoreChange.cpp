// SPDX-License-Identifier: Apache-2.0
#include "CertStoreChange.h"

#include "CertKeys.h"
#include "CertUserStore.h"

namespace certcli {
namespace {

CertRef findInStore(HCERTSTORE store, PCCERT_CONTEXT cert) {
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size))
    return CertRef();
  CRYPT_HASH_BLOB hash{size, sha1};
  return CertRef(CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                            CERT_FIND_SHA1_HASH, &hash, nullptr));
}

}  // namespace

CertStoreChange::~CertStoreChange() {
  undo();
}

bool CertStoreChange::begin() {
#ifdef TELKODA_CERT_STORE_CHANGES
  begun_ = TelkodaCertStoreBeginChange(store_) != FALSE;
  return begun_;
#else
  begun_ = true;
  return true;
#endif
}

bool CertStoreChange::remove(PCCERT_CONTEXT cert) {
  return CertDeleteCertificateFromStore(cert) && commitDeletions(store_);
}

bool CertStoreChange::commit() {
  steps_.clear();
#ifdef TELKODA_CERT_STORE_CHANGES
  if (!begun_) return true;
  begun_ = false;
  return TelkodaCertStoreEndChange(store_, TRUE) != FALSE;
#else
  return true;
#endif
}

bool CertStoreChange::add(PCCERT_CONTEXT cert, bool withKey, Outcome& outcome) {
  Step step{Outcome::kAdded, CertRef(), findInStore(store_, cert)};
  if (!step.original) {
    if (CertAddCertificateContextToStore(store_, cert, CERT_STORE_ADD_NEW, step.added.out())) {
      outcome = Outcome::kAdded;
      steps_.push_back(std::move(step));
      return true;
    }
    // Another process may have added it since the store was opened: then it is there already.
    if (static_cast<HRESULT>(GetLastError()) != CRYPT_E_EXISTS) return false;
    step.original = findInStore(store_, cert);
    if (!step.original) {
      SetLastError(static_cast<DWORD>(CRYPT_E_EXISTS));
      return false;
    }
  }
  if (!withKey) {
    outcome = Outcome::kKept;  // nothing to write: the entry and its key stay
    return true;
  }
  step.outcome = hasPrivateKey(step.original.get()) ? Outcome::kKeyReplaced : Outcome::kKeyAdded;
  if (!CertAddCertificateContextToStore(store_, cert, CERT_STORE_ADD_REPLACE_EXISTING,
                                        step.added.out())) {
    return false;
  }
  outcome = step.outcome;
  steps_.push_back(std::move(step));
  return true;
}

PCCERT_CONTEXT CertStoreChange::keyNotKept(const std::string& storeName) const {
#ifdef TELKODA_CERT_STORE_CHANGES
  // The stand-in keeps every key it is given, and a store opened afresh sees nothing of a change
  // before it is made.
  (void)storeName;
  return nullptr;
#else
  CertUserStore fresh(storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  // Only a certificate that was there before is in doubt: a new one is written with its link.
  // (Wine shows a certificate just added in a store opened afresh only in another process.)
  for (const Step& step : steps_) {
    if (step.outcome == Outcome::kAdded) continue;
    const CertRef stored = fresh.get() ? findInStore(fresh.get(), step.added.get()) : CertRef();
    if (!stored || !hasPrivateKey(stored.get())) return step.added.get();
  }
  return nullptr;
#endif
}

bool CertStoreChange::undo() {
#ifdef TELKODA_CERT_STORE_CHANGES
  steps_.clear();
  if (!begun_) return true;
  begun_ = false;
  return TelkodaCertStoreEndChange(store_, FALSE) != FALSE;
#else
  bool ok = true;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (step->outcome == Outcome::kAdded) {
      // The call frees the context it is given, so it gets a reference of its own.
      ok = CertDeleteCertificateFromStore(CertDuplicateCertificateContext(step->added.get())) &&
           commitDeletions(store_) && ok;
      continue;
    }
    CertRef restored;
    ok = CertAddCertificateContextToStore(store_, step->original.get(),
                                          CERT_STORE_ADD_REPLACE_EXISTING, restored.out()) &&
         ok;
    // A certificate that had no key loses the one this change gave it.
    if (step->outcome == Outcome::kKeyAdded && restored)
      ok = CertSetCertificateContextProperty(restored.get(), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                             nullptr) &&
           ok;
  }
  steps_.clear();
  return ok;
#endif
}

}  // namespace certcli
