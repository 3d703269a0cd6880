// SPDX-License-Identifier: Apache-2.0
// A PKCS #8 private key gives the key OpenSSL's own decoding gives, number for number, whichever
// way it is read, and a damaged RSA structure gives what that decoding gives: no key, mostly.
#include "PrivateKeyInfo.h"  // first: OpenSsl.h settles the X509_NAME clash

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

using telkoda::winapi::keyOfPrivateKeyInfo;
using telkoda::winapi::Ossl;

namespace {

// Makes a fresh key that the returned holder owns. `primes` counts only for RSA; any other type is
// taken as an elliptic curve key on P-256. The checks are EXPECT because ASSERT returns without a
// value and so cannot be used in a function that returns one.
Ossl<EVP_PKEY> generate(const char* type, int primes) {
  Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  // The key generation must be initialised before the settings below, which OpenSSL refuses on a
  // context with no operation begun.
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  if (std::string(type) == "RSA") {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), primes), 1);
  } else {
    EXPECT_EQ(EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256"), 1);
  }
  EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &key), 1);
  return Ossl<EVP_PKEY>(key);
}

// The numbers of a key that OpenSSL can give, as hex; empty for those it has not.
std::vector<std::string> numbersOf(const EVP_PKEY* key) {
  // Each name keeps its place in the result, with an empty text for a number the key lacks, so two
  // results can be compared position by position. An RSA key of two primes leaves the third
  // factor, the third exponent and the second coefficient empty; an EC key fills only the last
  // place.
  static const char* const kNames[] = {
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_FACTOR3,
      OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_EXPONENT3,
      OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_COEFFICIENT2,
      OSSL_PKEY_PARAM_PRIV_KEY};
  std::vector<std::string> out;
  for (const char* name : kNames) {
    // A null pointer makes OpenSSL allocate the number, which then has to be freed on each pass;
    // BN_clear_free also takes the null left by a failed lookup.
    BIGNUM* n = nullptr;
    std::string text;
    if (EVP_PKEY_get_bn_param(key, name, &n) == 1) {
      char* hex = BN_bn2hex(n);
      text = hex;
      OPENSSL_free(hex);
    }
    BN_clear_free(n);
    out.push_back(text);
  }
  return out;
}

// A key to generate; 0 primes marks a type that is not RSA.
struct KeyCase {
  const char* type;
  int primes;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.type << (c.primes ? " of " + std::to_string(c.primes) + " primes" : std::string());
}

class WinapiPrivateKeyInfo : public testing::TestWithParam<KeyCase> {};

TEST_P(WinapiPrivateKeyInfo, GivesTheKeyOpenSslDecodes) {
  Ossl<EVP_PKEY> original = generate(GetParam().type, GetParam().primes);
  Ossl<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(original.get()));
  ASSERT_TRUE(info);
  Ossl<EVP_PKEY> read(keyOfPrivateKeyInfo(info.get()));
  Ossl<EVP_PKEY> decoded(EVP_PKCS82PKEY(info.get()));
  ASSERT_TRUE(read);
  ASSERT_TRUE(decoded);
  // EVP_PKEY_eq compares only the public part, so the private numbers are compared separately
  // below.
  EXPECT_EQ(EVP_PKEY_eq(read.get(), original.get()), 1);
  EXPECT_EQ(numbersOf(read.get()), numbersOf(decoded.get()));
  EXPECT_EQ(numbersOf(read.get()), numbersOf(original.get()));
}

INSTANTIATE_TEST_SUITE_P(Keys, WinapiPrivateKeyInfo,
                         testing::Values(KeyCase{"RSA", 2}, KeyCase{"RSA", 3}, KeyCase{"EC", 0}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           // Gives the names RSA2, RSA3 and EC.
                           return std::string(info.param.type) +
                                  (info.param.primes ? std::to_string(info.param.primes) : "");
                         });

// DER of a TLV with a short or a two-byte length.
std::string tlv(char tag, const std::string& content) {
  std::string length(1, char(content.size()));
  if (content.size() >= 0x80) {
    // From 128 bytes up, the length is 0x82 and two bytes, high byte first, so the content must
    // stay below 65536 bytes. A content of 257 bytes gets 82 01 01.
    length = std::string("\x82", 1) + char(content.size() >> 8) + char(content.size() & 0xFF);
  }
  return std::string(1, tag) + length + content;
}

// The RSAPrivateKey of a real key, its nine INTEGER contents in order.
std::vector<std::string> rsaIntegers() {
  Ossl<EVP_PKEY> key = generate("RSA", 2);
  // The first INTEGER is the version, 0 for a key of two primes. The names below follow in the
  // order the structure prescribes, and the test picks numbers by this index: 0 version, 1
  // modulus, 2 public exponent.
  std::vector<std::string> out{std::string(1, '\0')};
  for (const char* name :
       {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM* n = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &n), 1);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_clear_free(n);
    // BN_bn2bin writes the bare magnitude, but a DER INTEGER is signed: a first byte of 0x80 or
    // more would read as negative without a zero before it. A 2048-bit modulus always needs it and
    // takes 257 bytes.
    if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(0, 1, '\0');
    out.push_back(bytes);
  }
  return out;
}

std::string encode(const std::vector<std::string>& integers) {
  std::string content;
  for (const std::string& i : integers) content += tlv('\x02', i);
  return tlv('\x30', content);
}

Ossl<PKCS8_PRIV_KEY_INFO> rsaInfoOf(const std::string& der) {
  Ossl<PKCS8_PRIV_KEY_INFO> info(PKCS8_PRIV_KEY_INFO_new());
  // PKCS8_pkey_set0 takes over the buffer and later frees it with OpenSSL's allocator, so it must
  // get a copy from that allocator and not the string's own memory.
  auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(der.data(), der.size()));
  EXPECT_EQ(PKCS8_pkey_set0(info.get(), OBJ_nid2obj(NID_rsaEncryption), 0, V_ASN1_NULL,
                            nullptr, copy, static_cast<int>(der.size())),
            1);
  return info;
}

TEST(WinapiPrivateKeyInfo, DamagedRsaStructuresGiveWhatOpenSslDecodes) {
  const std::vector<std::string> good = rsaIntegers();
  // The undamaged encoding must be readable, or the refusals below would prove nothing about the
  // damage.
  ASSERT_TRUE(Ossl<EVP_PKEY>(keyOfPrivateKeyInfo(rsaInfoOf(encode(good)).get())));

  std::vector<std::pair<std::string, std::string>> cases;
  const std::string whole = encode(good);
  cases.emplace_back("cut short", whole.substr(0, whole.size() - 7));
  cases.emplace_back("a byte after it", whole + std::string(1, '\0'));
  // Byte 2 is the high byte of the outer length, after 30 82. With ff there the length is at least
  // 65280, far more than the bytes that follow.
  cases.emplace_back("its length past the end", whole.substr(0, 2) + "\xff" + whole.substr(3));
  // Every case starts again from the good numbers, so each holds a single kind of damage.
  std::vector<std::string> v = good;
  v.pop_back();
  cases.emplace_back("a number missing", encode(v));
  v = good;
  v.push_back(std::string(1, '\x01'));
  cases.emplace_back("a number too many", encode(v));
  v = good;
  v[0] = std::string(1, '\x05');
  cases.emplace_back("an unknown version", encode(v));
  v = good;
  v[1] = v[1].substr(1);  // the modulus without its leading zero: negative
  cases.emplace_back("a negative modulus", encode(v));
  v = good;
  v[2] = std::string();
  cases.emplace_back("an empty exponent", encode(v));
  v = good;
  // Two more zero bytes leave the value unchanged; only the encoding is longer than DER allows.
  v[2] = std::string("\0\0", 2) + v[2];
  cases.emplace_back("an exponent longer than needed", encode(v));
  cases.emplace_back("no structure", std::string());

  int refused = 0;
  for (const auto& [what, der] : cases) {
    Ossl<PKCS8_PRIV_KEY_INFO> info = rsaInfoOf(der);
    Ossl<EVP_PKEY> decoded(EVP_PKCS82PKEY(info.get()));
    Ossl<EVP_PKEY> read(keyOfPrivateKeyInfo(info.get()));
    // OpenSSL's decoding sets the expected result: both must give a key or neither. Only when both
    // do are the numbers compared.
    ASSERT_EQ(bool(read), bool(decoded)) << what;
    if (decoded) {
      EXPECT_EQ(numbersOf(read.get()), numbersOf(decoded.get())) << what;
    } else {
      ++refused;
    }
  }
  // At least half of the ten cases must be refused, so the loop cannot pass by comparing readable
  // keys alone.
  EXPECT_GE(refused, 5);  // OpenSSL takes some damage in its stride
}

}  // namespace
