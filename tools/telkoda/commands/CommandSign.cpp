// SPDX-License-Identifier: Apache-2.0
// telkoda sign: a detached signature over files, made by the library's crypt service with a
// certificate of the personal store.
#include "CertChoice.h"
#include "CertHandles.h"
#include "CertKeys.h"
#include "CertText.h"
#include "CertUserStore.h"
#include "ChainAdvice.h"
#include "Cli.h"
#include "Commands.h"
#include "CryptSession.h"
#include "OutputOverInput.h"
#include "OutputTarget.h"
#include "PasswordSource.h"
#include "ProgressLine.h"
#include "SignerFitness.h"
#include "StandardOutput.h"
#include "TerminalText.h"
#include "TsaRequest.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::CryptSession;
using cli::bytesOf;
using cli::readChunks;

void printSignHelp() {
  cli::printOut(
      "Usage: telkoda sign --subject S [--issuer I --serial HEX] [--pin-file F] [--quiet]\n"
      "                    [--tsa-url URL]... [--tsa-timeout SECONDS] -o SIG FILE...\n"
      "       telkoda sign --thumbprint HEX [--pin-file F] [--quiet]\n"
      "                    [--tsa-url URL]... [--tsa-timeout SECONDS] -o SIG FILE...\n\n"
      "Makes a detached PKCS #7 signature over the bytes of the files, in order, with\n"
      "a certificate of the personal store (MY) and its private key, chosen by\n"
      "  --thumbprint HEX  its SHA-1 thumbprint, as `cert list` shows it;\n"
      "  --subject S       alone: the one certificate with a key whose subject contains\n"
      "                    S (letters of either case); when several have, none is\n"
      "                    taken and they are named;\n"
      "  --subject S --issuer I --serial HEX: the first certificate whose subject\n"
      "                    contains S, which must have the issuer I and the serial HEX.\n"
      "I is the issuer's name as `telkoda cert list` shows it (\"CN=Jane Root, O=Firm\")\n"
      "or its common name alone (\"Jane Root\"); the letters A to Z match either case,\n"
      "everything else exactly. HEX is the serial or thumbprint as `cert list` shows it,\n"
      "most significant byte first, with or without 0x, in either case.\n"
      "The crypt service is handed the subject, issuer and serial of the certificate\n"
      "chosen.\n"
      "A file past 4294967295 bytes is handed to the crypt service in parts, which\n"
      "gives the same signature.\n"
      "SIG may be - for standard output (the summary line then goes to standard error);\n"
      "an existing SIG is replaced only once the new signature is completely written.\n"
      "A warning says when verify would not accept the signature here (the chain, or a\n"
      "certificate not meant for signing documents), and why.\n"
      "SIG may not be one of the files, nor the PIN file. One FILE, or else F, may be -\n"
      "for standard input.\n"
      "At a terminal, a job of more than half a second shows its progress on standard\n"
      "error; --quiet shows none.\n"
      "A key on a token (see `telkoda cert import --key-uri`) needs its PIN when the\n"
      "token wants a login: from the file F (--pin-file), else typed at the terminal,\n"
      "whose prompt names the token. F holds the PIN and at most one final line break\n"
      "(LF or CRLF); another line break or control character, a NUL, or more bytes\n"
      "than the token takes is refused before the login, so it costs the token no try.\n"
      "One PIN is tried once: a wrong one fails the job and nothing is written.\n"
      "--tsa-url URL asks the time-stamp authority at URL (http://) for an RFC 3161 time\n"
      "stamp over the signature's value, checks it (granted, the request's nonce and\n"
      "imprint, the TSA's signature) and puts it into the signature, so that verify can\n"
      "take the signer's certificate at that time. Repeated, the next URL is asked when\n"
      "one gives no good stamp; each is asked twice when it cannot be reached. All of it\n"
      "ends within SECONDS (--tsa-timeout, 120 by default). Without a good stamp the\n"
      "job fails and nothing is written.\n");
}

// What a user without a signing certificate does, in the words of the commands that do it.
const char kHowToGetOne[] =
    "make one with `telkoda cert new --subject NAME`, or add one with `telkoda cert import FILE`";

#ifdef TELKODA_TOKEN_PIN_CALLBACK
// Where a token's PIN comes from, once the token asks for a login: the PIN file, else the
// terminal. Each way tells its own failure in one line, except that no way at all is told by the
// command, which knows the token only then.
struct PinSource {
  std::string file;
  bool reported = false;  // a line that says why was written already
  bool noWay = false;     // neither a PIN file nor a terminal
  std::string token;      // the label of the token that asked
};

BOOL WINAPI givePin(LPCSTR tokenLabel, BOOL lastTry, LPSTR pin, DWORD pinBytes, void* argument) {
  auto& source = *static_cast<PinSource*>(argument);
  source.token = tokenLabel != nullptr ? tokenLabel : "";
  std::string typed;
  if (!source.file.empty()) {
    if (!cli::pinFromFile(source.file, pinBytes - 1, source.token, typed)) {
      source.reported = true;
      return FALSE;
    }
  } else if (!cli::terminalInput()) {
    source.noWay = true;
    return FALSE;
  } else {
    cli::ProgressLine::stopCurrent();  // the prompt takes the line
    const std::string prompt = "PIN for token '" + cli::escaped(source.token) + "'" +
                               (lastTry ? " (last try before the PIN locks)" : "") + ": ";
    if (!cli::passwordFromTerminal(typed, false, prompt)) {
      source.reported = true;
      return FALSE;
    }
  }
  const bool fits = typed.size() < pinBytes;
  if (fits) {
    std::memcpy(pin, typed.c_str(), typed.size() + 1);
  } else {
    cli::error("sign: the PIN typed for token '" + source.token + "' is " +
               std::to_string(typed.size()) + " bytes long; the token takes at most " +
               std::to_string(pinBytes - 1));
    source.reported = true;
  }
  cli::wipe(typed);
  return fits ? TRUE : FALSE;
}

// Sets the PIN callback for the span of the signature.
class PinCallback {
 public:
  explicit PinCallback(PinSource& source) { TelkodaSetTokenPinCallback(givePin, &source); }
  ~PinCallback() { TelkodaSetTokenPinCallback(nullptr, nullptr); }
  PinCallback(const PinCallback&) = delete;
  PinCallback& operator=(const PinCallback&) = delete;
};
#endif

}  // namespace

int runSignCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args,
                  {"--subject", "--issuer", "--serial", "--thumbprint", "-o", "--output",
                   "--pin-file", "--tsa-url", "--tsa-timeout"},
                  {"--quiet"}, parsed, problem))
    return cli::usage("sign: " + problem);
  if (parsed.help) {
    printSignHelp();
    return cli::kOk;
  }
  const std::string output = parsed.get("-o", parsed.get("--output"));
  certcli::CertWanted wanted;
  if (!certcli::wantedFromOptions(parsed, wanted, problem)) return cli::usage("sign: " + problem);
  if (output.empty()) return cli::usage("sign: -o SIG is required");
  if (parsed.operands.empty()) return cli::usage("sign: no FILE to sign");
  std::vector<std::string> inputs = parsed.operands;
  if (parsed.has("--pin-file")) inputs.push_back(parsed.get("--pin-file"));
  if (!cli::atMostOneStandardInput(inputs))
    return cli::usage("sign: standard input (-) can be read only once");
  certcli::TsaOptions tsa;
  if (!certcli::tsaOptionsFrom(parsed, tsa, problem)) return cli::usage("sign: " + problem);
  for (const std::string& file : parsed.operands)
    cli::refuseOutputOverInput(output, file, "the data file");
  // The PIN file is an input like the password file of crypt: never replaced by the signature.
  if (parsed.has("--pin-file"))
    cli::refuseOutputOverInput(output, parsed.get("--pin-file"), "the PIN file");
  cli::OutputTarget out(output);
  cli::ProgressLine progress("sign", parsed.has("--quiet"));
  progress.counted("reading", cli::ProgressLine::sizeOfFiles(parsed.operands));
  const std::vector<OdBinaryData> chunks = readChunks(parsed.operands, 0);

  // A store that cannot be read is told as such, not as a certificate that is not there.
  const certcli::CertUserStore my("MY", CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  if (my.get() == nullptr)
    return certcli::reportStoreFailure("sign", "MY", "so it holds no certificate to sign with: " +
                                                         std::string(kHowToGetOne));
  const certcli::ChoiceWords words{"sign", "MY", kHowToGetOne, true};
  const certcli::CertRef cert = certcli::chooseCertificate(my.get(), wanted, words);
  if (!cert) return cli::kFailed;
  // The library's lookup takes the first certificate of MY whose subject contains its subject
  // text: it gets a text that finds this certificate first.
  const certcli::WideString subject =
      certcli::lookupSubject(my.get(), cert.get(), wanted.subject, words);
  if (subject.empty()) return cli::kFailed;
  // It compares the issuer's simple display name exactly: it gets that name.
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  params.sCertSubject = OdString(subject.c_str());
  params.sCertIssuer = OdString(certcli::simpleName(cert.get(), CERT_NAME_ISSUER_FLAG).c_str());
  // And the serial exactly as the certificate gives it.
  params.sCertSerialNum = OdString(certcli::widen(certcli::serialText(cert.get())).c_str());
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) {
    cli::error("sign: the crypt service is not available");
    return cli::kFailed;
  }
  progress.opaque("signing", bytesOf(chunks));
  pCrypt->initialize(params);
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdBinaryData signature;
#ifdef TELKODA_TOKEN_PIN_CALLBACK
  PinSource pins;
  pins.file = parsed.get("--pin-file");
  PinCallback pinCallback(pins);
#else
  if (parsed.has("--pin-file"))
    return cli::usage("sign: --pin-file is not offered on Windows: the card's provider asks");
#endif
  const bool signedOk = pCrypt->signData(params, signature);
  cli::ProgressLine::stopCurrent();
  if (!signedOk) {
#ifdef TELKODA_TOKEN_PIN_CALLBACK
    if (pins.reported) return cli::kFailed;
    if (pins.noWay) {
      cli::error("sign: a PIN is needed for token '" + pins.token +
                 "': give --pin-file FILE or type it at a terminal");
      return cli::kFailed;
    }
#endif
#ifndef TELKODA_TOKEN_PIN_CALLBACK
    // A key on a smart card: its provider says why, without a prompt of its own.
    std::string card;
    DWORD cardError = 0;
    if (certcli::keyOnToken(cert.get(), card) && !certcli::cardKeyReachable(cert.get(), cardError)) {
      cli::error("sign: the key of " + certcli::nameText(cert.get(), 0) + " is in container '" +
                 card + "' of a smart card, which its provider cannot reach here (" +
                 certcli::errorText(cardError) + ")");
      return cli::kFailed;
    }
#endif
#ifdef TELKODA_CERT_STORE_TEXTS
    // A key file that is there but may not be used names itself and the reason.
    if (const std::string keyProblem = TelkodaCertStoreLastError(); !keyProblem.empty()) {
      cli::error("sign: " + keyProblem);
      return cli::kFailed;
    }
#endif
    cli::error("sign: " + certcli::nameText(cert.get(), 0) +
               " of store MY cannot sign: its private key is missing or cannot be used "
               "(`telkoda cert list` shows whether it has one)");
    return cli::kFailed;
  }
  if (!tsa.urls.empty()) {
    OdBinaryData stamped;
    if (!certcli::stampSignature("sign", signature, tsa, stamped)) return cli::kFailed;
    signature = stamped;
  }
  out.write(signature.getPtr(), signature.size());
  const size_t files = parsed.operands.size();
  const std::string summary = "Signed " + std::to_string(files) + (files == 1 ? " file" : " files") +
                              ": a signature of " + std::to_string(signature.size()) +
                              " bytes to " + cli::escaped(out.shownName());
  out.isStandardOutput() ? cli::printErrLine(summary) : cli::printOutLine(summary);
  // The crypt service launched signature mode only for a chain without error: it is built
  // again, for the advice, only where it has one.
  if (!pCrypt->digitalSignatureModeLaunched()) {
    const std::string advice = certcli::chainAdvice(cert.get(), cert.get()->hCertStore);
    if (!advice.empty())
      cli::error("sign: warning: verify will not call this signature valid here: " + advice);
  }
  // verify also refuses a signer whose certificate is not meant for signing documents.
  if (const std::string unfit = certcli::whyItMayNotSign(cert.get()); !unfit.empty())
    cli::error("sign: warning: verify will refuse this signature unless --accept-any-usage is "
               "given: certificate " + certcli::nameText(cert.get(), 0) +
               " may not sign documents: " + unfit);
  return cli::kOk;
}
