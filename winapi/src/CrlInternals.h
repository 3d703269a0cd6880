// SPDX-License-Identifier: Apache-2.0
// CRL contexts behind PCCRL_CONTEXT: a CRL_CONTEXT with its CRL_INFO filled from the DER, and
// OpenSSL's parse of it, reference counted under certLock() as certificate contexts are. A
// store holds one reference to each CRL in its list; a CRL of a store that is still held keeps
// the store's memory until it is freed.
#ifndef TELKODA_WINAPI_CRLINTERNALS_H
#define TELKODA_WINAPI_CRLINTERNALS_H

#include "CertInternals.h"

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace telkoda::winapi {

struct CrlContextImpl {
  CRL_CONTEXT pub{};  // first member: PCCRL_CONTEXT points here
  int refs = 1;
  CertStoreImpl* store = nullptr;
  std::vector<BYTE> der;
  CRL_INFO info{};
  std::vector<BYTE> issuer, sigParams;
  std::string sigOid;
  std::vector<CRL_ENTRY> entries;
  std::vector<CERT_EXTENSION> extensions;  // the list's, then every entry's, in order
  std::deque<std::vector<BYTE>> bytes;     // serials and extension values (stable addresses)
  std::deque<std::string> oids;
  // OpenSSL's parse, shared by every copy of the context, and its entries by their place here.
  std::shared_ptr<Ossl<X509_CRL>> crl;
  std::shared_ptr<std::unordered_map<const X509_REVOKED*, DWORD>> entryIndex;
  std::array<BYTE, 20> sha1{};
  std::string fileName;  // its file in a system store
};

// Parses DER into a new CRL context (in no store); nullptr on bad input with the last error set.
std::unique_ptr<CrlContextImpl> makeCrlContext(const BYTE* der, std::size_t size);
// The live CRL context behind a pointer, or nullptr (lock held by the caller).
CrlContextImpl* liveCrl(PCCRL_CONTEXT context);
void registerCrl(CrlContextImpl* context);
// Drops one reference; destroys what nobody holds (lock held by the caller).
void releaseCrlLocked(CrlContextImpl* context);
// Takes a CRL out of its store's list and drops the store's reference to it.
void detachCrlLocked(CrlContextImpl* context);
// Puts a new CRL at the end of a store's list (the store's reference, and the caller's with
// `forCaller`).
CrlContextImpl* enterCrlLocked(CertStoreImpl* store, std::unique_ptr<CrlContextImpl> context,
                               bool forCaller);
// The store's CRL from the same issuer, or nullptr.
CrlContextImpl* sameIssuerCrlLocked(CertStoreImpl* store, const CrlContextImpl& crl);
// OpenSSL's CRL and the entry of a certificate in it (nullptr when it is not listed).
X509_CRL* x509CrlOf(const CrlContextImpl* context);
PCRL_ENTRY crlEntryOf(CrlContextImpl* context, X509* certificate);

// The PEM of a CRL, as a system store keeps it; and a CRL of PEM text ("X509 CRL").
std::string crlPem(const std::vector<BYTE>& der);
std::unique_ptr<CrlContextImpl> crlFromPem(const std::string& pem);

}  // namespace telkoda::winapi

#endif
