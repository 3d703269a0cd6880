// SPDX-License-Identifier: Apache-2.0
#include "CertUserStore.h"

#include "Cli.h"

namespace certcli {

CertUserStore::CertUserStore(const std::string& name, DWORD flags)
    : name_(name),
      wideName_(widen(name)),
      store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                           CERT_SYSTEM_STORE_CURRENT_USER | flags, wideName_.c_str())) {}

CertUserStore::~CertUserStore() {
  if (store_ != nullptr) CertCloseStore(store_, 0);
}

std::string storeFailure(const std::string& storeName) {
  const std::string code = lastErrorText();
#ifdef TELKODA_CERT_STORE_TEXTS
  std::string reason = TelkodaCertStoreLastError();
  if (reason.empty()) reason = "store " + storeName;
#else
  std::string reason = "store " + storeName;
  const std::string message = errorMeaning(GetLastError());
  if (!message.empty()) reason += ": " + message;
#endif
  return reason + " (" + code + ")";
}

int reportStoreFailure(const std::string& command, const std::string& storeName) {
  cli::error(command + ": " + storeFailure(storeName));
  return cli::kFailed;
}

bool isUsualStore(const std::string& storeName) {
  for (const char* usual : {"MY", "Root", "CA"})
    if (cli::sameIgnoringAsciiCase(storeName, usual)) return true;
  return false;
}

bool lastStoreCallFoundNoStore() {
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND ||
         code == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

std::string missingStoreText(const std::string& storeName) {
  std::string text =
      "store " + storeName + (isUsualStore(storeName) ? " does not exist yet" : " does not exist");
#ifdef TELKODA_CERT_STORE_TEXTS
  const std::string where = TelkodaCertStoreLastError();
  if (!where.empty()) text += " (" + where + ")";
#endif
  return text;
}

int reportStoreFailure(const std::string& command, const std::string& storeName,
                       const std::string& whatToDo) {
  if (!lastStoreCallFoundNoStore()) return reportStoreFailure(command, storeName);
  cli::error(command + ": " + missingStoreText(storeName) + ", " + whatToDo);
  return cli::kFailed;
}

bool mayAddToStore(const std::string& command, const std::string& storeName, bool create) {
  if (create || isUsualStore(storeName)) return true;
  const CertUserStore existing(storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  if (existing.get() != nullptr || !lastStoreCallFoundNoStore()) return true;
  cli::error(command + ": " + missingStoreText(storeName) +
             "; the usual stores are MY, Root and CA: give --create-store to make a new store " +
             storeName);
  return false;
}

void warnDamagedEntries(const std::string& command, HCERTSTORE store) {
#ifdef TELKODA_CERT_STORE_TEXTS
  const std::string damage = TelkodaCertStoreDamage(store);
  for (std::size_t at = 0; at < damage.size();) {
    std::size_t end = damage.find('\n', at);
    if (end == std::string::npos) end = damage.size();
    cli::error(command + ": warning: " + damage.substr(at, end - at) + "; left out");
    at = end + 1;
  }
#else
  (void)command;
  (void)store;
#endif
}

}  // namespace certcli
