// SPDX-License-Identifier: Apache-2.0
// PKCS #12 import bounds the work that a file may ask for: an iteration count above 10,000,000,
// for the MAC, an encrypted safe or a shrouded key bag, is refused before any key is derived, in
// a text that names the count and the limit.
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
  long count;
  const char* text;  // "" when the file imports
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiPfxIterations : public ::testing::TestWithParam<CountCase> {};

TEST_P(WinapiPfxIterations, AboveTheLimitAreRefusedNamingCountAndLimit) {
  const CountCase& c = GetParam();
  std::string blob = pfxWithCount(c.where, c.count);
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  HCERTSTORE pfx = PFXImportCertStore(&data, u"pw", 0);
  if (c.text[0] == '\0') {
    ASSERT_NE(pfx, nullptr) << std::hex << GetLastError() << " " << TelkodaCertStoreLastError();
    EXPECT_NE(CertEnumCertificatesInStore(pfx, nullptr), nullptr);
    CertCloseStore(pfx, CERT_CLOSE_STORE_FORCE_FLAG);
    return;
  }
  EXPECT_EQ(pfx, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_STREQ(TelkodaCertStoreLastError(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WinapiPfxIterations,
    ::testing::Values(
        CountCase{"SmallCountsImport", PfxCountAt::kMac, 2, ""},
        CountCase{"MacOfABillion", PfxCountAt::kMac, 1000000000,
                  "refused: its MAC uses 1000000000 iterations, more than the limit of 10000000"},
        CountCase{"MacJustAboveTheLimit", PfxCountAt::kMac, 10000001,
                  "refused: its MAC uses 10000001 iterations, more than the limit of 10000000"},
        CountCase{"EncryptedSafe", PfxCountAt::kEncryptedSafe, 2147483647,
                  "refused: an encrypted safe uses 2147483647 iterations, more than the limit of "
                  "10000000"},
        CountCase{"ShroudedKeyBag", PfxCountAt::kShroudedKeyBag, 10000001,
                  "refused: a shrouded key bag uses 10000001 iterations, more than the limit of "
                  "10000000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
