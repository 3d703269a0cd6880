// SPDX-License-Identifier: Apache-2.0
// The two ways a signature names its signer's certificate, issuer and serial number or subject
// key identifier (openssl cms -sign -keyid): both decode and verify, and the message parameters
// give the id as the CryptoAPI does. The signatures are made by the openssl program.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace telkoda::test;

namespace {

constexpr DWORD code(HRESULT hr) {
  return static_cast<DWORD>(hr);
}

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A signer made by openssl (with a subject key identifier, as openssl req gives), a second
// certificate with a key of its own, the data and its signatures in every form asked for.
class SignerIdForms : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = dir_.path().string();
    ASSERT_EQ(run("cd " + d_ + " && printf 'drawing bytes' >data &&"
                  " openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -set_serial 0x4b1d"
                  " -subj '/CN=Key Id Signer' -keyout key.pem -out cert.pem 2>/dev/null &&"
                  " openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -set_serial 0x4b1d"
                  " -subj '/CN=Other Signer' -keyout other.key -out other.pem 2>/dev/null &&"
                  " openssl x509 -in cert.pem -noout -ext subjectKeyIdentifier >ski.txt"),
              0);
    const std::string text = readFile(dir_.path() / "ski.txt");
    std::string hexText;
    for (char c : text.substr(text.find('\n') + 1))
      if (std::isxdigit(static_cast<unsigned char>(c))) hexText += static_cast<char>(std::tolower(c));
    keyId_ = unhex(hexText);
    ASSERT_EQ(keyId_.size(), 20u);
  }

  // openssl cms -sign over the data with these options, in DER.
  std::vector<BYTE> signature(const std::string& options) {
    const std::string out = d_ + "/sig.der";
    EXPECT_EQ(run("openssl cms -sign -binary -outform DER -md sha256 -in " + d_ + "/data -signer " +
                  d_ + "/cert.pem -inkey " + d_ + "/key.pem " + options + " -out " + out +
                  " 2>/dev/null"),
              0);
    const std::string bytes = readFile(out);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
  }

  std::vector<BYTE> param(const std::vector<BYTE>& blob, DWORD type) {
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(CryptMsgUpdate(msg, blob.data(), DWORD(blob.size()), TRUE));
    DWORD size = 0;
    std::vector<BYTE> out;
    if (CryptMsgGetParam(msg, type, 0, nullptr, &size)) {
      out.resize(size);
      EXPECT_TRUE(CryptMsgGetParam(msg, type, 0, out.data(), &size));
    }
    CryptMsgClose(msg);
    return out;
  }

  // The issuer name that stands for a key identifier: one szOID_KEYID_RDN attribute with it.
  std::string keyIdIssuerHex() const {
    return "302631243022060a2b0601040182370a07010414" + hex(keyId_.data(), keyId_.size());
  }

  TempCertStores stores_;
  TempDir dir_;
  std::string d_;
  std::vector<BYTE> keyId_;
};

BOOL verifyOver(const std::vector<BYTE>& blob, const std::string& data, std::string& signer,
                PCRYPT_VERIFY_MESSAGE_PARA para = nullptr) {
  CRYPT_VERIFY_MESSAGE_PARA own{};
  own.cbSize = 32;
  own.dwMsgAndCertEncodingType = kEncoding;
  const BYTE* chunks[] = {reinterpret_cast<const BYTE*>(data.data())};
  DWORD sizes[] = {DWORD(data.size())};
  PCCERT_CONTEXT cert = nullptr;
  const BOOL ok = CryptVerifyDetachedMessageSignature(para ? para : &own, 0, blob.data(),
                                                      DWORD(blob.size()), 1, chunks, sizes, &cert);
  const DWORD error = GetLastError();
  signer.clear();
  if (cert != nullptr) {
    char16_t name[128] = {};
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
    signer = narrow(name);
    CertFreeCertificateContext(cert);
  }
  SetLastError(error);
  return ok;
}

struct FormCase {
  const char* name;
  const char* options;
  DWORD changedDataError;  // what a changed byte of the data gives
};

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class SignerIdFormTable : public SignerIdForms, public ::testing::WithParamInterface<FormCase> {};

TEST_P(SignerIdFormTable, VerifiesAndFindsTheSignerAndRefusesChangedData) {
  const std::vector<BYTE> blob = signature(GetParam().options);
  std::string signer;
  EXPECT_TRUE(verifyOver(blob, "drawing bytes", signer)) << std::hex << GetLastError();
  EXPECT_EQ(signer, "Key Id Signer");
  EXPECT_FALSE(verifyOver(blob, "drawing byteZ", signer));
  EXPECT_EQ(GetLastError(), GetParam().changedDataError);
  EXPECT_EQ(signer, "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SignerIdFormTable,
    ::testing::Values(FormCase{"IssuerAndSerial", "", code(CRYPT_E_HASH_VALUE)},
                      FormCase{"IssuerAndSerialNoAttributes", "-noattr", code(NTE_BAD_SIGNATURE)},
                      FormCase{"KeyIdentifier", "-keyid", code(CRYPT_E_HASH_VALUE)},
                      FormCase{"KeyIdentifierNoAttributes", "-keyid -noattr",
                               code(NTE_BAD_SIGNATURE)}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST_F(SignerIdForms, KeyIdentifierComesThroughTheCertIdAndAsTheCertInfoThatStandsForIt) {
  const std::vector<BYTE> blob = signature("-keyid");
  const std::vector<BYTE> id = param(blob, CMSG_SIGNER_CERT_ID_PARAM);
  ASSERT_GE(id.size(), sizeof(CERT_ID));
  const auto* certId = reinterpret_cast<const CERT_ID*>(id.data());
  ASSERT_EQ(certId->dwIdChoice, DWORD(CERT_ID_KEY_IDENTIFIER));
  EXPECT_EQ(hex(certId->KeyId.pbData, certId->KeyId.cbData), hex(keyId_.data(), keyId_.size()));
  const std::vector<BYTE> info = param(blob, CMSG_SIGNER_CERT_INFO_PARAM);
  ASSERT_GE(info.size(), sizeof(CERT_INFO));
  const auto* certInfo = reinterpret_cast<const CERT_INFO*>(info.data());
  EXPECT_EQ(hex(certInfo->Issuer.pbData, certInfo->Issuer.cbData), keyIdIssuerHex());
  EXPECT_EQ(hex(certInfo->SerialNumber.pbData, certInfo->SerialNumber.cbData), "00");
}

TEST_F(SignerIdForms, IssuerAndSerialComeThroughTheCertIdLeastSignificantByteFirst) {
  const std::vector<BYTE> blob = signature("");
  const std::vector<BYTE> id = param(blob, CMSG_SIGNER_CERT_ID_PARAM);
  ASSERT_GE(id.size(), sizeof(CERT_ID));
  const auto* certId = reinterpret_cast<const CERT_ID*>(id.data());
  ASSERT_EQ(certId->dwIdChoice, DWORD(CERT_ID_ISSUER_SERIAL_NUMBER));
  EXPECT_EQ(hex(certId->IssuerSerialNumber.SerialNumber.pbData,
                certId->IssuerSerialNumber.SerialNumber.cbData),
            "1d4b");
  const std::vector<BYTE> info = param(blob, CMSG_SIGNER_CERT_INFO_PARAM);
  ASSERT_GE(info.size(), sizeof(CERT_INFO));
  const auto* certInfo = reinterpret_cast<const CERT_INFO*>(info.data());
  EXPECT_EQ(hex(certId->IssuerSerialNumber.Issuer.pbData, certId->IssuerSerialNumber.Issuer.cbData),
            hex(certInfo->Issuer.pbData, certInfo->Issuer.cbData));
  EXPECT_EQ(hex(certInfo->SerialNumber.pbData, certInfo->SerialNumber.cbData), "1d4b");
}

// The other certificate has the same issuer name's kind and serial but another key identifier:
// a signature that carries only it has no certificate of its signer.
TEST_F(SignerIdForms, KeyIdentifierMatchesNoCertificateWithAnotherIdentifier) {
  const std::vector<BYTE> blob = signature("-keyid -nocerts -certfile " + d_ + "/other.pem");
  std::string signer;
  EXPECT_FALSE(verifyOver(blob, "drawing bytes", signer));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NOT_FOUND));
  EXPECT_EQ(signer, "");
}

// A caller's lookup gets the issuer and serial that stand for the key identifier.
TEST_F(SignerIdForms, CallersLookupGetsTheCertInfoOfTheKeyIdentifier) {
  const std::vector<BYTE> blob = signature("-keyid");
  struct Seen {
    std::string issuer, serial;
  } seen;
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = 32;
  para.dwMsgAndCertEncodingType = kEncoding;
  para.pvGetArg = &seen;
  para.pfnGetSignerCertificate = [](void* arg, DWORD, PCERT_INFO id,
                                    HCERTSTORE store) -> PCCERT_CONTEXT {
    auto* s = static_cast<Seen*>(arg);
    s->issuer = hex(id->Issuer.pbData, id->Issuer.cbData);
    s->serial = hex(id->SerialNumber.pbData, id->SerialNumber.cbData);
    return CertEnumCertificatesInStore(store, nullptr);
  };
  std::string signer;
  EXPECT_TRUE(verifyOver(blob, "drawing bytes", signer, &para));
  EXPECT_EQ(seen.issuer, keyIdIssuerHex());
  EXPECT_EQ(seen.serial, "00");
  EXPECT_EQ(signer, "Key Id Signer");
}

}  // namespace
