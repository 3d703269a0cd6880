// SPDX-License-Identifier: Apache-2.0
// Symmetric keys derived from hashes, and in-place encryption and decryption
// as the Microsoft providers do it: RC4 as a stream, the block ciphers in CBC
// mode with a zero IV and PKCS #5 padding on the final block.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/crypto.h>

#include <cstring>

#include "CryptObjects.h"
#include "KeyRules.h"

namespace telkoda::winapi {

HandleRegistry<Key>& keys() {
  // Never destroyed: handles may outlive static destruction.
  static auto& registry = *new HandleRegistry<Key>;
  return registry;
}

Key::~Key() {
  if (!material.empty()) OPENSSL_cleanse(material.data(), material.size());
}

namespace {

bool isSha2(ALG_ID algId) {
  return algId == CALG_SHA_256 || algId == CALG_SHA_384 || algId == CALG_SHA_512;
}

bool isAesOrTripleDes(ALG_ID algId) {
  return algId == CALG_3DES || algId == CALG_3DES_112 || algId == CALG_AES_128 ||
         algId == CALG_AES_192 || algId == CALG_AES_256;
}

// The documented 0x36/0x5C expansion: each pad XOR the hash value, hashed
// with the same algorithm, the two digests concatenated.
std::vector<BYTE> expandHash(const std::vector<BYTE>& value, ALG_ID hashAlg) {
  Ossl<EVP_MD> md = fetchDigest(digestNameForAlgId(hashAlg));
  std::vector<BYTE> out;
  for (const BYTE pad : {BYTE{0x36}, BYTE{0x5C}}) {
    BYTE buffer[64];
    std::memset(buffer, pad, sizeof buffer);
    for (std::size_t i = 0; i < value.size() && i < sizeof buffer; ++i) buffer[i] ^= value[i];
    BYTE digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(buffer, sizeof buffer, digest, &n, md.get(), nullptr);
    out.insert(out.end(), digest, digest + n);
    OPENSSL_cleanse(buffer, sizeof buffer);
    OPENSSL_cleanse(digest, sizeof digest);
  }
  return out;
}

std::vector<BYTE> deriveMaterial(const std::vector<BYTE>& hashValue, ALG_ID hashAlg, ALG_ID keyAlg,
                                 std::size_t needed) {
  std::vector<BYTE> source = hashValue;
  if (needed > hashValue.size() || (isAesOrTripleDes(keyAlg) && !isSha2(hashAlg))) {
    OPENSSL_cleanse(source.data(), source.size());
    source = expandHash(hashValue, hashAlg);
  }
  std::vector<BYTE> key(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(needed, source.size())));
  OPENSSL_cleanse(source.data(), source.size());
  return key;
}

bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// Sets the cipher state up from the key and a zero IV for one direction.
bool startCipher(Key& key, bool encrypt) {
  key.state.reset(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* ctx = key.state.get();
  if (ctx == nullptr ||
      EVP_CipherInit_ex2(ctx, key.cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1) {
    return false;
  }
  if (EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.material.size())) != 1) return false;
  if (key.algId == CALG_RC2 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(key.effectiveBits),
                          nullptr) != 1) {
    return false;
  }
  const BYTE iv[16] = {};
  if (EVP_CipherInit_ex2(ctx, nullptr, key.material.data(), key.blockSize ? iv : nullptr,
                         encrypt ? 1 : 0, nullptr) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  key.started = true;
  return true;
}

bool transform(Key& key, bool encrypt, BYTE* data, std::size_t size) {
  // A stream cipher decrypts as it encrypts, and both go on with one key
  // stream until a final call, as Wine's RC4 does.
  if (key.blockSize == 0) encrypt = true;
  if (!key.started || EVP_CIPHER_CTX_is_encrypting(key.state.get()) != (encrypt ? 1 : 0)) {
    if (!startCipher(key, encrypt)) return false;
  }
  std::size_t done = 0;
  while (done < size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size - done, 1u << 30));
    int out = 0;
    if (EVP_CipherUpdate(key.state.get(), data + done, &out, data + done, chunk) != 1 ||
        out != chunk) {
      return false;
    }
    done += static_cast<std::size_t>(chunk);
  }
  return true;
}

bool hashAlong(HCRYPTHASH hHash, const BYTE* data, DWORD size) {
  if (hHash == 0) return true;
  return CryptHashData(hHash, data, size, 0) != FALSE;
}

std::shared_ptr<Key> symmetricKey(HCRYPTKEY hKey) {
  std::shared_ptr<Key> key = keys().find(hKey);
  if (!key) fail(NTE_BAD_KEY);
  if (key && !key->cipher) {
    fail(NTE_BAD_KEY);  // key pairs do not encrypt data here
    return nullptr;
  }
  return key;
}

}  // namespace
}  // namespace telkoda::winapi

using namespace telkoda::winapi;

BOOL WINAPI CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                           HCRYPTKEY* phKey) {
  const ErrorQueueMark errors;
  if (phKey == nullptr) return fail(E_INVALIDARG);
  *phKey = 0;
  std::shared_ptr<Provider> provider = providers().find(hProv);
  if (!provider) return fail(NTE_BAD_UID);
  std::shared_ptr<Hash> hash = hashes().find(hBaseData);
  if (!hash) return fail(NTE_BAD_HASH);
  const CipherRule* rule = cipherRule(provider->kind, Algid);
  if (rule == nullptr) return fail(NTE_BAD_ALGID);
  constexpr DWORD kKnownFlags = CRYPT_EXPORTABLE | CRYPT_CREATE_SALT | CRYPT_NO_SALT |
                                CRYPT_UPDATE_KEY | 0x00000400 /* CRYPT_SERVER */;
  if ((dwFlags & 0xFFFF & ~kKnownFlags) != 0) return fail(NTE_BAD_FLAGS);
  const DWORD bits = acceptedKeyBits(*rule, dwFlags >> 16);
  // A real CryptoAPI refuses a key length its provider does not offer with 0x80090005
  // (NTE_BAD_DATA), whatever its documentation names.
  if (bits == 0) return fail(NTE_BAD_DATA);

  auto key = std::make_shared<Key>();
  key->provider = provider;
  key->algId = Algid;
  key->keyBits = bits;
  key->effectiveBits = bits;
  key->blockSize = rule->blockSize;
  const std::size_t keyBytes = rule->fixedBytes != 0 ? rule->fixedBytes : bits / 8;
  key->material = deriveMaterial(hash->finish(), hash->algId, Algid, keyBytes);
  // A 40-bit RC2 or RC4 key carries 88 bits of salt unless told not to: zeros,
  // or random bytes on request. Every provider does so, as the base one does,
  // so that their 40-bit keys agree.
  if (bits == 40 && (dwFlags & CRYPT_NO_SALT) == 0 && (Algid == CALG_RC2 || Algid == CALG_RC4)) {
    BYTE salt[11] = {};
    if ((dwFlags & CRYPT_CREATE_SALT) != 0 && !randomBytes(salt, sizeof salt)) return fail(NTE_FAIL);
    key->material.insert(key->material.end(), salt, salt + sizeof salt);
  }
  key->cipher = fetchCipher(rule->cipherName);
  if (!key->cipher) return fail(NTE_BAD_ALGID);
  *phKey = keys().add(std::move(key));
  return TRUE;
}

BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey) {
  const ErrorQueueMark errors;
  if (!keys().remove(hKey)) return fail(NTE_BAD_KEY);
  return TRUE;
}

BOOL WINAPI CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                         DWORD* pdwDataLen, DWORD dwBufLen) {
  const ErrorQueueMark errors;
  std::shared_ptr<Key> key = symmetricKey(hKey);
  if (!key) return FALSE;
  if (hHash != 0 && !hashes().find(hHash)) return fail(NTE_BAD_HASH);
  if (pdwDataLen == nullptr) return fail(E_INVALIDARG);
  if (dwFlags != 0) return fail(NTE_BAD_FLAGS);
  const DWORD length = *pdwDataLen;
  std::uint64_t needed = length;
  if (key->blockSize != 0) {
    if (!Final && length % key->blockSize != 0) return fail(NTE_BAD_DATA);
    if (Final) needed = (length / key->blockSize + 1) * key->blockSize;
  }
  if (needed > 0xFFFFFFFFu) return fail(NTE_BAD_LEN);
  if (pbData == nullptr) {  // size query
    *pdwDataLen = static_cast<DWORD>(needed);
    return TRUE;
  }
  if (needed > dwBufLen) {
    // The data stays as it was; the caller learns the size it needs.
    *pdwDataLen = static_cast<DWORD>(needed);
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  if (!hashAlong(hHash, pbData, length)) return FALSE;
  if (needed > length) {
    const auto pad = static_cast<BYTE>(needed - length);
    std::memset(pbData + length, pad, pad);
  }
  if (!transform(*key, true, pbData, static_cast<std::size_t>(needed))) return fail(NTE_FAIL);
  if (Final) key->started = false;  // the next message starts afresh
  *pdwDataLen = static_cast<DWORD>(needed);
  return TRUE;
}

BOOL WINAPI CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                         DWORD* pdwDataLen) {
  const ErrorQueueMark errors;
  std::shared_ptr<Key> key = symmetricKey(hKey);
  if (!key) return FALSE;
  if (hHash != 0 && !hashes().find(hHash)) return fail(NTE_BAD_HASH);
  if (pdwDataLen == nullptr || (pbData == nullptr && *pdwDataLen != 0)) return fail(E_INVALIDARG);
  if (dwFlags != 0) return fail(NTE_BAD_FLAGS);
  const DWORD length = *pdwDataLen;
  DWORD plain = length;
  if (key->blockSize != 0) {
    if (length % key->blockSize != 0 || (Final && length == 0)) return fail(NTE_BAD_DATA);
  }
  if (!transform(*key, false, pbData, length)) return fail(NTE_FAIL);
  if (key->blockSize != 0 && Final) {
    key->started = false;
    const BYTE pad = pbData[length - 1];
    bool good = pad >= 1 && pad <= key->blockSize;
    for (DWORD i = 0; good && i < pad; ++i) good = pbData[length - 1 - i] == pad;
    if (!good) return fail(NTE_BAD_DATA);
    plain = length - pad;
  } else if (Final) {
    key->started = false;
  }
  if (!hashAlong(hHash, pbData, plain)) return FALSE;
  *pdwDataLen = plain;
  return TRUE;
}

BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                             DWORD dwFlags) {
  const ErrorQueueMark errors;
  std::shared_ptr<Key> key = keys().find(hKey);
  if (!key) return fail(NTE_BAD_KEY);
  if (pdwDataLen == nullptr) return fail(E_INVALIDARG);
  if (dwFlags != 0) return fail(NTE_BAD_FLAGS);
  DWORD value = 0;
  switch (dwParam) {
    case KP_ALGID:
      value = key->algId;
      break;
    case KP_KEYLEN:
      value = key->keyBits;
      break;
    case KP_BLOCKLEN:
      value = static_cast<DWORD>(key->blockSize * 8);
      break;
    case KP_EFFECTIVE_KEYLEN:
      if (key->algId != CALG_RC2) return fail(NTE_BAD_TYPE);
      value = key->effectiveBits;
      break;
    case KP_MODE:
      if (key->blockSize == 0) return fail(NTE_BAD_TYPE);
      value = CRYPT_MODE_CBC;
      break;
    case KP_PADDING:
      value = PKCS5_PADDING;
      break;
    default:
      return fail(NTE_BAD_TYPE);
  }
  if (pbData == nullptr) {
    *pdwDataLen = sizeof value;
    return TRUE;
  }
  if (*pdwDataLen < sizeof value) {
    *pdwDataLen = sizeof value;
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  std::memcpy(pbData, &value, sizeof value);
  *pdwDataLen = sizeof value;
  return TRUE;
}
