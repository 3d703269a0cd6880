// SPDX-License-Identifier: Apache-2.0
#include "PbeScrypt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

namespace telkoda::winapi {

namespace {

// Decrypts PBES2 data whose key comes from scrypt and decodes the plain bytes as an ASN.1 item.
// isPbes2Scrypt tells a caller whether the algorithm belongs here; decryptPbes2Scrypt does not
// check the key function itself, so that question comes first. It unpacks the nested parameters,
// sets up the cipher to learn its key length, derives a key of that length, then decrypts and
// decodes. Ciphers and the key derivation are fetched from the library context of libCtx, and
// failures are left in OpenSSL's error queue for the caller to interpret.
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

// Key bytes, wiped when they go.
class SecretBytes {
 public:
  // The size is fixed here and copying is deleted, so the vector never reallocates and leaves no
  // unwiped copy of the bytes behind.
  explicit SecretBytes(std::size_t n) : bytes_(n) {}
  ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  unsigned char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// False for an absent, negative or over-long integer, so a caller needs no separate null check.
bool uint64Of(const ASN1_INTEGER* value, std::uint64_t& out) {
  return value != nullptr && ASN1_INTEGER_get_uint64(&out, value) == 1;
}

Ossl<PBE2PARAM> pbes2Of(const X509_ALGOR* alg) {
  if (alg == nullptr || OBJ_obj2nid(alg->algorithm) != NID_pbes2) return nullptr;
  return Ossl<PBE2PARAM>(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
}

}  // namespace

bool isPbes2Scrypt(const X509_ALGOR* alg) {
  Ossl<PBE2PARAM> pbe2 = pbes2Of(alg);
  return pbe2 && pbe2->keyfunc != nullptr && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_scrypt;
}

void* decryptPbes2Scrypt(const X509_ALGOR* alg, const ASN1_ITEM* item, const char* password,
                         int passwordLength, const ASN1_OCTET_STRING* data) {
  Ossl<PBE2PARAM> pbe2 = pbes2Of(alg);
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr || data == nullptr) {
    ERR_raise(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  Ossl<SCRYPT_PARAMS> params(static_cast<SCRYPT_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
  std::uint64_t n = 0, r = 0, p = 0;
  // r and p are handed to scrypt as 32-bit values below; without the range check the casts would
  // silently change them.
  if (!params || params->salt == nullptr || !uint64Of(params->costParameter, n) ||
      !uint64Of(params->blockSize, r) || !uint64Of(params->parallelizationParameter, p) ||
      r > UINT32_MAX || p > UINT32_MAX) {
    ERR_raise(ERR_LIB_EVP, EVP_R_ILLEGAL_SCRYPT_PARAMETERS);
    return nullptr;
  }
  Ossl<EVP_CIPHER> cipher = fetchCipher(OBJ_nid2sn(OBJ_obj2nid(pbe2->encryption->algorithm)));
  Ossl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // This first start names the cipher without a key, because the algorithm's parameters, which
  // carry the IV, can only be applied to a context that has its cipher. They may also set the key
  // length, so that is read afterwards.
  if (!cipher || !ctx || EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, 0, nullptr) != 1 ||
      EVP_CIPHER_asn1_to_param(ctx.get(), pbe2->encryption->parameter) <= 0) {
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER);
    return nullptr;
  }
  const int keyLength = EVP_CIPHER_CTX_get_key_length(ctx.get());
  std::uint64_t stated = 0;
  // The key length is optional in scrypt's parameters; when stated it must equal the cipher's, so
  // 32 passes for AES-256 and 16 does not.
  if (keyLength <= 0 || (params->keyLength != nullptr &&
                         (!uint64Of(params->keyLength, stated) || stated != std::uint64_t(keyLength)))) {
    ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEYLENGTH);
    return nullptr;
  }
  // The memory of scrypt's working arrays: 128 r (N + 2) bytes and 128 r p bytes; the limits
  // admitted before (N up to 2^20, r up to 32, p up to 16, N r p up to 2^23) keep it below 2^31.
  std::uint64_t maxmem = 128 * r * (n + 2) + 128 * r * p;
  SecretBytes key(static_cast<std::size_t>(keyLength));
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(libCtx(), OSSL_KDF_NAME_SCRYPT, nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfFree> kctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  std::uint32_t r32 = static_cast<std::uint32_t>(r), p32 = static_cast<std::uint32_t>(p);
  static const char kNone[] = "";
  // These entries hold pointers, not copies: n, r32, p32, maxmem and the salt must outlive the
  // derivation.
  OSSL_PARAM settings[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<char*>(password != nullptr ? password : kNone),
                                        password != nullptr ? std::size_t(passwordLength) : 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, params->salt->data,
                                        std::size_t(params->salt->length)),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r32),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p32),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end()};
  if (!kctx || EVP_KDF_derive(kctx.get(), key.data(), key.size(), settings) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nullptr, 0, nullptr) != 1)
    return nullptr;  // OpenSSL's queue says why (the memory, most likely)
  const int inLength = data->length;
  const int block = EVP_CIPHER_CTX_get_block_size(ctx.get());
  // Keeps the buffer size, input plus one block, within an int, as EVP's lengths are.
  if (inLength < 0 || inLength > INT32_MAX - block) {
    ERR_raise(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  SecretBytes plain(std::size_t(inLength) + std::size_t(block));
  int outLength = 0, lastLength = 0;
  // Decryption holds back the last block until its padding is checked: 48 bytes of AES-CBC give 32
  // here and 0 to 15 from the final call.
  if (EVP_CipherUpdate(ctx.get(), plain.data(), &outLength, data->data, inLength) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), plain.data() + outLength, &lastLength) != 1) {
    // As OpenSSL's PKCS #12 code tells it: most likely the password.
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
    return nullptr;
  }
  const unsigned char* at = plain.data();
  // A wrong key can still leave valid padding by chance, so a failed decode may also mean a wrong
  // password; PfxReader::decryptionFailed counts both errors that way. The caller owns the decoded
  // object.
  void* decoded = ASN1_item_d2i(nullptr, &at, outLength + lastLength, item);
  if (decoded == nullptr) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  return decoded;
}

}  // namespace telkoda::winapi
