// SPDX-License-Identifier: Apache-2.0
// The crypt service against the real CryptoAPI, with keys and signatures from another
// implementation: PKCS #12 files and detached signatures that the build machine's openssl made,
// imported into the current user's stores through the CryptoAPI's own import.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinNTCrypt.h"
#include "WineCertImport.h"
#include "WindowsTestPaths.h"

namespace {

// The crypt service reports its verdict as text, so the tests compare this exact wording. A
// refused signature is compared with "Bad signature!" instead.
const char kValid[] = "The digital signature is valid.";

// BYTE is unsigned char, so this is the same type as wincert::Bytes and values pass between the
// two without conversion.
typedef std::vector<unsigned char> Bytes;

Bytes fixture(const wchar_t* name) {
  return windowstest::readFixture(name);
}

// Joins two chunks into one buffer, so that a test can build the same bytes in another order.
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Characters outside ASCII become '?', so an unexpected name makes the comparison fail with
// readable output instead of failing the conversion.
std::string narrow(const OdString& text) {
  std::string s;
  for (int i = 0; i < text.getLength(); ++i) s += text[i] < 0x80 ? char(text[i]) : '?';
  return s;
}

// The target is sized first and then filled byte by byte; empty input gives an empty OdBinaryData.
OdBinaryData od(const std::vector<unsigned char>& bytes) {
  OdBinaryData d;
  d.resize(OdUInt32(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) d[OdUInt32(i)] = bytes[i];
  return d;
}

// Stops before the first CR or LF, so "abc\r\n" gives "abc". Each byte is widened on its own,
// which is right for ASCII text only.
std::wstring firstLine(const std::vector<unsigned char>& bytes) {
  std::wstring line;
  for (unsigned char c : bytes) {
    if (c == '\n' || c == '\r') break;
    line += wchar_t(c);
  }
  return line;
}

// What a test needs to know of one PKCS #12 fixture: its file, the text that finds its certificate
// in the store, and the serial as lower-case hex, most significant byte first, as the signature
// description gives it.
struct Signer {
  const wchar_t* pfx;
  const OdChar* subject;
  const char* serial;
};
// The subject search matches substrings, so neither subject may be contained in the other. Both
// contain "TELKODA Wine", the text by which TearDownTestSuite removes them.
const Signer kSha256Signer{L"signer-sha256.pfx", OD_T("TELKODA Wine Signer"), "6b1001"};
const Signer kSha1Signer{L"signer-sha1.pfx", OD_T("TELKODA Wine SHA1 Signer"), "51"};

// Prepares the real user stores once per derived suite and starts the crypt module anew for each
// test. The derived suites import the same fixtures and remove them again, so none relies on what
// another left behind.
class WineFixtureCrypt : public ::testing::Test {
 protected:
  // An ASSERT here leaves only this function, so the steps run from the most basic one: fixtures
  // present, root added, then the signers with their keys.
  static void SetUpTestSuite() {
    std::string error;
    const auto root = windowstest::readFixture(L"root.der");
    ASSERT_FALSE(root.empty()) << "fixtures missing: set TELKODA_WINDOWS_FIXTURES";
    ASSERT_TRUE(wincert::addCertificate(root, L"Root", error)) << error;
    std::wstring password = firstLine(windowstest::readFixture(L"pfx-password.txt"));
    // The expected 1 is the number of certificates added; -1 would mean a failed import, and a
    // larger number a file that holds more than the signer.
    for (const Signer* s : {&kSha256Signer, &kSha1Signer})
      ASSERT_EQ(wincert::importPfx(windowstest::readFixture(s->pfx), password, L"MY", error), 1)
          << error;
  }
  static void TearDownTestSuite() {
    wincert::removeCertificates(L"MY", L"TELKODA Wine");
    wincert::removeCertificates(L"Root", L"TELKODA Test Root");
  }
  void SetUp() override { OdWinNTCrypt::rxInit(); }
  void TearDown() override { OdWinNTCrypt::rxUninit(); }

  // Makes a fresh object on each call, so no appended data carries over from signing to verifying.
  // The chunks are appended in the order of the vector.
  static OdWinNTCryptPtr cryptWith(const std::vector<Bytes>& chunks) {
    OdWinNTCryptPtr crypt = OdWinNTCrypt::createObject();
    for (const Bytes& c : chunks) crypt->appendDataToProcessSignature(od(c));
    return crypt;
  }

  // The signer is chosen by subject, issuer and serial together; the issuer is the root's common
  // name and not its full X.500 name.
  static OdSecurityParams paramsOf(const Signer& s) {
    OdSecurityParams p;
    p.nFlags = OdSecurityParams::kSignData;
    p.sCertSubject = s.subject;
    p.sCertIssuer = OD_T("TELKODA Test Root");
    p.sCertSerialNum = OdString(s.serial);
    return p;
  }

  // Gives the verdict text, which is what the tests judge by. The description is filled only when
  // the caller passes one.
  static std::string verify(const OdBinaryData& signature, const std::vector<Bytes>& chunks,
                            OdSignatureDescriptionData* description = nullptr) {
    OdString verdict;
    cryptWith(chunks)->verifyDataSignature(signature, verdict, description);
    return narrow(verdict);
  }
};

// The parameter is the file name of a detached signature over content.bin.
class OpenSslSignature : public WineFixtureCrypt,
                         public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(OpenSslSignature, OverOneChunkIsValidAndDescribesTheSigner) {
  const OdBinaryData signature = od(fixture(GetParam()));
  ASSERT_FALSE(signature.isEmpty());
  OdSignatureDescriptionData d;
  EXPECT_EQ(verify(signature, {fixture(L"content.bin")}, &d), kValid);
  EXPECT_EQ(narrow(d.sCertSubject), "TELKODA Wine Signer");
  EXPECT_EQ(narrow(d.sCertIssuer), "TELKODA Test Root");
  EXPECT_EQ(narrow(d.sCertSerialNum), "6b1001");
}

// The platform hands the drawing over in several chunks.
TEST_P(OpenSslSignature, OverTheSameBytesInTwoChunksIsValid) {
  // chunk1.bin followed by chunk2.bin has to equal content.bin, over which the signature was made.
  const OdBinaryData signature = od(fixture(GetParam()));
  EXPECT_EQ(verify(signature, {fixture(L"chunk1.bin"), fixture(L"chunk2.bin")}), kValid);
}

// Only the first chunk is handed over, so the signed data is cut short and its hash no longer
// matches.
TEST_P(OpenSslSignature, OverOtherBytesIsBad) {
  const OdBinaryData signature = od(fixture(GetParam()));
  EXPECT_EQ(verify(signature, {fixture(L"chunk1.bin")}), "Bad signature!");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenSslSignature,
                         ::testing::Values(L"openssl-sha256.der", L"openssl-sha1.der",
                                           L"openssl-sha256-attrs.der"));

// A twin of the signer in the signature (the same serial, an issuer with the root's common name
// and another DN), before or after the signer's certificate: the verification and its
// description are the signer's.
class TwinInTheSignature : public WineFixtureCrypt,
                           public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(TwinInTheSignature, VerifiesWithTheSignerAndDescribesIt) {
  const OdBinaryData signature = od(fixture(GetParam()));
  ASSERT_FALSE(signature.isEmpty());
  OdSignatureDescriptionData d;
  EXPECT_EQ(verify(signature, {fixture(L"content.bin")}, &d), kValid);
  EXPECT_EQ(narrow(d.sCertSubject), "TELKODA Wine Signer");
  EXPECT_EQ(narrow(d.sCertIssuer), "TELKODA Test Root");
  EXPECT_EQ(narrow(d.sCertSerialNum), "6b1001");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TwinInTheSignature,
                         ::testing::Values(L"openssl-twin-first.der", L"openssl-twin-after.der"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           // The name depends on the position in the Values list above, so the two
                           // files must keep their order.
                           return std::string(info.index == 0 ? "TwinFirst" : "TwinAfter");
                         });

// The parameter is the address of one of the two Signer constants; the name generator below tells
// them apart by that address.
class ImportedSigner : public WineFixtureCrypt,
                       public ::testing::WithParamInterface<const Signer*> {};

// Looks at the store through the CryptoAPI itself, not through the crypt service, to check what
// importPfx left there: container name, provider type, key spec and a key that can be acquired.
TEST_P(ImportedSigner, KeyIsUsableForSigningAndLivesInItsOwnContainer) {
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  ASSERT_NE(my, nullptr);
  const CERT_CONTEXT* cert =
      CertFindCertificateInStore(my, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_FIND_SUBJECT_STR_W, GetParam()->subject, nullptr);
  ASSERT_NE(cert, nullptr);
  DWORD size = 0;
  // The first call only asks for the size, which covers the structure and the strings it points
  // to.
  ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(
      CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  // The pointers in the structure lead into the buffer, so the buffer has to live as long as info
  // is used.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  BYTE hash[20];
  DWORD hashSize = sizeof hash;
  ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hashSize));
  EXPECT_EQ(std::wstring(info->pwszContainerName),
            wincert::containerNameFor(wincert::Bytes(hash, hash + hashSize)));
  EXPECT_EQ(info->dwProvType, DWORD(PROV_RSA_AES));
  EXPECT_EQ(info->dwKeySpec, DWORD(AT_KEYEXCHANGE));
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL mustFree = FALSE;
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &key, &spec, &mustFree));
  // The handle is released only when the call says that the caller owns it; a cached handle
  // belongs to the certificate context.
  if (mustFree) CryptReleaseContext(key, 0);
  CertFreeCertificateContext(cert);
  CertCloseStore(my, 0);
}

TEST_P(ImportedSigner, SignatureOverOneChunkVerifies) {
  OdBinaryData signature;
  ASSERT_TRUE(cryptWith({fixture(L"content.bin")})->signData(paramsOf(*GetParam()), signature));
  OdSignatureDescriptionData d;
  EXPECT_EQ(verify(signature, {fixture(L"content.bin")}, &d), kValid);
  EXPECT_EQ(narrow(d.sCertSerialNum), GetParam()->serial);
}

// The empty chunk in the middle must add nothing: the signature has to verify over content.bin as
// one piece. The same chunks swapped have equal length but another order, and must be refused.
TEST_P(ImportedSigner, SignatureOverSeveralChunksCoversTheirBytesInOrder) {
  OdBinaryData signature;
  ASSERT_TRUE(cryptWith({fixture(L"chunk1.bin"), Bytes(), fixture(L"chunk2.bin")})
                  ->signData(paramsOf(*GetParam()), signature));
  EXPECT_EQ(verify(signature, {fixture(L"content.bin")}), kValid);
  EXPECT_EQ(verify(signature, {concat(fixture(L"chunk2.bin"), fixture(L"chunk1.bin"))}),
            "Bad signature!");
}

TEST_P(ImportedSigner, SignatureOverSeveralChunksVerifiesOverTheSameChunks) {
  OdBinaryData signature;
  ASSERT_TRUE(cryptWith({fixture(L"chunk1.bin"), Bytes(), fixture(L"chunk2.bin")})
                  ->signData(paramsOf(*GetParam()), signature));
  EXPECT_EQ(verify(signature, {fixture(L"chunk1.bin"), Bytes(), fixture(L"chunk2.bin")}), kValid);
}

// Needs the root from SetUpTestSuite as well as the signer, since the chain is built up to it.
TEST_P(ImportedSigner, SigningModeStartsForACertificateWithAGoodChain) {
  OdWinNTCryptPtr crypt = OdWinNTCrypt::createObject();
  EXPECT_TRUE(crypt->initialize(paramsOf(*GetParam())));
  EXPECT_TRUE(crypt->digitalSignatureModeLaunched());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ImportedSigner, ::testing::Values(&kSha256Signer, &kSha1Signer),
                         [](const ::testing::TestParamInfo<const Signer*>& info) {
                           return std::string(info.param == &kSha256Signer ? "Sha256" : "Sha1");
                         });

}  // namespace
