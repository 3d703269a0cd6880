// telkoda cert remove: certificates, with their keys, out of a store by serial or thumbprint.
#include <cstdio>
#include <vector>

#include "CertCommands.h"
#include "CertHandles.h"
#include "CertKeys.h"
#include "CertUserStore.h"

namespace certcli {
namespace {

const char kRemoveHelp[] =
    "Usage: telkoda cert remove (--serial HEX | --thumbprint HEX) [--store NAME]\n"
    "\n"
    "Deletes the matching certificates and their keys from a store (default MY).\n"
    "Exit status 0 only when every match is gone.\n";

const char* const kCommand = "cert remove";

// The matches are collected first: an enumeration that goes on from a deleted certificate
// finds that certificate again under Wine.
std::vector<CertRef> matches(HCERTSTORE store, bool bySerial, const std::string& wanted) {
  std::vector<CertRef> found;
  // The enumeration frees the context passed in as the previous one, so c needs no free of its own
  // while the loop runs to its null end. Leaving the loop early would leak c.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    const std::string value = bySerial ? serialText(c) : thumbprint(c);
    // A leading zero byte may be left out: a wanted value of 9a01 also matches 009a01. What goes
    // into found is a duplicate, because the enumeration frees c at its next step.
    if (value == wanted || value == "00" + wanted)
      found.emplace_back(CertDuplicateCertificateContext(c));
  }
  return found;
}

}  // namespace

int runRemove(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store", "--serial", "--thumbprint"}, {}, parsed, problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  if (parsed.help) {
    std::fputs(kRemoveHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage(std::string(kCommand) + ": unexpected argument " + parsed.operands[0]);
  // The two flags are equal when both options are given and when neither is, so one comparison
  // refuses both cases.
  if (parsed.has("--serial") == parsed.has("--thumbprint"))
    return cli::usage(std::string(kCommand) + ": give either --serial or --thumbprint");
  if (const int status = checkTextOptions(kCommand, parsed, {"--store"}); status != cli::kOk)
    return status;
  const bool bySerial = parsed.has("--serial");
  std::vector<BYTE> check;
  // matches() compares text exactly, so digits typed in upper case are lowered first.
  const std::string wanted =
      lowered(bySerial ? parsed.get("--serial") : parsed.get("--thumbprint"));
  // The decoded bytes in check serve to prove that the text is hexadecimal; the search itself goes
  // on with the text.
  if (!parseHex(wanted, check))
    return cli::usage(std::string(kCommand) + ": the value must be hexadecimal");
  const std::string storeName = parsed.get("--store", "MY");
  // With the open-existing flag a mistyped store name is an error; without it the system would
  // create an empty store of that name.
  CertUserStore store(storeName, CERT_STORE_OPEN_EXISTING_FLAG);
  if (store.get() == nullptr) return reportStoreFailure(kCommand, storeName);
  std::vector<CertRef> found = matches(store.get(), bySerial, wanted);
  if (found.empty()) {
    cli::error(std::string(kCommand) + ": no certificate in store " + storeName + " matches " +
               wanted);
    return cli::kFailed;
  }
  // The first failure ends the loop, so certificates deleted before it stay deleted and have
  // already been printed.
  for (CertRef& c : found) {
    // The name is read before release() hands the context to the deletion, after which c holds
    // nothing to read it from.
    const std::string subject = nameText(c.get(), 0);
    // The call frees the context, whether it succeeds or not.
    if (!CertDeleteCertificateFromStore(c.release()) || !commitDeletions(store.get()))
      return reportStoreFailure(kCommand, storeName);
    std::printf("%s: removed %s\n", storeName.c_str(), subject.c_str());
  }
  return cli::kOk;
}

}  // namespace certcli
