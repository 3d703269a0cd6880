// SPDX-License-Identifier: Apache-2.0
#include "CertKeyImport.h"

#include <cstring>

namespace certcli {
namespace {

#ifdef _WIN32
// One DER element of the given tag at p, within [p, end): its content, and p moved past it.
// False when it is cut short, has another tag or a length form DER does not use.
bool element(const BYTE*& p, const BYTE* end, BYTE tag, const BYTE*& content, DWORD& length) {
  if (end - p < 2 || p[0] != tag) return false;
  const BYTE* q = p + 2;
  std::size_t n = p[1];
  if ((n & 0x80) != 0) {
    const std::size_t digits = n & 0x7F;
    if (digits == 0 || digits > 3 || static_cast<std::size_t>(end - q) < digits) return false;
    n = 0;
    for (std::size_t i = 0; i < digits; ++i) n = (n << 8) | *q++;
  }
  if (static_cast<std::size_t>(end - q) < n) return false;
  content = q;
  length = static_cast<DWORD>(n);
  p = q + n;
  return true;
}

// The RSAPrivateKey inside a PKCS #8 PrivateKeyInfo; false for anything else.
bool rsaKeyOf(const std::vector<BYTE>& der, const BYTE*& key, DWORD& keyLength) {
  static const BYTE kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  const BYTE* p = der.data();
  const BYTE* info = nullptr;
  DWORD infoLength = 0;
  if (!element(p, der.data() + der.size(), 0x30, info, infoLength)) return false;
  const BYTE* end = info + infoLength;
  const BYTE *version = nullptr, *algorithm = nullptr, *oid = nullptr;
  DWORD versionLength = 0, algorithmLength = 0, oidLength = 0;
  if (!element(info, end, 0x02, version, versionLength) ||
      !element(info, end, 0x30, algorithm, algorithmLength) ||
      !element(algorithm, algorithm + algorithmLength, 0x06, oid, oidLength) ||
      oidLength != sizeof kRsaEncryption || std::memcmp(oid, kRsaEncryption, oidLength) != 0) {
    return false;
  }
  return element(info, end, 0x04, key, keyLength);
}
#else
// The new container that CryptImportPKCS8 puts the key into.
struct KeyTarget {
  CertKeyContainers* containers;
  const WideString* name;
};

BOOL WINAPI makeKeyContainer(CRYPT_PRIVATE_KEY_INFO*, HCRYPTPROV* prov, LPVOID arg) {
  auto* target = static_cast<KeyTarget*>(arg);
  return target->containers->make(*target->name, prov) ? TRUE : FALSE;
}
#endif

}  // namespace

#ifdef _WIN32
// Decoded to a key blob and imported as Windows' own PKCS #8 import does: Wine has no
// CryptImportPKCS8, nor a decoder of PKCS #8 itself.
bool importKey(const std::vector<BYTE>& der, const WideString& name, CertKeyContainers& containers,
               ProvRef& prov) {
  const BYTE* rsa = nullptr;
  DWORD rsaLength = 0;
  if (!rsaKeyOf(der, rsa, rsaLength)) {
    SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return false;
  }
  BYTE* blob = nullptr;
  DWORD blobSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa, rsaLength,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize)) {
    return false;
  }
  HCRYPTKEY key = 0;
  const bool ok = containers.make(name, prov.out()) &&
                  CryptImportKey(prov.get(), blob, blobSize, 0, CRYPT_EXPORTABLE, &key);
  const DWORD error = GetLastError();
  SecureZeroMemory(blob, blobSize);
  LocalFree(blob);
  if (key != 0) CryptDestroyKey(key);
  SetLastError(error);
  return ok;
}
#else
bool importKey(const std::vector<BYTE>& der, const WideString& name, CertKeyContainers& containers,
               ProvRef& prov) {
  KeyTarget target{&containers, &name};
  CRYPT_PKCS8_IMPORT_PARAMS params{};
  params.PrivateKey = {static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
  params.pResolvehCryptProvFunc = makeKeyContainer;
  params.pVoidResolveFunc = &target;
  return CryptImportPKCS8(params, CRYPT_EXPORTABLE, prov.out(), nullptr) != FALSE;
}
#endif

}  // namespace certcli
