// SPDX-License-Identifier: Apache-2.0
// The demo's crypt steps: a password round trip, and a signature made and verified with a
// certificate made in a store of the demo's own.
#include "Cli.h"
#include "Commands.h"
#include "CryptSession.h"
#include "StandardOutput.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <cstdlib>

namespace {

using cli::CryptSession;
using cli::kDefaultProvider;
using cli::kValidVerdict;
using cli::parseNumber;
using cli::readChunks;

// The demo's crypt steps

bool demoPasswordRoundTrip(const CryptSession& session) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kEncryptData;
  params.password = OD_T("demo password");
  params.nProvType = 1;
  params.provName = OdString(kDefaultProvider);
  params.nAlgId = 0x6801;
  params.nKeyLength = 128;
  const std::string text = "A drawing's bytes, encrypted in place with a password key.";
  std::vector<unsigned char> data(text.begin(), text.end());
  OdCryptPtr pEncrypt = session.newCrypt(), pDecrypt = session.newCrypt();
  const OdUInt32 n = OdUInt32(data.size());
  const bool encrypted = pEncrypt && pEncrypt->initialize(params) &&
                         pEncrypt->encryptData(data.data(), n) &&
                         std::string(data.begin(), data.end()) != text;
  const bool decrypted = encrypted && pDecrypt && pDecrypt->initialize(params) &&
                         pDecrypt->decryptData(data.data(), n) &&
                         std::string(data.begin(), data.end()) == text;
  cli::printOutLine("crypt: password round trip over " + std::to_string(n) +
                    " bytes (RC4, 128 bits): " + (decrypted ? "restored" : "FAILED"));
  return decrypted;
}

#ifndef _WIN32
OdBinaryData binaryOf(const std::vector<unsigned char>& bytes) {
  OdBinaryData data;
  data.resize(static_cast<OdBinaryData::size_type>(bytes.size()));
  if (!bytes.empty()) std::memcpy(data.asArrayPtr(), bytes.data(), bytes.size());
  return data;
}

// The signing steps need a certificate store of the demo's own (the stand-in's store root).
const OdChar kDemoContainer[] = OD_T("telkoda-demo-signer");
const char kDemoSubject[] = "TELKODA Demo Signer";
const char kDemoSerial[] = "0d3e0001";

// Encodes one certificate extension into storage that outlives the certificate's encoding.
bool encodeExtension(LPCSTR type, LPCSTR oid, const void* info,
                     std::vector<std::vector<BYTE>>& storage, std::vector<CERT_EXTENSION>& out) {
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &size)) return false;
  storage.emplace_back(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, storage.back().data(), &size)) return false;
  out.push_back(CERT_EXTENSION{const_cast<LPSTR>(oid), TRUE, {size, storage.back().data()}});
  return true;
}

// A self-signed signing certificate, signed with the key of the provider, encoded as DER.
bool encodeDemoCertificate(HCRYPTPROV prov, std::vector<BYTE>& encoded) {
  const OdChar subjectText[] = OD_T("CN=TELKODA Demo Signer");
  DWORD nameSize = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, subjectText, CERT_X500_NAME_STR, nullptr, nullptr,
                      &nameSize, nullptr))
    return false;
  std::vector<BYTE> name(nameSize);
  if (!CertStrToNameW(X509_ASN_ENCODING, subjectText, CERT_X500_NAME_STR, nullptr, name.data(),
                      &nameSize, nullptr))
    return false;
  DWORD keyInfoSize = 0;
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &keyInfoSize))
    return false;
  std::vector<BYTE> keyInfo(keyInfoSize);
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data()),
                                &keyInfoSize))
    return false;
  // It is its own root, so it may sign certificates as well as data.
  std::vector<std::vector<BYTE>> storage;
  std::vector<CERT_EXTENSION> extensions;
  CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, FALSE, 0};
  BYTE usageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_CERT_SIGN_KEY_USAGE;
  CRYPT_BIT_BLOB usage{1, &usageBits, 0};
  if (!encodeExtension(X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2, &constraints, storage,
                       extensions) ||
      !encodeExtension(X509_KEY_USAGE, szOID_KEY_USAGE, &usage, storage, extensions))
    return false;

  BYTE serialLsbFirst[] = {0x01, 0x00, 0x3e, 0x0d};  // 0d3e0001
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const ULONGLONG day = 86400ULL * 10000000ULL;
  const ULONGLONG from = ticks - day, to = ticks + 30 * day;
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = {sizeof serialLsbFirst, serialLsbFirst};
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  info.Issuer = {nameSize, name.data()};
  info.Subject = {nameSize, name.data()};
  info.NotBefore = {DWORD(from & 0xFFFFFFFFu), DWORD(from >> 32)};
  info.NotAfter = {DWORD(to & 0xFFFFFFFFu), DWORD(to >> 32)};
  info.SubjectPublicKeyInfo = *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
  info.cExtension = DWORD(extensions.size());
  info.rgExtension = extensions.data();
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
  DWORD size = 0;
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                     &info, &algorithm, nullptr, nullptr, &size))
    return false;
  encoded.resize(size);
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                     &info, &algorithm, nullptr, encoded.data(), &size))
    return false;
  encoded.resize(size);
  return true;
}

// Adds the certificate to a store of the current user; with a container, links its key.
bool addToStore(const OdChar* storeName, const std::vector<BYTE>& encoded,
                const OdChar* container) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                    CERT_SYSTEM_STORE_CURRENT_USER, storeName);
  if (store == nullptr) return false;
  PCCERT_CONTEXT added = nullptr;
  bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, encoded.data(),
                                             DWORD(encoded.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                             &added) != FALSE;
  if (ok && container != nullptr) {
    CRYPT_KEY_PROV_INFO keyProv{const_cast<LPWSTR>(container),
                                const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                                PROV_RSA_AES,
                                0,
                                0,
                                nullptr,
                                AT_SIGNATURE};
    ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv) != FALSE;
  }
  if (added != nullptr) CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  return ok;
}

// Makes the demo's signing certificate with a new key: in MY with its key, and in Root so that
// its chain ends in a trusted root.
bool makeDemoCertificate() {
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  if (!CryptAcquireContextW(&prov, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_NEWKEYSET))
    return false;
  std::vector<BYTE> encoded;
  const bool ok = CryptGenKey(prov, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key) &&
                  encodeDemoCertificate(prov, encoded) &&
                  addToStore(OD_T("MY"), encoded, kDemoContainer) &&
                  addToStore(OD_T("Root"), encoded, nullptr);
  if (key != 0) CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&gone, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  return ok;
}

std::string demoVerify(const CryptSession& session, const OdBinaryData& signature,
                       const std::vector<OdBinaryData>& chunks, OdSignatureDescriptionData* d) {
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) return std::string();
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdString verdict;
  pCrypt->verifyDataSignature(signature, verdict, d);
  return toUtf8(verdict);
}

bool demoSignAndVerify(const CryptSession& session) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  params.sCertSubject = OdString(kDemoSubject);
  params.sCertIssuer = OdString(kDemoSubject);
  params.sCertSerialNum = OdString(kDemoSerial);
  const std::string a = "first chunk of the drawing", b = "second chunk";
  std::vector<OdBinaryData> chunks = {binaryOf({a.begin(), a.end()}),
                                      binaryOf({b.begin(), b.end()})};
  OdCryptPtr pSigner = session.newCrypt();
  if (!pSigner) return false;
  pSigner->initialize(params);
  const bool usable = pSigner->digitalSignatureModeLaunched();
  for (const OdBinaryData& c : chunks) pSigner->appendDataToProcessSignature(c);
  OdBinaryData signature;
  const bool signedOk = pSigner->signData(params, signature);
  cli::printOutLine(
      std::string("crypt: signature mode ") + (usable ? "on" : "off") +
      "; signed 2 chunks: " + (signedOk ? std::to_string(signature.size()) + " bytes" : "FAILED"));
  if (!signedOk) return false;
  OdSignatureDescriptionData d;
  const std::string verdict = demoVerify(session, signature, chunks, &d);
  cli::printOutLine("crypt: verified: " + verdict + " (signer " + toUtf8(d.sCertSubject) +
                    ", serial " + toUtf8(d.sCertSerialNum) + ")");
  chunks[1][0] ^= 0x20;  // the caller's change copies the buffer; the signature stays as it was
  const std::string tampered = demoVerify(session, signature, chunks, nullptr);
  cli::printOutLine("crypt: one chunk changed: " + tampered);
  return usable && verdict == kValidVerdict && tampered == "Bad signature!";
}
#endif  // _WIN32

}  // namespace

bool runDemoCryptStep(const std::string& folder) {
#ifdef _WIN32
  // The system stores of Windows cannot be moved to the demo's folder, and the demo never
  // changes a real user's stores: only the password step runs here.
  (void)folder;
  CryptSession session;
  const bool keyed = demoPasswordRoundTrip(session);
  cli::printOutLine(
      "crypt: signing steps left out: they would change the user's certificate stores");
  return keyed;
#else
  // A store of the demo's own: a real user's store is never touched.
  const std::string stores = folder + "/certstores";
  setenv("TELKODA_CERT_STORES", stores.c_str(), 1);
  try {
    CryptSession session;
    const bool keyed = demoPasswordRoundTrip(session);
    const bool made = makeDemoCertificate();
    cli::printOutLine(std::string("crypt: made certificate '") + kDemoSubject + "' (serial " +
                      kDemoSerial + ") in " + stores + ": " + (made ? "MY and Root" : "FAILED"));
    return keyed && made && demoSignAndVerify(session);
  } catch (const OdError& e) {
    cli::error("demo: crypt: " + toUtf8(e.description()));
    return false;
  }
#endif
}
