// SPDX-License-Identifier: Apache-2.0
// telkoda cert remove: a certificate, with its key, out of a store by serial or thumbprint.
#include <cstdio>
#include <vector>

#include "CertCommands.h"
#include "CertHandles.h"
#include "CertKeys.h"
#include "CertUserStore.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kRemoveHelp[] =
    "Usage: telkoda cert remove (--serial HEX | --thumbprint HEX) [options]\n"
    "\n"
    "Deletes the matching certificate and its key from a store. When more than one\n"
    "certificate matches, nothing is deleted: the matches are listed and the exit\n"
    "status is 1; choose one with --issuer or --thumbprint, or give --all.\n"
    "\n"
    "Options:\n"
    "  --store NAME    the store (default MY)\n"
    "  --issuer NAME   only certificates of this issuer: its name as `cert list` shows\n"
    "                  it (\"CN=Jane Root, O=Firm\") or its common name alone (\"Jane Root\");\n"
    "                  the letters A to Z match either case, everything else exactly\n"
    "  --all           delete every match\n"
    "\n"
    "Exit status 0 only when what was to go is gone.\n";

const char* const kCommand = "cert remove";

struct Wanted {
  bool bySerial = true;
  std::string value;   // lower-case hex
  std::string issuer;  // empty: any
};

// The matches are collected first: an enumeration that goes on from a deleted certificate
// finds that certificate again under Wine.
std::vector<CertRef> matches(HCERTSTORE store, const Wanted& wanted) {
  std::vector<CertRef> found;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    const std::string value = wanted.bySerial ? serialText(c) : thumbprint(c);
    if (wanted.bySerial ? !sameSerial(value, wanted.value) : value != wanted.value) continue;
    if (!wanted.issuer.empty() && !issuerMatches(c, wanted.issuer)) continue;
    found.emplace_back(CertDuplicateCertificateContext(c));
  }
  return found;
}

std::string whatWasWanted(const Wanted& wanted) {
  return std::string(wanted.bySerial ? "serial " : "thumbprint ") + wanted.value +
         (wanted.issuer.empty() ? std::string() : " of issuer '" + wanted.issuer + "'");
}

}  // namespace

int runRemove(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store", "--serial", "--thumbprint", "--issuer"}, {"--all"}, parsed,
                  problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  if (parsed.help) {
    std::fputs(kRemoveHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage(std::string(kCommand) + ": unexpected argument " + parsed.operands[0]);
  if (parsed.has("--serial") == parsed.has("--thumbprint"))
    return cli::usage(std::string(kCommand) + ": give either --serial or --thumbprint");
  Wanted wanted;
  wanted.bySerial = parsed.has("--serial");
  wanted.issuer = parsed.get("--issuer");
  if (!hexFromUser(wanted.bySerial ? parsed.get("--serial") : parsed.get("--thumbprint"),
                   wanted.value))
    return cli::usage(std::string(kCommand) + ": " +
                      (wanted.bySerial ? "--serial" : "--thumbprint") +
                      " must be hexadecimal (with or without 0x)");
  const std::string storeName = parsed.get("--store", "MY");
  CertUserStore store(storeName, CERT_STORE_OPEN_EXISTING_FLAG);
  if (store.get() == nullptr)
    return reportStoreFailure(kCommand, storeName, "so it holds nothing to remove");
  std::vector<CertRef> found = matches(store.get(), wanted);
  if (found.empty()) {
    cli::error(std::string(kCommand) + ": no certificate in store " + storeName + " has " +
               whatWasWanted(wanted));
    return cli::kFailed;
  }
  if (found.size() > 1 && !parsed.has("--all")) {
    for (const CertRef& c : found) std::printf("%s\n", identityLines(c.get()).c_str());
    cli::error(std::string(kCommand) + ": " + std::to_string(found.size()) +
               " certificates in store " + storeName + " have " + whatWasWanted(wanted) +
               " (listed); none is removed: choose one with --issuer or --thumbprint, or give "
               "--all");
    return cli::kFailed;
  }
  for (CertRef& c : found) {
    const std::string subject = nameText(c.get(), 0);
    // The call frees the context, whether it succeeds or not.
    if (!CertDeleteCertificateFromStore(c.release()) || !commitDeletions(store.get()))
      return reportStoreFailure(kCommand, storeName);
    std::printf("%s: removed %s\n", cli::escaped(storeName).c_str(), cli::escaped(subject).c_str());
  }
  return cli::kOk;
}

}  // namespace certcli
