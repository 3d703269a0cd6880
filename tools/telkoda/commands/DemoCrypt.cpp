// SPDX-License-Identifier: Apache-2.0
// The demo's crypt steps: a password round trip, and a signature made and verified with a
// certificate made in a store of the demo's own.
#include "CertNewJob.h"
#include "CertUserStore.h"
#include "Cli.h"
#include "Commands.h"
#include "CryptSession.h"
#include "StandardOutput.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::CryptSession;
using cli::kDefaultProvider;
using cli::kValidVerdict;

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
const char kDemoSubject[] = "TELKODA Demo Signer";
const char kDemoSerial[] = "0d3e0001";

// Makes the demo's signing certificate as `cert new --ca` makes one: a new key and a
// self-signed certificate in MY, which then goes to Root too, so that its chain ends in a
// trusted root. False after the line that says what failed.
bool makeDemoCertificate() {
  certcli::CertNewRequest request;
  request.subject = kDemoSubject;
  request.days = 30;
  request.ca = true;
  request.quiet = true;
  certcli::parseHex(kDemoSerial, request.serial);
  certcli::CertNewJob job(request);
  const int status = job.run();
  cli::madeWhateverTheOutput("");  // the demo's stores go with its folder: nothing is made for good
  if (status != cli::kOk) return false;
  certcli::CertUserStore root("Root", 0);
  PCCERT_CONTEXT made = job.added();
  if (root.get() == nullptr ||
      !CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, made->pbCertEncoded,
                                        made->cbCertEncoded, CERT_STORE_ADD_REPLACE_EXISTING,
                                        nullptr)) {
    certcli::reportStoreFailure("demo: crypt", "Root");
    return false;
  }
  return true;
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
