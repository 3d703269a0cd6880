// SPDX-License-Identifier: Apache-2.0
// A system store of the current user, open for the span of a command, and the one line that
// tells a failed store step: the store's folder (on Windows, the store) and the system's reason.
#ifndef TELKODA_CERTUSERSTORE_H
#define TELKODA_CERTUSERSTORE_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "CertText.h"

namespace certcli {

class CertUserStore {
 public:
  // Opens the store by name with CertOpenStore's flags (CERT_STORE_OPEN_EXISTING_FLAG,
  // CERT_STORE_READONLY_FLAG); get() is null when that failed.
  CertUserStore(const std::string& name, DWORD flags);
  ~CertUserStore();
  CertUserStore(const CertUserStore&) = delete;
  CertUserStore& operator=(const CertUserStore&) = delete;

  HCERTSTORE get() const { return store_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  WideString wideName_;
  HCERTSTORE store_;
};

// Why the last store call failed, for a line of its own: what the stand-in says of its folder,
// or the system's message on Windows, with the error code.
std::string storeFailure(const std::string& storeName);
// Writes "telkoda: <command>: <storeFailure>" and gives the status of a failed job.
int reportStoreFailure(const std::string& command, const std::string& storeName);
// MY, Root and CA, in any case: the stores that the commands make when they first add to them.
bool isUsualStore(const std::string& storeName);
// True when the last store call failed because the store does not exist.
bool lastStoreCallFoundNoStore();
// True when the last store call failed on a damaged store (ERROR_FILE_CORRUPT): on the stand-in,
// a change of it left unfinished whose journal cannot be completed, which keeps the store closed.
bool lastStoreCallFoundDamage();
// What to do about a damaged store, for the end of the line that names it.
std::string damagedStoreAdvice(const std::string& storeName);
// The store's failure as storeFailure tells it (with damagedStoreAdvice) when it is damaged; ""
// when it opens or fails otherwise.
std::string damagedStoreFailure(const std::string& storeName);
// The same for the first of the stores that a chain is built from (Root, CA, MY, Trust) that is
// damaged.
std::string damagedChainStore();
// "store NAME does not exist yet" (or "does not exist", for a name other than MY, Root and CA),
// with the stand-in's folder, after a store call that found no store.
std::string missingStoreText(const std::string& storeName);
// After a failed open: when the store does not exist, one line "<command>: <missingStoreText>, <whatToDo>",
// else reportStoreFailure's line; the status of a failed job.
int reportStoreFailure(const std::string& command, const std::string& storeName,
                       const std::string& whatToDo);
// Whether a command may add to the store: MY, Root and CA are made when first used, any other
// store only when it exists or `create` (--create-store) is given. False after the one line that
// asks for --create-store.
bool mayAddToStore(const std::string& command, const std::string& storeName, bool create);
// A warning line for each damaged file that the store passed over when it was read; a key
// without its certificate is told with what to do. Gives how many of those keys there are.
int warnDamagedEntries(const std::string& command, HCERTSTORE store);
// After a change: a warning line, with what to do, for each key file of the store whose
// certificate is still not in it (an import of that certificate joins the two again).
void warnKeysWithoutCertificate(const std::string& command, HCERTSTORE store);

}  // namespace certcli

#endif  // TELKODA_CERTUSERSTORE_H
