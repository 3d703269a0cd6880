// SPDX-License-Identifier: Apache-2.0
// A certificate whose key is on a smart card, named by its key provider info as Windows links a
// card's certificates: the smart-card provider or key storage provider and the card's container.
// Where no such provider answers (Wine has none), every way to the key fails cleanly: FALSE and
// the provider's code, no handle, no signature, no crash.
#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowsTestPaths.h"

namespace {

struct CardProvider {
  const char* name;
  const wchar_t* provider;
  DWORD type;
};

void PrintTo(const CardProvider& c, std::ostream* os) {
  *os << c.name;
}

class WindowsSmartCardKey : public ::testing::TestWithParam<CardProvider> {};

std::wstring wideOf(const wchar_t* text) {
  return text != nullptr ? std::wstring(text) : std::wstring();
}

TEST_P(WindowsSmartCardKey, WithoutTheCardsProviderEveryWayToTheKeyFailsCleanly) {
  const std::vector<unsigned char> der = windowstest::readFixture(L"root.der");
  ASSERT_FALSE(der.empty());
  PCCERT_CONTEXT c =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(c, nullptr);
  std::wstring container = L"Jane Card signing key";
  std::wstring provider = GetParam().provider;
  CRYPT_KEY_PROV_INFO info{&container[0], &provider[0], GetParam().type, 0, 0, nullptr,
                           AT_SIGNATURE};
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  // Read back as it was set: what `telkoda cert list` shows as the key's place.
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(
      CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  const auto* back = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(wideOf(back->pwszContainerName), container);
  EXPECT_EQ(wideOf(back->pwszProvName), provider);

  for (DWORD flags : {DWORD(CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG),
                      DWORD(CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG),
                      DWORD(CRYPT_ACQUIRE_SILENT_FLAG)}) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, flags, nullptr, &key, &spec, &callerFree))
        << "flags " << std::hex << flags;
    EXPECT_NE(GetLastError(), 0u) << "flags " << std::hex << flags;
    EXPECT_EQ(key, 0u);
    if (key != 0 && callerFree) {
      if (spec == CERT_NCRYPT_KEY_SPEC) {
        NCryptFreeObject(key);
      } else {
        CryptReleaseContext(key, 0);
      }
    }
  }

  // CryptSignMessage with the certificate, as the crypt service signs, fails as well.
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = 120;
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = c;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  para.cMsgCert = 1;
  para.rgpMsgCert = &c;
  const BYTE data[] = {'d', 'r', 'w'};
  const BYTE* chunks[] = {data};
  DWORD sizes[] = {sizeof data};
  DWORD signedSize = 0;
  std::vector<BYTE> out(4096);
  signedSize = static_cast<DWORD>(out.size());
  SetLastError(0);
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, chunks, sizes, out.data(), &signedSize));
  EXPECT_NE(GetLastError(), 0u);
  CertFreeCertificateContext(c);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, WindowsSmartCardKey,
    ::testing::Values(CardProvider{"BaseSmartCardProvider", MS_SCARD_PROV_W, PROV_RSA_FULL},
                      CardProvider{"SmartCardKeyStorageProvider",
                                   MS_SMART_CARD_KEY_STORAGE_PROVIDER, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
