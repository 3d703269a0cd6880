// SPDX-License-Identifier: Apache-2.0
// Certificate contexts and stores behind PCCERT_CONTEXT and HCERTSTORE. One
// lock guards every context's reference count and every store's list; a
// context is looked up in the set of live contexts before it is used, so a
// freed or foreign pointer gives an error instead of a crash.
#ifndef TELKODA_WINAPI_CERTINTERNALS_H
#define TELKODA_WINAPI_CERTINTERNALS_H

#include "OpenSsl.h"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telkoda::winapi {

struct CertStoreImpl;
struct CrlContextImpl;  // CrlInternals.h
struct StoreBatch;  // SystemStore.cpp

struct CertContextImpl {
  CERT_CONTEXT pub{};  // first member: PCCERT_CONTEXT points here
  int refs = 1;
  std::uint64_t sequence = 0;  // order of addition in its store
  CertStoreImpl* store = nullptr;
  // OpenSSL's parse, made when first needed (x509Of) and shared by every copy of the context.
  std::shared_ptr<Ossl<X509>> x509 = std::make_shared<Ossl<X509>>();
  Ossl<X509_NAME> subjectName, issuerName;  // made when first needed: subjectNameOf, issuerNameOf
  std::vector<BYTE> der;
  CERT_INFO info{};
  std::vector<BYTE> serial, sigParams, issuer, subject, keyParams, publicKey;
  std::string sigOid, keyOid;
  std::vector<CERT_EXTENSION> extensions;
  std::vector<std::string> extensionOids;
  std::vector<std::vector<BYTE>> extensionValues;
  std::array<BYTE, 20> sha1{};
  std::shared_ptr<EVP_PKEY> privateKey;
  std::filesystem::path keyFile;  // a stored key, read when first needed
  // A key on a PKCS #11 token instead: the pkcs11: URI that names it (a system store keeps it in
  // the reference file beside the certificate), and the key once a login gave it, with the
  // token's label, kept for the context's life so that one signature asks for one PIN.
  std::string keyUri;
  // A reference file that is there but may not be used: "<file>: <reason>", for whoever asks
  // for the key.
  std::string keyRefProblem;
  std::shared_ptr<EVP_PKEY> tokenKey;
  std::string tokenLabel;
  std::string fileName;           // its file in a system store
};

struct CertStoreImpl {
  bool system = false;
  bool readOnly = false;  // opened with CERT_STORE_READONLY_FLAG
  std::u16string name;    // of a system store
  std::filesystem::path folder;
  bool pending = false;  // a system store whose folder is made with its first change
  int openHandles = 1;
  std::uint64_t nextSequence = 1;
  std::vector<CertContextImpl*> certs;    // each holds one reference for the store
  std::vector<CrlContextImpl*> crls;      // each holds one reference for the store
  std::vector<std::string> damagedNames;  // files of the folder passed over as damaged
  std::string damage;                     // "<file>: <reason>" of each, one a line
  std::shared_ptr<StoreBatch> change;     // a change of several calls under way on this handle
};

std::recursive_mutex& certLock();

// Parses DER into a new context (not in any store); nullptr on bad input
// with the last error set.
std::unique_ptr<CertContextImpl> makeContext(const BYTE* der, std::size_t size);
// OpenSSL's parse of a context's certificate, made on first use (nullptr with the last error set
// when OpenSSL refuses it: its public key, say, does not decode), and its names.
X509* x509Of(CertContextImpl* context);
// Gives a new context a parse of its bytes made already (a certificate that a decoded message
// carries), which then serves every context of the same bytes that has none.
void takeParse(CertContextImpl* context, X509* x509);
const X509_NAME* subjectNameOf(CertContextImpl* context);
const X509_NAME* issuerNameOf(CertContextImpl* context);
// A new context (not in any store, without key or file) of the same certificate: what a parse
// would give, without parsing again.
std::unique_ptr<CertContextImpl> copyContext(const CertContextImpl& from);
// The live context behind a pointer, or nullptr (lock held by the caller).
CertContextImpl* liveContext(PCCERT_CONTEXT context);
CertStoreImpl* liveStore(HCERTSTORE store);
void registerContext(CertContextImpl* context);
void registerStore(CertStoreImpl* store);
// Drops one reference; destroys what nobody holds (lock held by the caller).
void releaseContextLocked(CertContextImpl* context);
void maybeDestroyStoreLocked(CertStoreImpl* store);

// Adds a context to a store as CertAddCertificateContextToStore does; the
// result holds a reference for the caller. Lock held by the caller.
CertContextImpl* addToStoreLocked(CertStoreImpl* store, std::unique_ptr<CertContextImpl> context,
                                  DWORD disposition);
CertContextImpl* findBySha1Locked(CertStoreImpl* store, const std::array<BYTE, 20>& sha1);
// Whether the certificate is the one a CERT_ID names, as CERT_FIND_CERT_ID finds it (CertId.cpp).
bool hasCertId(CertContextImpl* context, const CERT_ID& id);
// A serial number as a CRYPT_INTEGER_BLOB holds it, as in a certificate's CERT_INFO: the bytes of
// its DER content (a leading zero byte of a positive number with its high bit set included), least
// significant byte first. Empty when it does not encode.
std::vector<BYTE> integerBlobOf(const ASN1_INTEGER* serial);
// Takes a context out of its store's list, leaving any files alone, and drops the store's
// reference to it.
void detachFromStoreLocked(CertContextImpl* context);

// The private key of a certificate, reading its key file on first use; a key
// file that cannot be used gives nullptr and the store error naming it.
std::shared_ptr<EVP_PKEY> certificateKey(CertContextImpl* context);
// The key to sign with: the key file's, or the key on a token (a login is made outside every
// lock when needed; the PIN is asked for unless `silent`). Null with the last error and the
// store error set. `tokenLabel`, when given, gets the token's label ("" for a key file).
std::shared_ptr<EVP_PKEY> signingKeyOf(PCCERT_CONTEXT context, bool silent,
                                       std::string* tokenLabel = nullptr);
// OpenSSL's parse of a context's certificate (x509Of), with a reference of the caller's own.
Ossl<X509> copyX509(PCCERT_CONTEXT context);
// A memory store holding copies of these certificates.
HCERTSTORE memoryStoreOf(const std::vector<X509*>& certs);

// An ASN.1 time as a FILETIME (UTC).
FILETIME fileTimeOf(const ASN1_TIME* time);
std::string lowerHex(const BYTE* data, std::size_t size);
std::filesystem::path certStoreRoot();
std::u16string nameToString(const X509_NAME* name, DWORD strType);

}  // namespace telkoda::winapi

#endif
