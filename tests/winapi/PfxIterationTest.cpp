// SPDX-License-Identifier: Apache-2.0
// PKCS #12 import bounds the work that a file may ask for: an iteration count above 10,000,000,
// for the MAC, an encrypted safe or a shrouded key bag, scrypt parameters beyond those that
// exporters use, and more derivation work in all than a file needs, are refused before any key
// is derived, in a text that names the limit. The failures that remain say whose they are: the
// password's, the file's, or a key derivation's.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/pkcs12.h>

#include <ostream>
#include <string>

#include "TestSupport.h"

using namespace telkoda::test;

namespace {

struct CountCase {
  const char* name;
  PfxCountAt where;
  std::string count;  // in decimal, as the file's INTEGER holds it
  const char* text;  // "" when the file imports
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiPfxIterations : public ::testing::TestWithParam<CountCase> {};

// Imports the file: with an empty text it must import with its key kept, else be refused with
// that store error.
void expectImportOrRefusal(std::string blob, const char* text) {
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  HCERTSTORE pfx = PFXImportCertStore(&data, u"pw", 0);
  if (text[0] == '\0') {
    ASSERT_NE(pfx, nullptr) << std::hex << GetLastError() << " " << TelkodaCertStoreLastError();
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(pfx, nullptr);
    ASSERT_NE(cert, nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &key,
                                                  &spec, &callerFree))
        << "the key was not kept with its certificate";
    if (callerFree) CryptReleaseContext(key, 0);
    CertFreeCertificateContext(cert);
    CertCloseStore(pfx, CERT_CLOSE_STORE_FORCE_FLAG);
    return;
  }
  EXPECT_EQ(pfx, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_STREQ(TelkodaCertStoreLastError(), text);
}

TEST_P(WinapiPfxIterations, AboveTheLimitAreRefusedNamingCountAndLimit) {
  expectImportOrRefusal(pfxWithCount(GetParam().where, GetParam().count), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WinapiPfxIterations,
    ::testing::Values(
        CountCase{"SmallCountsImport", PfxCountAt::kMac, "2", ""},
        CountCase{"MacOfNone", PfxCountAt::kMac, "0",
                  "malformed: its MAC has an iteration count of 0, not a number from 1 to "
                  "18446744073709551615"},
        CountCase{"MacOfMinusOne", PfxCountAt::kMac, "-1",
                  "malformed: its MAC has an iteration count of -1, not a number from 1 to "
                  "18446744073709551615"},
        CountCase{"MacBeyondSixtyFourBits", PfxCountAt::kMac, "18446744073709551616",
                  "malformed: its MAC has an iteration count of 18446744073709551616, not a "
                  "number from 1 to 18446744073709551615"},
        CountCase{"EncryptedSafeOfNone", PfxCountAt::kEncryptedSafe, "0",
                  "malformed: an encrypted safe has an iteration count of 0, not a number from 1 "
                  "to 18446744073709551615"},
        CountCase{"ShroudedKeyBagNegative", PfxCountAt::kShroudedKeyBag, "-2147483648",
                  "malformed: a shrouded key bag has an iteration count of -2147483648, not a "
                  "number from 1 to 18446744073709551615"},
        CountCase{"ShroudedKeyBagBeyondSixtyFourBits", PfxCountAt::kShroudedKeyBag,
                  "99999999999999999999999999",
                  "malformed: a shrouded key bag has an iteration count of "
                  "99999999999999999999999999, not a number from 1 to 18446744073709551615"},
        CountCase{"MacOfABillion", PfxCountAt::kMac, "1000000000",
                  "refused: its MAC uses 1000000000 iterations, more than the limit of 10000000"},
        CountCase{"MacJustAboveTheLimit", PfxCountAt::kMac, "10000001",
                  "refused: its MAC uses 10000001 iterations, more than the limit of 10000000"},
        CountCase{"EncryptedSafe", PfxCountAt::kEncryptedSafe, "2147483647",
                  "refused: an encrypted safe uses 2147483647 iterations, more than the limit of "
                  "10000000"},
        CountCase{"ShroudedKeyBag", PfxCountAt::kShroudedKeyBag, "10000001",
                  "refused: a shrouded key bag uses 10000001 iterations, more than the limit of "
                  "10000000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WorkCase {
  const char* name;
  PfxParts parts;
  const char* text;  // the store error; "" when the file imports
};

void PrintTo(const WorkCase& c, std::ostream* os) {
  *os << c.name;
}

PfxParts scryptParts(std::uint64_t n, std::uint64_t r, std::uint64_t p, bool forReal = false) {
  PfxParts parts;
  parts.scrypt = true;
  parts.n = n;
  parts.r = r;
  parts.p = p;
  parts.scryptForReal = forReal;
  return parts;
}

PfxParts bagsOf(int count, long iterations, bool inEncryptedSafe = false) {
  PfxParts parts;
  parts.keyBags = count;
  parts.bagIterations = iterations;
  parts.bagsInEncryptedSafe = inEncryptedSafe;
  return parts;
}

class WinapiPfxWork : public ::testing::TestWithParam<WorkCase> {};

// Each file of the table asks for minutes to hours of CPU when its derivations run; refused, it
// takes none of it.
TEST_P(WinapiPfxWork, PastALimitIsRefusedBeforeAnyDerivationNamingTheLimit) {
  expectImportOrRefusal(pfxOf(GetParam().parts), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WinapiPfxWork,
    ::testing::Values(
        WorkCase{"ScryptAsExportersUseItImports", scryptParts(1024, 8, 1), ""},
        // 64 MiB of scrypt's memory: twice what OpenSSL's PKCS #12 code lets it take.
        WorkCase{"ScryptBeyondOpenSslsOwnMemoryLimitImports", scryptParts(1u << 16, 8, 1, true),
                 ""},
        WorkCase{"ScryptOfAWideBlockImports", scryptParts(1u << 12, 32, 2, true), ""},
        WorkCase{"ScryptNOfTwoToThe21", scryptParts(1u << 21, 1, 1),
                 "refused: a shrouded key bag uses scrypt with N = 2097152, more than the limit "
                 "of 1048576"},
        WorkCase{"ScryptNBeyondSixtyFourBits", scryptParts(UINT64_MAX, 8, 1),
                 "refused: a shrouded key bag uses scrypt with N = 18446744073709551615, more "
                 "than the limit of 1048576"},
        WorkCase{"ScryptROf33", scryptParts(1024, 33, 1),
                 "refused: a shrouded key bag uses scrypt with r = 33, more than the limit of 32"},
        WorkCase{"ScryptPOf90000", scryptParts(1u << 15, 2, 90000),
                 "refused: a shrouded key bag uses scrypt with p = 90000, more than the limit of "
                 "16"},
        WorkCase{"ScryptPOf64", scryptParts(1u << 14, 8, 64),
                 "refused: a shrouded key bag uses scrypt with p = 64, more than the limit of 16"},
        WorkCase{"ScryptProductPastItsLimit", scryptParts(1u << 20, 16, 1),
                 "refused: a shrouded key bag uses scrypt with N*r*p = 16777216, more than the "
                 "limit of 8388608"},
        WorkCase{"ThousandBagsEachWithinTheirLimit", bagsOf(1000, 100000),
                 "refused: its key derivations take more than the limit of 20000000 iterations "
                 "for one file (scrypt counting N*r*p), passed at derivation 201, a shrouded key "
                 "bag"},
        WorkCase{"ThousandBagsInAnEncryptedSafe", bagsOf(1000, 100000, true),
                 "refused: its key derivations take more than the limit of 20000000 iterations "
                 "for one file (scrypt counting N*r*p), passed at derivation 202, a shrouded key "
                 "bag"},
        WorkCase{"TwoHundredBagsWithinTheBudgetImport", bagsOf(200, 1), ""},
        WorkCase{"KeyBagsNestedFiveDeep",
                 [] {
                   PfxParts parts;
                   parts.nesting = 6;
                   return parts;
                 }(),
                 "refused: its safe contents are nested more than 4 levels deep"},
        WorkCase{"KeyBagsNestedFourDeepImport",
                 [] {
                   PfxParts parts;
                   parts.nesting = 4;
                   return parts;
                 }(),
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a failed import says is whose the fault is: only a password that does not open the file
// is ERROR_INVALID_PASSWORD, which a caller may answer by asking for another.
TEST(WinapiPfxFailure, WrongPasswordIsTheOnlyFailureThatSaysSo) {
  PfxParts withoutMac;
  withoutMac.mac = false;
  for (const PfxParts& parts : {PfxParts(), withoutMac}) {
    std::string blob = pfxOf(parts);
    CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    EXPECT_EQ(PFXImportCertStore(&data, u"not the password", 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PASSWORD)) << parts.mac;
    EXPECT_STREQ(TelkodaCertStoreLastError(), "") << parts.mac;
  }
}

// A bag whose scrypt parameters were changed after it was encrypted derives another key: with a
// MAC that the password verifies, that is damage, not the password's fault.
TEST(WinapiPfxFailure, ScryptBagThatDoesNotDecryptWithTheMacsPasswordIsDamage) {
  std::string blob = pfxOf(scryptParts(1u << 11, 8, 1));
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  EXPECT_EQ(PFXImportCertStore(&data, u"pw", 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_STREQ(TelkodaCertStoreLastError(),
               "a shrouded key bag does not decrypt with the password that its MAC verifies: the "
               "file is damaged");
}

// A file made with scrypt, imported with another password: the MAC says so.
TEST(WinapiPfxFailure, ScryptFileWithAnotherPasswordIsAWrongPassword) {
  std::string blob = pfxOf(scryptParts(1u << 15, 8, 1, true));
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  EXPECT_EQ(PFXImportCertStore(&data, u"other", 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PASSWORD));
}

TEST(WinapiPfxFailure, KeyOfNoCertificateIsNamedAndNothingImports) {
  PfxParts parts;
  parts.strayKey = true;
  std::string blob = pfxOf(parts);
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  EXPECT_EQ(PFXImportCertStore(&data, u"pw", 0), nullptr);
  EXPECT_STREQ(TelkodaCertStoreLastError(),
               "its private key 2 of 2 (RSA, 2048 bits, friendly name \"stray\") belongs to none "
               "of its certificates; nothing is imported");
}

}  // namespace
