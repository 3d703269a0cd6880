// SPDX-License-Identifier: Apache-2.0
// The system stores of the current user: a folder per store, one PEM file per
// certificate, its private key beside it (layout: winapi/README.md). Every
// change is made under the folder's lock (StoreLock.h) after the store has
// been brought in line with the folder, so several processes may work on one
// store at once. certLock() is held by the caller of each of these.
#ifndef TELKODA_WINAPI_SYSTEMSTORE_H
#define TELKODA_WINAPI_SYSTEMSTORE_H

#include <memory>
#include <string>

#include "CertInternals.h"

namespace telkoda::winapi {

// Opens (or, without CERT_STORE_OPEN_EXISTING_FLAG, makes) a store by name and reads it;
// nullptr with the last error and the store error set.
CertStoreImpl* openSystemStore(const std::u16string& name, DWORD flags);

// CertAddCertificateContextToStore on a system store: one entry per certificate, and a key
// that is stored stays unless the context brings one (which then replaces it).
CertContextImpl* addToSystemStoreLocked(CertStoreImpl* store,
                                        std::unique_ptr<CertContextImpl> context,
                                        DWORD disposition);
// CertAddCRLContextToStore on a system store: the CRL's file "<sha1>.crl" (PEM), in the place of
// `replacing`'s file when it is given, in one change.
CrlContextImpl* addCrlToSystemStoreLocked(CertStoreImpl* store,
                                          std::unique_ptr<CrlContextImpl> crl,
                                          CrlContextImpl* replacing);
// Removes a certificate's file, and its key file when no other entry shares it. On failure
// the entry stays in the store.
bool deleteFromSystemStoreLocked(CertContextImpl* context);
// Writes a key beside a certificate of a system store, or removes the one stored.
bool storeKeyLocked(CertContextImpl* context, std::shared_ptr<EVP_PKEY> key);
bool forgetStoredKeyLocked(CertContextImpl* context);
// Writes the reference file of a key on a token beside a certificate of a system store (its
// key file, if any, goes).
bool storeKeyReferenceLocked(CertContextImpl* context, const std::string& uri);

// A change of several calls (TelkodaCertStoreBeginChange): it holds the store's lock until it
// ends, and the folder shows none of it until it is made, all at once.
bool beginSystemStoreChangeLocked(CertStoreImpl* store);
// Makes it (`commit`) or forgets it; either way the store's entries are then what the folder
// holds. False with the store error set when it could not be made (nothing of it is then made).
bool endSystemStoreChangeLocked(CertStoreImpl* store, bool commit);

}  // namespace telkoda::winapi

#endif
