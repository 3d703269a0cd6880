// SPDX-License-Identifier: Apache-2.0
// telkoda cert remove: a certificate, with its key, out of a store by serial or thumbprint.
#include <cstdio>
#include <vector>

#include "CertCommands.h"
#include "CertHandles.h"
#include "CertKeys.h"
#include "CertStoreChange.h"
#include "CertUserStore.h"
#include "InterruptCleanup.h"
#include "StandardOutput.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kRemoveHelp[] =
    "Usage: telkoda cert remove (--serial HEX | --thumbprint HEX) [options]\n"
    "\n"
    "Deletes the matching certificate and its key from a store; of a key on a token,\n"
    "only the reference to it goes: the key stays on the token. When more than one\n"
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

// What the user asked for, filled by runRemove and read by matches and whatWasWanted. The value is
// a serial or a thumbprint depending on bySerial, and hexFromUser has put it in the form in which
// it is compared.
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
    // Serials are compared through sameSerial, not as plain text, while a thumbprint must equal
    // the wanted text exactly. A shortened thumbprint therefore matches nothing.
    if (wanted.bySerial ? !sameSerial(value, wanted.value) : value != wanted.value) continue;
    if (!wanted.issuer.empty() && !issuerMatches(c, wanted.issuer)) continue;
    // The enumeration frees the context it is given when it moves on, so a match that is to
    // outlive the loop needs a reference of its own, which the CertRef then holds.
    found.emplace_back(CertDuplicateCertificateContext(c));
  }
  return found;
}

// Completes the messages for no match and for too many matches, for example "serial 0a of issuer
// 'Jane Root'", or just "serial 0a" when no issuer was given.
std::string whatWasWanted(const Wanted& wanted) {
  return std::string(wanted.bySerial ? "serial " : "thumbprint ") + wanted.value +
         (wanted.issuer.empty() ? std::string() : " of issuer '" + wanted.issuer + "'");
}

// Removes every match, each with its key, in one change: an interrupt or a refusal midway takes
// it back (on Windows, what was removed stays removed, and the line says how many).
int removeAll(CertStoreChange& change, const std::string& storeName, std::vector<CertRef>& found,
              cli::InterruptsHeld& interrupts) {
  // Held before the first removal, so that an interrupt is noticed at the checks below, where the
  // change can still be taken back, and does not end the command between two removals.
  interrupts.hold();
  std::vector<std::string> subjects;
  for (CertRef& c : found) {
    if (interrupts.interrupted()) break;
    // The name has to be read before release gives the context away, because it cannot be used
    // after the removal. The list also serves as the count of removals once the loop has ended.
    subjects.push_back(nameText(c.get(), 0));
    // The call frees the context, whether it succeeds or not.
    if (!change.remove(c.release())) {
      // The failure is reported before undo runs, so that the message speaks of the refused
      // removal and not of anything undo does.
      const int status = reportStoreFailure(kCommand, storeName);
      change.undo();
      return status;
    }
  }
  // Asked again after the loop, which catches both an interrupt that broke it off and one that
  // came during the last removal. Nothing has been committed at this point.
  if (interrupts.interrupted()) {
#ifdef TELKODA_CERT_STORE_CHANGES
    if (change.undo()) {
      cli::error(std::string(kCommand) + ": interrupted: nothing is removed; store " + storeName +
                 " is as it was");
    } else {
      cli::error(std::string(kCommand) + ": interrupted, and the store could not be put back as "
                 "it was: " + storeFailure(storeName));
    }
#else
    // The size of found is still the full number, since releasing a CertRef empties it but leaves
    // it in the vector. An interrupt after two of five removals gives "2 of the 5".
    cli::error(std::string(kCommand) + ": interrupted: " + std::to_string(subjects.size()) +
               " of the " + std::to_string(found.size()) + " certificates are removed");
#endif
    return cli::kFailed;
  }
  if (!change.commit()) return reportStoreFailure(kCommand, storeName);
  if (interrupts.interrupted()) {  // while the change was made: it stands
    cli::error(std::string(kCommand) + ": interrupted after the change was made: " +
               std::to_string(subjects.size()) + " certificates are removed from store " +
               storeName);
    return cli::kFailed;
  }
  // Handed over before the lines below are printed: the commit has already happened, and trouble
  // with writing them cannot reverse it.
  cli::madeWhateverTheOutput("the removal is made all the same: " +
                             std::to_string(subjects.size()) +
                             (subjects.size() == 1 ? " certificate is" : " certificates are") +
                             " removed from store " + storeName);
  // Printed only after the commit, so that no line names a certificate which an interrupt or a
  // refusal then put back.
  for (const std::string& subject : subjects)
    std::printf("%s: removed %s\n", cli::escaped(storeName).c_str(), cli::escaped(subject).c_str());
  return cli::kOk;
}

}  // namespace

// Checks the options, opens the store, begins a change, and only then looks for matches and passes
// them to removeAll. The locals are destroyed in reverse order, so the found contexts go first,
// then the change, then the store, and the held interrupts last.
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
  // Equal answers mean that both options were given or neither was, and one comparison refuses
  // both cases.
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
  cli::InterruptsHeld interrupts;  // ends last: an interrupt ends the command once all is put away
  // Opened without the read-only flag because certificates are to be deleted. The open-existing
  // flag keeps a mistyped store name from making a new store.
  CertUserStore store(storeName, CERT_STORE_OPEN_EXISTING_FLAG);
  if (store.get() == nullptr)
    return reportStoreFailure(kCommand, storeName, "so it holds nothing to remove");
  // The matches are those of the store as the change finds it.
  CertStoreChange change(store.get());
  if (!change.begin()) return reportStoreFailure(kCommand, storeName);
  std::vector<CertRef> found = matches(store.get(), wanted);
  // No match is a failure, not an empty success, so a script can tell that the certificate it
  // named was not there.
  if (found.empty()) {
    cli::error(std::string(kCommand) + ": no certificate in store " + storeName + " has " +
               whatWasWanted(wanted));
    return cli::kFailed;
  }
  // Several certificates can match one serial, since serials are unique only within an issuer. The
  // matches go to standard output, while the explanation goes through the error channel.
  if (found.size() > 1 && !parsed.has("--all")) {
    for (const CertRef& c : found) std::printf("%s\n", identityLines(c.get()).c_str());
    cli::error(std::string(kCommand) + ": " + std::to_string(found.size()) +
               " certificates in store " + storeName + " have " + whatWasWanted(wanted) +
               " (listed); none is removed: choose one with --issuer or --thumbprint, or give "
               "--all");
    return cli::kFailed;
  }
  const int status = removeAll(change, storeName, found, interrupts);
  // Looked at only after a successful removal. It warns about keys left without a certificate and
  // does not alter the exit status.
  if (status == cli::kOk) warnKeysWithoutCertificate(kCommand, store.get());
  return status;
}

}  // namespace certcli
