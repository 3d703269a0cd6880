// SPDX-License-Identifier: Apache-2.0
// The crypt tests' fixtures on Windows, where there is no OpenSSL library: keys, certificates and
// detached signatures are made by the CryptoAPI itself, and the certificate stores are the
// current user's real system stores (the test run uses a fresh Wine prefix, or a throw-away
// Windows user). Every certificate that a TempStores object adds is deleted again with it.
//
// A certificate's RSA key stays in its key container (one per key index, in the RSA and AES
// provider), an EC key in the software key storage provider (CryptTestEcKeys.cpp);
// Identity::keyPem stays empty here. Key provider data is set on a certificate before
// it enters a system store, because Wine keeps a property of a stored certificate only when the
// certificate itself is added.
#include "CryptApiOwners.h"
#include "CryptTestEcKeys.h"
#include "CryptTestSupport.h"

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace cryptest {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr ULONGLONG kFileTimeTicksPerDay = 864000000000ULL;

void require(bool ok, const char* what) {
  if (!ok) {
    char text[128];
    std::snprintf(text, sizeof text, "CryptoAPI fixture failed: %s (0x%08lx)", what,
                  GetLastError());
    throw std::runtime_error(text);
  }
}

using cryptowners::ContextPtr;
using cryptowners::Provider;
using cryptowners::StorePtr;

std::wstring containerOf(int keyIndex) {
  return L"telkoda-test-key-" + std::to_wstring(keyIndex);
}

// The key containers made by this process, deleted again when it ends.
class MadeKeys {
 public:
  ~MadeKeys() {
    for (int index : m_indexes) {
      HCRYPTPROV gone = 0;
      CryptAcquireContextW(&gone, containerOf(index).c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                           CRYPT_DELETEKEYSET);
    }
  }
  bool has(int index) const { return m_indexes.count(index) != 0; }
  void add(int index) { m_indexes.insert(index); }

 private:
  std::set<int> m_indexes;
};

// Keys are slow to make, so each index is made once per process. The container is released
// right after: the key is stored only when its last context goes.
void ensureKey(int keyIndex) {
  static std::mutex lock;
  static MadeKeys made;
  std::lock_guard<std::mutex> guard(lock);
  if (made.has(keyIndex)) return;
  const std::wstring container = containerOf(keyIndex);
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  Provider prov;
  require(CryptAcquireContextW(prov.out(), container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                               CRYPT_NEWKEYSET),
          "new key container");
  HCRYPTKEY key = 0;
  require(CryptGenKey(prov.get(), AT_KEYEXCHANGE, (2048u << 16) | CRYPT_EXPORTABLE, &key), "key");
  CryptDestroyKey(key);
  made.add(keyIndex);
}

// A key of the fixtures: an RSA key of a key index, or an EC key on a curve.
struct KeyId {
  std::string curve;  // empty: RSA
  int index = 0;
};

// The key of each certificate made here, by thumbprint, so that an issuer's key is found.
std::map<std::string, KeyId>& keyIndexByThumbprint() {
  static std::map<std::string, KeyId> map;
  return map;
}
std::mutex g_mapLock;

Bytes encodeName(const std::string& commonName) {
  std::wstring name = L"CN=\"";
  for (char c : commonName) {
    if (c == '"') name += L'"';  // quotes are doubled inside a quoted value
    name += wchar_t(static_cast<unsigned char>(c));
  }
  name += L'"';
  DWORD size = 0;
  require(CertStrToNameW(X509_ASN_ENCODING, name.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                         &size, nullptr),
          "name size");
  Bytes out(size);
  require(CertStrToNameW(X509_ASN_ENCODING, name.c_str(), CERT_X500_NAME_STR, nullptr, out.data(),
                         &size, nullptr),
          "name");
  out.resize(size);
  return out;
}

constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ULL;  // 1970-01-01 in file time

FILETIME daysAfter(const FILETIME& now, long days) {
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart += ULONGLONG(LONGLONG(days)) * kFileTimeTicksPerDay;  // wraps as signed addition
  return FILETIME{t.LowPart, t.HighPart};
}

std::int64_t unixSeconds(const FILETIME& time) {
  const ULONGLONG ticks = (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (std::int64_t(ticks) - std::int64_t(kUnixEpochTicks)) / 10000000;
}

Bytes encodeObject(LPCSTR type, const void* value) {
  DWORD size = 0;
  require(CryptEncodeObject(X509_ASN_ENCODING, type, value, nullptr, &size), "encode size");
  Bytes out(size);
  require(CryptEncodeObject(X509_ASN_ENCODING, type, value, out.data(), &size), "encode");
  out.resize(size);
  return out;
}

std::string pemOf(const Bytes& der) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    const size_t n = der.size() - i < 3 ? der.size() - i : 3;
    const unsigned v = (unsigned(der[i]) << 16) | (n > 1 ? unsigned(der[i + 1]) << 8 : 0) |
                       (n > 2 ? unsigned(der[i + 2]) : 0);
    b64 += kAlphabet[(v >> 18) & 63];
    b64 += kAlphabet[(v >> 12) & 63];
    b64 += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    b64 += n > 2 ? kAlphabet[v & 63] : '=';
  }
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

ContextPtr contextOf(const Bytes& der) {
  ContextPtr cert(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size())));
  require(cert != nullptr, "read certificate");
  return cert;
}

KeyId keyIndexOf(const Identity& id) {
  std::lock_guard<std::mutex> guard(g_mapLock);
  auto it = keyIndexByThumbprint().find(id.sha1);
  if (it == keyIndexByThumbprint().end())
    throw std::runtime_error("the identity was not made by makeIdentity");
  return it->second;
}

bool setKeyProvInfo(const CERT_CONTEXT* cert, const KeyId& key) {
  if (!key.curve.empty()) return setEcKeyProvInfo(cert, ensureEcKey(key.curve, key.index));
  std::wstring container = containerOf(key.index);
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = &container[0];
  info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = AT_KEYEXCHANGE;
  return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
}

StorePtr openSystemStore(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                CERT_SYSTEM_STORE_CURRENT_USER, wide.c_str()));
}

Bytes thumbprintBytes(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Unix paths for the build machine's openssl, when this runs under Wine.
std::string unixPathOf(const std::filesystem::path& path) {
  typedef char*(CDECL * ToUnix)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return path.string();
  char* unixName = toUnix(path.wstring().c_str());
  if (unixName == nullptr) return path.string();
  std::string out = unixName;
  HeapFree(GetProcessHeap(), 0, unixName);
  return out;
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace

namespace {

// The public key of a key index, as a certificate carries it.
Bytes publicKeyInfoOf(int keyIndex) {
  Provider prov;
  require(CryptAcquireContextW(prov.out(), containerOf(keyIndex).c_str(), MS_ENH_RSA_AES_PROV_W,
                               PROV_RSA_AES, 0),
          "key container");
  DWORD size = 0;
  require(CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size),
          "public key size");
  Bytes info(size);
  require(CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                   reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &size),
          "public key");
  return info;
}

// The two extensions of a CA certificate (basic constraints CA, key usage certificate and CRL
// signing), encoded, for as long as the object lives.
class CaExtensions {
 public:
  CaExtensions() {
    CERT_BASIC_CONSTRAINTS2_INFO basic{TRUE, FALSE, 0};
    m_constraints = encodeObject(X509_BASIC_CONSTRAINTS2, &basic);
    CRYPT_BIT_BLOB bits{1, &m_usageBits, 1};
    m_usage = encodeObject(X509_KEY_USAGE, &bits);
    m_extensions[0] = CERT_EXTENSION{const_cast<LPSTR>(szOID_BASIC_CONSTRAINTS2),
                                     TRUE,
                                     {DWORD(m_constraints.size()), m_constraints.data()}};
    m_extensions[1] = CERT_EXTENSION{
        const_cast<LPSTR>(szOID_KEY_USAGE), TRUE, {DWORD(m_usage.size()), m_usage.data()}};
  }
  CaExtensions(const CaExtensions&) = delete;
  CaExtensions& operator=(const CaExtensions&) = delete;
  void applyTo(CERT_INFO& info) {
    info.cExtension = 2;
    info.rgExtension = m_extensions;
  }

 private:
  BYTE m_usageBits = CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE;
  Bytes m_constraints, m_usage;
  CERT_EXTENSION m_extensions[2];
};

// The signature algorithm of a key with a digest ("SHA256", "SHA384").
LPCSTR signatureAlgorithm(const KeyId& key, const std::string& digest) {
  const bool sha384 = digest == "SHA384";
  if (!key.curve.empty()) return sha384 ? szOID_ECDSA_SHA384 : szOID_ECDSA_SHA256;
  return sha384 ? szOID_RSA_SHA384RSA : szOID_RSA_SHA256RSA;
}

// The certificate, signed by the signer's key with the given algorithm, as DER.
Bytes signCertificate(const CERT_INFO& info, const KeyId& signerKey, LPCSTR algorithmOid) {
  if (!signerKey.curve.empty())
    return signCertificateWithEcKey(info, ensureEcKey(signerKey.curve, signerKey.index),
                                    algorithmOid);
  Provider signer;
  require(CryptAcquireContextW(signer.out(), containerOf(signerKey.index).c_str(),
                               MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0),
          "issuer key container");
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(algorithmOid), {0, nullptr}};
  DWORD size = 0;
  require(CryptSignAndEncodeCertificate(signer.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                        X509_CERT_TO_BE_SIGNED, &info, &algorithm, nullptr, nullptr,
                                        &size),
          "certificate size");
  Bytes der(size);
  require(CryptSignAndEncodeCertificate(signer.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                        X509_CERT_TO_BE_SIGNED, &info, &algorithm, nullptr,
                                        der.data(), &size),
          "certificate");
  der.resize(size);
  return der;
}

std::string thumbprintOf(const Bytes& der) {
  ContextPtr cert = contextOf(der);
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  require(CertGetCertificateContextProperty(cert.get(), CERT_SHA1_HASH_PROP_ID, sha1, &size),
          "thumbprint");
  return hexOf(sha1, size);
}

}  // namespace

Identity makeIdentity(const CertSpec& spec, const Identity* issuer) {
  const KeyId key{spec.curve, spec.keyIndex};
  Bytes keyInfo;
  if (key.curve.empty()) {
    ensureKey(spec.keyIndex);
    keyInfo = publicKeyInfoOf(spec.keyIndex);
  } else {
    keyInfo = ecPublicKeyInfo(ensureEcKey(key.curve, key.index));
  }
  Bytes subject = encodeName(spec.commonName);
  Bytes serial(spec.serial.rbegin(), spec.serial.rend());  // stored least significant first
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = CRYPT_INTEGER_BLOB{DWORD(serial.size()), serial.data()};
  info.Subject = CERT_NAME_BLOB{DWORD(subject.size()), subject.data()};
  info.Issuer = info.Subject;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  info.NotBefore = daysAfter(now, spec.notBeforeDays);
  info.NotAfter = daysAfter(now, spec.notAfterDays);
  info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data());
  CaExtensions extensions;
  if (spec.ca) extensions.applyTo(info);
  ContextPtr issuerCert;
  KeyId signerKey = key;
  if (issuer != nullptr) {
    issuerCert = contextOf(issuer->certDer);
    info.Issuer = issuerCert->pCertInfo->Subject;
    signerKey = keyIndexOf(*issuer);
  }
  const LPCSTR algorithm = signatureAlgorithm(signerKey, spec.digest);
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(algorithm);
  Identity id;
  id.certDer = signCertificate(info, signerKey, algorithm);
  id.notBefore = unixSeconds(info.NotBefore);
  id.notAfter = unixSeconds(info.NotAfter);
  id.certPem = pemOf(id.certDer);
  id.sha1 = thumbprintOf(id.certDer);
  std::lock_guard<std::mutex> guard(g_mapLock);
  keyIndexByThumbprint()[id.sha1] = key;
  return id;
}

namespace {
// What a TempStores object added, to be deleted with it: store name and thumbprint.
struct Added {
  std::string store;
  std::string sha1;
};
std::map<const TempStores*, std::vector<Added>>& addedBy() {
  static std::map<const TempStores*, std::vector<Added>> map;
  return map;
}
std::atomic<int> g_folderSequence{0};
}  // namespace

TempStores::TempStores() {
  wchar_t name[64];
  std::swprintf(name, 64, L"telkoda-crypt-%lu-%d", GetCurrentProcessId(), ++g_folderSequence);
  m_root = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(m_root);
}

TempStores::~TempStores() {
  std::vector<Added> added;
  {
    std::lock_guard<std::mutex> guard(g_mapLock);
    added.swap(addedBy()[this]);
    addedBy().erase(this);
  }
  for (const Added& a : added) {
    StorePtr store = openSystemStore(a.store);
    if (!store) continue;
    Bytes hash = thumbprintBytes(a.sha1);
    CRYPT_HASH_BLOB blob{DWORD(hash.size()), hash.data()};
    const CERT_CONTEXT* found =
        CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (found != nullptr && CertDeleteCertificateFromStore(found))  // frees the context
      // Wine writes a deletion from a system store back only on an explicit commit.
      CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

void TempStores::add(const std::string& store, const Identity& id, bool withKey) {
  ContextPtr cert = contextOf(id.certDer);
  if (withKey) require(setKeyProvInfo(cert.get(), keyIndexOf(id)), "key provider data");
  StorePtr target = openSystemStore(store);
  require(target != nullptr, "open system store");
  require(CertAddCertificateContextToStore(target.get(), cert.get(),
                                           CERT_STORE_ADD_REPLACE_EXISTING, nullptr),
          "add certificate");
  ++m_nSequence;
  std::lock_guard<std::mutex> guard(g_mapLock);
  addedBy()[this].push_back(Added{store, id.sha1});
}

std::filesystem::path TempStores::writeFile(const std::string& name, const Bytes& bytes) const {
  const std::filesystem::path path = m_root / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

Bytes cmsSignDetached(const Identity& signer, const Bytes& content, const Bytes* unsignedAttribute,
                      const std::vector<const Identity*>& extraCertificates) {
  // The signing certificate with its key, in a memory store of this call.
  StorePtr memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  require(memory != nullptr, "memory store");
  ContextPtr parsed = contextOf(signer.certDer);
  const CERT_CONTEXT* added = nullptr;
  require(
      CertAddCertificateContextToStore(memory.get(), parsed.get(), CERT_STORE_ADD_ALWAYS, &added),
      "memory certificate");
  ContextPtr cert(added);
  require(setKeyProvInfo(cert.get(), keyIndexOf(signer)), "key provider data");

  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  para.pSigningCert = cert.get();
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
  std::vector<ContextPtr> extras;
  std::vector<const CERT_CONTEXT*> certs = {cert.get()};
  for (const Identity* extra : extraCertificates) {
    extras.push_back(contextOf(extra->certDer));
    certs.push_back(extras.back().get());
  }
  para.cMsgCert = DWORD(certs.size());
  para.rgpMsgCert = certs.data();
  Bytes value;
  CRYPT_ATTR_BLOB valueBlob{};
  CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>("1.3.6.1.4.1.55555.7.1"), 1, &valueBlob};
  if (unsignedAttribute != nullptr) {
    CRYPT_DATA_BLOB octets{DWORD(unsignedAttribute->size()),
                           const_cast<BYTE*>(unsignedAttribute->data())};
    value = encodeObject(X509_OCTET_STRING, &octets);
    valueBlob = CRYPT_ATTR_BLOB{DWORD(value.size()), value.data()};
    para.cUnauthAttr = 1;
    para.rgUnauthAttr = &attribute;
  }
  const BYTE* chunks[1] = {content.data()};
  DWORD sizes[1] = {DWORD(content.size())};
  DWORD size = 0;
  require(CryptSignMessage(&para, TRUE, 1, chunks, sizes, nullptr, &size), "signature size");
  Bytes out(size);
  require(CryptSignMessage(&para, TRUE, 1, chunks, sizes, out.data(), &size), "signature");
  out.resize(size);
  return out;
}

namespace {

// Runs a command line and waits for its exit status; -1 when it cannot be started.
int runAndWait(std::wstring commandLine) {
  PROCESS_INFORMATION process{};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = DWORD(-1);
  if (!GetExitCodeProcess(process.hProcess, &status)) status = DWORD(-1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return int(status);
}

// Under Wine a Unix program can be started but not waited for: the shell that runs it writes
// the exit status into a file, which appears (renamed into place whole) when it is done.
int runUnixAndWait(const std::string& script, const std::filesystem::path& statusFile) {
  std::error_code ignored;
  std::filesystem::remove(statusFile, ignored);
  const std::string status = unixPathOf(statusFile);
  const std::string line = "/bin/sh -c \"" + script + " >/dev/null 2>&1; echo $? >'" + status +
                           ".part'; mv '" + status + ".part' '" + status + "'\"";
  PROCESS_INFORMATION process{};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring wide(line.begin(), line.end());
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  for (int waited = 0; waited < 600; ++waited) {  // up to a minute for one openssl run
    std::ifstream in(statusFile);
    int code = -1;
    if (in >> code) return code;
    Sleep(100);
  }
  return -1;
}

}  // namespace

int opensslCmsVerify(const std::filesystem::path& signature, const std::filesystem::path& content,
                     const std::filesystem::path& caFile) {
  if (underWine()) {
    // The build machine's openssl, with Unix paths.
    auto quoted = [](const std::filesystem::path& p) { return "'" + unixPathOf(p) + "'"; };
    const std::string script = "openssl cms -verify -binary -inform DER -in " + quoted(signature) +
                               " -content " + quoted(content) + " -CAfile " + quoted(caFile) +
                               " -out /dev/null";
    return runUnixAndWait(script, signature.parent_path() / "openssl-status.txt");
  }
  // A Windows openssl on the PATH.
  auto quoted = [](const std::filesystem::path& p) { return L"\"" + p.wstring() + L"\""; };
  return runAndWait(L"openssl cms -verify -binary -inform DER -in " + quoted(signature) +
                    L" -content " + quoted(content) + L" -CAfile " + quoted(caFile) + L" -out NUL");
}

}  // namespace cryptest
