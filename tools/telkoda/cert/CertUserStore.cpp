// SPDX-License-Identifier: Apache-2.0
#include "CertUserStore.h"

#include <vector>

#include "Cli.h"

namespace certcli {
namespace {

#ifdef TELKODA_CERT_STORE_TEXTS
// Opens a current user's system store for as long as a command needs it, and turns failed store
// calls and damaged files into lines with a reason and advice. After a failed open,
// lastStoreCallFoundNoStore and lastStoreCallFoundDamage judge the thread's last error, and
// missingStoreText or storeFailure words it, so no other call that sets that error may come
// between. Damage to single files takes another path: damageLines splits the store's report, and
// keyStillWithoutCertificate picks out the keys that an import can still join to a certificate.
// TELKODA_CERT_STORE_TEXTS decides at compile time whether the store's own texts are used.
const char kKeyWithoutCertificateAdvice[] =
    "; import its certificate to use the key again (`telkoda cert import FILE`), or remove the "
    "file if the key is not needed";

// The lines of the store's damage report.
std::vector<std::string> damageLines(HCERTSTORE store) {
  std::vector<std::string> lines;
  const std::string damage = TelkodaCertStoreDamage(store);
  // A last line without a line break still counts, and a break at the very end adds no empty line:
  // "a\nb\n" and "a\nb" both give "a" and "b".
  for (std::size_t at = 0; at < damage.size();) {
    std::size_t end = damage.find('\n', at);
    if (end == std::string::npos) end = damage.size();
    lines.push_back(damage.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Whether a line of the damage report names a key without its certificate that the store still
// lacks: the file's name is "<sha1>.key" or "<sha1>.keyuri".
bool keyStillWithoutCertificate(HCERTSTORE store, const std::string& line) {
  const std::size_t at = line.find(": " TELKODA_KEY_WITHOUT_CERTIFICATE);
  if (at == std::string::npos) return false;
  // Searched backwards from the marker, so that a slash in the words after it is not taken for the
  // end of the folder.
  const std::size_t slash = line.find_last_of('/', at);
  const std::string name = line.substr(slash == std::string::npos ? 0 : slash + 1);
  BYTE sha1[20];
  for (std::size_t i = 0; i < sizeof sha1; ++i) {
    // substr throws when it starts past the end, but every earlier pair had two characters, so 2 *
    // i is at most the length; a short name gives a short pair and is refused.
    const std::string pair = name.substr(2 * i, 2);
    // Tested before std::stoul, which would throw on other text or accept a sign or blank.
    if (pair.size() != 2 || pair.find_first_not_of("0123456789abcdef") != std::string::npos)
      return false;
    sha1[i] = static_cast<BYTE>(std::stoul(pair, nullptr, 16));
  }
  CRYPT_HASH_BLOB hash{sizeof sha1, sha1};
  // The report tells what was found when the store was read; the certificate may have been added
  // since, so the store is asked again.
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                    CERT_FIND_SHA1_HASH, &hash, nullptr);
  if (found == nullptr) return true;
  CertFreeCertificateContext(found);
  return false;
}
#endif

}  // namespace

// Members are initialised in the order of their declaration, so wideName_ must stay declared
// before store_, whose opening reads it.
CertUserStore::CertUserStore(const std::string& name, DWORD flags)
    : name_(name),
      wideName_(widen(name)),
      store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                           CERT_SYSTEM_STORE_CURRENT_USER | flags, wideName_.c_str())) {}

CertUserStore::~CertUserStore() {
  // A failed open leaves store_ null, and then there is nothing to close.
  if (store_ != nullptr) CertCloseStore(store_, 0);
}

std::string storeFailure(const std::string& storeName) {
  // Damage and code are taken before the store is asked for its text, as that call may set a last
  // error of its own.
  const bool damaged = lastStoreCallFoundDamage();
  const std::string code = lastErrorText();
#ifdef TELKODA_CERT_STORE_TEXTS
  std::string reason = TelkodaCertStoreLastError();
  if (reason.empty()) reason = "store " + storeName;
#else
  std::string reason = "store " + storeName;
  const std::string message = errorMeaning(GetLastError());
  if (!message.empty()) reason += ": " + message;
#endif
  return reason + " (" + code + ")" + (damaged ? damagedStoreAdvice(storeName) : std::string());
}

bool lastStoreCallFoundDamage() {
  const DWORD code = GetLastError();
  // The same error can come as a plain Win32 code, 0x570, or wrapped as an HRESULT, 0x80070570.
  return code == ERROR_FILE_CORRUPT ||
         code == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT));
}

std::string damagedStoreAdvice(const std::string& storeName) {
#ifdef TELKODA_CERT_STORE_TEXTS
  return "; store " + storeName +
         " is not used until the change that its journal records is completed: where its folder "
         "cannot be written (a read-only file system, say), make it writable and run `telkoda "
         "cert list --store " +
         storeName +
         "`, which completes it; a damaged journal must be removed by hand, and the store then "
         "holds what its files hold now";
#else
  return "; store " + storeName + " cannot be used until the system mends it";
#endif
}

std::string damagedStoreFailure(const std::string& storeName) {
  const CertUserStore store(storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  // The text is built while `store` still lives, so its destructor cannot disturb the last error
  // that storeFailure reads.
  return store.get() == nullptr && lastStoreCallFoundDamage() ? storeFailure(storeName)
                                                               : std::string();
}

std::string damagedChainStore() {
  // A store that is missing or fails for another reason gives "" and is passed over; only damage
  // ends the search.
  for (const char* name : {"Root", "CA", "MY", "Trust"}) {
    const std::string failure = damagedStoreFailure(name);
    if (!failure.empty()) return failure;
  }
  return std::string();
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
  // The two-argument form reads the last error again, so nothing that could change it may be put
  // before this call.
  if (!lastStoreCallFoundNoStore()) return reportStoreFailure(command, storeName);
  cli::error(command + ": " + missingStoreText(storeName) + ", " + whatToDo);
  return cli::kFailed;
}

bool mayAddToStore(const std::string& command, const std::string& storeName, bool create) {
  // A usual store, or leave to create one, settles the answer without opening anything.
  if (create || isUsualStore(storeName)) return true;
  const CertUserStore existing(storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  // True does not promise that the store opens: one that is denied or damaged passes too, since
  // --create-store would not help there.
  if (existing.get() != nullptr || !lastStoreCallFoundNoStore()) return true;
  cli::error(command + ": " + missingStoreText(storeName) +
             "; the usual stores are MY, Root and CA: give --create-store to make a new store " +
             storeName);
  return false;
}

int warnDamagedEntries(const std::string& command, HCERTSTORE store) {
  int keysWithoutCertificate = 0;
#ifdef TELKODA_CERT_STORE_TEXTS
  for (const std::string& line : damageLines(store)) {
    const bool keyAlone = keyStillWithoutCertificate(store, line);
    // Only keys that wait for their certificate are counted; other damaged files are told as left
    // out and do not raise the number.
    keysWithoutCertificate += keyAlone ? 1 : 0;
    cli::error(command + ": warning: " + line +
               (keyAlone ? kKeyWithoutCertificateAdvice : "; left out"));
  }
#else
  (void)command;
  (void)store;
#endif
  return keysWithoutCertificate;
}

void warnKeysWithoutCertificate(const std::string& command, HCERTSTORE store) {
#ifdef TELKODA_CERT_STORE_TEXTS
  // Reads the report again but tests each line against the store as it is now, so a key whose
  // certificate the change brought drops out. Other damage is not repeated here.
  for (const std::string& line : damageLines(store))
    if (keyStillWithoutCertificate(store, line))
      cli::error(command + ": warning: " + line + kKeyWithoutCertificateAdvice);
#else
  (void)command;
  (void)store;
#endif
}

}  // namespace certcli
