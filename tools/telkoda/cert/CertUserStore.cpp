// SPDX-License-Identifier: Apache-2.0
#include "CertUserStore.h"

#include "Cli.h"

namespace certcli {
namespace {

#ifdef _WIN32
std::string systemMessage(DWORD code) {
  WCHAR buffer[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, 512, nullptr);
  if (n == 0) return std::string();
  std::string text = narrow(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}
#endif

}  // namespace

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
  const std::string message = systemMessage(GetLastError());
  if (!message.empty()) reason += ": " + message;
#endif
  return reason + " (" + code + ")";
}

int reportStoreFailure(const std::string& command, const std::string& storeName) {
  cli::error(command + ": " + storeFailure(storeName));
  return cli::kFailed;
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
