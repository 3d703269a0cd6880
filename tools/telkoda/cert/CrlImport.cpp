// SPDX-License-Identifier: Apache-2.0
// telkoda cert import of a CRL file.
#include "CrlImport.h"

#include <cstdio>

#include "CertText.h"
#include "CertUserStore.h"
#include "Cli.h"
#include "CrlFiles.h"
#include "TerminalText.h"

namespace certcli {

int importCrl(const std::string& file, const std::vector<unsigned char>& bytes,
              const std::string& storeName) {
  // The size comes before the parse, which would otherwise build the whole list in memory just to
  // turn it down.
  if (bytes.size() > kCrlFileLimit.bytes) {
    cli::fileError(file, cli::tooLargeReason(bytes.size(), kCrlFileLimit));
    return cli::kFailed;
  }
  std::string reason;
  const CrlRef crl = crlOfBytes(bytes, reason);
  if (!crl) {
    cli::fileError(file, reason);
    return cli::kFailed;
  }
  CertUserStore store(storeName, 0);
  if (store.get() == nullptr) return reportStoreFailure("cert import", storeName);
  const std::string what = "the CRL of " + cli::escaped(crlIssuerText(crl.get())) + " issued " +
                           timeText(crl.get()->pCrlInfo->ThisUpdate);
  // A list of the same issuer is replaced only when its issue time is earlier. With one from day 5
  // in the store, a file from day 7 replaces it, while one from day 3 or day 5 fails with
  // CRYPT_E_EXISTS.
  if (!CertAddCRLContextToStore(store.get(), crl.get(), CERT_STORE_ADD_NEWER, nullptr)) {
    // Must directly follow the failed add, before another call can change the last error. Keeping
    // the present list counts as success, since the store already holds one at least as recent.
    if (GetLastError() == static_cast<DWORD>(CRYPT_E_EXISTS)) {
      std::printf("%s: %s is not newer than the one there; kept the one there\n",
                  cli::escaped(storeName).c_str(), what.c_str());
      return cli::kOk;
    }
    return reportStoreFailure("cert import", storeName);
  }
  std::printf("%s: added %s (%lu entries)\n", cli::escaped(storeName).c_str(), what.c_str(),
              static_cast<unsigned long>(crl.get()->pCrlInfo->cCRLEntry));
  return cli::kOk;
}

}  // namespace certcli
