// SPDX-License-Identifier: Apache-2.0
#include "PrivateKeyInfo.h"

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/param_build.h>

#include <memory>

#include "DerReader.h"

namespace telkoda::winapi {
namespace {

// 16,384-bit moduli are OpenSSL's largest; no number of such a key is longer.
constexpr std::size_t kLongestNumber = 16384 / 8 + 1;

struct ClearBignum {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using SecretNumber = std::unique_ptr<BIGNUM, ClearBignum>;

struct ParamBuilderFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
// Numbers marked secure go to the part of the parameters that is wiped when freed.
struct ParamsFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// A DER INTEGER's content as a number that is not negative; nullptr for anything else, a
// longer encoding than needed among them (which OpenSSL's decoding refuses as well).
SecretNumber unsignedOf(const DerSpan& n) {
  if (n.size == 0 || n.size > kLongestNumber || (n.data[0] & 0x80) != 0) return nullptr;
  if (n.size > 1 && n.data[0] == 0 && (n.data[1] & 0x80) == 0) return nullptr;
  SecretNumber number(BN_secure_new());
  if (!number || BN_bin2bn(n.data, static_cast<int>(n.size), number.get()) == nullptr) {
    return nullptr;
  }
  return number;
}

// RSAPrivateKey ::= SEQUENCE { version 0, modulus, publicExponent, privateExponent, prime1,
// prime2, exponent1, exponent2, coefficient } filling exactly these bytes; nullptr for anything
// else (a multi-prime key among them, which OpenSSL's decoding then reads).
EVP_PKEY* twoPrimeRsaKeyOf(const unsigned char* der, int size) {
  if (der == nullptr || size <= 0) return nullptr;
  DerReader outer(der, static_cast<std::size_t>(size));
  DerSpan sequence, version;
  if (!outer.take(kSequence, sequence) || !outer.atEnd()) return nullptr;
  DerReader in(sequence);
  if (!in.take(kInteger, version) || version.size != 1 || version.data[0] != 0) return nullptr;
  static const char* const kNames[] = {
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
  SecretNumber numbers[kCount];
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree> build(OSSL_PARAM_BLD_new());
  if (!build) return nullptr;
  for (std::size_t i = 0; i < kCount; ++i) {
    DerSpan content;
    if (!in.take(kInteger, content)) return nullptr;
    numbers[i] = unsignedOf(content);
    if (!numbers[i] || OSSL_PARAM_BLD_push_BN(build.get(), kNames[i], numbers[i].get()) != 1) {
      return nullptr;
    }
  }
  if (!in.atEnd()) return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(libCtx(), "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  return key;
}

}  // namespace

EVP_PKEY* keyOfPrivateKeyInfo(const PKCS8_PRIV_KEY_INFO* info) {
  if (info == nullptr) return nullptr;
  const ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* der = nullptr;
  int size = 0;
  if (PKCS8_pkey_get0(&algorithm, &der, &size, nullptr, info) != 1) return nullptr;
  if (OBJ_obj2nid(algorithm) == NID_rsaEncryption) {
    if (EVP_PKEY* key = twoPrimeRsaKeyOf(der, size)) return key;
  }
  return EVP_PKCS82PKEY_ex(info, libCtx(), nullptr);
}

}  // namespace telkoda::winapi
