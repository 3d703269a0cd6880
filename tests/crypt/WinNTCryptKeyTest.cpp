// SPDX-License-Identifier: Apache-2.0
// The password key of the crypt service and encryption in place.
#include "CryptTestSupport.h"
#include "WinNTCrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks that a password yields the same cipher key as the CryptoAPI derives, and that data is
// encrypted and decrypted in place with it. A test builds parameters with keyParams, passes them
// to initialize, which makes the key, and hands a buffer to encryptData, whose result is compared
// as hex text with a known answer. The fixture registers the crypt class before a test creates an
// object. Parameterized suites cover keys that are made, keys that are not asked for and providers
// that are refused.
const OdChar kEnhancedProvider[] = OD_T("Microsoft Enhanced Cryptographic Provider v1.0");
const OdChar kBaseProvider[] = OD_T("Microsoft Base Cryptographic Provider v1.0");

// The defaults ask for RC4 with the enhanced provider. A length of 0 leaves the choice to the
// provider, which is why the known answers can tell its default length.
OdSecurityParams keyParams(OdUInt32 bits, OdUInt32 algId = 0x6801,
                           const OdChar* provider = kEnhancedProvider) {
  OdSecurityParams p;
  p.nFlags = OdSecurityParams::kEncryptData;
  p.password = OD_T("secret");
  p.nProvType = 1;
  p.provName = provider;
  p.nAlgId = algId;
  p.nKeyLength = bits;
  return p;
}

std::vector<OdUInt8> counting16() {
  std::vector<OdUInt8> data(16);
  for (int i = 0; i < 16; ++i) data[size_t(i)] = OdUInt8(i);
  return data;
}

std::string hex(const std::vector<OdUInt8>& bytes) {
  std::string s;
  // Two digits and the terminator that snprintf writes; a smaller buffer would cut off the second
  // digit.
  char two[3];
  for (OdUInt8 b : bytes) {
    // The zero padding keeps two digits per byte, so 0x0d gives "0d" and 16 bytes give 32
    // characters.
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// Registration brackets each test body. The objects are locals of the body, so they are released
// before TearDown unregisters the class.
class CryptKey : public ::testing::Test {
 protected:
  void SetUp() override { OdWinNTCrypt::rxInit(); }
  void TearDown() override { OdWinNTCrypt::rxUninit(); }
  cryptest::TempStores m_stores;  // a signing test must never reach a real user's store
};

// The CryptoAPI's answers (Wine's and the stand-in's alike) for "secret", MD5, RC4, no salt,
// over 00 01 .. 0f. A 40-bit key with salt would give 9c8f03207cf253db8dc1c302421e7ab0.
struct KnownAnswer {
  const char* name;
  const OdChar* provider;
  // 0 asks for the provider's default length.
  OdUInt32 bits;
  const char* cipherText;
};

// GoogleTest finds this by the argument's type and prints the case name in failures instead of the
// raw bytes of the struct.
void PrintTo(const KnownAnswer& c, std::ostream* os) {
  *os << c.name;
}

class CryptKeyKnownAnswers : public CryptKey, public ::testing::WithParamInterface<KnownAnswer> {};

TEST_P(CryptKeyKnownAnswers, Rc4KeyFromPasswordEncryptsAsTheCryptoApiDoes) {
  const KnownAnswer& c = GetParam();
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  ASSERT_TRUE(pCrypt->initialize(keyParams(c.bits, 0x6801, c.provider)));
  std::vector<OdUInt8> data = counting16();
  ASSERT_TRUE(pCrypt->encryptData(data.data(), OdUInt32(data.size())));
  EXPECT_EQ(hex(data), c.cipherText);
  ASSERT_TRUE(pCrypt->initialize(keyParams(c.bits, 0x6801, c.provider)));  // a fresh key stream
  ASSERT_TRUE(pCrypt->decryptData(data.data(), OdUInt32(data.size())));
  EXPECT_EQ(data, counting16());
}

// Equal texts show equal keys: BaseDefault matches Base40, so the base provider defaults to 40
// bits, and EmptyName matches Enhanced128.
INSTANTIATE_TEST_SUITE_P(
    Bits, CryptKeyKnownAnswers,
    ::testing::Values(
        KnownAnswer{"Enhanced40", kEnhancedProvider, 40, "0d8d8e9fd02cf614e632a85ebbd7fc96"},
        KnownAnswer{"Enhanced128", kEnhancedProvider, 128, "093f1678743ed9d60862f95556be0658"},
        KnownAnswer{"Base40", kBaseProvider, 40, "0d8d8e9fd02cf614e632a85ebbd7fc96"},
        KnownAnswer{"BaseDefault", kBaseProvider, 0, "0d8d8e9fd02cf614e632a85ebbd7fc96"},
        KnownAnswer{"Base56", kBaseProvider, 56, "01883a0d76acad304bf0eff03b65b9e9"},
        // An empty name is the type's default provider, whose default key has 128 bits.
        KnownAnswer{"EmptyName", OD_T(""), 0, "093f1678743ed9d60862f95556be0658"}),
    [](const ::testing::TestParamInfo<KnownAnswer>& info) { return std::string(info.param.name); });

// Every call is a final one, so each starts the key stream again: the same bytes encrypt alike
// twice in a row, and decrypt alike twice in a row.
TEST_F(CryptKey, EachCallOnTheSameObjectRestartsTheKeyStream) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  ASSERT_TRUE(pCrypt->initialize(keyParams(128)));
  // Two copies are needed because encryption overwrites its input.
  std::vector<OdUInt8> first = counting16(), second = counting16();
  ASSERT_TRUE(pCrypt->encryptData(first.data(), OdUInt32(first.size())));
  ASSERT_TRUE(pCrypt->encryptData(second.data(), OdUInt32(second.size())));
  EXPECT_EQ(hex(first), "093f1678743ed9d60862f95556be0658");
  EXPECT_EQ(hex(second), "093f1678743ed9d60862f95556be0658");
  ASSERT_TRUE(pCrypt->decryptData(first.data(), OdUInt32(first.size())));
  ASSERT_TRUE(pCrypt->decryptData(second.data(), OdUInt32(second.size())));
  EXPECT_EQ(first, counting16());
  EXPECT_EQ(second, counting16());
}

// Encrypting with one object and decrypting with the other shows that the key depends on the
// parameters alone, not on anything held by the object that encrypted.
TEST_F(CryptKey, TwoFreshObjectsDeriveTheSameKey) {
  OdWinNTCryptPtr pFirst = OdWinNTCrypt::createObject();
  OdWinNTCryptPtr pSecond = OdWinNTCrypt::createObject();
  ASSERT_TRUE(pFirst->initialize(keyParams(128)));
  ASSERT_TRUE(pSecond->initialize(keyParams(128)));
  std::vector<OdUInt8> data(1000);
  // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < data.size(); ++i) data[i] = OdUInt8(i * 7);
  const std::vector<OdUInt8> original = data;
  ASSERT_TRUE(pFirst->encryptData(data.data(), OdUInt32(data.size())));
  EXPECT_NE(data, original);
  ASSERT_TRUE(pSecond->decryptData(data.data(), OdUInt32(data.size())));
  EXPECT_EQ(data, original);
}

TEST_F(CryptKey, EitherEncryptionFlagAsksForTheKey) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdSecurityParams p = keyParams(128);
  // Replaces the kEncryptData that keyParams sets, so the same cipher text must come from the
  // other flag alone.
  p.nFlags = OdSecurityParams::kEncryptProps;
  ASSERT_TRUE(pCrypt->initialize(p));
  std::vector<OdUInt8> data = counting16();
  ASSERT_TRUE(pCrypt->encryptData(data.data(), OdUInt32(data.size())));
  EXPECT_EQ(hex(data), "093f1678743ed9d60862f95556be0658");
}

struct NoKeyCase {
  const char* name;
  OdUInt32 flags;
  const OdChar* password;
};

void PrintTo(const NoKeyCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptKeyNotAsked : public CryptKey, public ::testing::WithParamInterface<NoKeyCase> {};

// The true result of initialize does not prove that a key exists. A caller learns that from
// encryptData and decryptData, which return false here.
TEST_P(CryptKeyNotAsked, InitializeSucceedsWithoutAKeyAndEncryptionFails) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdSecurityParams p = keyParams(128);
  p.nFlags = GetParam().flags;
  p.password = GetParam().password;
  // Names a certificate that is not there, so the signing case cannot turn on signature mode
  // either.
  p.sCertSubject = OD_T("nobody");
  EXPECT_TRUE(pCrypt->initialize(p));
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
  std::vector<OdUInt8> data = counting16();
  EXPECT_FALSE(pCrypt->encryptData(data.data(), OdUInt32(data.size())));
  EXPECT_FALSE(pCrypt->decryptData(data.data(), OdUInt32(data.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CryptKeyNotAsked,
    ::testing::Values(NoKeyCase{"EmptyPassword", 0x01, OD_T("")},
                      NoKeyCase{"NoFlags", 0x00, OD_T("secret")},
                      NoKeyCase{"SigningOnlyWithAbsentCertificate", 0x10, OD_T("secret")}),
    [](const ::testing::TestParamInfo<NoKeyCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const OdChar* provider;
  OdUInt32 type;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptKeyRefused : public CryptKey, public ::testing::WithParamInterface<RefusedCase> {};

// A refused provider must leave no key behind, and must not spoil the object for a later
// initialize with good parameters.
TEST_P(CryptKeyRefused, RefusedProviderFailsAndALaterInitializeStartsClean) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  OdSecurityParams p = keyParams(128);
  p.provName = GetParam().provider;
  p.nProvType = GetParam().type;
  EXPECT_FALSE(pCrypt->initialize(p));
  std::vector<OdUInt8> data = counting16();
  EXPECT_FALSE(pCrypt->encryptData(data.data(), OdUInt32(data.size())));
  ASSERT_TRUE(pCrypt->initialize(keyParams(128)));
  // The same buffer went through the failed call above. The known answer for 00 to 0f comes out
  // only if that call left the bytes unchanged.
  ASSERT_TRUE(pCrypt->encryptData(data.data(), OdUInt32(data.size())));
  EXPECT_EQ(hex(data), "093f1678743ed9d60862f95556be0658");
}

// The second case pairs a known name with a type it does not belong to: both have to fit together.
INSTANTIATE_TEST_SUITE_P(Cases, CryptKeyRefused,
                         ::testing::Values(RefusedCase{"UnknownName", OD_T("No Such Provider"), 1},
                                           RefusedCase{"WrongType", kEnhancedProvider, 24}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// RC2 works on blocks of 8 bytes, and the padding of a final call adds a whole block when the data
// already ends on a boundary: 16 bytes become 24. Encryption in place has room for 16, so the call
// fails. A stream cipher such as RC4 keeps the length.
TEST_F(CryptKey, BlockCipherNeedsMoreRoomThanTheDataAndFails) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  ASSERT_TRUE(pCrypt->initialize(keyParams(128, 0x6602)));  // RC2
  std::vector<OdUInt8> data = counting16();
  EXPECT_FALSE(pCrypt->encryptData(data.data(), OdUInt32(data.size())));
}

// The enhanced provider takes RC4 keys of up to 128 bits. The refusal has to surface in
// initialize, before any data is handed over.
TEST_F(CryptKey, KeyLengthTheProviderRefusesFailsInitialize) {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  EXPECT_FALSE(pCrypt->initialize(keyParams(4096)));
}

}  // namespace
