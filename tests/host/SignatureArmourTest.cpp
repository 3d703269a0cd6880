// SPDX-License-Identifier: Apache-2.0
// verify's reading of a signature file by its content: DER as it is, PEM armour decoded, text
// after the armour counted, armour that is cut short or not base64 and MIME messages named. The
// base64 itself is the CryptoAPI's (CryptStringToBinaryA), whose leniency differs between
// Windows, Wine and the stand-in past what is tested here. The bytes are hostile: every cut of an
// armoured file and every byte value at every place of a short one is read without harm.
#include "SignatureArmour.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using certcli::SignatureForm;

SignatureForm formOf(const std::string& text) {
  return certcli::signatureFormOf(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

// "0\x03\x02\x01\x05" (a DER SEQUENCE holding INTEGER 5) in base64.
const char kBody[] = "MAMCAQU=";

struct ArmourCase {
  const char* name;
  std::string text;
  SignatureForm::Kind kind;
  std::size_t trailing;
  const char* label;
  const char* mimeType;
};

void PrintTo(const ArmourCase& c, std::ostream* os) {
  *os << c.name;
}

class SignatureArmourForms : public ::testing::TestWithParam<ArmourCase> {};

TEST_P(SignatureArmourForms, AreToldByTheirContent) {
  const ArmourCase& c = GetParam();
  const SignatureForm form = formOf(c.text);
  EXPECT_EQ(form.kind, c.kind);
  EXPECT_EQ(form.trailing, c.trailing);
  EXPECT_EQ(form.label, c.label);
  EXPECT_EQ(form.mimeType, c.mimeType);
  if (c.kind == SignatureForm::Pem) {
    EXPECT_EQ(form.der, (std::vector<BYTE>{0x30, 0x03, 0x02, 0x01, 0x05}));
  } else {
    EXPECT_TRUE(form.der.empty());
  }
}

const std::string kCms = std::string("-----BEGIN CMS-----\n") + kBody + "\n-----END CMS-----\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, SignatureArmourForms,
    ::testing::Values(
        ArmourCase{"Der", std::string("0\x03\x02\x01\x05", 5), SignatureForm::Der, 0, "", ""},
        ArmourCase{"Empty", "", SignatureForm::Der, 0, "", ""},
        ArmourCase{"CmsArmour", kCms, SignatureForm::Pem, 0, "CMS", ""},
        ArmourCase{"Pkcs7ArmourWithCrLfAndSpaceAround",
                   std::string("\r\n -----BEGIN PKCS7-----\r\n") + kBody +
                       "\r\n-----END PKCS7-----\r\n\r\n \t",
                   SignatureForm::Pem, 0, "PKCS7", ""},
        ArmourCase{"TextAfterTheEndLine", kCms + "signed by me\n", SignatureForm::Pem, 13, "CMS",
                   ""},
        ArmourCase{"SecondArmourAfterTheFirst", kCms + kCms, SignatureForm::Pem, kCms.size(),
                   "CMS", ""},
        ArmourCase{"EndLineOfAnotherLabel",
                   std::string("-----BEGIN CMS-----\n") + kBody + "\n-----END PKCS7-----\n",
                   SignatureForm::BadPem, 0, "CMS", ""},
        ArmourCase{"NoEndLine", std::string("-----BEGIN CMS-----\n") + kBody,
                   SignatureForm::BadPem, 0, "CMS", ""},
        ArmourCase{"NotBase64",
                   std::string("-----BEGIN CMS-----\nMAM*AQU=\n-----END CMS-----\n"),
                   SignatureForm::BadPem, 0, "CMS", ""},
        ArmourCase{"OtherLabel", "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n",
                   SignatureForm::Der, 0, "", ""},
        ArmourCase{"TextBeforeTheArmour", "Signature:\n" + kCms, SignatureForm::Der, 0, "", ""},
        ArmourCase{"SmimeMultipartSigned",
                   "MIME-Version: 1.0\r\nContent-Type: multipart/signed; "
                   "protocol=\"application/pkcs7-signature\"; micalg=\"sha-256\"; "
                   "boundary=\"----X\"\r\n\r\nThis is an S/MIME signed message\r\n",
                   SignatureForm::Smime, 0, "", "multipart/signed"},
        ArmourCase{"SmimeOpaque",
                   "content-type: application/pkcs7-mime; smime-type=signed-data\n\nMAMCAQU=\n",
                   SignatureForm::Smime, 0, "", "application/pkcs7-mime"},
        ArmourCase{"MimeHeaderCutShort", "MIME-Version: 1.0\nContent-Type:", SignatureForm::Smime,
                   0, "", ""}),
    [](const ::testing::TestParamInfo<ArmourCase>& info) { return std::string(info.param.name); });

// Every cut of an armoured signature with text after it, and every byte value in every place of
// a short one: no read outside the bytes (the sanitizer presets check), and a form that fits.
TEST(SignatureArmour, EveryCutAndEveryByteIsReadWithoutHarm) {
  const std::string whole = kCms + "after";
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const SignatureForm form = formOf(whole.substr(0, n));
    if (form.kind == SignatureForm::Pem) {
      EXPECT_LE(form.trailing, 5u) << "cut at " << n;
    }
  }
  const std::string shortOne = std::string("-----BEGIN PKCS7-----\n") + kBody + "\n-----END PKCS7-----";
  for (std::size_t at = 0; at < shortOne.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      std::string changed = shortOne;
      changed[at] = static_cast<char>(value);
      const SignatureForm form = formOf(changed);
      if (form.kind == SignatureForm::Pem) {
        EXPECT_LE(form.der.size(), 6u);
      }
    }
  }
}

}  // namespace
