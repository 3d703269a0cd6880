// telkoda cert new|import|list|remove: the current user's certificate stores.
// Only Win32 and CryptoAPI calls, so the same source builds against Windows.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"

namespace {

// The list of commands has to follow the names that runCertCommand compares, since the text is not
// built from them.
const char kCertHelp[] =
    "usage: telkoda cert <command> [options]\n"
    "\n"
    "The current user's certificate stores.\n"
    "\n"
    "commands:\n"
    "  new      make a signing certificate and its key\n"
    "  import   add certificates (PEM, DER or PKCS #12) to a store\n"
    "  list     show the certificates of a store\n"
    "  remove   delete a certificate (and its key) by serial or thumbprint\n"
    "\n"
    "Run 'telkoda cert <command> --help' for the options of a command.\n";

// The defaults named here (MY, 365 days) stand again in NewRequest and in the fallbacks that
// runNew passes to parsed.get, so a changed default has to be changed in all three places.
const char kNewHelp[] =
    "usage: telkoda cert new --subject NAME [options]\n"
    "\n"
    "Makes a 2048-bit RSA key and a certificate for it (SHA-256 with RSA), self-signed\n"
    "or issued by a certificate of a store, and adds both to a store.\n"
    "\n"
    "options:\n"
    "  --subject NAME          common name, or an X.500 name such as \"CN=Me, O=Firm\"\n"
    "  --issuer-subject TEXT   issue with the first certificate whose subject contains TEXT\n"
    "  --issuer-store NAME     store of the issuer (default MY)\n"
    "  --store NAME            store to add to (default MY)\n"
    "  --days N                days of validity from now (default 365)\n"
    "  --serial HEX            serial number, most significant byte first\n"
    "  --ca                    make a certificate that may issue others\n";

const char kImportHelp[] =
    "usage: telkoda cert import FILE [--store NAME] [--password-file FILE]\n"
    "\n"
    "Adds the certificates of FILE to a store (default MY; Root trusts them as roots).\n"
    "FILE is PEM (certificates, and an unencrypted PKCS #8 private key that goes with\n"
    "the certificate it belongs to), a DER certificate, or PKCS #12 with its password\n"
    "in the first line of the password file.\n";

// The hex format promised here comes from hexOf, and runRemove compares with the same text, so a
// value copied from the listing can be given to cert remove as it is.
const char kListHelp[] =
    "usage: telkoda cert list [--store NAME]\n"
    "\n"
    "Shows subject, issuer, serial (lower-case hex, most significant byte first),\n"
    "thumbprint, validity and whether a private key is present, in order of addition.\n";

const char kRemoveHelp[] =
    "usage: telkoda cert remove (--serial HEX | --thumbprint HEX) [--store NAME]\n"
    "\n"
    "Deletes the matching certificates and their keys from a store (default MY).\n";

// UTF-16 text in WCHAR units: char16_t here, wchar_t on Windows.
using WideString = std::basic_string<WCHAR>;

WideString widen(const std::string& text) {
  // Command-line text as UTF-16 (UTF-8 decoding of the common cases).
  WideString out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = b;
    // The range of the lead byte tells how many continuation bytes follow, and each adds six bits.
    // For E2 82 AC, extra is 2 and cp goes from 0x2 to 0x82 to 0x20AC.
    std::size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    if (b >= 0x80) cp = b & (0x3F >> extra);
    // The bound on i + k keeps a sequence that the end of the text cuts short from reading past
    // it.
    for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    // A code point above 0xFFFF needs two units. U+1F600 leaves 0xF600 after the subtraction,
    // which gives 0xD83D from the upper ten bits and 0xDE00 from the lower ten.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(cp));
    }
  }
  return out;
}

// The way back from widen: zero-terminated UTF-16 to UTF-8. The pointer must not be null.
std::string narrow(const WCHAR* text) {
  std::string out;
  for (; *text != 0; ++text) {
    char32_t cp = *text;
    // text[1] is at worst the terminator, so looking ahead stays inside the string. The pair D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step skips its second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    // The size of the code point decides the number of bytes; 0x20AC takes three, E2 82 AC.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Reads the thread's last error at the moment of the call, so it has to run right after the failed
// function, before another Win32 call can replace the code.
std::string lastErrorText() {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "error 0x%08X", static_cast<unsigned>(GetLastError()));
  return buffer;
}

// With reversed set, the bytes are walked from the last to the first: 01 10 6b gives "6b1001".
// That suits the integers of CryptoAPI, which are stored least significant byte first.
std::string hexOf(const BYTE* data, DWORD size, bool reversed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    const BYTE b = reversed ? data[size - 1 - i] : data[i];
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Hex text (most significant byte first) to bytes; false on anything else.
bool parseHex(std::string text, std::vector<BYTE>& bytes) {
  // An odd number of digits gets a leading zero so that each step below finds two: "abc" is read
  // as 0a bc.
  if (text.size() % 2 == 1) text.insert(text.begin(), '0');
  if (text.empty()) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      const int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      // The bytes parsed so far stay in the output, so its content counts only when the function
      // returns true.
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<BYTE>(value));
  }
  return true;
}

// An open user store, closed at the end of the scope.
class UserStore {
 public:
  // name_ is declared before store_ and therefore initialised first, which the call needs for its
  // name argument. A failed open leaves a null store, so callers test get() before using it.
  explicit UserStore(const std::string& name)
      : name_(widen(name)),
        store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                             CERT_SYSTEM_STORE_CURRENT_USER, name_.c_str())) {}
  ~UserStore() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  WideString name_;
  HCERTSTORE store_;
};

std::string nameText(PCCERT_CONTEXT c, DWORD flags) {
  DWORD type = CERT_X500_NAME_STR;
  WCHAR buffer[512];
  CertGetNameStringW(c, CERT_NAME_RDN_TYPE, flags, &type, buffer, 512);
  return narrow(buffer);
}

// Empty when the hash cannot be had. Such a certificate never matches in runRemove, because
// parseHex refuses an empty search value there.
std::string thumbprint(PCCERT_CONTEXT c) {
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size)) return {};
  return hexOf(sha1, size, false);
}

// The serial is stored least significant byte first, so it is reversed to the usual order for
// reading.
std::string serialText(PCCERT_CONTEXT c) {
  return hexOf(c->pCertInfo->SerialNumber.pbData, c->pCertInfo->SerialNumber.cbData, true);
}

// The conversion applies no local time zone, which is why the text can say UTC. A time that cannot
// be converted shows as "?".
std::string timeText(const FILETIME& ft) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) return "?";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth,
                st.wDay, st.wHour, st.wMinute, st.wSecond);
  return buffer;
}

// Tries to acquire the key instead of only looking for the property, so a link to a container that
// is gone counts as no key. The silent flag keeps the provider from asking the user; a key that
// needs a prompt therefore counts as absent too.
bool hasPrivateKey(PCCERT_CONTEXT c) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  if (!CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &spec,
                                         &callerFree)) {
    return false;
  }
  if (callerFree) CryptReleaseContext(prov, 0);
  return true;
}

// The system time in 100 ns units as exactly 16 hex digits. The fixed width matters to makeKey,
// which parses the text into an eight-byte serial; the other use is in container names.
std::string ticksText() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%08x%08x", static_cast<unsigned>(now.dwHighDateTime),
                static_cast<unsigned>(now.dwLowDateTime));
  return buffer;
}

// ---------------------------------------------------------------------------
// cert new
// ---------------------------------------------------------------------------

struct NewRequest {
  std::string subject;
  // Empty means self-signed: chooseSigner then keeps the new key as the signer.
  std::string issuerSubject;
  std::string issuerStore = "MY";
  std::string store = "MY";
  // runNew lets through 1 to 36500, and the arithmetic in signCertificate relies on a positive
  // value.
  long days = 365;
  // When left empty, makeKey derives a serial from the clock.
  std::vector<BYTE> serial;  // most significant byte first
  bool ca = false;
};

// Encodes one extension into owned storage.
bool addExtension(LPCSTR type, LPCSTR oid, const void* info, BOOL critical,
                  std::vector<std::vector<BYTE>>& storage, std::vector<CERT_EXTENSION>& out) {
  // The first call only measures; the second encodes into a buffer of that size.
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &size)) return false;
  // The entries in out point into these buffers. When the outer vector grows, it moves the inner
  // ones and their heap buffers stay where they are, but storage has to outlive out and its
  // elements must not be resized.
  storage.emplace_back(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, storage.back().data(), &size)) return false;
  // size now holds the length that the second call really wrote, which may be less than the
  // buffer.
  out.push_back(CERT_EXTENSION{const_cast<LPSTR>(oid), critical, {size, storage.back().data()}});
  return true;
}

// One `cert new` run: a key in a fresh container, the certificate signed by
// that key or the issuer's, added to the store with the key. The container
// and every handle are released when the job ends; the key lives on in the
// store.
class NewCertificateJob {
 public:
  // The request is kept by reference and has to outlive the job.
  explicit NewCertificateJob(const NewRequest& request) : request_(request) {}
  ~NewCertificateJob() {
    // freeSigner_ is set only for an issuer's key that the caller has to release. In the
    // self-signed case signer_ is the same handle as prov_, and releasing it here as well would
    // release it twice.
    if (freeSigner_) CryptReleaseContext(signer_, 0);
    if (issuer_ != nullptr) CertFreeCertificateContext(issuer_);
    // The key handle goes before the provider it belongs to.
    if (key_ != 0) CryptDestroyKey(key_);
    if (prov_ != 0) CryptReleaseContext(prov_, 0);
    HCRYPTPROV gone = 0;
    if (!container_.empty()) {
      CryptAcquireContextW(&gone, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                           CRYPT_DELETEKEYSET);
    }
  }
  NewCertificateJob(const NewCertificateJob&) = delete;
  NewCertificateJob& operator=(const NewCertificateJob&) = delete;

  // The order matters. The subject is encoded first, so that a bad name is a usage error before a
  // key has been made. makeKey then sets the new key and the subject as signer and issuer,
  // chooseSigner replaces both when an issuer is asked for, and store needs the container that
  // makeKey named.
  int run() {
    if (!encodeSubject())
      return cli::usage("cert new: --subject is not a valid name: " + request_.subject);
    if (!makeKey() || !chooseSigner()) return cli::kFailed;
    std::vector<BYTE> encoded;
    if (!signCertificate(encoded)) return cli::kFailed;
    return store(encoded);
  }

 private:
  bool encodeSubject() {
    WideString subject = widen(request_.subject);
    // A plain name becomes a common name: "Me" turns into "CN=Me". Text with an '=' is taken for a
    // complete X.500 name.
    if (request_.subject.find('=') == std::string::npos) subject = widen("CN=") + subject;
    DWORD size = 0;
    if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                        &size, nullptr)) {
      return false;
    }
    subjectName_.resize(size);
    return CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                          subjectName_.data(), &size, nullptr) != FALSE;
  }

  bool makeKey() {
    serial_ = request_.serial;
    if (serial_.empty()) {
      // The 16 digits of the clock text give eight bytes, most significant first.
      parseHex(ticksText(), serial_);
      // DER integers are signed, and a set top bit would make the serial negative: a first byte of
      // 0x81 becomes 0x01.
      serial_[0] &= 0x7F;  // a positive number
    }
    const WideString container =
        widen("telkoda-" + hexOf(serial_.data(), static_cast<DWORD>(serial_.size()), false) + "-" +
              ticksText());
    // CRYPT_NEWKEYSET fails when the container exists, so a run never writes its key into someone
    // else's container. The serial and the time in the name keep runs apart.
    if (!CryptAcquireContextW(&prov_, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET)) {
      cli::error("cert new: cannot make a key container: " + lastErrorText());
      return false;
    }
    // Set only once the container exists, so that the destructor deletes nothing that this run did
    // not create.
    container_ = container;
    // The upper 16 bits of the flags hold the key length, here 2048, and the lower ones the
    // options.
    if (!CryptGenKey(prov_, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key_)) {
      cli::error("cert new: cannot make a key: " + lastErrorText());
      return false;
    }
    // The self-signed case; chooseSigner overwrites both values when there is an issuer.
    signer_ = prov_;
    issuerName_ = subjectName_;
    return true;
  }

  // The issuer's key and name when an issuer is asked for; else the new key signs.
  bool chooseSigner() {
    if (request_.issuerSubject.empty()) return true;
    // This store closes when the function returns, but issuer_ stays valid: closing with flags 0
    // keeps the memory of contexts that are still held. The destructor frees it.
    UserStore issuerStore(request_.issuerStore);
    const WideString text = widen(request_.issuerSubject);
    issuer_ = issuerStore.get()
                  ? CertFindCertificateInStore(issuerStore.get(), X509_ASN_ENCODING, 0,
                                               CERT_FIND_SUBJECT_STR_W, text.c_str(), nullptr)
                  : nullptr;
    if (issuer_ == nullptr) {
      cli::error("cert new: no certificate in store " + request_.issuerStore +
                 " has a subject with '" + request_.issuerSubject + "'");
      return false;
    }
    DWORD spec = 0;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE signer = 0;
    // freeSigner_ receives whether the handle is the caller's to release, which the destructor
    // acts on.
    if (!CryptAcquireCertificatePrivateKey(issuer_, 0, nullptr, &signer, &spec, &freeSigner_)) {
      cli::error("cert new: the issuer certificate has no usable private key: " + lastErrorText());
      return false;
    }
    signer_ = signer;
    const CERT_NAME_BLOB& name = issuer_->pCertInfo->Subject;
    // The encoded name is copied byte for byte and not rebuilt from text, because chain building
    // matches the issuer of a certificate with the subject of its issuer in encoded form.
    issuerName_.assign(name.pbData, name.pbData + name.cbData);
    return true;
  }

  // Each certificate gets the digital signature bit, 0x80. With --ca the bits for signing
  // certificates and revocation lists join it: 0x80 | 0x04 | 0x02 = 0x86. Both extensions are
  // critical, and no path length is set.
  bool encodeExtensions() {
    CERT_BASIC_CONSTRAINTS2_INFO constraints{request_.ca ? TRUE : FALSE, FALSE, 0};
    BYTE usageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE |
                     (request_.ca ? CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE : 0);
    CRYPT_BIT_BLOB usage{1, &usageBits, 0};
    return addExtension(X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2, &constraints, TRUE,
                        extensionBytes_, extensions_) &&
           addExtension(X509_KEY_USAGE, szOID_KEY_USAGE, &usage, TRUE, extensionBytes_,
                        extensions_);
  }

  // Fills a CERT_INFO that only points to its parts, so the local vectors and the name and
  // extension members have to stay unchanged until the second signing call is done.
  bool signCertificate(std::vector<BYTE>& encoded) {
    DWORD keyInfoSize = 0;
    CryptExportPublicKeyInfo(prov_, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &keyInfoSize);
    std::vector<BYTE> keyInfo(keyInfoSize);
    // The structure at the start of the buffer points to data further on in the same buffer, so
    // keyInfo must not be resized once it is filled.
    auto* publicKey = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
    if (!CryptExportPublicKeyInfo(prov_, AT_SIGNATURE, X509_ASN_ENCODING, publicKey,
                                  &keyInfoSize)) {
      cli::error("cert new: cannot export the public key: " + lastErrorText());
      return false;
    }
    if (!encodeExtensions()) {
      cli::error("cert new: cannot encode the extensions: " + lastErrorText());
      return false;
    }
    // CERT_INFO wants the least significant byte first: 6b 10 01 becomes 01 10 6b.
    std::vector<BYTE> serialLsbFirst(serial_.rbegin(), serial_.rend());
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG start = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns steps, 10,000,000 to the second, so 365 days add 315,360,000,000,000.
    // The sum needs 64 bits and is split into halves again for NotAfter.
    const ULONGLONG end = start + static_cast<ULONGLONG>(request_.days) * 86400ULL * 10000000ULL;
    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {static_cast<DWORD>(serialLsbFirst.size()), serialLsbFirst.data()};
    info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
    info.Issuer = {static_cast<DWORD>(issuerName_.size()), issuerName_.data()};
    info.Subject = {static_cast<DWORD>(subjectName_.size()), subjectName_.data()};
    info.NotBefore = now;
    info.NotAfter = {static_cast<DWORD>(end & 0xFFFFFFFFu), static_cast<DWORD>(end >> 32)};
    info.SubjectPublicKeyInfo = *publicKey;
    info.cExtension = static_cast<DWORD>(extensions_.size());
    info.rgExtension = extensions_.data();
    // X.509 names the signature algorithm twice, inside the signed part and beside the signature,
    // and the two have to agree. Keep this in step with info.SignatureAlgorithm.
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
    DWORD size = 0;
    CryptSignAndEncodeCertificate(signer_, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                  &info, &algorithm, nullptr, nullptr, &size);
    encoded.resize(size);
    if (!CryptSignAndEncodeCertificate(signer_, AT_SIGNATURE, X509_ASN_ENCODING,
                                       X509_CERT_TO_BE_SIGNED, &info, &algorithm, nullptr,
                                       encoded.data(), &size)) {
      cli::error("cert new: cannot sign the certificate: " + lastErrorText());
      return false;
    }
    // The measured size may be larger than the final encoding, so the surplus bytes are cut off
    // before the certificate is stored.
    encoded.resize(size);
    return true;
  }

  // The certificate goes in first, because the key is linked through the context that the add
  // returns. If the link fails, the certificate is taken out again, so that none remains without
  // its key.
  int store(const std::vector<BYTE>& encoded) {
    UserStore target(request_.store);
    PCCERT_CONTEXT added = nullptr;
    // CERT_STORE_ADD_NEW refuses a certificate that the store already holds, where the import
    // commands replace it.
    if (target.get() == nullptr ||
        !CertAddEncodedCertificateToStore(target.get(), X509_ASN_ENCODING, encoded.data(),
                                          static_cast<DWORD>(encoded.size()), CERT_STORE_ADD_NEW,
                                          &added)) {
      cli::error("cert new: cannot add to store " + request_.store + ": " + lastErrorText());
      return cli::kFailed;
    }
    // The structure borrows the strings of container_. The key spec has to be the one that makeKey
    // passed to CryptGenKey.
    CRYPT_KEY_PROV_INFO keyProv{const_cast<LPWSTR>(container_.c_str()),
                                const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                                PROV_RSA_AES,
                                0,
                                0,
                                nullptr,
                                AT_SIGNATURE};
    if (!CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv)) {
      cli::error("cert new: cannot store the private key: " + lastErrorText());
      // Deleting also frees the context, so this path must not call CertFreeCertificateContext.
      CertDeleteCertificateFromStore(added);
      return cli::kFailed;
    }
    std::printf("%s: added %s, serial %s, thumbprint %s\n", request_.store.c_str(),
                nameText(added, 0).c_str(), serialText(added).c_str(), thumbprint(added).c_str());
    CertFreeCertificateContext(added);
    return cli::kOk;
  }

  const NewRequest& request_;
  // This and issuerName_ hold DER-encoded names, not text.
  std::vector<BYTE> subjectName_;
  std::vector<BYTE> issuerName_;
  std::vector<BYTE> serial_;  // most significant byte first
  // Empty until the container exists.
  WideString container_;
  HCRYPTPROV prov_ = 0;
  HCRYPTKEY key_ = 0;
  // Either a copy of prov_ or the issuer's key handle; freeSigner_ tells whether it has to be
  // released.
  HCRYPTPROV signer_ = 0;
  BOOL freeSigner_ = FALSE;
  PCCERT_CONTEXT issuer_ = nullptr;
  // Owns the bytes that the entries of extensions_ point to.
  std::vector<std::vector<BYTE>> extensionBytes_;
  std::vector<CERT_EXTENSION> extensions_;
};

int runNew(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(
          args,
          {"--subject", "--issuer-subject", "--issuer-store", "--store", "--days", "--serial"},
          {"--ca"}, parsed, problem)) {
    return cli::usage("cert new: " + problem);
  }
  // Help is answered before the required options are checked, so "--help" alone is enough.
  if (parsed.help) {
    std::fputs(kNewHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage("cert new: unexpected argument " + parsed.operands[0]);
  NewRequest request;
  request.subject = parsed.get("--subject");
  if (request.subject.empty()) return cli::usage("cert new: --subject is required");
  request.issuerSubject = parsed.get("--issuer-subject");
  request.issuerStore = parsed.get("--issuer-store", "MY");
  request.store = parsed.get("--store", "MY");
  request.ca = parsed.has("--ca");
  const std::string days = parsed.get("--days", "365");
  char* end = nullptr;
  request.days = std::strtol(days.c_str(), &end, 10);
  // end at the start means that there were no digits, and a character left over refuses input such
  // as "30d". A number too large for long comes back as the limit of the type and fails the range
  // check.
  if (end == days.c_str() || *end != 0 || request.days < 1 || request.days > 36500) {
    return cli::usage("cert new: --days must be a number from 1 to 36500");
  }
  // has() tells a missing option from an empty one: without --serial the clock supplies the
  // number, while "--serial=" is refused by parseHex. Twenty bytes are 40 digits.
  if (parsed.has("--serial") &&
      (!parseHex(parsed.get("--serial"), request.serial) || request.serial.size() > 20)) {
    return cli::usage("cert new: --serial must be hexadecimal, at most 20 bytes");
  }
  // The temporary job is destroyed after run has returned, so its cleanup cannot change the exit
  // status.
  return NewCertificateJob(request).run();
}

// ---------------------------------------------------------------------------
// cert import
// ---------------------------------------------------------------------------

struct PemBlock {
  std::string label;
  std::string text;  // the whole block, header lines included
};

// Finds the blocks in the order of the file and skips text between them. The END line has to carry
// the same label as the BEGIN line.
std::vector<PemBlock> pemBlocks(const std::string& text) {
  std::vector<PemBlock> blocks;
  std::size_t at = 0;
  while ((at = text.find("-----BEGIN ", at)) != std::string::npos) {
    // 11 is the length of "-----BEGIN ". For a certificate the closing dashes start at at + 22,
    // which leaves the 11 characters of "CERTIFICATE" as the label.
    const std::size_t labelEnd = text.find("-----", at + 11);
    if (labelEnd == std::string::npos) break;
    const std::string label = text.substr(at + 11, labelEnd - at - 11);
    const std::string endLine = "-----END " + label + "-----";
    const std::size_t end = text.find(endLine, labelEnd);
    // A block without its END line stops the search; the blocks found before it are still
    // returned.
    if (end == std::string::npos) break;
    blocks.push_back({label, text.substr(at, end + endLine.size() - at)});
    at = end + endLine.size();
  }
  return blocks;
}

// The block is passed with its BEGIN and END lines, which CRYPT_STRING_BASE64HEADER expects. The
// first call measures, the second decodes.
bool pemToDer(const std::string& block, std::vector<BYTE>& der) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der.resize(size);
  return CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr) != FALSE;
}

#ifdef _WIN32
// Windows keeps a certificate's key in the container that its key provider data names, so an
// imported key stays there. Wine's PKCS #12 import writes key spec 3 for a key stored
// as AT_KEYEXCHANGE, uses a provider without SHA-2 and one container for every import; so each
// imported key moves into a container of its own in the RSA and AES provider, named after the
// certificate, before the certificate is added (Wine keeps a property only with an add). Wine
// also writes a deletion from a system store back only on a commit.
const bool kKeyStaysInItsContainer = true;

// Releases the provider on every return path of moveImportedKey. out() does not release a handle
// that is already held, so use it only while the object is empty; the second attempt on the target
// runs only after the first has failed.
class ProviderHandle {
 public:
  ~ProviderHandle() {
    if (h_ != 0) CryptReleaseContext(h_, 0);
  }
  HCRYPTPROV* out() { return &h_; }
  HCRYPTPROV get() const { return h_; }

 private:
  HCRYPTPROV h_ = 0;
};

// Copies the key out of the container that the PKCS #12 import chose into one of its own, deletes
// the old container and points the certificate's key provider data to the new one. importPfx calls
// this on the certificate in the temporary store, before the add.
bool moveImportedKey(PCCERT_CONTEXT c) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return true;  // a certificate without a key
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return false;
  // The names in the structure lie in the buffer too, and they are needed until the old container
  // is deleted below.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  ProviderHandle source, target;
  HCRYPTKEY key = 0;
  DWORD spec = 0;
  if (!CryptAcquireContextW(source.out(), info->pwszContainerName, info->pwszProvName,
                            info->dwProvType, info->dwFlags & CRYPT_MACHINE_KEYSET))
    return false;
  // The recorded key spec comes first, then the two valid ones. A recorded value that is neither,
  // such as 3, is skipped by the condition. The spec that finds a key is the one written to the
  // new key provider data.
  for (DWORD tried : {info->dwKeySpec, DWORD(AT_KEYEXCHANGE), DWORD(AT_SIGNATURE)}) {
    if ((tried == AT_KEYEXCHANGE || tried == AT_SIGNATURE) &&
        CryptGetUserKey(source.get(), tried, &key)) {
      spec = tried;
      break;
    }
  }
  DWORD blobSize = 0;
  // Each later step runs only while ok holds, but the key handles and the blob are cleaned up in
  // either case. The export works because importPfx asked for exportable keys.
  bool ok = key != 0 && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize);
  std::vector<BYTE> blob(ok ? blobSize : 0);
  ok = ok && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &blobSize);
  if (key != 0) CryptDestroyKey(key);
  WideString container = widen("telkoda-import-" + thumbprint(c));
  HCRYPTKEY imported = 0;
  // The name depends only on the thumbprint, so importing the same certificate again meets its
  // earlier container; creating it then fails and the existing one is opened.
  ok = ok &&
       (CryptAcquireContextW(target.out(), container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                             CRYPT_NEWKEYSET) ||
        CryptAcquireContextW(target.out(), container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                             0)) &&
       CryptImportKey(target.get(), blob.data(), blobSize, 0, 0, &imported);
  // The blob holds the private key unencrypted, so it is wiped whether or not the import worked.
  SecureZeroMemory(blob.data(), blob.size());
  if (imported != 0) CryptDestroyKey(imported);
  if (!ok) return false;
  HCRYPTPROV gone = 0;
  // The old container goes only after the copy has succeeded; before that it may hold the only
  // copy of the key.
  CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                       CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));
  CRYPT_KEY_PROV_INFO moved{const_cast<LPWSTR>(container.c_str()),
                            const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                            PROV_RSA_AES,
                            0,
                            0,
                            nullptr,
                            spec};
  return CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &moved) != FALSE;
}

void commitDeletions(HCERTSTORE store) {
  CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
}
#else
// The stand-in keeps a key with its certificate in the store: the container may go, imported
// keys need no move, and deletions are written at once.
const bool kKeyStaysInItsContainer = false;
bool moveImportedKey(PCCERT_CONTEXT) {
  return true;
}
void commitDeletions(HCERTSTORE) {}
#endif

// CryptImportPKCS8 calls this back to get the provider that will hold the key. The argument is the
// container name that importPem put into pVoidResolveFunc, and the container must not exist yet.
BOOL WINAPI resolveProvider(CRYPT_PRIVATE_KEY_INFO*, HCRYPTPROV* phCryptProv, LPVOID arg) {
  const auto* container = static_cast<const WideString*>(arg);
  return CryptAcquireContextW(phCryptProv, container->c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET);
}

// Links the key of a container to whichever of the added certificates it belongs to.
bool attachKey(const WideString& container, const std::vector<PCCERT_CONTEXT>& added) {
  CRYPT_KEY_PROV_INFO keyProv{const_cast<LPWSTR>(container.c_str()),
                              const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                              PROV_RSA_AES,
                              0,
                              0,
                              nullptr,
                              AT_SIGNATURE};
  for (PCCERT_CONTEXT c : added) {
    if (CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv)) return true;
  }
  return false;
}

// Certificates go into the store as they are read, but keys wait until the loop is over, because a
// key may stand before its certificate in the file. A bad block does not stop the others; status
// remembers the failure for the exit code.
int importPem(const std::string& file, const std::string& text, HCERTSTORE store,
              const std::string& storeName) {
  std::vector<PCCERT_CONTEXT> added;
  std::vector<std::vector<BYTE>> keys;
  int status = cli::kOk;
  for (const PemBlock& block : pemBlocks(text)) {
    std::vector<BYTE> der;
    if (block.label != "CERTIFICATE" && block.label != "PRIVATE KEY") {
      cli::fileError(file,
                     "cannot import a PEM block of type " + block.label +
                         (block.label == "ENCRYPTED PRIVATE KEY" ? " (decrypt it first)" : ""));
      status = cli::kFailed;
      continue;
    }
    if (!pemToDer(block.text, der)) {
      cli::fileError(file, "a " + block.label + " block is not valid base64");
      status = cli::kFailed;
      continue;
    }
    if (block.label == "PRIVATE KEY") {
      keys.push_back(std::move(der));
      continue;
    }
    PCCERT_CONTEXT c = nullptr;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &c)) {
      cli::fileError(file, "not a certificate: " + lastErrorText());
      status = cli::kFailed;
      continue;
    }
    std::printf("%s: added %s, serial %s\n", storeName.c_str(), nameText(c, 0).c_str(),
                serialText(c).c_str());
    added.push_back(c);
  }
  // When a block has already failed, its own message explains the empty result, so this one is
  // left out.
  if (added.empty() && status == cli::kOk) {
    cli::fileError(file, "holds no certificate");
    status = cli::kFailed;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Two keys can fall on the same clock value, so the index keeps their container names apart.
    WideString container = widen("telkoda-import-" + ticksText() + "-" + std::to_string(i));
    CRYPT_PKCS8_IMPORT_PARAMS params{};
    params.PrivateKey = {static_cast<DWORD>(keys[i].size()), keys[i].data()};
    params.pResolvehCryptProvFunc = resolveProvider;
    // The resolver reads container during the CryptImportPKCS8 call, so it has to stay in scope
    // until then.
    params.pVoidResolveFunc = &container;
    HCRYPTPROV prov = 0;
    if (!CryptImportPKCS8(params, CRYPT_EXPORTABLE, &prov, nullptr)) {
      cli::fileError(file, "the private key cannot be read: " + lastErrorText());
      status = cli::kFailed;
    } else if (!attachKey(container, added)) {
      cli::fileError(file, "the private key belongs to none of its certificates");
      status = cli::kFailed;
    }
    if (prov) CryptReleaseContext(prov, 0);
    if (!kKeyStaysInItsContainer) {
      HCRYPTPROV gone = 0;
      CryptAcquireContextW(&gone, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                           CRYPT_DELETEKEYSET);
    }
    SecureZeroMemory(keys[i].data(), keys[i].size());
  }
  // Each context in added is a reference of its own and is freed only now, after the keys have
  // been linked through it.
  for (PCCERT_CONTEXT c : added) CertFreeCertificateContext(c);
  return status;
}

// Opens the file as a temporary store and copies each certificate from there to the user's store.
// It stops at the first failure; certificates added before that stay in the store.
int importPfx(const std::string& file, std::vector<BYTE>& bytes, const std::string& passwordFile,
              HCERTSTORE store, const std::string& storeName) {
  WideString password;
  if (!passwordFile.empty()) {
    std::vector<unsigned char> raw;
    std::string reason;
    if (!cli::readFile(passwordFile, raw, reason)) {
      cli::fileError(passwordFile, reason);
      return cli::kFailed;
    }
    std::string line(raw.begin(), raw.end());
    // Without a line end, find_first_of gives npos and the whole text is kept.
    line = line.substr(0, line.find_first_of("\r\n"));
    password = widen(line);
    std::fill(line.begin(), line.end(), '\0');
    std::fill(raw.begin(), raw.end(), 0);
  }
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE pfx =
      PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
  std::fill(password.begin(), password.end(), WCHAR{0});
  if (pfx == nullptr) {
    cli::fileError(file, "cannot open the PKCS #12 file (wrong password?): " + lastErrorText());
    return cli::kFailed;
  }
  int count = 0;
  // Each step frees the context passed in, so only the early exits inside the loop have to free c
  // themselves, before they close the temporary store.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(pfx, c)) {
    PCCERT_CONTEXT added = nullptr;
    if (!moveImportedKey(c)) {
      cli::fileError(file, "cannot keep the private key of a certificate: " + lastErrorText());
      CertFreeCertificateContext(c);
      CertCloseStore(pfx, 0);
      return cli::kFailed;
    }
    // An existing copy is replaced, so importing the same file again does not fail.
    if (!CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
      cli::fileError(file, "cannot add a certificate: " + lastErrorText());
      CertFreeCertificateContext(c);
      CertCloseStore(pfx, 0);
      return cli::kFailed;
    }
    std::printf("%s: added %s, serial %s%s\n", storeName.c_str(), nameText(added, 0).c_str(),
                serialText(added).c_str(), hasPrivateKey(added) ? ", with its key" : "");
    CertFreeCertificateContext(added);
    ++count;
  }
  CertCloseStore(pfx, 0);
  if (count == 0) {
    cli::fileError(file, "holds no certificate");
    return cli::kFailed;
  }
  return cli::kOk;
}

// The format is found from the content and not from the file name: PEM first, by its BEGIN marker
// anywhere in the file, then PKCS #12, and what is left is tried as a DER certificate.
int runImport(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store", "--password-file"}, {}, parsed, problem)) {
    return cli::usage("cert import: " + problem);
  }
  if (parsed.help) {
    std::fputs(kImportHelp, stdout);
    return cli::kOk;
  }
  if (parsed.operands.size() != 1) return cli::usage("cert import: one FILE expected");
  const std::string& file = parsed.operands[0];
  std::vector<unsigned char> bytes;
  std::string reason;
  if (!cli::readFile(file, bytes, reason)) {
    cli::fileError(file, reason);
    return cli::kFailed;
  }
  const std::string storeName = parsed.get("--store", "MY");
  UserStore store(storeName);
  if (store.get() == nullptr) {
    cli::error("cert import: cannot open store " + storeName + ": " + lastErrorText());
    return cli::kFailed;
  }
  const std::string text(bytes.begin(), bytes.end());
  if (text.find("-----BEGIN ") != std::string::npos)
    return importPem(file, text, store.get(), storeName);
  // The blob only points to bytes; nothing is copied for the check.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  if (PFXIsPFXBlob(&blob))
    return importPfx(file, bytes, parsed.get("--password-file"), store.get(), storeName);
  PCCERT_CONTEXT c = nullptr;
  if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, bytes.data(),
                                        static_cast<DWORD>(bytes.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, &c)) {
    cli::fileError(file, "neither PEM, PKCS #12 nor a DER certificate: " + lastErrorText());
    return cli::kFailed;
  }
  std::printf("%s: added %s, serial %s\n", storeName.c_str(), nameText(c, 0).c_str(),
              serialText(c).c_str());
  CertFreeCertificateContext(c);
  return cli::kOk;
}

// ---------------------------------------------------------------------------
// cert list, cert remove
// ---------------------------------------------------------------------------

int runList(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store"}, {}, parsed, problem))
    return cli::usage("cert list: " + problem);
  if (parsed.help) {
    std::fputs(kListHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage("cert list: unexpected argument " + parsed.operands[0]);
  const std::string storeName = parsed.get("--store", "MY");
  UserStore store(storeName);
  if (store.get() == nullptr) {
    cli::error("cert list: cannot open store " + storeName + ": " + lastErrorText());
    return cli::kFailed;
  }
  int count = 0;
  // The loop runs until the enumeration returns null, and by then every context has been freed by
  // the step after it. An empty store prints "0 certificates" and is still a success.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store.get(), c)) {
    std::printf(
        "subject:    %s\nissuer:     %s\nserial:     %s\nthumbprint: %s\n"
        "valid:      %s to %s\nkey:        %s\n\n",
        nameText(c, 0).c_str(), nameText(c, CERT_NAME_ISSUER_FLAG).c_str(), serialText(c).c_str(),
        thumbprint(c).c_str(), timeText(c->pCertInfo->NotBefore).c_str(),
        timeText(c->pCertInfo->NotAfter).c_str(), hasPrivateKey(c) ? "yes" : "no");
    ++count;
  }
  std::printf("%d certificate%s in %s\n", count, count == 1 ? "" : "s", storeName.c_str());
  return cli::kOk;
}

// hexOf writes lower-case digits, so the search value is brought to the same case. Only A to F
// need it; other letters are refused by parseHex afterwards.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  }
  return text;
}

// Works in two passes: the matching certificates are collected as duplicates, then deleted one by
// one.
int runRemove(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--store", "--serial", "--thumbprint"}, {}, parsed, problem)) {
    return cli::usage("cert remove: " + problem);
  }
  if (parsed.help) {
    std::fputs(kRemoveHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage("cert remove: unexpected argument " + parsed.operands[0]);
  // The two are equal both when neither option is given and when both are, so one test refuses
  // both cases.
  if (parsed.has("--serial") == parsed.has("--thumbprint")) {
    return cli::usage("cert remove: give either --serial or --thumbprint");
  }
  std::vector<BYTE> check;
  const std::string wanted =
      lowered(parsed.has("--serial") ? parsed.get("--serial") : parsed.get("--thumbprint"));
  // Only the validity of the text matters here; the comparison below uses the text and not the
  // parsed bytes.
  if (!parseHex(wanted, check)) return cli::usage("cert remove: the value must be hexadecimal");
  const std::string storeName = parsed.get("--store", "MY");
  UserStore store(storeName);
  if (store.get() == nullptr) {
    cli::error("cert remove: cannot open store " + storeName + ": " + lastErrorText());
    return cli::kFailed;
  }
  // The matches are collected first: an enumeration that goes on from a deleted certificate
  // finds that certificate again under Wine.
  std::vector<PCCERT_CONTEXT> matches;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store.get(), c)) {
    const std::string value = parsed.has("--serial") ? serialText(c) : thumbprint(c);
    // A serial may carry a zero byte in front that keeps it positive, so "9a01" also finds
    // "009a01". The match is a duplicate because the next enumeration step frees c.
    if (value == wanted || value == "00" + wanted)
      matches.push_back(CertDuplicateCertificateContext(c));
  }
  int removed = 0;
  int status = cli::kOk;
  for (PCCERT_CONTEXT c : matches) {
    // Read before the deletion, which frees the context.
    const std::string subject = nameText(c, 0);
    // After a failed deletion the remaining matches are only released, not deleted.
    if (status != cli::kOk) {
      CertFreeCertificateContext(c);
    } else if (!CertDeleteCertificateFromStore(c)) {  // frees the context
      cli::error("cert remove: cannot delete " + subject + ": " + lastErrorText());
      status = cli::kFailed;
    } else {
      std::printf("%s: removed %s\n", storeName.c_str(), subject.c_str());
      ++removed;
    }
  }
  // Runs even when a later deletion failed, so that those that succeeded are written back.
  if (removed > 0) commitDeletions(store.get());
  if (status != cli::kOk) return status;
  if (removed == 0) {
    cli::error("cert remove: no certificate in store " + storeName + " matches " + wanted);
    return cli::kFailed;
  }
  return cli::kOk;
}

}  // namespace

// Looks only at the first argument and passes the rest on, so each command parses its own options
// and answers its own --help.
int runCertCommand(const Args& args) {
  if (args.empty()) return cli::usage("cert: a command is required (new, import, list, remove)");
  if (cli::isHelp(args[0])) {
    std::fputs(kCertHelp, stdout);
    return cli::kOk;
  }
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "new") return runNew(rest);
  if (args[0] == "import") return runImport(rest);
  if (args[0] == "list") return runList(rest);
  if (args[0] == "remove") return runRemove(rest);
  return cli::usage("cert: unknown command " + args[0]);
}
