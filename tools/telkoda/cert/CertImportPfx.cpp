// SPDX-License-Identifier: Apache-2.0
// cert import of a PKCS #12 file: its certificates, with the keys the file gives them.
#include "CertImportFile.h"
#include "Cli.h"
#include "PasswordSource.h"

namespace certcli {
namespace {

// The first line of the password file as UTF-16; none at all when no file is named. The file is
// read as every password file is: text without NUL bytes, refused with the offset otherwise.
bool readPassword(const std::string& passwordFile, WideString& password) {
  password.clear();
  if (passwordFile.empty()) return true;
  std::string text;
  if (!cli::passwordFromFile(passwordFile, text)) return false;
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) {
    SecureZeroMemory(&text[end], text.size() - end);
    text.resize(end);
  }
  const bool wide = widenUtf8(text, password);  // UTF-8, as the file was checked to be
  cli::wipe(text);
  return wide;
}

class StoreCloser {
 public:
  explicit StoreCloser(HCERTSTORE store) : store_(store) {}
  ~StoreCloser() { CertCloseStore(store_, 0); }
  StoreCloser(const StoreCloser&) = delete;
  StoreCloser& operator=(const StoreCloser&) = delete;

 private:
  HCERTSTORE store_;
};

HCERTSTORE importWith(std::vector<BYTE>& bytes, WideString& password) {
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE pfx =
      PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
  if (!password.empty()) SecureZeroMemory(&password[0], password.size() * sizeof(WCHAR));
  return pfx;
}

bool wrongPassword() {
  const DWORD code = GetLastError();
  return code == ERROR_INVALID_PASSWORD ||
         code == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_INVALID_PASSWORD));
}

// Without a password file the file is tried without a password first; one that needs a
// password gets it typed at the terminal. False once a line has
// told why there is no password; else `pfx` is the import's outcome.
bool openPfx(const std::string& file, std::vector<BYTE>& bytes, const std::string& passwordFile,
             HCERTSTORE& pfx) {
  WideString password;
  if (!readPassword(passwordFile, password)) return false;
  pfx = importWith(bytes, password);
  if (pfx != nullptr || !passwordFile.empty() || !wrongPassword()) return true;
  std::string typed;  // without a terminal, one line says that a password is needed
  const bool got = cli::passwordFromTerminal(typed);
  const bool text = got && widenUtf8(typed, password);
  cli::wipe(typed);
  if (!got) return false;
  if (!text) {
    cli::fileError(file, "the password typed is not UTF-8 text");
    return false;
  }
  pfx = importWith(bytes, password);
  return true;
}

}  // namespace

bool readPfxItems(const std::string& file, std::vector<BYTE>& bytes,
                  const std::string& passwordFile, ImportItems& items,
                  CertKeyContainers& containers) {
  HCERTSTORE pfx = nullptr;
  if (!openPfx(file, bytes, passwordFile, pfx)) return false;
  if (pfx == nullptr) {
#ifdef TELKODA_CERT_STORE_TEXTS
    if (const std::string refusal = TelkodaCertStoreLastError(); !refusal.empty()) {
      cli::fileError(file, refusal + " (" + lastErrorText() + ")");
      return false;
    }
#endif
    if (wrongPassword())
      cli::fileError(file, "wrong password: the PKCS #12 file does not open with it (" +
                               lastErrorText() + ")");
    else
      cli::fileError(file, "cannot open the PKCS #12 file" + becauseOfLastError());
    return false;
  }
  StoreCloser closer(pfx);
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(pfx, c)) {
    if (!keepImportedKey(c, containers)) {
      cli::fileError(file,
                     "cannot keep the private key of " + nameText(c, 0) + becauseOfLastError());
      CertFreeCertificateContext(c);
      return false;
    }
    items.push_back({CertRef(CertDuplicateCertificateContext(c)), hasPrivateKey(c)});
  }
  if (items.empty()) {
    cli::fileError(file, "holds no certificate");
    return false;
  }
  return true;
}

}  // namespace certcli
