// SPDX-License-Identifier: Apache-2.0
// A small Windows program that asks the CryptoAPI at hand (a real Windows or Wine) how it treats
// imported signing keys and detached PKCS #7 signatures. It is a diagnostic tool, not part of the
// library: every step prints what it called and the error code it got, so a failure can be pinned
// to one call.
//
//   wine-probe import FILE.pfx PASSWORD [FLAGS [KEYSPEC [PROVTYPE]]]
//                                   import into the user's MY (and Root, when self-signed) store;
//                                   with KEYSPEC, first move each key into its own RSA_AES
//                                   container (see rehome); with PROVTYPE too, only rewrite the
//                                   key provider data (same container) before adding
//   wine-probe keys                               key provider data of every MY certificate
//   wine-probe sign SUBJECT HASH-OID OUT CHUNK...  detached signature over the chunks ("-" is an
//                                                  empty chunk; HASH-OID "cert" is the
//                                                  certificate's signature algorithm)
//   wine-probe verify SIG CHUNK...                 verify a detached signature over the chunks
//   wine-probe decode SIG CHUNK...                 the same, step by step with CryptMsg*
//   wine-probe hash PROVTYPE ALGID                 can a verify-only context hash with ALGID?
//   wine-probe chain SUBJECT                       chain error status of a MY certificate
//   wine-probe newkey KEYSPEC HOLD DATA            a key made by CryptGenKey in a new RSA_AES
//                                                  container, a self-signed certificate for it,
//                                                  and a signature over DATA, made while the
//                                                  key's context is still open (HOLD 1) or after
//                                                  it was released (HOLD 0)
//   wine-probe setinfo PROVTYPE KEYSPEC            rewrite the key provider data of MY certificates
//   wine-probe rehome KEYSPEC                      move each MY key into its own RSA_AES container
//   wine-probe provider NAME TYPE                  a verify-only context for NAME ("-null" for
//                                                  NULL, "-empty" for ""); the provider it got
//   wine-probe derive NAME TYPE ALGID BITS FLAGS   a key from MD5("secret" as UTF-16LE) with
//                                                  (BITS << 16) | FLAGS; 00 01 .. 0f encrypted
//                                                  twice on that key with final TRUE, then twice
//                                                  on a fresh key with final FALSE, then once
//                                                  with final FALSE and decrypted with final TRUE
//   wine-probe chainof LEAF INTER ROOT WHERE       chain of LEAF (a context of a memory store)
//                                                  with ROOT in the user's Root store and INTER
//                                                  in WHERE: "own" (the leaf's memory store),
//                                                  a system store name, or "none"; built with
//                                                  no additional store, then with the leaf's own
//   wine-probe eckey                               an ECDSA P-256 key in the software key storage
//                                                  provider (CNG), as a Windows program makes one
#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::vector<BYTE> readFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const char* name, const std::vector<BYTE>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

std::wstring widen(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}

void report(const char* call, BOOL ok) {
  if (ok)
    std::printf("%s: ok\n", call);
  else
    std::printf("%s: failed 0x%08lx\n", call, GetLastError());
}

std::wstring subjectOf(PCCERT_CONTEXT cert) {
  wchar_t name[256] = {};
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  return name;
}

void printKeyProvInfo(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    std::printf("  key provider info: none (0x%08lx)\n", GetLastError());
    return;
  }
  std::vector<BYTE> buffer(size);
  CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  std::printf(
      "  key provider info: container '%ls' provider '%ls' type %lu flags 0x%lx keyspec %lu\n",
      info->pwszContainerName ? info->pwszContainerName : L"(null)",
      info->pwszProvName ? info->pwszProvName : L"(null)", info->dwProvType, info->dwFlags,
      info->dwKeySpec);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL mustFree = FALSE;
  BOOL ok = CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &key, &spec, &mustFree);
  std::printf("  CryptAcquireCertificatePrivateKey: %s", ok ? "ok" : "failed");
  if (!ok) std::printf(" 0x%08lx", GetLastError());
  std::printf(" keyspec %lu\n", spec);
  if (!ok) return;
  for (DWORD s : {DWORD(AT_KEYEXCHANGE), DWORD(AT_SIGNATURE)}) {
    HCRYPTKEY user = 0;
    BOOL got = CryptGetUserKey(key, s, &user);
    std::printf("  CryptGetUserKey(%s): %s", s == AT_SIGNATURE ? "AT_SIGNATURE" : "AT_KEYEXCHANGE",
                got ? "ok" : "failed");
    if (!got) std::printf(" 0x%08lx", GetLastError());
    std::printf("\n");
    if (got) CryptDestroyKey(user);
  }
  char provName[256] = {};
  DWORD provSize = sizeof provName;
  if (CryptGetProvParam(key, PP_NAME, reinterpret_cast<BYTE*>(provName), &provSize, 0))
    std::printf("  acquired provider: '%s'\n", provName);
  if (mustFree) CryptReleaseContext(key, 0);
}

bool rehomeKey(PCCERT_CONTEXT cert, DWORD keySpec);
bool setKeyProvInfo(PCCERT_CONTEXT cert, DWORD provType, DWORD keySpec);

int importPfx(int argc, char** argv) {
  std::vector<BYTE> pfx = readFile(argv[2]);
  std::wstring password = widen(argv[3]);
  DWORD flags = argc > 4 ? DWORD(std::strtoul(argv[4], nullptr, 0)) : CRYPT_USER_KEYSET;
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  std::printf("PFXIsPFXBlob: %d\n", PFXIsPFXBlob(&blob));
  std::printf("PFXVerifyPassword: %d\n", PFXVerifyPassword(&blob, password.c_str(), 0));
  HCERTSTORE temp = PFXImportCertStore(&blob, password.c_str(), flags);
  report("PFXImportCertStore", temp != nullptr);
  if (!temp) return 1;
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  report("CertOpenStore(MY)", my != nullptr);
  report("CertOpenStore(Root)", root != nullptr);
  DWORD rehomeSpec = argc > 5 ? DWORD(std::strtoul(argv[5], nullptr, 0)) : 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(temp, cert)) != nullptr) {
    std::printf("certificate '%ls'\n", subjectOf(cert).c_str());
    printKeyProvInfo(cert);
    if (rehomeSpec != 0 && argc > 6) {
      if (setKeyProvInfo(cert, DWORD(std::strtoul(argv[6], nullptr, 0)), rehomeSpec))
        printKeyProvInfo(cert);
    } else if (rehomeSpec != 0 && rehomeKey(cert, rehomeSpec)) {
      printKeyProvInfo(cert);
    }
    report("  CertAddCertificateContextToStore(MY)",
           CertAddCertificateContextToStore(my, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    bool selfSigned =
        CertCompareCertificateName(kEncoding, &cert->pCertInfo->Issuer, &cert->pCertInfo->Subject);
    if (selfSigned)
      report(
          "  CertAddCertificateContextToStore(Root)",
          CertAddCertificateContextToStore(root, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  }
  CertCloseStore(temp, 0);
  CertCloseStore(my, 0);
  CertCloseStore(root, 0);
  return 0;
}

int listKeys() {
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  report("CertOpenStore(MY)", my != nullptr);
  if (!my) return 1;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(my, cert)) != nullptr) {
    std::printf("certificate '%ls' signature algorithm %s\n", subjectOf(cert).c_str(),
                cert->pCertInfo->SignatureAlgorithm.pszObjId);
    printKeyProvInfo(cert);
  }
  CertCloseStore(my, 0);
  return 0;
}

int sign(int argc, char** argv) {
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  std::wstring subject = widen(argv[2]);
  PCCERT_CONTEXT cert = CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_SUBJECT_STR_W,
                                                   subject.c_str(), nullptr);
  report("CertFindCertificateInStore", cert != nullptr);
  if (!cert) return 1;
  printKeyProvInfo(cert);
  std::string oid = argv[3];
  if (oid == "cert") oid = cert->pCertInfo->SignatureAlgorithm.pszObjId;
  std::printf("hash algorithm %s\n", oid.c_str());
  std::vector<std::vector<BYTE>> data;
  std::vector<const BYTE*> chunks;
  std::vector<DWORD> sizes;
  for (int i = 5; i < argc; ++i)
    data.push_back(std::string(argv[i]) == "-" ? std::vector<BYTE>() : readFile(argv[i]));
  for (const auto& d : data) {
    chunks.push_back(d.empty() ? nullptr : d.data());
    sizes.push_back(DWORD(d.size()));
  }
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  para.pSigningCert = cert;
  para.HashAlgorithm.pszObjId = &oid[0];
  para.cMsgCert = 1;
  para.rgpMsgCert = &cert;
  DWORD count = DWORD(chunks.size());
  DWORD outSize = 0;
  BOOL ok = CryptSignMessage(&para, TRUE, count, chunks.data(), sizes.data(), nullptr, &outSize);
  report("CryptSignMessage(size)", ok);
  int rc = 1;
  if (ok) {
    std::vector<BYTE> out(outSize);
    ok = CryptSignMessage(&para, TRUE, count, chunks.data(), sizes.data(), out.data(), &outSize);
    report("CryptSignMessage", ok);
    out.resize(outSize);
    if (ok && writeFile(argv[4], out)) rc = 0;
  }
  CertFreeCertificateContext(cert);
  CertCloseStore(my, 0);
  return rc;
}

// Each argument after the signature is one chunk; "-" is an empty chunk with a null address.
int verify(int argc, char** argv) {
  std::vector<BYTE> sig = readFile(argv[2]);
  std::vector<std::vector<BYTE>> data;
  std::vector<const BYTE*> chunks;
  std::vector<DWORD> sizes;
  for (int i = 3; i < argc; ++i)
    data.push_back(std::string(argv[i]) == "-" ? std::vector<BYTE>() : readFile(argv[i]));
  for (const auto& d : data) {
    chunks.push_back(d.empty() ? nullptr : d.data());
    sizes.push_back(DWORD(d.size()));
  }
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = kEncoding;
  PCCERT_CONTEXT signer = nullptr;
  BOOL ok = CryptVerifyDetachedMessageSignature(&para, 0, sig.data(), DWORD(sig.size()),
                                                DWORD(chunks.size()), chunks.data(), sizes.data(),
                                                &signer);
  report("CryptVerifyDetachedMessageSignature", ok);
  if (signer) {
    // Windows finds the signer among the message's certificates, so its store holds them all.
    int inStore = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(signer->hCertStore, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(signer->hCertStore, c))
      ++inStore;
    std::printf("signer '%ls', %d certificates in its store\n", subjectOf(signer).c_str(), inStore);
    CertFreeCertificateContext(signer);
  }
  return ok ? 0 : 1;
}

// verify() with the 32 bytes of the record that the library passes, and then with the strong
// signature parameters of Windows 8 (CERT_STRONG_SIGN_PARA_OS_1: SHA-2, RSA of 2048 bits or
// more), which Windows documents to refuse a weak signature with NTE_BAD_ALGID.
int verifyStrong(char** argv) {
  std::vector<BYTE> sig = readFile(argv[2]);
  std::vector<BYTE> data = readFile(argv[3]);
  const BYTE* chunks[] = {data.data()};
  DWORD sizes[] = {DWORD(data.size())};
  CERT_STRONG_SIGN_PARA strong{};
  strong.cbSize = sizeof strong;
  strong.dwInfoChoice = CERT_STRONG_SIGN_OID_INFO_CHOICE;
  strong.pszOID = const_cast<LPSTR>(szOID_CERT_STRONG_SIGN_OS_1);
  // The record with its strong-signature member, which these headers declare only on request.
  struct {
    CRYPT_VERIFY_MESSAGE_PARA base;
    PCCERT_STRONG_SIGN_PARA pStrongSignPara;
  } record{};
  for (int form = 0; form < 2; ++form) {
    record = {};
    CRYPT_VERIFY_MESSAGE_PARA& para = record.base;
    para.cbSize = form == 0 ? 32 : sizeof record;
    para.dwMsgAndCertEncodingType = kEncoding;
    if (form == 1) record.pStrongSignPara = &strong;
    PCCERT_CONTEXT signer = nullptr;
    BOOL ok = CryptVerifyDetachedMessageSignature(&para, 0, sig.data(), DWORD(sig.size()), 1,
                                                  chunks, sizes, &signer);
    std::printf("%s ", form == 0 ? "32-byte record" : "strong signature OS_1");
    report("CryptVerifyDetachedMessageSignature", ok);
    if (signer) CertFreeCertificateContext(signer);
  }
  return 0;
}

// The verification of verify(), one CryptMsg step at a time.
int decode(int argc, char** argv) {
  std::vector<BYTE> sig = readFile(argv[2]);
  HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
  report("CryptMsgOpenToDecode", msg != nullptr);
  if (!msg) return 1;
  report("CryptMsgUpdate(signature)", CryptMsgUpdate(msg, sig.data(), DWORD(sig.size()), TRUE));
  for (int i = 3; i < argc; ++i) {
    std::vector<BYTE> data = readFile(argv[i]);
    BOOL last = i + 1 == argc;
    std::printf("chunk %d (%zu bytes, final %d) ", i - 2, data.size(), last);
    report("CryptMsgUpdate", CryptMsgUpdate(msg, data.data(), DWORD(data.size()), last));
  }
  DWORD type = 0, size = sizeof type;
  report("CryptMsgGetParam(TYPE)", CryptMsgGetParam(msg, CMSG_TYPE_PARAM, 0, &type, &size));
  std::printf("message type %lu\n", type);
  DWORD count = 0;
  size = sizeof count;
  report("CryptMsgGetParam(SIGNER_COUNT)",
         CryptMsgGetParam(msg, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size));
  std::printf("signers %lu\n", count);
  size = 0;
  BOOL ok = CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size);
  report("CryptMsgGetParam(SIGNER_CERT_INFO)", ok);
  if (ok) {
    std::vector<BYTE> info(size);
    CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
    report("CertOpenStore(MSG)", store != nullptr);
    PCCERT_CONTEXT cert = store ? CertGetSubjectCertificateFromStore(
                                      store, kEncoding, reinterpret_cast<CERT_INFO*>(info.data()))
                                : nullptr;
    report("CertGetSubjectCertificateFromStore", cert != nullptr);
    if (cert) {
      report("CryptMsgControl(VERIFY_SIGNATURE)",
             CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo));
      CertFreeCertificateContext(cert);
    }
    if (store) CertCloseStore(store, 0);
  }
  size = 0;
  ok = CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size);
  report("CryptMsgGetParam(SIGNER_INFO)", ok);
  if (ok) {
    std::vector<BYTE> info(size);
    CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, info.data(), &size);
    auto* si = reinterpret_cast<CMSG_SIGNER_INFO*>(info.data());
    std::printf("digest %s, signature algorithm %s, signed attributes %lu\n",
                si->HashAlgorithm.pszObjId, si->HashEncryptionAlgorithm.pszObjId,
                si->AuthAttrs.cAttr);
  }
  CryptMsgClose(msg);
  return 0;
}

int hash(char** argv) {
  DWORD provType = DWORD(std::strtoul(argv[2], nullptr, 0));
  ALG_ID alg = ALG_ID(std::strtoul(argv[3], nullptr, 0));
  HCRYPTPROV prov = 0;
  BOOL ok = CryptAcquireContextW(&prov, nullptr, nullptr, provType, CRYPT_VERIFYCONTEXT);
  report("CryptAcquireContextW", ok);
  if (!ok) return 1;
  HCRYPTHASH h = 0;
  ok = CryptCreateHash(prov, alg, 0, 0, &h);
  report("CryptCreateHash", ok);
  if (ok) CryptDestroyHash(h);
  CryptReleaseContext(prov, 0);
  return ok ? 0 : 1;
}

// Keeps the container of the imported key but names another provider type and key spec.
bool setKeyProvInfo(PCCERT_CONTEXT cert, DWORD provType, DWORD keySpec) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return false;
  std::vector<BYTE> buffer(size);
  CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
  CRYPT_KEY_PROV_INFO info = *reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  info.dwProvType = provType;
  info.pwszProvName =
      const_cast<wchar_t*>(provType == PROV_RSA_AES ? MS_ENH_RSA_AES_PROV_W : MS_ENHANCED_PROV_W);
  info.dwKeySpec = keySpec;
  BOOL ok = CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  report("  CertSetCertificateContextProperty", ok);
  return ok;
}

int setInfo(char** argv) {
  DWORD provType = DWORD(std::strtoul(argv[2], nullptr, 0));
  DWORD keySpec = DWORD(std::strtoul(argv[3], nullptr, 0));
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(my, cert)) != nullptr) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
      continue;
    std::vector<BYTE> buffer(size);
    CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
    CRYPT_KEY_PROV_INFO info = *reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    info.dwProvType = provType;
    info.pwszProvName =
        const_cast<wchar_t*>(provType == PROV_RSA_AES ? MS_ENH_RSA_AES_PROV_W : MS_ENHANCED_PROV_W);
    info.dwKeySpec = keySpec;
    report("CertSetCertificateContextProperty",
           CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    printKeyProvInfo(cert);
  }
  CertCloseStore(my, 0);
  return 0;
}

// Exports the certificate's imported key and imports it again into a container of its own (named
// after the certificate's thumbprint) in the RSA and AES provider, with the given key
// spec, and points the certificate's key provider data at it.
bool rehomeKey(PCCERT_CONTEXT cert, DWORD keySpec) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE src = 0;
  DWORD spec = 0;
  BOOL mustFree = FALSE;
  if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &src, &spec, &mustFree)) return false;
  HCRYPTKEY key = 0;
  BOOL ok = CryptGetUserKey(src, AT_KEYEXCHANGE, &key);
  report("  CryptGetUserKey", ok);
  DWORD blobSize = 0;
  ok = ok && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize);
  std::vector<BYTE> blob(blobSize);
  ok = ok && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &blobSize);
  report("  CryptExportKey", ok);
  if (key) CryptDestroyKey(key);
  if (mustFree) CryptReleaseContext(src, 0);
  if (!ok) return false;
  reinterpret_cast<BLOBHEADER*>(blob.data())->aiKeyAlg =
      keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
  BYTE hash[20];
  DWORD hashSize = sizeof hash;
  CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hashSize);
  wchar_t container[64] = L"telkoda-";
  for (DWORD i = 0; i < hashSize; ++i) swprintf(container + 8 + 2 * i, 3, L"%02x", hash[i]);
  HCRYPTPROV dst = 0;
  ok = CryptAcquireContextW(&dst, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET);
  if (!ok && GetLastError() == DWORD(NTE_EXISTS))
    ok = CryptAcquireContextW(&dst, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0);
  report("  CryptAcquireContextW(new container)", ok);
  if (!ok) return false;
  HCRYPTKEY imported = 0;
  ok = CryptImportKey(dst, blob.data(), blobSize, 0, 0, &imported);
  report("  CryptImportKey", ok);
  SecureZeroMemory(blob.data(), blob.size());
  if (imported) CryptDestroyKey(imported);
  CryptReleaseContext(dst, 0);
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = container;
  info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = keySpec;
  ok = CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  report("  CertSetCertificateContextProperty", ok);
  return ok;
}

int rehome(char** argv) {
  DWORD keySpec = DWORD(std::strtoul(argv[2], nullptr, 0));
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(my, cert)) != nullptr) {
    if (rehomeKey(cert, keySpec)) printKeyProvInfo(cert);
  }
  CertCloseStore(my, 0);
  return 0;
}

// Builds the chain of the first MY certificate with the subject text, the way the library does:
// an engine configuration of 80 bytes (the form with the two exclusive-store members) and chain
// parameters of 32 bytes, whatever size the headers at hand declare.
int chain(char** argv) {
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  std::wstring subject = widen(argv[2]);
  PCCERT_CONTEXT cert = CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_SUBJECT_STR_W,
                                                   subject.c_str(), nullptr);
  report("CertFindCertificateInStore", cert != nullptr);
  if (!cert) return 1;
  std::printf("sizeof(CERT_CHAIN_ENGINE_CONFIG) in these headers: %zu\n",
              sizeof(CERT_CHAIN_ENGINE_CONFIG));
  int rc = 1;
  for (DWORD engineSize : {DWORD(80), DWORD(sizeof(CERT_CHAIN_ENGINE_CONFIG))}) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = engineSize;
    config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
    HCERTCHAINENGINE engine = nullptr;
    BOOL ok = CertCreateCertificateChainEngine(&config, &engine);
    std::printf("engine size %lu: ", engineSize);
    report("CertCreateCertificateChainEngine", ok);
    if (!ok) continue;
    CERT_CHAIN_PARA para{};
    para.cbSize = 32;
    PCCERT_CHAIN_CONTEXT context = nullptr;
    ok = CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                                 &context);
    report("CertGetCertificateChain", ok);
    if (ok) {
      std::printf("error status 0x%lx, info status 0x%lx\n", context->TrustStatus.dwErrorStatus,
                  context->TrustStatus.dwInfoStatus);
      CertFreeCertificateChain(context);
      rc = 0;
    }
    CertFreeCertificateChainEngine(engine);
  }
  CertFreeCertificateContext(cert);
  CertCloseStore(my, 0);
  return rc;
}

int newKey(char** argv) {
  const DWORD keySpec = DWORD(std::strtoul(argv[2], nullptr, 0));
  const bool hold = std::strtoul(argv[3], nullptr, 0) != 0;
  std::vector<BYTE> data = readFile(argv[4]);
  const wchar_t* container = L"wine-probe-new-key";
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  BOOL ok =
      CryptAcquireContextW(&prov, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET);
  report("CryptAcquireContextW(CRYPT_NEWKEYSET)", ok);
  if (!ok) return 1;
  HCRYPTKEY key = 0;
  report("CryptGenKey", CryptGenKey(prov, keySpec, (2048u << 16) | CRYPT_EXPORTABLE, &key));
  BYTE name[128];
  DWORD nameSize = sizeof name;
  CertStrToNameW(X509_ASN_ENCODING, L"CN=Probe New Key", CERT_X500_NAME_STR, nullptr, name,
                 &nameSize, nullptr);
  CERT_NAME_BLOB subject{nameSize, name};
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(container);
  info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = keySpec;
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
  PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(prov, &subject, 0, &info, &algorithm, nullptr,
                                                      nullptr, nullptr);
  report("CertCreateSelfSignCertificate", cert != nullptr);
  CryptDestroyKey(key);
  if (!hold) {
    CryptReleaseContext(prov, 0);
    prov = 0;
    std::printf("key context released\n");
  }
  int rc = 1;
  if (cert) {
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
    const BYTE* chunks[1] = {data.data()};
    DWORD sizes[1] = {DWORD(data.size())};
    DWORD outSize = 0;
    ok = CryptSignMessage(&para, TRUE, 1, chunks, sizes, nullptr, &outSize);
    report("CryptSignMessage(size)", ok);
    rc = ok ? 0 : 1;
    CertFreeCertificateContext(cert);
  }
  if (prov) CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&prov, container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  return rc;
}

LPCWSTR providerArgument(const std::string& arg, std::wstring& storage) {
  if (arg == "-null") return nullptr;
  storage = arg == "-empty" ? std::wstring() : widen(arg.c_str());
  return storage.c_str();
}

void printProviderName(HCRYPTPROV prov) {
  char name[256] = {};
  DWORD size = sizeof name;
  if (CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name), &size, 0))
    std::printf("  provider: '%s'\n", name);
}

// A verify-only context of the provider that NAME (argv[2]) and TYPE (argv[3]) select, or 0.
HCRYPTPROV acquireNamedProvider(char** argv) {
  std::wstring storage;
  LPCWSTR name = providerArgument(argv[2], storage);
  HCRYPTPROV prov = 0;
  BOOL ok = CryptAcquireContextW(&prov, nullptr, name, DWORD(std::strtoul(argv[3], nullptr, 0)),
                                 CRYPT_VERIFYCONTEXT);
  report("CryptAcquireContextW", ok);
  if (!ok) return 0;
  printProviderName(prov);
  return prov;
}

int provider(char** argv) {
  HCRYPTPROV prov = acquireNamedProvider(argv);
  if (prov == 0) return 1;
  CryptReleaseContext(prov, 0);
  return 0;
}

std::string hexOf(const BYTE* p, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

// A key derived from MD5 of "secret" as UTF-16LE, as the library derives its password key.
HCRYPTKEY deriveSecretKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags) {
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(prov, CALG_MD5, 0, 0, &hash)) return 0;
  const wchar_t password[] = L"secret";
  CryptHashData(hash, reinterpret_cast<const BYTE*>(password), 12, 0);
  HCRYPTKEY key = 0;
  BOOL ok = CryptDeriveKey(prov, alg, hash, flags, &key);
  report("CryptDeriveKey", ok);
  CryptDestroyHash(hash);
  return ok ? key : 0;
}

int derive(char** argv) {
  HCRYPTPROV prov = acquireNamedProvider(argv);
  if (prov == 0) return 1;
  BOOL ok = FALSE;
  const ALG_ID alg = ALG_ID(std::strtoul(argv[4], nullptr, 0));
  const DWORD flags =
      (DWORD(std::strtoul(argv[5], nullptr, 0)) << 16) | DWORD(std::strtoul(argv[6], nullptr, 0));
  for (BOOL final : {TRUE, FALSE}) {
    HCRYPTKEY key = deriveSecretKey(prov, alg, flags);
    if (key == 0) break;
    for (int round = 1; round <= 2; ++round) {
      BYTE data[32];  // room for a block cipher's padding
      for (int i = 0; i < 16; ++i) data[i] = BYTE(i);
      DWORD length = 16;
      ok = CryptEncrypt(key, 0, final, 0, data, &length, sizeof data);
      std::printf("  final %d, encryption %d: ", final, round);
      if (ok)
        std::printf("%s\n", hexOf(data, length).c_str());
      else
        std::printf("failed 0x%08lx\n", GetLastError());
    }
    CryptDestroyKey(key);
  }
  // Does decrypting go on with the key stream that a non-final encryption left?
  if (HCRYPTKEY key = deriveSecretKey(prov, alg, flags)) {
    BYTE data[32];
    for (int i = 0; i < 16; ++i) data[i] = BYTE(i);
    DWORD length = 16;
    CryptEncrypt(key, 0, FALSE, 0, data, &length, sizeof data);
    ok = CryptDecrypt(key, 0, TRUE, 0, data, &length);
    std::printf("  encryption final 0, then decryption final 1: %s\n",
                ok ? hexOf(data, length).c_str() : "failed");
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
  return 0;
}

PCCERT_CONTEXT addEncoded(HCERTSTORE store, const std::vector<BYTE>& der) {
  PCCERT_CONTEXT added = nullptr;
  BOOL ok =
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                       CERT_STORE_ADD_REPLACE_EXISTING, &added);
  // A system store of Wine reaches other handles (the chain engine's) only once committed.
  CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  return ok ? added : nullptr;
}

HCERTSTORE openUserStore(const std::string& name) {
  const std::wstring wide = widen(name.c_str());
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                       wide.c_str());
}

void printChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT leaf, HCERTSTORE additional,
                const char* what) {
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT context = nullptr;
  BOOL ok = CertGetCertificateChain(engine, leaf, nullptr, additional, &para, 0, nullptr, &context);
  std::printf("  additional store %s: ", what);
  if (!ok) {
    std::printf("failed 0x%08lx\n", GetLastError());
    return;
  }
  std::printf("error status 0x%lx\n", context->TrustStatus.dwErrorStatus);
  for (DWORD i = 0; context->cChain != 0 && i < context->rgpChain[0]->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* e = context->rgpChain[0]->rgpElement[i];
    std::printf("    '%ls' error 0x%lx info 0x%lx\n", subjectOf(e->pCertContext).c_str(),
                e->TrustStatus.dwErrorStatus, e->TrustStatus.dwInfoStatus);
  }
  CertFreeCertificateChain(context);
}

int chainOf(char** argv) {
  const std::string where = argv[5];
  HCERTSTORE root = openUserStore("Root");
  PCCERT_CONTEXT rootCert = addEncoded(root, readFile(argv[4]));
  report("root into Root", rootCert != nullptr);
  HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCERT_CONTEXT leaf = addEncoded(memory, readFile(argv[2]));
  HCERTSTORE interStore = where == "own"    ? CertDuplicateStore(memory)
                          : where == "none" ? nullptr
                                            : openUserStore(where);
  PCCERT_CONTEXT inter = interStore ? addEncoded(interStore, readFile(argv[3])) : nullptr;
  std::printf("intermediate in %s: %s\n", where.c_str(), inter ? "yes" : "no");
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = 80;
  config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
  HCERTCHAINENGINE engine = nullptr;
  report("CertCreateCertificateChainEngine", CertCreateCertificateChainEngine(&config, &engine));
  printChain(engine, leaf, nullptr, "none");
  printChain(engine, leaf, leaf->hCertStore, "the leaf's own");
  CertFreeCertificateChainEngine(engine);
  // Leave the user's stores as they were for the next case.
  if (inter != nullptr && where != "own") {
    CertDeleteCertificateFromStore(inter);
    CertControlStore(interStore, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  } else if (inter != nullptr) {
    CertFreeCertificateContext(inter);
  }
  if (rootCert != nullptr) {
    CertDeleteCertificateFromStore(rootCert);
    CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  CertFreeCertificateContext(leaf);
  if (interStore) CertCloseStore(interStore, 0);
  CertCloseStore(memory, 0);
  CertCloseStore(root, 0);
  return 0;
}

int ecKey() {
  NCRYPT_PROV_HANDLE prov = 0;
  SECURITY_STATUS status = NCryptOpenStorageProvider(&prov, MS_KEY_STORAGE_PROVIDER, 0);
  std::printf("NCryptOpenStorageProvider: 0x%08lx\n", static_cast<unsigned long>(status));
  if (status != 0) return 1;
  NCRYPT_KEY_HANDLE key = 0;
  status = NCryptCreatePersistedKey(prov, &key, BCRYPT_ECDSA_P256_ALGORITHM, L"wine-probe-ec", 0,
                                    NCRYPT_OVERWRITE_KEY_FLAG);
  std::printf("NCryptCreatePersistedKey(ECDSA_P256): 0x%08lx\n",
              static_cast<unsigned long>(status));
  if (status == 0) {
    status = NCryptFinalizeKey(key, 0);
    std::printf("NCryptFinalizeKey: 0x%08lx\n", static_cast<unsigned long>(status));
    NCryptDeleteKey(key, 0);
  }
  NCryptFreeObject(prov);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "import" && argc >= 4) return importPfx(argc, argv);
  if (cmd == "keys") return listKeys();
  if (cmd == "sign" && argc >= 5) return sign(argc, argv);
  if (cmd == "verify" && argc >= 3) return verify(argc, argv);
  if (cmd == "decode" && argc >= 3) return decode(argc, argv);
  if (cmd == "verifystrong" && argc >= 4) return verifyStrong(argv);
  if (cmd == "hash" && argc >= 4) return hash(argv);
  if (cmd == "chain" && argc >= 3) return chain(argv);
  if (cmd == "newkey" && argc >= 5) return newKey(argv);
  if (cmd == "setinfo" && argc >= 4) return setInfo(argv);
  if (cmd == "rehome" && argc >= 3) return rehome(argv);
  if (cmd == "provider" && argc >= 4) return provider(argv);
  if (cmd == "derive" && argc >= 7) return derive(argv);
  if (cmd == "chainof" && argc >= 6) return chainOf(argv);
  if (cmd == "eckey") return ecKey();
  std::fprintf(
      stderr,
      "usage: wine-probe import|keys|sign|verify|verifystrong|decode|hash|chain|newkey|setinfo|"
      "rehome|provider|"
      "derive|chainof|eckey ...\n");
  return 2;
}
