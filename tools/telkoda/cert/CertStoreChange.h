// SPDX-License-Identifier: Apache-2.0
// Certificates put into or taken out of a store all or nothing: until commit(), every change made
// through a CertStoreChange is taken back when one fails or when the object ends, so that the
// store is as it was. A certificate already in the store keeps its key, unless the one added
// brings its key. On the stand-in the store itself makes the change whole
// (TelkodaCertStoreBeginChange): others see nothing of it before commit(), and a process that
// ends midway, even killed, leaves the store as it was or with the whole change. On Windows each
// step is taken back one by one.
#ifndef TELKODA_CERTSTORECHANGE_H
#define TELKODA_CERTSTORECHANGE_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "CertHandles.h"

namespace certcli {

class CertStoreChange {
 public:
  enum class Outcome {
    kAdded,        // it was not in the store
    kKept,         // it was, and stays as it was
    kKeyAdded,     // it was, without a key; the key it brought joins it
    kKeyReplaced,  // it was, with a key; the key it brought replaces that one
  };

  explicit CertStoreChange(HCERTSTORE store) : store_(store) {}
  // Begins the change (on the stand-in: waits for the store's lock, which it holds until the
  // change ends). False with the last error when the store refused.
  bool begin();
  ~CertStoreChange();
  CertStoreChange(const CertStoreChange&) = delete;
  CertStoreChange& operator=(const CertStoreChange&) = delete;

  // Adds a certificate (a context outside the store, linked to its key when withKey). False
  // with the last error (and the stand-in's account of it) when the store refused.
  bool add(PCCERT_CONTEXT cert, bool withKey, Outcome& outcome);
  // Deletes a certificate of the store with its key; the call frees `cert`, as
  // CertDeleteCertificateFromStore does. Only within begin() on the stand-in: on Windows a
  // deletion is not taken back.
  bool remove(PCCERT_CONTEXT cert);
  // The first certificate that was in the store already and got a key through this change, but
  // whose key cannot be had from the store opened afresh; or null. A store may take a key link
  // for a certificate it holds and not keep it (Wine keeps no new property of such a one).
  PCCERT_CONTEXT keyNotKept(const std::string& storeName) const;
  // Keeps what was done; false with the last error when the store could not make it (nothing of
  // it is then made).
  bool commit();
  // Takes back what was done, last first; false when the store refused that too.
  bool undo();

 private:
  struct Step {
    Outcome outcome;
    CertRef added;     // the store's context of the certificate
    CertRef original;  // the entry it replaced, with its key link
  };

  HCERTSTORE store_;
  std::vector<Step> steps_;
  bool begun_ = false;
};

}  // namespace certcli

#endif  // TELKODA_CERTSTORECHANGE_H
