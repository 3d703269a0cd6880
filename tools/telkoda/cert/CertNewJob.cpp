// SPDX-License-Identifier: Apache-2.0
#include "CertNewJob.h"

#include <cstdio>

#include "CertIssuerRights.h"
#include "CertSerial.h"
#include "CertUserStore.h"
#include "InterruptCleanup.h"
#include "StandardOutput.h"
#include "Cli.h"
#include "TerminalText.h"

namespace certcli {
namespace {

// Makes a key pair and a certificate for it, then adds the certificate to a store already linked
// to the key. run() calls the steps in a fixed order, and they pass their results on in members:
// makeKey sets the new key and the subject as signer and issuer name, and chooseSigner overwrites
// both when another issuer is asked for. signCertificate reads whichever pair is set, and store()
// adds what it encoded. The steps from makeKey on report their own failures, so run() only turns
// those into an exit status.
const char* const kCommand = "cert new";

// Encodes one extension into owned storage.
bool addExtension(LPCSTR type, LPCSTR oid, const void* info, BOOL critical,
                  std::vector<std::vector<BYTE>>& storage, std::vector<CERT_EXTENSION>& out) {
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &size)) return false;
  // Growing `storage` moves the inner vectors but not their heap buffers, so the pointers already
  // put into `out` stay valid.
  storage.emplace_back(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, storage.back().data(), &size)) return false;
  out.push_back(CERT_EXTENSION{const_cast<LPSTR>(oid), critical, {size, storage.back().data()}});
  return true;
}

// The reason comes from the last error, so call this before another API call can replace it.
void fail(const std::string& what) {
  cli::error(std::string(kCommand) + ": " + what + becauseOfLastError());
}

}  // namespace

// The body runs before the members are destroyed, so the key handle goes while prov_ is still
// open. freeSigner_ stays FALSE when signer_ is prov_'s own handle, which keeps that from being
// released twice.
CertNewJob::~CertNewJob() {
  if (freeSigner_) CryptReleaseContext(signer_, 0);
  if (key_ != 0) CryptDestroyKey(key_);
}

int CertNewJob::run() {
  if (!encodeSubject())
    return cli::usage(std::string(kCommand) +
                      ": --subject is not a valid name: " + request_.subject);
  // makeKey has to come first: it would overwrite the issuer that chooseSigner picks.
  if (!makeKey() || !chooseSigner()) return cli::kFailed;
  std::vector<BYTE> encoded;
  if (!signCertificate(encoded)) return cli::kFailed;
  return store(encoded);
}

bool CertNewJob::encodeSubject() {
  WideString subject;
  if (!widenUtf8(request_.subject, subject)) return false;
  // A subject without an equals sign is taken as a common name: "Test Host" becomes "CN=Test
  // Host", while "O=Test" is left alone.
  if (request_.subject.find('=') == std::string::npos) subject = widen("CN=") + subject;
  DWORD size = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                      &size, nullptr)) {
    return false;
  }
  subjectName_.resize(size);
  return CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                        subjectName_.data(), &size, nullptr) != FALSE;
}

bool CertNewJob::makeKey() {
  serial_ = request_.serial.empty() ? clockSerial() : request_.serial;
  // The ticks keep container names apart when the same serial is asked for again later.
  container_ = widen("telkoda-" + hexOf(serial_.data(), static_cast<DWORD>(serial_.size()), false) +
                     "-" + ticksText());
  if (!containers_.make(container_, prov_.out())) {
    fail("cannot make a key container");
    return false;
  }
  // The upper 16 bits of the flags carry the key length: 2048 << 16 is 0x08000000, and with
  // CRYPT_EXPORTABLE 0x08000001.
  if (!CryptGenKey(prov_.get(), AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key_)) {
    fail("cannot make a key");
    return false;
  }
  // Self-signed until chooseSigner says otherwise.
  signer_ = prov_.get();
  issuerName_ = subjectName_;
  return true;
}

// The issuer's key and name when an issuer is asked for; else the new key signs.
bool CertNewJob::chooseSigner() {
  if (request_.issuerSubject.empty()) return true;
  // The flags keep a mistyped store name from making an empty store, and the issuer's store from
  // being changed.
  CertUserStore issuerStore(request_.issuerStore,
                            CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  if (issuerStore.get() == nullptr) {
    reportStoreFailure(kCommand, request_.issuerStore,
                       "so it holds no issuer: make one with `telkoda cert new --ca --store " +
                           request_.issuerStore + " --subject NAME`, or add one with " +
                           "`telkoda cert import --store " + request_.issuerStore + " FILE`");
    return false;
  }
  const WideString text = widen(request_.issuerSubject);
  // Matches any part of the subject, whatever its case, and takes the first hit. If that one may
  // not issue, the run fails without looking at further matches.
  issuer_.reset(CertFindCertificateInStore(issuerStore.get(), X509_ASN_ENCODING, 0,
                                           CERT_FIND_SUBJECT_STR_W, text.c_str(), nullptr));
  if (!issuer_) {
    cli::error(std::string(kCommand) + ": no certificate in store " + request_.issuerStore +
               " has a subject with '" + request_.issuerSubject + "'");
    return false;
  }
  if (const std::string why = whyItMayNotIssue(issuer_.get()); !why.empty()) {
    cli::error(std::string(kCommand) + ": the issuer " + nameText(issuer_.get(), 0) +
               " may not issue certificates: " + why +
               "; use one made with `telkoda cert new --ca`");
    return false;
  }
  DWORD spec = 0;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE signer = 0;
  // Without the silent flag the provider may prompt for access to the key. The context stays in
  // issuer_ because a handle that is not the caller's to free lives only as long as it.
  if (!CryptAcquireCertificatePrivateKey(issuer_.get(), 0, nullptr, &signer, &spec, &freeSigner_)) {
    fail("the issuer certificate has no usable private key");
    return false;
  }
  signer_ = signer;
  const CERT_NAME_BLOB& name = issuer_.get()->pCertInfo->Subject;
  // The encoded bytes are copied as they are, since chain building matches a certificate's issuer
  // name with the issuer's subject.
  issuerName_.assign(name.pbData, name.pbData + name.cbData);
  return true;
}

bool CertNewJob::encodeExtensions() {
  // The last two fields say that no path length limit is set.
  CERT_BASIC_CONSTRAINTS2_INFO constraints{request_.ca ? TRUE : FALSE, FALSE, 0};
  // 0x80 for a plain certificate; a CA adds 0x04 and 0x02, which makes 0x86.
  BYTE usageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE |
                   (request_.ca ? CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE : 0);
  CRYPT_BIT_BLOB usage{1, &usageBits, 0};
  // Appends to the members, so a second call in one job would encode each extension twice.
  return addExtension(X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2, &constraints, TRUE,
                      extensionBytes_, extensions_) &&
         addExtension(X509_KEY_USAGE, szOID_KEY_USAGE, &usage, TRUE, extensionBytes_, extensions_);
}

bool CertNewJob::signCertificate(std::vector<BYTE>& encoded) {
  DWORD keyInfoSize = 0;
  CryptExportPublicKeyInfo(prov_.get(), AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &keyInfoSize);
  std::vector<BYTE> keyInfo(keyInfoSize);
  // `publicKey` and, later, the copy in `info` point into keyInfo, which therefore has to live
  // until the certificate is signed.
  auto* publicKey = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
  if (!CryptExportPublicKeyInfo(prov_.get(), AT_SIGNATURE, X509_ASN_ENCODING, publicKey,
                                &keyInfoSize)) {
    fail("cannot export the public key");
    return false;
  }
  if (!encodeExtensions()) {
    fail("cannot encode the extensions");
    return false;
  }
  // CryptoAPI holds integers least significant byte first: a serial of 00 ff goes in as ff 00.
  std::vector<BYTE> serialLsbFirst(serial_.rbegin(), serial_.rend());
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG start = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns units, 10,000,000 to the second, so 365 days add 315,360,000,000,000.
  // The sum is split into its two halves again for NotAfter.
  const ULONGLONG end = start + static_cast<ULONGLONG>(request_.days) * 86400ULL * 10000000ULL;
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = {static_cast<DWORD>(serialLsbFirst.size()), serialLsbFirst.data()};
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  info.Issuer = {static_cast<DWORD>(issuerName_.size()), issuerName_.data()};
  info.Subject = {static_cast<DWORD>(subjectName_.size()), subjectName_.data()};
  info.NotBefore = now;
  info.NotAfter = {static_cast<DWORD>(end & 0xFFFFFFFFu), static_cast<DWORD>(end >> 32)};
  info.SubjectPublicKeyInfo = *publicKey;
  info.cExtension = static_cast<DWORD>(extensions_.size());
  info.rgExtension = extensions_.data();
  // The same algorithm as in `info`: the signed part and the outer signature field of a
  // certificate must name the same one.
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
  DWORD size = 0;
  CryptSignAndEncodeCertificate(signer_, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                &info, &algorithm, nullptr, nullptr, &size);
  encoded.resize(size);
  if (!CryptSignAndEncodeCertificate(signer_, AT_SIGNATURE, X509_ASN_ENCODING,
                                     X509_CERT_TO_BE_SIGNED, &info, &algorithm, nullptr,
                                     encoded.data(), &size)) {
    fail("cannot sign the certificate");
    return false;
  }
  // The size asked for first may be larger than what was written, so the surplus is cut off.
  encoded.resize(size);
  return true;
}

// The certificate goes in already linked to its key: one add, which the store makes whole or
// not at all.
int CertNewJob::store(const std::vector<BYTE>& encoded) {
  CertRef cert(CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(),
                                            static_cast<DWORD>(encoded.size())));
  if (!cert || !linkKey(cert.get(), container_, AT_SIGNATURE)) {
    fail("cannot link the certificate to its key");
    return cli::kFailed;
  }
  // An interrupt waits for the add: its staged files, one of them the key, go with it.
  cli::InterruptsHeld interrupts;  // ends last: an interrupt ends the command once all is put away
  // No flag for existing stores only, unlike in chooseSigner: the target store may be made here.
  CertUserStore target(request_.store, 0);
  interrupts.hold();
  // CERT_STORE_ADD_NEW fails when the certificate is already there, rather than replacing it.
  if (target.get() == nullptr || !CertAddCertificateContextToStore(
                                     target.get(), cert.get(), CERT_STORE_ADD_NEW, added_.out())) {
    return reportStoreFailure(kCommand, request_.store);
  }
  // Only now is the container kept; the returns above leave it to go with containers_, so a failed
  // add leaves no stray key.
  containers_.keepWhereKeysLive();
  // The certificate stays in the store here; only the message and the exit status tell of the
  // interrupt.
  if (interrupts.interrupted()) {
    cli::error(std::string(kCommand) + ": interrupted after the certificate was added to store " +
               request_.store);
    return cli::kFailed;
  }
  cli::madeWhateverTheOutput("the certificate is added to store " + request_.store +
                             " all the same");
  if (!request_.quiet)
    std::printf("%s: added %s, serial %s, thumbprint %s\n", cli::escaped(request_.store).c_str(),
                cli::escaped(nameText(added_.get(), 0)).c_str(), serialText(added_.get()).c_str(),
                thumbprint(added_.get()).c_str());
  warnKeysWithoutCertificate(kCommand, target.get());
  return cli::kOk;
}

}  // namespace certcli
