// SPDX-License-Identifier: Apache-2.0
// telkoda cert list: the certificates of a store, in order of addition.
#include <cstdio>

#include "CertCommands.h"
#include "CertKeys.h"
#include "CertUserStore.h"
#include "CrlFiles.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kListHelp[] =
    "Usage: telkoda cert list [--store NAME] [--crls]\n"
    "\n"
    "Shows subject, issuer, serial (lower-case hex, most significant byte first),\n"
    "thumbprint, validity and whether a private key is present (\"on token 'LABEL'\"\n"
    "for a key on a PKCS #11 token or smart card, told without a login), in order of\n"
    "addition.\n"
    "Damaged files of the store are named in warnings; the rest is listed. A key\n"
    "file without its certificate is named with what to do, and the exit status is\n"
    "then 1.\n"
    "--crls shows the store's CRLs instead (default store CA): issuer, this and next\n"
    "update, and how many certificates each lists.\n";

const char* const kCommand = "cert list";

// Whether the key can be had; a key that is there but cannot be used is named in a warning,
// unless the store's damage report named its file already.
bool keyOf(PCCERT_CONTEXT c, const std::string& damage) {
  DWORD error = 0;
  if (hasPrivateKey(c, &error)) return true;
  if (static_cast<HRESULT>(error) != CRYPT_E_NO_KEY_PROPERTY) {
#ifdef TELKODA_CERT_STORE_TEXTS
    std::string reason = TelkodaCertStoreLastError();
#else
    std::string reason;
#endif
    if (!reason.empty() && damage.find(reason + "\n") != std::string::npos) return false;
    if (reason.empty()) reason = "its key cannot be had";
    cli::error(std::string(kCommand) + ": warning: " + reason + "; " + nameText(c, 0) +
               " is listed without a key (" + errorText(error) + ")");
  }
  return false;
}

}  // namespace

int runList(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store"}, {"--crls"}, parsed, problem))
    return cli::usage(std::string(kCommand) + ": " + problem);
  if (parsed.help) {
    std::fputs(kListHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage(std::string(kCommand) + ": unexpected argument " + parsed.operands[0]);
  const bool crls = parsed.has("--crls");
  const std::string storeName = parsed.get("--store", crls ? "CA" : "MY");
  // Looking makes nothing: a store that is not there yet holds no certificate. One that is there
  // but cannot be read is a failure.
  CertUserStore store(storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  if (store.get() == nullptr) {
    if (!lastStoreCallFoundNoStore()) return reportStoreFailure(kCommand, storeName);
    cli::error(std::string(kCommand) + ": " + missingStoreText(storeName) +
               (isUsualStore(storeName)
                    ? "; `telkoda cert new` or `telkoda cert import` makes it"
                    : "; the usual stores are MY, Root and CA"));
    std::printf("0 %s in %s\n", crls ? "CRLs" : "certificates", cli::escaped(storeName).c_str());
    return cli::kOk;
  }
  // A key without its certificate fails the listing: the store has lost what it needs to use it.
  const int keysWithoutCertificate = warnDamagedEntries(kCommand, store.get());
  if (crls) {
    int count = 0;
    for (PCCRL_CONTEXT c = CertEnumCRLsInStore(store.get(), nullptr); c != nullptr;
         c = CertEnumCRLsInStore(store.get(), c)) {
      std::printf("%s\n", crlLines(c).c_str());
      ++count;
    }
    std::printf("%d CRL%s in %s\n", count, count == 1 ? "" : "s", cli::escaped(storeName).c_str());
    return keysWithoutCertificate > 0 ? cli::kFailed : cli::kOk;
  }
#ifdef TELKODA_CERT_STORE_TEXTS
  const std::string damage = TelkodaCertStoreDamage(store.get());
#else
  const std::string damage;
#endif
  int count = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store.get(), c)) {
    // A key on a token is told from the certificate's key provider info: no login, no PIN.
    std::string token;
    const std::string key = keyOnToken(c, token) ? "on token '" + cli::escaped(token) + "'"
                            : keyOf(c, damage)   ? "yes"
                                                 : "no";
    std::printf("%svalid:      %s to %s\nkey:        %s\n\n", identityLines(c).c_str(),
                timeText(c->pCertInfo->NotBefore).c_str(), timeText(c->pCertInfo->NotAfter).c_str(),
                key.c_str());
    ++count;
  }
  std::printf("%d certificate%s in %s\n", count, count == 1 ? "" : "s",
              cli::escaped(storeName).c_str());
  return keysWithoutCertificate == 0 ? cli::kOk : cli::kFailed;
}

}  // namespace certcli
