// SPDX-License-Identifier: Apache-2.0
// telkoda verify: the library's verdict on a detached signature, the signer, and what to do when
// the verdict is not valid.
#include "CertHandles.h"
#include "CertText.h"
#include "CertUserStore.h"
#include "ChainAdvice.h"
#include "Cli.h"
#include "Commands.h"
#include "CryptSession.h"
#include "FileError.h"
#include "InputFile.h"
#include "ProgressLine.h"
#include "SignatureArmour.h"
#include "RevocationCheck.h"
#include "SignatureContents.h"
#include "SignerFitness.h"
#include "StampCheck.h"
#include "StandardOutput.h"
#include "TerminalText.h"
#include "VerifyChecks.h"
#include "VerifyOutcome.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using cli::CryptSession;
using cli::kValidVerdict;
using cli::bytesOf;
using cli::readChunks;

void printVerifyHelp() {
  cli::printOut(
      "Usage: telkoda verify [--accept-signer-attribute] [--accept-any-usage] [--quiet]\n"
      "                      [--crl FILE]... [--offline] [--accept-unknown-revocation]\n"
      "                      [--ignore-time-stamp] SIG FILE...\n\n"
      "Verifies a detached PKCS #7 signature over the bytes of the files, in order, and\n"
      "prints the verdict and the signer. Exit status 0 only for a valid signature\n"
      "whose certificate chain has no error, made with a digest other than MD5, MD4 or\n"
      "MD2 by a certificate fit to sign documents. Otherwise the output ends with one\n"
      "line \"not accepted: REASON\" on standard error for each reason, saying what is\n"
      "wrong and what to do. SIG holds the signature alone, at most 64 MiB, in DER or\n"
      "in PEM armour (-----BEGIN PKCS7----- or -----BEGIN CMS-----), told by its content;\n"
      "an S/MIME message is not taken: give its signature part.\n"
      "SIG or one FILE may be - for standard input. At a terminal, a job of more than\n"
      "half a second shows its progress on standard error; --quiet shows none.\n\n"
      "Fit to sign: a key usage, when the certificate has one, allows digitalSignature or\n"
      "nonRepudiation, and an extended key usage, when it has one, names document\n"
      "signing, e-mail protection, code signing, Windows document signing or any\n"
      "purpose; so must the extended key usage of every CA of its chain that has one.\n"
      "--accept-any-usage accepts a signer without that (a TLS server's certificate,\n"
      "say). A certificate of the chain signed with SHA-1 is warned of.\n\n"
      "The signer is the certificate that the signature's signer info names by its\n"
      "issuer's encoded name and serial, or by its key identifier; every line speaks\n"
      "of that certificate.\n\n"
      "A signature may carry a signer attribute (a time stamp and a text) whose bytes\n"
      "count as signed data after those of the files. Anyone can add one without the\n"
      "signer's key, so a valid verdict then covers the files only together with those\n"
      "bytes: verify prints the attribute's texts and how many signed bytes it carries,\n"
      "and exits with status 1 unless --accept-signer-attribute is given.\n\n"
      "Revocation: each certificate of the chain below the root is checked against its\n"
      "issuer's CRL, from the signature, the stores (telkoda cert import takes CRL\n"
      "files), each --crl FILE (PEM or DER) and, unless --offline, the certificate's\n"
      "CRL distribution points over http (kept in a cache beside the stores; --offline\n"
      "uses that cache and opens no connection). A certificate revoked by the time the\n"
      "signature was made (now, for a signature without a time stamp) fails, with the\n"
      "date and the reason; one revoked later passes with a line that says so. A\n"
      "certificate that names no distribution point or OCSP responder is not checked\n"
      "(one line says so). One that names one but whose state cannot be told (offline,\n"
      "server down, an out-of-date or badly signed CRL) fails with the reason, unless\n"
      "--accept-unknown-revocation accepts it with a warning.\n\n"
      "A signature may carry an RFC 3161 time stamp of its signer (`telkoda sign\n"
      "--tsa-url`, `telkoda timestamp`). verify shows it (\"Time stamp: <time> UTC (\xC2\xB1\n"
      "<accuracy>) by <TSA>\") once it is checked: the TSA's signature over the signer's\n"
      "value, its signing-certificate attribute, its certificate's extended key usage\n"
      "(timeStamping alone, critical), its chain at the stamp's time (ending in Root or\n"
      "the system's CA set), and a digest other than MD5, MD4 or MD2. A stamp that fails\n"
      "gives exit status 1 with the reason. With a good stamp the signer's chain is\n"
      "judged over the stamp's time range instead of now: a signer that expired after\n"
      "the stamp is valid (a line says when it expired), one stamped outside its\n"
      "validity is not. --ignore-time-stamp verifies as if there were no stamp.\n");
}

// One "<label><value>" line for each text that is there, escaped: it comes from the signature.
struct Field {
  const char* label;
  const OdString& value;
};
void printFields(std::initializer_list<Field> fields) {
  for (const Field& f : fields)
    if (!f.value.isEmpty()) cli::printOut(f.label + cli::escaped(toUtf8(f.value)) + "\n");
}

// The signer in the lines that `cert list` gives a certificate: from the certificate that the
// signature names as its signer, else (the signature does not carry it) from the crypt
// service's description of it. Every text here comes from
// the signature or its certificate: shown escaped.
void printSigner(const OdSignatureDescriptionData& d, PCCERT_CONTEXT signer) {
  if (signer != nullptr) {
    cli::printOut(certcli::identityLines(signer) + "valid:      " +
                  certcli::timeText(signer->pCertInfo->NotBefore) + " to " +
                  certcli::timeText(signer->pCertInfo->NotAfter) + "\n");
    return;
  }
  printFields({{"subject:    ", d.sCertSubject},
               {"issuer:     ", d.sCertIssuer},
               {"serial:     ", d.sCertSerialNum}});
  if (!d.sCertValidFrom.isEmpty() || !d.sCertValidTo.isEmpty())
    cli::printOut("valid:      " + cli::escaped(toUtf8(d.sCertValidFrom)) + " to " +
                  cli::escaped(toUtf8(d.sCertValidTo)) + "\n");
}

// The texts of the signer attribute.
void printAttributeTexts(const OdSignatureDescriptionData& d) {
  printFields({{"Signer attribute time: ", d.sTimeStamp},
               {"Signer attribute time source: ", d.sTimeStampSource},
               {"Comments: ", d.sComments}});
}

// The one line that follows a verdict other than valid: what is wrong, and what to do.
std::string verdictAdvice(const std::string& verdict, PCCERT_CONTEXT signer,
                          const certcli::SignatureContents& contents,
                          const std::vector<OdBinaryData>& chunks,
                          const std::string& signatureFile) {
  const char* const kChanged =
      "the files are not the bytes that were signed: a byte, the files' order or the signature "
      "itself differs";
  if (verdict == "Problem with one of the certificates in the path!") {
    const std::string advice =
        signer != nullptr ? certcli::chainAdvice(signer, signer->hCertStore) : std::string();
    return advice.empty() ? "a certificate of the signer's chain is not trusted here: see "
                            "`telkoda cert list --store Root`"
                          : advice;
  }
  if (verdict == "Bad signature!") return kChanged;
  if (verdict == "The message was hashed and signed by using an unknown or unsupported algorithm.")
    return signatureFile + " uses an algorithm that the crypt service does not support";
  if (!contents.decoded()) return signatureFile + " is not a PKCS #7 message";
  // A signature with signed attributes carries the files' digest among them: the CryptoAPI
  // tells a digest that differs from the files' by its own code, which the verdict folds in.
  if (verdict == "Error during verification!" &&
      contents.verificationError(chunks) == static_cast<DWORD>(CRYPT_E_HASH_VALUE))
    return kChanged;
  // The crypt service finds the signer through MY: a damaged MY is named as such.
  if (verdict == "Error during verification!") {
    const std::string damaged = certcli::damagedStoreFailure("MY");
    if (!damaged.empty()) return damaged;
  }
  // The crypt service looks for the signer's certificate in the signature alone.
  if (verdict == "Error during verification!" &&
      contents.verificationError(chunks) == static_cast<DWORD>(CRYPT_E_NOT_FOUND))
    return signatureFile +
           " carries no certificate of its signer, and the signer is looked for in the "
           "signature alone, so it cannot be checked: have it signed again with the signer's "
           "certificate in it";
  if (verdict == "Error during verification!")
    return "the signature could not be checked: the signer's certificate is missing from it, or "
           "the personal store MY cannot be opened (see `telkoda cert list`)";
  return signatureFile + " is not a detached PKCS #7 signature with a signer";
}

// The signature that the file holds, read by its content: DER as it is, or the DER inside PEM
// armour. Text after the armour is refused as bytes after a DER signature are; an S/MIME message
// is named as one, with the way to its signature part. A refusal goes to the outcome.
OdBinaryData signatureBytes(const OdBinaryData& bytes, const std::string& file,
                            cli::VerifyOutcome& outcome) {
  const certcli::SignatureForm form = certcli::signatureFormOf(bytes.getPtr(), bytes.size());
  switch (form.kind) {
    case certcli::SignatureForm::Der:
      return bytes;
    case certcli::SignatureForm::BadPem:
      outcome.refuse(file + " holds PEM armour (" + form.label +
                     ") that is cut short or whose text is not base64");
      return OdBinaryData();
    case certcli::SignatureForm::Smime:
      outcome.refuse(file + " is an S/MIME message (" +
                     (form.mimeType.empty() ? std::string("MIME") : form.mimeType) +
                     "), not a signature: give its signature part as SIG, in DER or PEM, for "
                     "example the output of `openssl smime -pk7out -in " + file +
                     " -out signature.p7s`, and the signed part as FILE");
      return OdBinaryData();
    case certcli::SignatureForm::Pem:
      break;
  }
  if (form.trailing > 0) {
    outcome.refuse(file + " holds " + std::to_string(form.trailing) +
                   " byte(s) after the end of its signature; a signature file holds the "
                   "signature alone");
    return OdBinaryData();
  }
  OdBinaryData der;
  der.resize(static_cast<OdUInt32>(form.der.size()));
  if (!form.der.empty()) std::memcpy(der.asArrayPtr(), form.der.data(), form.der.size());
  return der;
}

// The revocation state of the signer's chain at the time the signature was made: the upper bound
// of a good time stamp, else now. Its findings refuse or warn through the outcome; the lines of
// what passes go to standard output after the signer's.
void checkRevocation(const cli::Parsed& parsed, PCCERT_CONTEXT signer,
                     const certcli::StampCheck& stamp, cli::VerifyOutcome& outcome,
                     std::vector<std::string>& lines) {
  if (signer == nullptr) return;  // refused already: the signature does not carry it
  certcli::RevocationOptions options;
  for (const auto& o : parsed.options)
    if (o.first == "--crl") options.crlFiles.push_back(o.second);
  options.offline = parsed.has("--offline");
  options.acceptUnknown = parsed.has("--accept-unknown-revocation");
  // The latest time the signature can have been made: a good stamp's upper bound, else now.
  const FILETIME signedAt = certcli::latestSigningTime(stamp);
  const certcli::RevocationFindings found =
      certcli::revocationFindings(signer, signedAt, options);
  for (const std::string& r : found.refusals) outcome.refuse(r);
  for (const std::string& w : found.warnings) outcome.warn(w);
  lines = found.lines;
}

// The crypt service's verdict with the signature's time stamp: a stamp that fails a check refuses
// the signature; a good one moves the signer's chain to the stamp's time range, where it must
// be valid, and makes a signer that has only expired since then valid (`expired` then says when).
// True when the signature is valid so far.
bool judgeWithTimeStamp(const std::string& verdict, PCCERT_CONTEXT signer,
                        const certcli::StampCheck& stamp, cli::VerifyOutcome& outcome,
                        std::string& expired) {
  const bool valid = verdict == kValidVerdict;
  const bool chainVerdict = verdict == "Problem with one of the certificates in the path!";
  if (!valid && !chainVerdict) return false;  // the signature itself failed: the stamp says nothing
  if (stamp.state == certcli::StampCheck::State::Refused) {
    outcome.refuse("the time stamp is not accepted: " + stamp.reason +
                   "; --ignore-time-stamp verifies as if there were none");
    return false;
  }
  if (stamp.state != certcli::StampCheck::State::Good || signer == nullptr) return valid;
  const std::string atStamp = certcli::chainProblemAtStamp(signer, signer->hCertStore, stamp);
  if (!atStamp.empty()) {
    outcome.refuse("the signature is not valid at its time stamp: " + atStamp);
    return false;
  }
  return valid || certcli::expiredSinceTheStamp(signer, signer->hCertStore, stamp, expired);
}

}  // namespace

int runVerifyCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--crl"},
                  {"--accept-signer-attribute", "--accept-any-usage", "--quiet", "--offline",
                   "--accept-unknown-revocation", "--ignore-time-stamp"},
                  parsed, problem))
    return cli::usage("verify: " + problem);
  if (parsed.help) {
    printVerifyHelp();
    return cli::kOk;
  }
  if (parsed.operands.size() < 2) return cli::usage("verify: expects SIG FILE...");
  if (!cli::atMostOneStandardInput(parsed.operands))
    return cli::usage("verify: standard input (-) can be read only once");
  cli::InputFile signatureFile(parsed.operands[0], cli::kSignatureFileLimit);
  if (signatureFile.size() == 0) throw cli::FileError(signatureFile.name(), "is empty");
  cli::VerifyOutcome outcome;
  const OdBinaryData signature = signatureBytes(
      signatureFile.read(OdUInt32(signatureFile.size())), signatureFile.name(), outcome);
  if (outcome.refused()) return outcome.finish();
  cli::ProgressLine progress("verify", parsed.has("--quiet"));
  progress.counted("reading", cli::ProgressLine::sizeOfFiles(parsed.operands, 1));
  const std::vector<OdBinaryData> chunks = readChunks(parsed.operands, 1);
  const certcli::SignatureContents contents(signature);
  // Bytes after the signature are no part of it: a file that carries them is not taken as it,
  // and not verified either.
  if (contents.decoded() && contents.trailingBytes() > 0) {
    outcome.refuse(signatureFile.name() + " holds " + std::to_string(contents.trailingBytes()) +
                   " byte(s) after the end of its signature; a signature file holds the "
                   "signature alone");
    return outcome.finish();
  }
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) {
    cli::error("verify: the crypt service is not available");
    return cli::kFailed;
  }
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdString verdict;
  OdSignatureDescriptionData description;
  progress.opaque("verifying", bytesOf(chunks));
  pCrypt->verifyDataSignature(signature, verdict, &description);
  cli::ProgressLine::stopCurrent();
  const std::string verdictText = toUtf8(verdict);
  const certcli::StampCheck stamp = parsed.has("--ignore-time-stamp")
                                        ? certcli::StampCheck()
                                        : certcli::checkTimeStamp(signature);
  // Every line below speaks of this one certificate: the signer that the signature names.
  const certcli::CertRef signer = contents.signerCertificate(0);
  std::string expired;
  const bool valid = judgeWithTimeStamp(verdictText, signer.get(), stamp, outcome, expired);
  std::vector<std::string> revocationLines;
  if (valid) {
    cli::checkValidSignature(parsed, description, contents, signer.get(), outcome);
    checkRevocation(parsed, signer.get(), stamp, outcome, revocationLines);
  } else if (!outcome.refused())
    outcome.refuse(verdictAdvice(verdictText, signer.get(), contents, chunks, signatureFile.name()));
  // A signer that expired after a good stamp: the crypt service, which takes the chain now, said
  // otherwise, and the line says both.
  const bool validAtStamp = valid && verdictText != kValidVerdict && !outcome.refused();
  cli::printOut((validAtStamp ? "Verdict: valid at its time stamp (the crypt service alone, which "
                                "takes the chain now, says: " +
                                    cli::escaped(verdictText) + ")"
                              : outcome.verdictLine(verdictText)) +
                "\n");
  printSigner(description, signer.get());
  printAttributeTexts(description);
  if (stamp.state == certcli::StampCheck::State::Good) cli::printOut(stamp.line + "\n");
  if (!expired.empty()) cli::printOut(expired + "\n");
  // The library verifies the attribute's bytes after the files' bytes: say so, and how many.
  const DWORD carried = contents.attributeBytes();
  if (carried > 0)
    cli::printOut("Signer attribute: " + std::to_string(carried) +
                  " bytes of what was signed are carried in the signature and not in the files\n");
  // The crypt service verifies the first signer alone; the others are named as such.
  for (DWORD i = 1; i < contents.signerCount(); ++i)
    cli::printOut("Not verified: signer " + std::to_string(i + 1) + " of " +
                  std::to_string(contents.signerCount()) + ", " +
                  cli::escaped(contents.signerName(i)) +
                  "; the verdict is the first signer's alone\n");
  if (valid) {
    const std::string systemRoot =
        signer ? certcli::rootOutsideRootStore(signer.get(), signer.get()->hCertStore)
               : std::string();
    if (!systemRoot.empty())
      cli::printOut("Trusted through: " + cli::escaped(systemRoot) +
                    ", of the system's CA set, not of the Root store\n");
  }
  for (const std::string& line : revocationLines) cli::printOut(line + "\n");
  cli::flushOut();
  return outcome.finish();
}
