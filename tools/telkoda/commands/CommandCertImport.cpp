// SPDX-License-Identifier: Apache-2.0
// telkoda cert import: certificates (PEM, DER or PKCS #12), with their keys, into a store, all
// or nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "CertCommands.h"
#include "CertImportFile.h"
#include "CertStoreChange.h"
#include "CertUserStore.h"
#include "InterruptCleanup.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kImportHelp[] =
    "Usage: telkoda cert import FILE [--store NAME] [--password-file FILE] [--create-store]\n"
    "\n"
    "Adds the certificates of FILE to a store (default MY; Root trusts them as roots).\n"
    "A store other than MY, Root and CA that does not exist yet is made only with\n"
    "--create-store.\n"
    "FILE is PEM (certificates, and unencrypted PKCS #8 private keys that go with the\n"
    "certificates they belong to), a DER certificate, or PKCS #12 with its password\n"
    "in the first line of the password file.\n"
    "\n"
    "A certificate that is in the store already keeps its key, unless FILE brings\n"
    "that key. When any certificate or key of FILE cannot be imported, none is.\n";

const char* const kCommand = "cert import";

bool readDerItem(const std::string& file, const std::vector<BYTE>& bytes, ImportItems& items) {
  CertRef cert(CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                            static_cast<DWORD>(bytes.size())));
  if (!cert) {
    cli::fileError(file, "is neither PEM, PKCS #12 nor a DER certificate" + becauseOfLastError());
    return false;
  }
  items.push_back({std::move(cert), false});
  return true;
}

bool readItems(const std::string& file, std::vector<BYTE>& bytes, const std::string& passwordFile,
               ImportItems& items, CertKeyContainers& containers) {
  std::string text(bytes.begin(), bytes.end());
  bool ok = false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  if (text.find("-----BEGIN ") != std::string::npos) {
    ok = readPemItems(file, text, items, containers);
  } else if (PFXIsPFXBlob(&blob)) {
    ok = readPfxItems(file, bytes, passwordFile, items, containers);
  } else {
    ok = readDerItem(file, bytes, items);
  }
  SecureZeroMemory(&text[0], text.size());  // it may hold a private key
  return ok;
}

void printOutcome(const std::string& store, const ImportItem& item,
                  CertStoreChange::Outcome outcome) {
  const std::string storeText = cli::escaped(store);
  const char* storeName = storeText.c_str();
  const std::string what =
      cli::escaped(nameText(item.cert.get(), 0)) + ", serial " + serialText(item.cert.get());
  switch (outcome) {
    case CertStoreChange::Outcome::kAdded:
      std::printf("%s: added %s%s\n", storeName, what.c_str(),
                  item.withKey ? ", with its key" : "");
      break;
    case CertStoreChange::Outcome::kKept:
      std::printf("%s: %s is there already; kept as it was\n", storeName, what.c_str());
      break;
    case CertStoreChange::Outcome::kKeyAdded:
      std::printf("%s: %s is there already; the key imported joins it\n", storeName, what.c_str());
      break;
    case CertStoreChange::Outcome::kKeyReplaced:
      std::printf("%s: %s is there already; its key is replaced by the one imported\n", storeName,
                  what.c_str());
      break;
  }
}

// An interrupt while the change is under way: the change is taken back, in one line.
int interruptedBeforeMade(const std::string& storeName, CertStoreChange& change) {
  if (change.undo()) {
    cli::error(std::string(kCommand) + ": interrupted: nothing is imported; store " + storeName +
               " is as it was");
  } else {
    cli::error(std::string(kCommand) + ": interrupted, and the store could not be put back as it " +
               "was: " + storeFailure(storeName));
  }
  return cli::kFailed;
}

// Adds every item or, when the store refuses one (or the user interrupts), takes back the others.
int addAll(const std::string& storeName, const ImportItems& items, CertKeyContainers& containers,
           cli::InterruptsHeld& interrupts) {
  CertUserStore store(storeName, 0);
  if (store.get() == nullptr) return reportStoreFailure(kCommand, storeName);
  CertStoreChange change(store.get());
  if (!change.begin()) return reportStoreFailure(kCommand, storeName);
  interrupts.hold();
  std::vector<CertStoreChange::Outcome> outcomes;
  for (const ImportItem& item : items) {
    if (interrupts.interrupted()) return interruptedBeforeMade(storeName, change);
    CertStoreChange::Outcome outcome;
    if (!change.add(item.cert.get(), item.withKey, outcome)) {
      const int status = reportStoreFailure(kCommand, storeName);
      if (!change.undo()) {
        cli::error(std::string(kCommand) +
                   ": the store could not be put back as it was: " + storeFailure(storeName));
      }
      return status;
    }
    outcomes.push_back(outcome);
  }
  if (PCCERT_CONTEXT lost = change.keyNotKept(storeName)) {
    cli::error(std::string(kCommand) + ": store " + storeName + " did not keep the key of " +
               nameText(lost, 0) + "; nothing is imported");
    change.undo();
    return cli::kFailed;
  }
  if (interrupts.interrupted()) return interruptedBeforeMade(storeName, change);
  if (!change.commit()) return reportStoreFailure(kCommand, storeName);
  containers.keepWhereKeysLive();
  if (interrupts.interrupted()) {
    cli::error(std::string(kCommand) + ": interrupted after the change was made: all " +
               std::to_string(items.size()) + " certificates are in store " + storeName);
    return cli::kFailed;
  }
  for (std::size_t i = 0; i < items.size(); ++i) printOutcome(storeName, items[i], outcomes[i]);
  return cli::kOk;
}

}  // namespace

int runImport(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store", "--password-file"}, {"--create-store"}, parsed, problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  if (parsed.help) {
    std::fputs(kImportHelp, stdout);
    return cli::kOk;
  }
  if (parsed.operands.size() != 1) return cli::usage(std::string(kCommand) + ": one FILE expected");
  const std::string& file = parsed.operands[0];
  if (!mayAddToStore(kCommand, parsed.get("--store", "MY"), parsed.has("--create-store")))
    return cli::kFailed;
  std::vector<unsigned char> bytes;
  std::string reason;
  if (!cli::readFile(file, cli::kCertificateFileLimit, bytes, reason)) {
    cli::fileError(file, reason);
    return cli::kFailed;
  }
  cli::InterruptsHeld interrupts;  // ends last: an interrupt ends the command once all is put away
  CertKeyContainers containers;
  ImportItems items;
  const bool read = readItems(file, bytes, parsed.get("--password-file"), items, containers);
  SecureZeroMemory(bytes.data(), bytes.size());
  if (!read) return cli::kFailed;
  return addAll(parsed.get("--store", "MY"), items, containers, interrupts);
}

}  // namespace certcli
