// SPDX-License-Identifier: Apache-2.0
// telkoda cert import: certificates (PEM, DER or PKCS #12), with their keys, into a store, all
// or nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "CertCommands.h"
#include "CertImportFile.h"
#include "CertStoreChange.h"
#include "CrlFiles.h"
#include "CrlImport.h"
#include "CertUserStore.h"
#include "InputFile.h"
#include "InterruptCleanup.h"
#include "StandardOutput.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kImportHelp[] =
    "Usage: telkoda cert import FILE [--store NAME] [--password-file FILE] [--create-store]\n"
    "       telkoda cert import --key-uri URI FILE [--store NAME] [--create-store]\n"
    "       telkoda cert import --from-token URI [--store NAME] [--create-store]\n"
    "\n"
    "Adds the certificates of FILE to a store (default MY; Root trusts them as roots).\n"
    "A CRL file (PEM \"X509 CRL\" or DER, told by its content) goes to a store as a\n"
    "CRL (default CA), in place of an older CRL of the same issuer.\n"
    "A store other than MY, Root and CA that does not exist yet is made only with\n"
    "--create-store.\n"
    "FILE is PEM (certificates, and unencrypted PKCS #8 private keys that go with the\n"
    "certificates they belong to), a DER certificate, or PKCS #12 with its password\n"
    "in the first line of the password file.\n"
    "\n"
    "A certificate that is in the store already keeps its key, unless FILE brings\n"
    "that key. When any certificate or key of FILE cannot be imported, none is.\n"
    "\n"
    "A key on a PKCS #11 token (smart card, USB token) stays there; the store keeps\n"
    "a reference to it, an RFC 7512 URI such as\n"
    "  pkcs11:token=Jane%20Card;id=%01;type=private\n"
    "(module-path=FILE in its query names the module; else TELKODA_PKCS11_MODULE,\n"
    "else p11-kit's proxy module). The module is named by its absolute path; it is\n"
    "loaded only when it is a regular file of root or yours that neither group nor\n"
    "others may change, in folders that only root or you may change.\n"
    "  --key-uri URI     FILE's one certificate, with the key on the token that URI\n"
    "                    names; its public key must be the certificate's (checked\n"
    "                    without a login)\n"
    "  --from-token URI  every certificate on the token that URI names, each with the\n"
    "                    key of its id on that token\n"
    "No PIN is asked for: signing asks for it.\n";

const char* const kCommand = "cert import";

// Last resort of readItems, for content that is neither PEM nor PKCS #12. The item is marked as
// having no key, since a DER certificate cannot carry one.
bool readDerItem(const std::string& file, const std::vector<BYTE>& bytes, ImportItems& items) {
  // The context holds its own copy of the encoded bytes, so runImport can wipe its buffer
  // afterwards.
  CertRef cert(CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                            static_cast<DWORD>(bytes.size())));
  if (!cert) {
    cli::fileError(file, "is neither PEM, PKCS #12 nor a DER certificate" + becauseOfLastError());
    return false;
  }
  items.push_back({std::move(cert), false});
  return true;
}

// Chooses the reader by the content, not by the file's name. Each reader reports its own failure
// or success through ok, so that all three paths come together at the wipe below.
bool readItems(const std::string& file, std::vector<BYTE>& bytes, const std::string& passwordFile,
               ImportItems& items, CertKeyContainers& containers) {
  // A second copy of the file, which the PEM reader works on; runImport wipes the first one, this
  // function has to wipe this one.
  std::string text(bytes.begin(), bytes.end());
  bool ok = false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  // The marker may stand anywhere, so text ahead of the first PEM block does no harm. This test
  // comes before the PKCS #12 one and decides alone when it matches.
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

// Gives the ending of an "added" line: empty without a key, ", with its key" for a key that is not
// on a token, and the token's name added for one that is.
std::string keyWords(const ImportItem& item) {
  std::string token;
  if (item.withKey && keyOnToken(item.cert.get(), token))
    return ", with its key on token '" + cli::escaped(token) + "'";
  return item.withKey ? ", with its key" : "";
}

void printOutcome(const std::string& store, const ImportItem& item,
                  CertStoreChange::Outcome outcome) {
  // Keeps the escaped text alive while storeName points into it; calling c_str() on the temporary
  // would leave a dangling pointer.
  const std::string storeText = cli::escaped(store);
  const char* storeName = storeText.c_str();
  // The thumbprint too, as `cert new` prints it: what the --thumbprint options take.
  const std::string what = cli::escaped(nameText(item.cert.get(), 0)) + ", serial " +
                           serialText(item.cert.get()) + ", thumbprint " +
                           thumbprint(item.cert.get());
  // Only a newly added certificate gets the words of keyWords; the other lines are about a
  // certificate the store already had and say what became of its key.
  switch (outcome) {
    case CertStoreChange::Outcome::kAdded:
      std::printf("%s: added %s%s\n", storeName, what.c_str(), keyWords(item).c_str());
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

// "1 certificate is", "2 certificates are".
std::string certificatesAre(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " certificate is" : " certificates are");
}

// An interrupt while the change is under way: the change is taken back, in one line.
int interruptedBeforeMade(const std::string& storeName, CertStoreChange& change) {
  // For use before commit, while undo can still take the additions back. The command fails in both
  // cases; only the message tells whether the store was restored.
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
  // Passes neither the open-existing nor the read-only flag that export uses, because this store
  // is to be written. Callers ask mayAddToStore first, so a store that may not be made does not
  // get this far.
  CertUserStore store(storeName, 0);
  if (store.get() == nullptr) return reportStoreFailure(kCommand, storeName);
  CertStoreChange change(store.get());
  if (!change.begin()) return reportStoreFailure(kCommand, storeName);
  // From here until the end of the change, interrupts are looked at only where interrupted() is
  // asked: before each item, before the commit and after it.
  interrupts.hold();
  std::vector<CertStoreChange::Outcome> outcomes;
  for (const ImportItem& item : items) {
    if (interrupts.interrupted()) return interruptedBeforeMade(storeName, change);
    CertStoreChange::Outcome outcome;
    if (!change.add(item.cert.get(), item.withKey, outcome)) {
      // The refusal is reported before undo runs, so its line comes first, and its status is kept
      // as the result whatever undo does.
      const int status = reportStoreFailure(kCommand, storeName);
      if (!change.undo()) {
        cli::error(std::string(kCommand) +
                   ": the store could not be put back as it was: " + storeFailure(storeName));
      }
      return status;
    }
    // Reached only when the item was accepted, so outcomes[i] always belongs to items[i]; the
    // printing loop below depends on that.
    outcomes.push_back(outcome);
  }
  // Asked after all the additions and before the commit, while a certificate that arrived without
  // its key can still undo the whole import.
  if (PCCERT_CONTEXT lost = change.keyNotKept(storeName)) {
    cli::error(std::string(kCommand) + ": store " + storeName + " did not keep the key of " +
               nameText(lost, 0) + "; nothing is imported");
    change.undo();
    return cli::kFailed;
  }
  // Last point at which an interrupt takes the import back.
  if (interrupts.interrupted()) return interruptedBeforeMade(storeName, change);
  if (!change.commit()) return reportStoreFailure(kCommand, storeName);
  // Must follow a successful commit: on every earlier return the containers are left unkept,
  // matching a store that did not take the certificates.
  containers.keepWhereKeysLive();
  // After the commit there is no undo, so an interrupt here says that the certificates are in the
  // store, although the command still returns a failure.
  if (interrupts.interrupted()) {
    cli::error(std::string(kCommand) + ": interrupted after the change was made: all " +
               std::to_string(items.size()) + " certificates are in store " + storeName);
    return cli::kFailed;
  }
  // Comes before the first outcome line, since printing may fail when the import is already done.
  // For one item in MY the text ends "1 certificate is in store MY".
  cli::madeWhateverTheOutput("the import is made all the same: " + certificatesAre(items.size()) +
                             " in store " + storeName);
  for (std::size_t i = 0; i < items.size(); ++i) printOutcome(storeName, items[i], outcomes[i]);
  warnKeysWithoutCertificate(kCommand, store.get());
  return cli::kOk;
}

#ifdef TELKODA_TOKEN_PIN_CALLBACK
// Why the stand-in refused a key on a token, in one line.
int tokenFailure(const std::string& what) {
  std::string reason = TelkodaCertStoreLastError();
  if (reason.empty()) reason = lastErrorText();
  cli::error(std::string(kCommand) + ": " + what + ": " + reason);
  return cli::kFailed;
}

// The certificates on a token, each with the reference to its key there.
int importFromToken(const std::string& uri, const std::string& storeName) {
  const StoreRef found(TelkodaOpenTokenCertificates(uri.c_str()));
  if (found.get() == nullptr) return tokenFailure("cannot read the token");
  ImportItems items;
  // Each call frees the context passed to it, so the loop must not free c itself. The item takes a
  // duplicate, whose reference CertRef can own after the enumeration has moved on.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(found.get(), nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(found.get(), c))
    items.push_back({CertRef(CertDuplicateCertificateContext(c)), true});
  // An empty list would otherwise go through addAll as a successful import of nothing.
  if (items.empty()) {
    cli::error(std::string(kCommand) + ": the token holds no certificate with a key id (" + uri +
               ")");
    return cli::kFailed;
  }
  cli::InterruptsHeld interrupts;  // ends last: an interrupt ends the command once all is put away
  // Stays empty here, as the keys remain on the token; addAll takes it for the sake of the file
  // import.
  CertKeyContainers containers;
  return addAll(storeName, items, containers, interrupts);
}

// FILE's one certificate, linked to the key on the token.
bool linkToToken(const std::string& file, const std::string& uri, ImportItems& items) {
  // The URI names one key, so there must be one certificate to go with it and no other key for it.
  // A file with three certificates is refused with "holds 3 certificates".
  if (items.size() != 1 || items[0].withKey) {
    cli::fileError(file, items.size() != 1 ? "holds " + std::to_string(items.size()) +
                                                 " certificates; --key-uri goes with one"
                                           : "brings a private key of its own; --key-uri names "
                                             "the key on a token");
    return false;
  }
  if (!linkTokenKey(items[0].cert.get(), uri)) {
    tokenFailure("the key of " + nameText(items[0].cert.get(), 0));
    return false;
  }
  // Set only after the link succeeded. It makes addAll store the certificate with its key, check
  // that the key was kept, and name the token in the outcome line.
  items[0].withKey = true;
  return true;
}
#endif

}  // namespace

// Takes one of three routes: the certificates on a token, a CRL file, or a certificate file. Each
// checks mayAddToStore before it changes a store, and the two certificate routes end in addAll.
int runImport(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store", "--password-file", "--key-uri", "--from-token"},
                  {"--create-store"}, parsed, problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  if (parsed.help) {
    std::fputs(kImportHelp, stdout);
    return cli::kOk;
  }
#ifdef TELKODA_TOKEN_PIN_CALLBACK
  // Handled before the count of operands is checked, because this form has no FILE.
  if (parsed.has("--from-token")) {
    if (!parsed.operands.empty() || parsed.has("--key-uri") || parsed.has("--password-file"))
      return cli::usage(std::string(kCommand) + ": --from-token takes no FILE or other key");
    if (!mayAddToStore(kCommand, parsed.get("--store", "MY"), parsed.has("--create-store")))
      return cli::kFailed;
    return importFromToken(parsed.get("--from-token"), parsed.get("--store", "MY"));
  }
  if (parsed.has("--key-uri") && parsed.has("--password-file"))
    return cli::usage(std::string(kCommand) + ": --key-uri takes a certificate without a key");
#else
  // Windows reaches a card's key through the certificate's key provider info (docs/windows.md).
  if (parsed.has("--from-token") || parsed.has("--key-uri"))
    return cli::usage(std::string(kCommand) +
                      ": --key-uri and --from-token are not offered on Windows: the card's "
                      "provider links its certificates (certutil -scinfo)");
#endif
  if (parsed.operands.size() != 1) return cli::usage(std::string(kCommand) + ": one FILE expected");
  const std::string file = cli::InputFile::nameOf(parsed.operands[0]);  // as lines name it
  std::vector<unsigned char> bytes;
  std::string reason;
  // The limit bounds how much is read into memory; a file that cannot be read ends the command
  // before any store is opened.
  if (!cli::readFile(parsed.operands[0], cli::kCertificateFileLimit, bytes, reason)) {
    cli::fileError(file, reason);
    return cli::kFailed;
  }
  // Decided before the certificate path because the defaults differ: without --store a CRL goes to
  // CA, a certificate to MY.
  if (isCrlFile(bytes)) {
    if (parsed.has("--password-file") || parsed.has("--key-uri"))
      return cli::usage(std::string(kCommand) + ": a CRL file takes no key or password");
    if (!mayAddToStore(kCommand, parsed.get("--store", "CA"), parsed.has("--create-store")))
      return cli::kFailed;
    return importCrl(file, bytes, parsed.get("--store", "CA"));
  }
  if (!mayAddToStore(kCommand, parsed.get("--store", "MY"), parsed.has("--create-store"))) {
    // The file may hold a private key, so the buffer is wiped on this early return too.
    SecureZeroMemory(bytes.data(), bytes.size());
    return cli::kFailed;
  }
  cli::InterruptsHeld interrupts;  // ends last: an interrupt ends the command once all is put away
  // Locals end in reverse order: the items first, then the containers, then the held interrupts.
  CertKeyContainers containers;
  ImportItems items;
  const bool read = readItems(file, bytes, parsed.get("--password-file"), items, containers);
  // Done before the result is looked at, so the bytes are wiped whether or not the file could be
  // read.
  SecureZeroMemory(bytes.data(), bytes.size());
  if (!read) return cli::kFailed;
#ifdef TELKODA_TOKEN_PIN_CALLBACK
  // Linking changes only the item in memory; no store has been opened for writing yet, so a
  // refusal leaves nothing to undo.
  if (parsed.has("--key-uri") && !linkToToken(file, parsed.get("--key-uri"), items))
    return cli::kFailed;
#endif
  return addAll(parsed.get("--store", "MY"), items, containers, interrupts);
}

}  // namespace certcli
