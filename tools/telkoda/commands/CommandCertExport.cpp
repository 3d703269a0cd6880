// SPDX-License-Identifier: Apache-2.0
// telkoda cert export: one certificate of a store (with its issuers, on request) as PEM or DER,
// so that other tools can trust a root or check a signer.
#include <cstdio>
#include <string>
#include <vector>

#include "CertChoice.h"
#include "CertCommands.h"
#include "CertHandles.h"
#include "CertUserStore.h"
#include "ChainAdvice.h"
#include "OutputTarget.h"
#include "StandardOutput.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kExportHelp[] =
    "Usage: telkoda cert export (--thumbprint HEX | --subject S [--issuer I --serial HEX])\n"
    "                           [--store NAME] [--der] [--chain] [-o FILE]\n"
    "\n"
    "Writes one certificate of a store, PEM by default, to standard output or FILE.\n"
    "The certificate is chosen as `telkoda sign` chooses: by its thumbprint, by a\n"
    "subject text that only one certificate of the store contains (with a key or not),\n"
    "or by the first certificate whose subject contains S, which must have the issuer\n"
    "I and the serial HEX. An existing FILE is replaced only once the new content is\n"
    "completely written. No private key is ever written.\n"
    "\n"
    "Options:\n"
    "  --store NAME   the store (default MY)\n"
    "  --der          DER, the certificate's bytes as they are, instead of PEM\n"
    "  --chain        the issuers too, each after the one it issued, up to the root as\n"
    "                 the user's stores give them (PEM only); a chain that does not end\n"
    "                 in a trusted root is written as far as it goes, with a warning\n"
    "  -o FILE        the file to write (default -, standard output; the summary line\n"
    "                 then goes to standard error)\n";

// Prefix of the messages below, so that each names the command it comes from.
const char* const kCommand = "cert export";

// The certificate's bytes as a PEM block, lines of 64 characters ended by line feeds only.
std::string pemOf(PCCERT_CONTEXT c) {
  // Without CRYPT_STRING_NOCR the lines would end in carriage return and line feed.
  const DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
  DWORD size = 0;
  // With no buffer the call only reports the size needed. An empty string tells runExport that the
  // encoding failed.
  if (!CryptBinaryToStringA(c->pbCertEncoded, c->cbCertEncoded, flags, nullptr, &size) || size == 0)
    return std::string();
  // The size asked for counts the terminating zero, the size written does not. For a block of 1200
  // characters the buffer has 1201 bytes and size comes back as 1200, which is what the returned
  // string takes; the other arm of the conditional also ends at 1200.
  std::vector<char> text(size);
  if (!CryptBinaryToStringA(c->pbCertEncoded, c->cbCertEncoded, flags, text.data(), &size))
    return std::string();
  // The size written leaves out the terminating zero.
  return std::string(text.data(), size < text.size() ? size : text.size() - 1);
}

// The certificate and its issuers up to the top of its chain, as the user's stores (and the
// certificate's own store) give them; a warning line when the chain has an error.
std::vector<PCCERT_CONTEXT> withIssuers(PCCERT_CONTEXT c, ChainRef& chain) {
  // The chain is handed back through the caller's ChainRef because the returned pointers are
  // borrowed from it: the caller has to keep it as long as it uses the vector.
  if (!buildChain(c, c->hCertStore, chain)) {
    cli::error(std::string(kCommand) + ": warning: the chain of " + nameText(c, 0) +
               " cannot be built (" + lastErrorText() + "); only the certificate is written");
    // A chain that cannot be built is not a failure of the command: the export goes on with the
    // single certificate.
    return {c};
  }
  std::vector<PCCERT_CONTEXT> all;
  // The first simple chain starts with the certificate itself at element 0, and each later element
  // is the issuer of the one before, which gives the order of the PEM blocks.
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) all.push_back(simple->rgpElement[i]->pCertContext);
  // Advice only adds a warning; the elements collected above are returned either way.
  const std::string advice = chainAdvice(c, c->hCertStore);
  if (!advice.empty())
    cli::error(std::string(kCommand) +
               ": warning: the chain is written as far as it goes: " + advice);
  return all;
}

}  // namespace

int runExport(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(
          args, {"--store", "--thumbprint", "--subject", "--issuer", "--serial", "-o", "--output"},
          {"--der", "--chain"}, parsed, problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  // Tested before the operands and the choice of certificate, so --help works without either.
  if (parsed.help) {
    std::fputs(kExportHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage(std::string(kCommand) + ": unexpected argument " + parsed.operands[0]);
  CertWanted wanted;
  if (!wantedFromOptions(parsed, wanted, problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  const bool der = parsed.has("--der");
  // Guarantees that a DER export has exactly one entry in the written list, which the loop below
  // relies on.
  if (der && parsed.has("--chain"))
    return cli::usage(std::string(kCommand) +
                      ": --chain writes PEM only: a DER file holds one certificate");
  const std::string storeName = parsed.get("--store", "MY");
  // -o is looked up first, then --output, and "-" stands in when neither is given. An empty name
  // can therefore only come from the command line, and is refused next.
  const std::string output = parsed.get("-o", parsed.get("--output", "-"));
  if (output.empty()) return cli::usage(std::string(kCommand) + ": -o needs a file name");
  cli::OutputTarget out(output);  // a folder that cannot take the file fails before any work
  // Looking makes nothing: a store that is not there yet is told as such.
  const CertUserStore store(storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  if (store.get() == nullptr)
    return reportStoreFailure(kCommand, storeName, "so it holds no certificate to export");
  // The hint names the store unless it is the default: for Root it reads "add one with `telkoda
  // cert import FILE --store Root`", for MY it stops after FILE.
  const ChoiceWords words{kCommand, storeName,
                          "add one with `telkoda cert import FILE" +
                              (storeName == "MY" ? std::string() : " --store " + storeName) + "`",
                          false};
  const CertRef cert = chooseCertificate(store.get(), wanted, words);
  if (!cert) return cli::kFailed;

  // Declared before the written list and left empty without --chain. It has to live to the end of
  // the function, because the summary still reads written.back().
  ChainRef chain;
  const std::vector<PCCERT_CONTEXT> written = parsed.has("--chain")
                                                  ? withIssuers(cert.get(), chain)
                                                  : std::vector<PCCERT_CONTEXT>{cert.get()};
  // The whole output is gathered in memory first, so when, say, the third certificate cannot be
  // encoded, the command returns before anything is passed to out.
  std::string bytes;
  for (PCCERT_CONTEXT c : written) {
    if (der) {
      // Replaces rather than appends, which is enough for the one certificate a DER export can
      // have.
      bytes.assign(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
      continue;
    }
    const std::string pem = pemOf(c);
    if (pem.empty()) {
      cli::error(std::string(kCommand) + ": " + nameText(c, 0) + " cannot be written as PEM (" +
                 lastErrorText() + ")");
      return cli::kFailed;
    }
    bytes += pem;
  }
  out.write(reinterpret_cast<const OdUInt8*>(bytes.data()), bytes.size());
  std::string what = nameText(cert.get(), 0) + ", thumbprint " + thumbprint(cert.get()) +
                     ", of store " + storeName;
  // The first entry is the certificate itself, hence the minus one: three entries give "with 2
  // issuers up to" and the name of the last, two entries give "with 1 issuer".
  if (written.size() > 1)
    what += ", with " + std::to_string(written.size() - 1) +
            (written.size() == 2 ? " issuer" : " issuers") + " up to " +
            nameText(written.back(), 0) + ",";
  // The names in what come from the certificate and the command line, so they are escaped here,
  // once, before they reach the terminal.
  const std::string summary = "Exported " + cli::escaped(what) + " as " + (der ? "DER" : "PEM") +
                              " to " + cli::escaped(out.shownName());
  // When the certificate goes to standard output the summary must not, or it would be mixed into
  // the exported bytes.
  out.isStandardOutput() ? cli::printErrLine(summary) : cli::printOutLine(summary);
  return cli::kOk;
}

}  // namespace certcli
