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
#include "SignatureContents.h"
#include "StandardOutput.h"
#include "TerminalText.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::CryptSession;
using cli::kDefaultProvider;
using cli::kValidVerdict;
using cli::parseNumber;
using cli::bytesOf;
using cli::readChunks;

void printVerifyHelp() {
  cli::printOut(
      "Usage: telkoda verify [--accept-signer-attribute] SIG FILE...\n\n"
      "Verifies a detached PKCS #7 signature over the bytes of the files, in order, and\n"
      "prints the verdict and the signer. Exit status 0 only for a valid signature\n"
      "whose certificate chain has no error; otherwise one line on standard error says\n"
      "what is wrong and what to do. SIG may hold at most 64 MiB.\n"
      "SIG or one FILE may be - for standard input. At a terminal, a job of more than\n"
      "half a second shows its progress on standard error; --quiet shows none.\n\n"
      "A signature may carry a signer attribute (a time stamp and a text) whose bytes\n"
      "count as signed data after those of the files. Anyone can add one without the\n"
      "signer's key, so a valid verdict then covers the files only together with those\n"
      "bytes: verify prints the attribute's texts and how many signed bytes it carries,\n"
      "and exits with status 1 unless --accept-signer-attribute is given.\n");
}

// The signer in the lines that `cert list` gives a certificate: from the certificate that the
// signature carries, else from the crypt service's description of it. Every text here comes from
// the signature or its certificate: shown escaped.
void printSigner(const OdSignatureDescriptionData& d, const certcli::SignatureContents& contents) {
  const certcli::CertRef signer =
      contents.certificate(toUtf8(d.sCertSerialNum), toUtf8(d.sCertIssuer));
  if (signer) {
    cli::printOut(certcli::identityLines(signer.get()) + "valid:      " +
                  certcli::timeText(signer.get()->pCertInfo->NotBefore) + " to " +
                  certcli::timeText(signer.get()->pCertInfo->NotAfter) + "\n");
    return;
  }
  const struct {
    const char* label;
    const OdString& value;
  } fields[] = {
      {"subject:    ", d.sCertSubject},
      {"issuer:     ", d.sCertIssuer},
      {"serial:     ", d.sCertSerialNum},
  };
  for (const auto& f : fields)
    if (!f.value.isEmpty()) cli::printOut(f.label + cli::escaped(toUtf8(f.value)) + "\n");
  if (!d.sCertValidFrom.isEmpty() || !d.sCertValidTo.isEmpty())
    cli::printOut("valid:      " + cli::escaped(toUtf8(d.sCertValidFrom)) + " to " +
                  cli::escaped(toUtf8(d.sCertValidTo)) + "\n");
}

// The texts of the signer attribute, shown escaped.
void printAttributeTexts(const OdSignatureDescriptionData& d) {
  const struct {
    const char* label;
    const OdString& value;
  } fields[] = {
      {"Time stamp", d.sTimeStamp},
      {"Time stamp source", d.sTimeStampSource},
      {"Comments", d.sComments},
  };
  for (const auto& f : fields)
    if (!f.value.isEmpty())
      cli::printOut(std::string(f.label) + ": " + cli::escaped(toUtf8(f.value)) + "\n");
}

// The one line that follows a verdict other than valid: what is wrong, and what to do.
std::string verdictAdvice(const std::string& verdict, const OdSignatureDescriptionData& d,
                          const certcli::SignatureContents& contents,
                          const std::string& signatureFile) {
  if (verdict == "Problem with one of the certificates in the path!") {
    const certcli::CertRef signer =
        contents.certificate(toUtf8(d.sCertSerialNum), toUtf8(d.sCertIssuer));
    const std::string advice =
        signer ? certcli::chainAdvice(signer.get(), signer.get()->hCertStore) : std::string();
    return advice.empty() ? "a certificate of the signer's chain is not trusted here: see "
                            "`telkoda cert list --store Root`"
                          : advice;
  }
  if (verdict == "Bad signature!")
    return "the files are not the bytes that were signed: a byte, the files' order or the "
           "signature itself differs";
  if (verdict == "The message was hashed and signed by using an unknown or unsupported algorithm.")
    return signatureFile + " uses an algorithm that the crypt service does not support";
  if (!contents.decoded()) return signatureFile + " is not a PKCS #7 message";
  if (verdict == "Error during verification!")
    return "the signature could not be checked: the signer's certificate is missing from it, or "
           "the personal store MY cannot be opened (see `telkoda cert list`)";
  return signatureFile + " is not a detached PKCS #7 signature with a signer";
}

}  // namespace

int runVerifyCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {}, {"--accept-signer-attribute", "--quiet"}, parsed, problem))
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
  const OdBinaryData signature = signatureFile.read(OdUInt32(signatureFile.size()));
  cli::ProgressLine progress("verify", parsed.has("--quiet"));
  progress.counted("reading", cli::ProgressLine::sizeOfFiles(parsed.operands, 1));
  const std::vector<OdBinaryData> chunks = readChunks(parsed.operands, 1);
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
  cli::printOut("Verdict: " + cli::escaped(verdictText) + "\n");
  const certcli::SignatureContents contents(signature);
  printSigner(description, contents);
  printAttributeTexts(description);
  // The library verifies the attribute's bytes after the files' bytes: say so, and how many.
  const DWORD carried = contents.attributeBytes();
  if (carried > 0)
    cli::printOut("Signer attribute: " + std::to_string(carried) +
                  " bytes of what was signed are carried in the signature and not in the files\n");
  cli::flushOut();
  if (verdictText != kValidVerdict) {
    cli::error("verify: " + verdictAdvice(verdictText, description, contents, signatureFile.name()));
    return cli::kFailed;
  }
  if (carried > 0 && !parsed.has("--accept-signer-attribute")) {
    cli::error("verify: the files alone are not what was signed: " + std::to_string(carried) +
               " of the signed bytes come from the signature itself, which anyone may add to; "
               "--accept-signer-attribute accepts them");
    return cli::kFailed;
  }
  return cli::kOk;
}
