// cert import of a PKCS #12 file: its certificates, with the keys the file gives them.
#include "CertImportFile.h"
#include "Cli.h"

namespace certcli {
namespace {

// The first line of the password file as UTF-16; none at all when no file is named.
bool readPassword(const std::string& passwordFile, WideString& password) {
  // Cleared first, so that a call without a password file leaves an empty password and not an
  // earlier value.
  password.clear();
  if (passwordFile.empty()) return true;
  std::vector<unsigned char> raw;
  std::string reason;
  if (!cli::readFile(passwordFile, cli::kPasswordFileLimit, raw, reason)) {
    cli::fileError(passwordFile, reason);
    return false;
  }
  std::string line(raw.begin(), raw.end());
  // The raw bytes are wiped as soon as they are copied, and the copy once it is decoded, so
  // neither outcome of the decoding skips it.
  SecureZeroMemory(raw.data(), raw.size());
  const std::size_t end = line.find_first_of("\r\n");
  const bool text =
      widenUtf8(line.substr(0, end == std::string::npos ? line.size() : end), password);
  SecureZeroMemory(&line[0], line.size());
  if (!text) {
    SecureZeroMemory(&password[0], password.size() * sizeof(WCHAR));
    cli::fileError(passwordFile, "the password is not UTF-8 text");
  }
  return text;
}

// Closes the store on every way out of readPfxItems. It is made only after the null check, so the
// destructor needs none.
class StoreCloser {
 public:
  explicit StoreCloser(HCERTSTORE store) : store_(store) {}
  ~StoreCloser() { CertCloseStore(store_, 0); }
  StoreCloser(const StoreCloser&) = delete;
  StoreCloser& operator=(const StoreCloser&) = delete;

 private:
  HCERTSTORE store_;
};

}  // namespace

// Collects the certificates without adding them to a user store. Each key is handed to
// keepImportedKey before its certificate becomes an item.
bool readPfxItems(const std::string& file, std::vector<BYTE>& bytes,
                  const std::string& passwordFile, ImportItems& items,
                  CertKeyContainers& containers) {
  WideString password;
  if (!readPassword(passwordFile, password)) return false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE pfx =
      PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
  // Wiped before the result is looked at, so that the error path is covered too.
  SecureZeroMemory(&password[0], password.size() * sizeof(WCHAR));
  if (pfx == nullptr) {
    cli::fileError(file, "cannot open the PKCS #12 file (wrong password?): " + lastErrorText());
    return false;
  }
  StoreCloser closer(pfx);
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(pfx, c)) {
    if (!keepImportedKey(c, containers)) {
      cli::fileError(file,
                     "cannot keep the private key of " + nameText(c, 0) + ": " + lastErrorText());
      // The enumeration frees a context only when it is passed back in, so leaving the loop early
      // has to free it here.
      CertFreeCertificateContext(c);
      return false;
    }
    // The next enumeration step frees c, so the item holds a duplicate of its own.
    items.push_back({CertRef(CertDuplicateCertificateContext(c)), hasPrivateKey(c)});
  }
  if (items.empty()) {
    cli::fileError(file, "holds no certificate");
    return false;
  }
  return true;
}

}  // namespace certcli
