// Signing the chunks with a certificate of the personal store, verifying detached signatures,
// the signer's attribute and the verdicts, and both ways of exchange with OpenSSL.
#include "CryptTestSupport.h"
#include "WinNTCrypt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using cryptest::Bytes;
using cryptest::CertSpec;
using cryptest::Identity;

const char kValid[] = "The digital signature is valid.";
const char kBad[] = "Bad signature!";
const char kPathProblem[] = "Problem with one of the certificates in the path!";
const char kNotSigned[] = "Not a signed cryptographic message.";
const OdChar kUntouched[] = OD_T("(untouched)");

std::string narrow(const OdString& text) {
  std::string s;
  for (int i = 0; i < text.getLength(); ++i) {
    const OdChar c = text[i];
    s += c < 0x80 ? char(c) : '?';
  }
  return s;
}

OdBinaryData od(const Bytes& bytes) {
  OdBinaryData d;
  d.resize(OdUInt32(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) d[OdUInt32(i)] = bytes[i];
  return d;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

OdSignatureDescriptionData untouchedDescription() {
  OdSignatureDescriptionData d;
  d.nFlags = 77;
  d.sCertSubject = d.sCertIssuer = d.sCertSerialNum = d.sCertValidFrom = d.sCertValidTo =
      kUntouched;
  d.sComments = d.sTimeStamp = d.sTimeStampSource = kUntouched;
  return d;
}

// The identities of every test: a trusted root and signers issued by it or by others.
struct Identities {
  Identity root, signer, otherRoot, sameNameOtherIssuer, expired, untrustedRoot, untrusted;
  Identities() {
    root = cryptest::makeIdentity(CertSpec{"Test Root", {0x10}, -30, 3650, true, 0});
    signer = cryptest::makeIdentity(CertSpec{"Test Signer", {0x6B, 0x10, 0x01}, -1, 365, false, 1},
                                    &root);
    otherRoot = cryptest::makeIdentity(CertSpec{"Other Root", {0x11}, -30, 3650, true, 2});
    sameNameOtherIssuer = cryptest::makeIdentity(
        CertSpec{"Test Signer", {0x6B, 0x10, 0x01}, -1, 365, false, 1}, &otherRoot);
    expired = cryptest::makeIdentity(CertSpec{"Old Signer", {0x21}, -30, -1, false, 1}, &root);
    untrustedRoot = cryptest::makeIdentity(CertSpec{"Stranger Root", {0x12}, -30, 3650, true, 2});
    untrusted =
        cryptest::makeIdentity(CertSpec{"Stranger", {0x22}, -1, 365, false, 1}, &untrustedRoot);
  }
};

class CryptSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_ids.reset(new Identities); }
  static void TearDownTestSuite() { s_ids.reset(); }

  void SetUp() override {
    OdWinNTCrypt::rxInit();
    m_stores.add("Root", ids().root, false);
  }
  void TearDown() override { OdWinNTCrypt::rxUninit(); }

  static const Identities& ids() { return *s_ids; }

  static OdSecurityParams signerParams(const OdChar* subject = OD_T("Test Signer"),
                                       const OdChar* issuer = OD_T("Test Root"),
                                       const OdChar* serial = OD_T("6b1001")) {
    OdSecurityParams p;
    p.nFlags = OdSecurityParams::kSignData;
    p.sCertSubject = subject;
    p.sCertIssuer = issuer;
    p.sCertSerialNum = serial;
    return p;
  }

  static OdWinNTCryptPtr cryptWith(const std::vector<Bytes>& chunks) {
    OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
    for (const Bytes& c : chunks) pCrypt->appendDataToProcessSignature(od(c));
    return pCrypt;
  }

  static bool sign(const std::vector<Bytes>& chunks, OdBinaryData& signature,
                   const OdSecurityParams& params = signerParams()) {
    return cryptWith(chunks)->signData(params, signature);
  }

  static std::string verify(const OdBinaryData& signature, const std::vector<Bytes>& chunks,
                            OdSignatureDescriptionData* pDescription = nullptr) {
    OdString verdict(OD_T("(none)"));
    cryptWith(chunks)->verifyDataSignature(signature, verdict, pDescription);
    return narrow(verdict);
  }

  static std::vector<Bytes> chunks() {
    return {cryptest::bytesOf("first chunk of the drawing"), Bytes(),
            cryptest::bytesOf("and the second one")};
  }

  cryptest::TempStores m_stores;

 private:
  static std::unique_ptr<Identities> s_ids;
};
std::unique_ptr<Identities> CryptSigning::s_ids;

// ---------------------------------------------------------------------------------------------
// Signing and verifying each other's signatures

TEST_F(CryptSigning, OwnSignatureIsValidAndDescribesTheSigner) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  OdSignatureDescriptionData d = untouchedDescription();
  EXPECT_EQ(verify(signature, chunks(), &d), kValid);
  EXPECT_EQ(d.nFlags, 77u);
  EXPECT_EQ(narrow(d.sCertSubject), "Test Signer");
  EXPECT_EQ(narrow(d.sCertIssuer), "Test Root");
  EXPECT_EQ(narrow(d.sCertSerialNum), "6b1001");
  EXPECT_FALSE(d.sCertValidFrom.isEmpty());
  EXPECT_NE(d.sCertValidFrom, OdString(kUntouched));
  EXPECT_NE(d.sCertValidFrom, d.sCertValidTo);
  // Without the signer's attribute these stay as the caller left them.
  EXPECT_EQ(d.sComments, OdString(kUntouched));
  EXPECT_EQ(d.sTimeStamp, OdString(kUntouched));
  EXPECT_EQ(d.sTimeStampSource, OdString(kUntouched));
}

TEST_F(CryptSigning, ChangedChunkGivesBadSignature) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  std::vector<Bytes> changed = chunks();
  changed[2][0] ^= 1;
  EXPECT_EQ(verify(signature, changed), kBad);
  std::vector<Bytes> reordered = {chunks()[2], chunks()[1], chunks()[0]};
  EXPECT_EQ(verify(signature, reordered), kBad);
}

TEST_F(CryptSigning, SignatureEndsWhereItsDerEncodingEnds) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  ASSERT_GT(signature.size(), 4u);
  ASSERT_EQ(signature[0], 0x30);
  ASSERT_EQ(signature[1] & 0x80, 0x80);  // a long form length
  const unsigned lengthBytes = signature[1] & 0x7F;
  size_t content = 0;
  for (unsigned i = 0; i < lengthBytes; ++i) content = content * 256 + signature[2 + i];
  EXPECT_EQ(signature.size(), 2 + lengthBytes + content);
}

TEST_F(CryptSigning, EmptyListIsSignedOverNoChunks) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign({}, signature));
  EXPECT_EQ(verify(signature, {}), kValid);
  EXPECT_EQ(verify(signature, {cryptest::bytesOf("x")}), kBad);
}

TEST_F(CryptSigning, SigningTwiceCoversTheChunksAppendedInBetween) {
  m_stores.add("MY", ids().signer, true);
  OdWinNTCryptPtr pCrypt = cryptWith({chunks()[0]});
  OdBinaryData first, second;
  ASSERT_TRUE(pCrypt->signData(signerParams(), first));
  EXPECT_EQ(pCrypt->signatureData().size(), 1u);  // signing leaves the list as it was
  pCrypt->appendDataToProcessSignature(od(chunks()[2]));
  ASSERT_TRUE(pCrypt->signData(signerParams(), second));
  EXPECT_EQ(verify(first, {chunks()[0]}), kValid);
  EXPECT_EQ(verify(second, {chunks()[0], chunks()[2]}), kValid);
}

TEST_F(CryptSigning, OwnSignatureVerifiesWithOpenSsl) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  const auto sigFile = m_stores.writeFile(
      "own.p7s", Bytes(signature.getPtr(), signature.getPtr() + signature.size()));
  const auto contentFile = m_stores.writeFile("content.bin", concat(chunks()));
  const auto caFile = m_stores.writeFile("root.pem", cryptest::bytesOf(ids().root.certPem));
  EXPECT_EQ(cryptest::opensslCmsVerify(sigFile, contentFile, caFile), 0);
  const auto wrongFile = m_stores.writeFile("wrong.bin", concat({chunks()[2], chunks()[0]}));
  EXPECT_NE(cryptest::opensslCmsVerify(sigFile, wrongFile, caFile), 0);
}

TEST_F(CryptSigning, OpenSslSignatureIsValidWhenItsRootIsTrusted) {
  const Bytes der = cryptest::cmsSignDetached(ids().signer, concat(chunks()));
  OdSignatureDescriptionData d = untouchedDescription();
  EXPECT_EQ(verify(od(der), chunks(), &d), kValid);
  EXPECT_EQ(narrow(d.sCertSubject), "Test Signer");
  EXPECT_EQ(d.sComments, OdString(kUntouched));
}

// ---------------------------------------------------------------------------------------------
// The signing certificate

TEST_F(CryptSigning, InitializeTurnsOnSignatureModeForAUsableCertificate) {
  m_stores.add("MY", ids().signer, true);
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  EXPECT_TRUE(pCrypt->initialize(signerParams()));
  EXPECT_TRUE(pCrypt->digitalSignatureModeLaunched());
  pCrypt->clear();
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
}

TEST_F(CryptSigning, InitializeLeavesSignatureModeOffForACertificateWithChainErrors) {
  m_stores.add("MY", ids().untrusted, true);
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  EXPECT_TRUE(
      pCrypt->initialize(signerParams(OD_T("Stranger"), OD_T("Stranger Root"), OD_T("22"))));
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
}

TEST_F(CryptSigning, OnlyTheFirstSubjectMatchIsExamined) {
  m_stores.add("MY", ids().sameNameOtherIssuer, true);
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  EXPECT_FALSE(sign(chunks(), signature));
  EXPECT_TRUE(signature.isEmpty());
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  EXPECT_TRUE(pCrypt->initialize(signerParams()));
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
}

struct LookupCase {
  const char* name;
  const OdChar* subject;
  const OdChar* issuer;
  const OdChar* serial;
  bool found;
};

class CryptSigningLookup : public CryptSigning, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(CryptSigningLookup, CertificateIsFoundOnlyByExactIssuerAndSerial) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  const LookupCase& c = GetParam();
  EXPECT_EQ(sign(chunks(), signature, signerParams(c.subject, c.issuer, c.serial)), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CryptSigningLookup,
    ::testing::Values(
        LookupCase{"Exact", OD_T("Test Signer"), OD_T("Test Root"), OD_T("6b1001"), true},
        LookupCase{"SubjectPart", OD_T("Signer"), OD_T("Test Root"), OD_T("6b1001"), true},
        LookupCase{"SerialUpperCase", OD_T("Test Signer"), OD_T("Test Root"), OD_T("6B1001"),
                   false},
        LookupCase{"SerialWithSpaces", OD_T("Test Signer"), OD_T("Test Root"), OD_T("6b 10 01"),
                   false},
        LookupCase{"SerialLeastSignificantFirst", OD_T("Test Signer"), OD_T("Test Root"),
                   OD_T("01106b"), false},
        LookupCase{"IssuerCase", OD_T("Test Signer"), OD_T("test root"), OD_T("6b1001"), false},
        LookupCase{"NoSubject", OD_T("Nobody"), OD_T("Test Root"), OD_T("6b1001"), false}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Verdicts

TEST_F(CryptSigning, CertificateProblemsInThePathAreReported) {
  struct Case {
    const Identity* signer;
    const char* what;
  };
  const Case cases[] = {{&ids().untrusted, "untrusted root"}, {&ids().expired, "expired"}};
  for (const Case& c : cases) {
    const Bytes der = cryptest::cmsSignDetached(*c.signer, concat(chunks()));
    EXPECT_EQ(verify(od(der), chunks()), kPathProblem) << c.what;
  }
}

TEST_F(CryptSigning, InputsThatAreNoSignatureGetAVerdictAndLeaveTheDescription) {
  // A PKCS #7 ContentInfo of type data holding "hi".
  const Bytes dataMessage = {0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                             0x0D, 0x01, 0x07, 0x01, 0xA0, 0x02, 0x04, 0x00};
  struct Case {
    const char* name;
    Bytes signature;
    const char* verdict;
  };
  const Case cases[] = {
      {"empty", Bytes(), "Error during verification!"},
      {"data message", dataMessage, kNotSigned},
      {"garbage", cryptest::bytesOf("not DER at all"), "Error during verification!"},
  };
  for (const Case& c : cases) {
    OdSignatureDescriptionData d = untouchedDescription();
    EXPECT_EQ(verify(od(c.signature), chunks(), &d), c.verdict) << c.name;
    EXPECT_EQ(d.sCertSubject, OdString(kUntouched)) << c.name;
    EXPECT_EQ(d.sCertValidTo, OdString(kUntouched)) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The signer's attribute

struct AttributeCase {
  const char* name;
  std::u16string text;
  const char* timeStamp;  // null: stays untouched
  const char* source;
  const char* comments;
};

class CryptSigningAttribute : public CryptSigning,
                              public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(CryptSigningAttribute, AttributeTextFillsTheDescription) {
  const AttributeCase& c = GetParam();
  const Bytes attribute = cryptest::utf16le(c.text);
  const Bytes der =
      cryptest::cmsSignDetached(ids().signer, concat({concat(chunks()), attribute}), &attribute);
  OdSignatureDescriptionData d = untouchedDescription();
  EXPECT_EQ(verify(od(der), chunks(), &d), kValid);
  EXPECT_EQ(narrow(d.sTimeStamp), c.timeStamp ? c.timeStamp : narrow(kUntouched));
  EXPECT_EQ(narrow(d.sTimeStampSource), c.source ? c.source : narrow(kUntouched));
  EXPECT_EQ(narrow(d.sComments), c.comments ? c.comments : narrow(kUntouched));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CryptSigningAttribute,
    ::testing::Values(
        AttributeCase{"SevenFields", u"21 05/03/18/14/07/09/srvabc and more", "05/03/18 14:07:09",
                      "srv", "abc and more"},
        AttributeCase{"SixFields", u"17|05/03/18/14/07/09rest", nullptr, nullptr, "rest"},
        AttributeCase{"CountZero", u"0 xyz", nullptr, nullptr, "xyz"},
        AttributeCase{"CountBeyondTheText", u"99 1/2/3/4/5/6/7", "1/2/3 4:5:6", "7", nullptr},
        AttributeCase{"NoNumber", u"#note", nullptr, nullptr, "note"}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(CryptSigning, AttributeBytesTakePartInTheVerification) {
  const Bytes attribute = cryptest::utf16le(u"0 signed too");
  // Signed over the chunks alone: the attribute bytes are missing from the signed data.
  const Bytes der = cryptest::cmsSignDetached(ids().signer, concat(chunks()), &attribute);
  EXPECT_EQ(verify(od(der), chunks()), kBad);
}

TEST_F(CryptSigning, NullDescriptionStillVerifiesWithTheAttributeBytes) {
  const Bytes attribute = cryptest::utf16le(u"0 comment");
  const Bytes der =
      cryptest::cmsSignDetached(ids().signer, concat({concat(chunks()), attribute}), &attribute);
  EXPECT_EQ(verify(od(der), chunks(), nullptr), kValid);
}

TEST_F(CryptSigning, SecondVerificationOnTheSameObjectGivesTheSameVerdict) {
  const Bytes attribute = cryptest::utf16le(u"21 05/03/18/14/07/09/srvabc");
  const Bytes der =
      cryptest::cmsSignDetached(ids().signer, concat({concat(chunks()), attribute}), &attribute);
  OdWinNTCryptPtr pCrypt = cryptWith(chunks());
  for (int round = 0; round < 2; ++round) {
    OdString verdict;
    OdSignatureDescriptionData d;
    pCrypt->verifyDataSignature(od(der), verdict, &d);
    EXPECT_EQ(narrow(verdict), kValid) << "round " << round;
    EXPECT_EQ(narrow(d.sComments), "abc") << "round " << round;
    // The list is as it was before the call.
    EXPECT_EQ(pCrypt->signatureData().size(), 3u);
    EXPECT_EQ(pCrypt->signatureData().pageCount(), 1u);
  }
}

TEST_F(CryptSigning, ListIsRestoredWhenTheAttributeChunkOpensAPage) {
  const Bytes attribute = cryptest::utf16le(u"0 x");
  std::vector<Bytes> sixteen(16, cryptest::bytesOf("c"));
  const Bytes der =
      cryptest::cmsSignDetached(ids().signer, concat({concat(sixteen), attribute}), &attribute);
  OdWinNTCryptPtr pCrypt = cryptWith(sixteen);
  OdString verdict;
  pCrypt->verifyDataSignature(od(der), verdict, nullptr);
  EXPECT_EQ(narrow(verdict), kValid);
  EXPECT_EQ(pCrypt->signatureData().size(), 16u);
  EXPECT_EQ(pCrypt->signatureData().pageCount(), 1u);
}

TEST_F(CryptSigning, ListIsRestoredWhenAnAllocationFailsDuringVerification) {
  const Bytes attribute = cryptest::utf16le(u"0 x");
  std::vector<Bytes> sixteen(16, cryptest::bytesOf("c"));
  const Bytes der =
      cryptest::cmsSignDetached(ids().signer, concat({concat(sixteen), attribute}), &attribute);
  const OdBinaryData signature = od(der);
  OdWinNTCryptPtr pCrypt = cryptWith(sixteen);
  int failures = 0;
  // Each allocation of the call in turn: the attribute buffers, its page, the chunk arrays.
  for (long nth = 1; nth <= 12; ++nth) {
    OdString verdict;
    odrxSetAllocFailure(nth);
    try {
      pCrypt->verifyDataSignature(signature, verdict, nullptr);
    } catch (const OdError& e) {
      ++failures;
      EXPECT_EQ(e.code(), 9);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    odrxSetAllocFailure(0);
    EXPECT_EQ(pCrypt->signatureData().size(), 16u) << "allocation " << nth;
    EXPECT_EQ(pCrypt->signatureData().pageCount(), 1u) << "allocation " << nth;
  }
  EXPECT_GE(failures, 3);
  OdString verdict;
  pCrypt->verifyDataSignature(signature, verdict, nullptr);
  EXPECT_EQ(narrow(verdict), kValid);
}

}  // namespace
