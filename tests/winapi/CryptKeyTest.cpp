// SPDX-License-Identifier: Apache-2.0
// Provider contexts, hashes, derived keys and in-place encryption.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using telkoda::test::hex;

// The NTE_ codes are signed HRESULT values with the top bit set, while GetLastError returns an
// unsigned DWORD. The cast lets the two be compared as the same type.
constexpr DWORD code(HRESULT hr) {
  return static_cast<DWORD>(hr);
}

// Provider, MD5 of a UTF-16LE password, and a derived key, released at the end.
class DerivedKey {
 public:
  // Each step runs only if the ones before it succeeded, and ok_ holds the result of the whole
  // chain. A handle that was not created stays 0, which the destructor relies on.
  DerivedKey(const char16_t* providerName, DWORD type, ALG_ID alg, DWORD flags) {
    // CRYPT_VERIFYCONTEXT asks for a temporary context without a stored key container, so the
    // tests leave no keys behind.
    ok_ = CryptAcquireContextW(&prov_, nullptr, providerName, type, CRYPT_VERIFYCONTEXT) &&
          CryptCreateHash(prov_, CALG_MD5, 0, 0, &hash_);
    const char16_t password[] = u"secret";
    BYTE bytes[12];
    for (int i = 0; i < 6; ++i) {
      // Writes the low byte first, so 's' becomes 73 00. Six characters fill the 12 bytes, and the
      // terminator is not hashed.
      bytes[2 * i] = static_cast<BYTE>(password[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<BYTE>(password[i] >> 8);
    }
    ok_ = ok_ && CryptHashData(hash_, bytes, sizeof bytes, 0);
    // The upper 16 bits of flags carry the wanted key length in bits, and the lower ones hold
    // options such as CRYPT_NO_SALT.
    ok_ = ok_ && CryptDeriveKey(prov_, alg, hash_, flags, &key_);
    // Kept at once, because later calls may overwrite the thread's last error. The value means
    // something only when ok_ is false.
    error_ = GetLastError();
  }
  // Releases in reverse order of creation, so the key and hash go while their provider still
  // exists. Handles left at 0 after a failed constructor are skipped.
  ~DerivedKey() {
    if (key_) CryptDestroyKey(key_);
    if (hash_) CryptDestroyHash(hash_);
    if (prov_) CryptReleaseContext(prov_, 0);
  }
  bool ok() const { return ok_; }
  DWORD error() const { return error_; }
  // The handle stays owned by this object, so callers must not destroy it or use it after the
  // object is gone.
  HCRYPTKEY key() const { return key_; }

 private:
  HCRYPTPROV prov_ = 0;
  HCRYPTHASH hash_ = 0;
  HCRYPTKEY key_ = 0;
  bool ok_ = false;
  DWORD error_ = 0;
};

// Gives 00 01 02 and so on, wrapping to 00 after 256 bytes. Tests also call it again to get a
// fresh copy of the plain text to compare with.
std::vector<BYTE> counting(std::size_t n) {
  std::vector<BYTE> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(i);
  return data;
}

// A bits value of 0 leaves the key length to the provider.
struct KnownAnswer {
  DWORD bits;
  const char* cipherText;
};

// GoogleTest finds this function through the argument's namespace, so it must stay beside the
// struct. Without it, a failing case would be shown as raw bytes.
void PrintTo(const KnownAnswer& c, std::ostream* os) {
  *os << c.bits << " bits";
}

class WinapiRc4KnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(WinapiRc4KnownAnswer, MatchesTheWindowsProvider) {
  // The length goes into the upper half of the flags: 40 bits become 0x00280000 before
  // CRYPT_NO_SALT is added.
  DerivedKey k(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4,
               (GetParam().bits << 16) | CRYPT_NO_SALT);
  ASSERT_TRUE(k.ok());
  std::vector<BYTE> data = counting(16);
  DWORD length = 16;
  // RC4 is a stream cipher and adds no padding, so a buffer of exactly 16 bytes is enough even for
  // a final call.
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, 16));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(hex(data.data(), data.size()), GetParam().cipherText);
  // The stream starts again after a final call, so decrypting restores the data.
  ASSERT_TRUE(CryptDecrypt(k.key(), 0, TRUE, 0, data.data(), &length));
  EXPECT_EQ(data, counting(16));
}

// The cases for 128 and 0 expect the same text, which fixes 128 bits as the default of the
// enhanced provider.
INSTANTIATE_TEST_SUITE_P(Rc4, WinapiRc4KnownAnswer,
                         ::testing::Values(KnownAnswer{40, "0d8d8e9fd02cf614e632a85ebbd7fc96"},
                                           KnownAnswer{128, "093f1678743ed9d60862f95556be0658"},
                                           KnownAnswer{0, "093f1678743ed9d60862f95556be0658"}));

// Answers of Wine's CryptoAPI: a 40-bit RC2 or RC4 key of any provider carries 11 zero bytes of
// salt after its 5 key bytes unless CRYPT_NO_SALT is given; longer keys carry none.
struct SaltCase {
  const char16_t* provider;
  DWORD type;
  ALG_ID alg;
  DWORD flags;
  const char* cipherText;  // of 00 01 .. 0f, final
};

void PrintTo(const SaltCase& c, std::ostream* os) {
  *os << telkoda::test::narrow(c.provider) << " alg " << c.alg << " flags " << c.flags;
}

// The fixture has no state of its own. It only ties the parameter type to the tests, and each test
// builds its own DerivedKey.
class WinapiKeySalt : public ::testing::TestWithParam<SaltCase> {};

TEST_P(WinapiKeySalt, FortyBitKeysAreSaltedUnlessToldNot) {
  DerivedKey k(GetParam().provider, GetParam().type, GetParam().alg, GetParam().flags);
  ASSERT_TRUE(k.ok());
  // Only 16 bytes are data, and the rest is room for padding. RC2 with its 8-byte blocks grows
  // them to 24, while RC4 leaves them at 16.
  std::vector<BYTE> data = counting(32);
  DWORD length = 16;
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, 32));
  // Prints length bytes as updated by the call, so a wrong padded size also shows up as a
  // mismatch.
  EXPECT_EQ(hex(data.data(), length), GetParam().cipherText);
}

// The salted 40-bit RC4 text is the same for all three providers. With CRYPT_NO_SALT it equals the
// 40-bit answer of the Rc4 suite above. The 56-bit and 48-bit rows leave the flag out to cover key
// lengths that get no salt.
INSTANTIATE_TEST_SUITE_P(
    Providers, WinapiKeySalt,
    ::testing::Values(SaltCase{MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC4, 40 << 16,
                               "9c8f03207cf253db8dc1c302421e7ab0"},
                      SaltCase{MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC4, (40 << 16) | CRYPT_NO_SALT,
                               "0d8d8e9fd02cf614e632a85ebbd7fc96"},
                      SaltCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, 40 << 16,
                               "9c8f03207cf253db8dc1c302421e7ab0"},
                      SaltCase{MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_RC4, 40 << 16,
                               "9c8f03207cf253db8dc1c302421e7ab0"},
                      SaltCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC2, 40 << 16,
                               "2fbc2c1f58580db996fd466b4125f78c59618c396f76047e"},
                      SaltCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC2,
                               (40 << 16) | CRYPT_NO_SALT,
                               "4a0eeb46c80e1597e9927c08e4f604251d8d7e3e994649b3"},
                      SaltCase{MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC4, 56 << 16,
                               "01883a0d76acad304bf0eff03b65b9e9"},
                      SaltCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, 48 << 16,
                               "6840a31c7f93f0f4653da498da6fdfaf"}));

TEST(WinapiCryptKey, Rc4StreamStateCarriesAcrossNonFinalCalls) {
  DerivedKey k(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, (128 << 16) | CRYPT_NO_SALT);
  ASSERT_TRUE(k.ok());
  std::vector<BYTE> data = counting(16);
  DWORD half = 8;
  // FALSE marks a non-final call, so the key keeps its position in the stream after 8 bytes.
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, FALSE, 0, data.data(), &half, 8));
  // Goes on with stream byte 8. RC4 left half at 8, so it can be passed again, and the two pieces
  // together must equal the text of a single 16-byte call.
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data() + 8, &half, 8));
  EXPECT_EQ(hex(data.data(), 16), "093f1678743ed9d60862f95556be0658");
}

TEST(WinapiCryptKey, Rc4DecryptionGoesOnWithTheStreamThatEncryptionLeft) {
  // Wine's answer: the key has one RC4 stream, which only a final call starts again.
  DerivedKey k(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, (128 << 16) | CRYPT_NO_SALT);
  ASSERT_TRUE(k.ok());
  std::vector<BYTE> data = counting(16);
  DWORD length = 16;
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, FALSE, 0, data.data(), &length, 16));
  // This call uses stream bytes 16 to 31, not the 0 to 15 that encrypted the data, so the plain
  // text does not come back. Being final, it also rewinds the stream.
  ASSERT_TRUE(CryptDecrypt(k.key(), 0, TRUE, 0, data.data(), &length));
  EXPECT_EQ(hex(data.data(), 16), "95caf20934071f5abc1112ff4a46f315");
  data = counting(16);
  // RC4 combines data and stream with XOR, so decrypting plain text from the start of the stream
  // gives the same bytes as encrypting it.
  ASSERT_TRUE(CryptDecrypt(k.key(), 0, TRUE, 0, data.data(), &length));  // after a final call
  EXPECT_EQ(hex(data.data(), 16), "093f1678743ed9d60862f95556be0658");
}

struct KeyLengthCase {
  const char16_t* provider;
  DWORD type;
  ALG_ID alg;
  DWORD requestedBits;
  DWORD expectedBits;  // 0 = refused with 0x80090005, as a real CryptoAPI does
};

void PrintTo(const KeyLengthCase& c, std::ostream* os) {
  *os << telkoda::test::narrow(c.provider) << " alg " << c.alg << " asking " << c.requestedBits;
}

class WinapiKeyLength : public ::testing::TestWithParam<KeyLengthCase> {};

TEST_P(WinapiKeyLength, FollowsTheProviderRules) {
  const KeyLengthCase& c = GetParam();
  // Without salt the key consists of the requested bits alone. A request of 0 leaves the upper
  // half of the flags empty.
  DerivedKey k(c.provider, c.type, c.alg, (c.requestedBits << 16) | CRYPT_NO_SALT);
  // A refused length leaves no key to query, so the case ends here.
  if (c.expectedBits == 0) {
    EXPECT_FALSE(k.ok());
    EXPECT_EQ(k.error(), 0x80090005u);
    return;
  }
  ASSERT_TRUE(k.ok());
  DWORD bits = 0;
  // Holds the buffer size in bytes on entry and the size written on return. It serves both queries
  // because a DWORD and an ALG_ID are each 4 bytes.
  DWORD size = sizeof bits;
  ASSERT_TRUE(CryptGetKeyParam(k.key(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
  EXPECT_EQ(bits, c.expectedBits);
  ALG_ID alg = 0;
  ASSERT_TRUE(CryptGetKeyParam(k.key(), KP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0));
  EXPECT_EQ(alg, c.alg);
}

// Requests of 0 record each provider's default, such as 40 bits for the base provider and 128 for
// the enhanced one. The refused rows cover a length above what the base provider allows (128), one
// that is not whole bytes (44), one past the enhanced limit (136) and one that doesn't fit a
// fixed-length cipher (256 for AES-128). 3DES reports 192, which counts the parity bits: three
// keys of 64.
INSTANTIATE_TEST_SUITE_P(
    Providers, WinapiKeyLength,
    ::testing::Values(KeyLengthCase{MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC4, 0, 40},
                      KeyLengthCase{MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC4, 56, 56},
                      KeyLengthCase{MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC4, 128, 0},
                      KeyLengthCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, 0, 128},
                      KeyLengthCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, 44, 0},
                      KeyLengthCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, 136, 0},
                      KeyLengthCase{MS_STRONG_PROV_W, PROV_RSA_FULL, CALG_RC2, 0, 128},
                      KeyLengthCase{MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_256, 0, 256},
                      KeyLengthCase{MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_128, 256, 0},
                      KeyLengthCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_3DES, 0, 192}));

// The block size is in bytes, and the tests derive all their buffer and padding sizes from it.
struct BlockCase {
  const char16_t* provider;
  DWORD type;
  ALG_ID alg;
  DWORD blockSize;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << "alg " << c.alg;
}

class WinapiBlockCipher : public ::testing::TestWithParam<BlockCase> {};

// Data that already fills its last block still gets a whole block of padding. With 8-byte blocks,
// 16 bytes of plain text become 24. The test tries a buffer that is too short, then asks for the
// size, then encrypts and decrypts with enough room.
TEST_P(WinapiBlockCipher, FinalBlockNeedsRoomForPaddingAndRoundTrips) {
  const BlockCase& c = GetParam();
  DerivedKey k(c.provider, c.type, c.alg, CRYPT_NO_SALT);
  ASSERT_TRUE(k.ok());
  std::vector<BYTE> data = counting(2 * c.blockSize);
  DWORD length = static_cast<DWORD>(data.size());
  // The last argument is the buffer size, passed by value, while length is both input and output.
  // Here they are equal, which leaves no room for the padding block.
  EXPECT_FALSE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 3 * c.blockSize);
  EXPECT_EQ(data, counting(2 * c.blockSize));  // untouched

  // Set again because the failed call replaced it with the needed size. With a null buffer the
  // call only reports that size and encrypts nothing.
  length = static_cast<DWORD>(data.size());
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, nullptr, &length, 0));
  EXPECT_EQ(length, 3 * c.blockSize);

  data.resize(3 * c.blockSize);
  // The buffer now holds three blocks, but only the first two are plain text. Passing the full
  // size here would encrypt the spare block as data and need a fourth.
  length = 2 * c.blockSize;
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, 3 * c.blockSize));
  EXPECT_EQ(length, 3 * c.blockSize);
  ASSERT_TRUE(CryptDecrypt(k.key(), 0, TRUE, 0, data.data(), &length));
  EXPECT_EQ(length, 2 * c.blockSize);
  // Decryption shortens length but not the vector, so the padding block has to be cut off before
  // comparing.
  data.resize(length);
  EXPECT_EQ(data, counting(2 * c.blockSize));
}

TEST_P(WinapiBlockCipher, BadPaddingIsBadData) {
  const BlockCase& c = GetParam();
  DerivedKey k(c.provider, c.type, c.alg, CRYPT_NO_SALT);
  ASSERT_TRUE(k.ok());
  std::vector<BYTE> data = counting(c.blockSize);  // not a cipher text of this key
  DWORD length = c.blockSize;
  // Cleared so that NTE_BAD_DATA can't be left over from an earlier call.
  SetLastError(0);
  const BOOL ok = CryptDecrypt(k.key(), 0, TRUE, 0, data.data(), &length);
  // A random block has valid padding now and then; this one must not.
  if (!ok) {
    EXPECT_EQ(GetLastError(), code(NTE_BAD_DATA));
  }
  // One byte short of a block, for example 7 of 8. Such a length can't be a whole cipher text, so
  // this call must fail whatever the bytes are. It is set anew because the first call may have
  // changed it.
  length = c.blockSize - 1;
  EXPECT_FALSE(CryptDecrypt(k.key(), 0, TRUE, 0, data.data(), &length));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_DATA));
}

// RC2 and the DES family work on 8-byte blocks, and AES uses 16 for every key length.
INSTANTIATE_TEST_SUITE_P(
    Ciphers, WinapiBlockCipher,
    ::testing::Values(BlockCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC2, 8},
                      BlockCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_DES, 8},
                      BlockCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_3DES, 8},
                      BlockCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_3DES_112, 8},
                      BlockCase{MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_128, 16},
                      BlockCase{MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_192, 16},
                      BlockCase{MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_256, 16}));

TEST(WinapiCryptKey, Aes128FromMd5UsesTheDocumentedExpansion) {
  // MD5("secret" as UTF-16LE) expanded with 0x36/0x5C pads, first 16 bytes.
  DerivedKey k(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_128, CRYPT_NO_SALT);
  ASSERT_TRUE(k.ok());
  std::vector<BYTE> data(16, 0);
  // Adds room for the padding block. Only the 16 zero bytes given by length are data, and both
  // resulting blocks are compared.
  data.resize(32);
  DWORD length = 16;
  ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, 32));
  EXPECT_EQ(hex(data.data(), 32),
            "11988419478a2400af8c200b077288e459411f5f8af1e7054673037187172579");
}

struct ProviderNameCase {
  const char16_t* name;
  DWORD type;
  DWORD error;  // 0 = accepted
};

// Shows a null name as default and an empty one as two quotes, because the two are separate cases.
void PrintTo(const ProviderNameCase& c, std::ostream* os) {
  *os << (c.name ? "'" + telkoda::test::narrow(c.name) + "'" : std::string("default")) << " type "
      << c.type;
}

class WinapiProviderName : public ::testing::TestWithParam<ProviderNameCase> {};

TEST_P(WinapiProviderName, IsAcceptedOrRefusedAsWindowsDoes) {
  // Starts at 0 so that the failing branch can check that a refused call hands out no handle.
  HCRYPTPROV prov = 0;
  const BOOL ok =
      CryptAcquireContextW(&prov, nullptr, GetParam().name, GetParam().type, CRYPT_VERIFYCONTEXT);
  if (GetParam().error == 0) {
    ASSERT_TRUE(ok);
    EXPECT_NE(prov, 0u);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(prov, 0u);
    EXPECT_EQ(GetLastError(), GetParam().error);
  }
}

// Null and empty names are both accepted. The last row takes a name that is valid for
// PROV_RSA_FULL and pairs it with the AES type, which is a different error from an unknown name.
INSTANTIATE_TEST_SUITE_P(
    Names, WinapiProviderName,
    ::testing::Values(
        ProviderNameCase{MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0},
        ProviderNameCase{MS_DEF_PROV_W, PROV_RSA_FULL, 0},
        ProviderNameCase{MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES, 0},
        ProviderNameCase{nullptr, PROV_RSA_AES, 0},
        ProviderNameCase{u"No Such Provider", PROV_RSA_FULL, code(NTE_KEYSET_NOT_DEF)},
        ProviderNameCase{u"", PROV_RSA_FULL, 0}, ProviderNameCase{u"", PROV_RSA_AES, 0},
        ProviderNameCase{MS_ENHANCED_PROV_W, PROV_RSA_AES, code(NTE_PROV_TYPE_NO_MATCH)}));

TEST(WinapiCryptKey, EmptyProviderNameIsTheTypesDefaultProvider) {
  // Key length 0 is the provider's default: 128 bits for the default of PROV_RSA_FULL, where the
  // base provider would give 40.
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
    DerivedKey k(name, PROV_RSA_FULL, CALG_RC4, CRYPT_NO_SALT);
    ASSERT_TRUE(k.ok());
    std::vector<BYTE> data = counting(16);
    DWORD length = 16;
    ASSERT_TRUE(CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, 16));
    // This is the 128-bit answer from the Rc4 suite, so a match shows both the provider chosen and
    // its default length.
    EXPECT_EQ(hex(data.data(), 16), "093f1678743ed9d60862f95556be0658");
  }
}

TEST(WinapiCryptKey, DestroyedAndForeignHandlesFailWithoutCrashing) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(
      CryptAcquireContextW(&prov, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));
  EXPECT_TRUE(CryptDestroyHash(hash));
  // The variable still holds the old number after the destroy, so the call must notice that the
  // handle is no longer live. A second destroy is refused in the same way.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_HASH));
  EXPECT_FALSE(CryptDestroyHash(hash));
  HCRYPTKEY key = 0;
  // A provider handle is no hash handle, and a hash handle no key handle.
  EXPECT_FALSE(CryptDeriveKey(prov, CALG_RC4, prov, 0, &key));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_HASH));
  DWORD length = 1;
  BYTE byte = 0;
  // Zero and an arbitrary number must both be refused with an error. Handles are plain integers,
  // so code that used one as a pointer without checking would crash here.
  EXPECT_FALSE(CryptEncrypt(0, 0, TRUE, 0, &byte, &length, 1));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_KEY));
  EXPECT_FALSE(CryptEncrypt(0xDEADBEEF, 0, TRUE, 0, &byte, &length, 1));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_KEY));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_FALSE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_UID));
  // A released provider can't be used to create new objects, and the error is the same as for the
  // second release.
  EXPECT_FALSE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_UID));
}

TEST(WinapiCryptKey, ThreadsUsingTheirOwnHandlesGetTheSameKey) {
  // The platform may call from any of its threads; each thread here makes,
  // uses and destroys its own handles while the others do the same.
  std::vector<std::thread> threads;
  // Atomic because all the threads add to it. They count matches instead of asserting, and the
  // total is checked once they have finished.
  std::atomic<int> matches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&matches] {
      for (int i = 0; i < 50; ++i) {
        // A new object in each round makes creating and destroying handles overlap between
        // threads, not only encryption.
        DerivedKey k(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC4, (128 << 16) | CRYPT_NO_SALT);
        std::vector<BYTE> data = counting(16);
        DWORD length = 16;
        if (k.ok() && CryptEncrypt(k.key(), 0, TRUE, 0, data.data(), &length, 16) &&
            hex(data.data(), 16) == "093f1678743ed9d60862f95556be0658") {
          ++matches;
        }
      }
    });
  }
  // The threads hold a reference to matches, so they must all end before it is read or goes out of
  // scope.
  for (std::thread& t : threads) t.join();
  // Eight threads with 50 rounds each must give 400 matches, so a single wrong or failed round is
  // noticed.
  EXPECT_EQ(matches.load(), 8 * 50);
}

TEST(WinapiCryptHash, GivesValueSizeAndAlgorithm) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                   CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  DWORD size = 0;
  // With a null buffer the call reports only the size, and the hash value is then read in a second
  // step.
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
  EXPECT_EQ(size, 32u);
  BYTE value[32];
  // One byte less than SHA-256 needs, so the call must fail instead of cutting the value short.
  size = 31;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // Set again because the size is also an output and may have been changed by the failed call.
  size = 32;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(hex(value, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Reading the value closed the hash, so no more data can be added, though its parameters can
  // still be queried below.
  EXPECT_FALSE(CryptHashData(hash, value, 1, 0));  // finished
  EXPECT_EQ(GetLastError(), code(NTE_BAD_HASH_STATE));
  DWORD alg = 0;
  // The variable still describes the 32-byte value, so it is set to the size of the new target.
  size = sizeof alg;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0));
  EXPECT_EQ(alg, static_cast<DWORD>(CALG_SHA_256));
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  // The RSA full providers have no SHA-2.
  ASSERT_TRUE(
      CryptAcquireContextW(&prov, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_ALGID));
  CryptReleaseContext(prov, 0);
}

}  // namespace
