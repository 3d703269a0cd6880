// SPDX-License-Identifier: Apache-2.0
// Signing the chunks with a certificate of the personal store, verifying detached signatures,
// the signer's attribute and the verdicts, and both ways of exchange with OpenSSL.
#include "CryptTestSupport.h"
#include "WinNTCrypt.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cryptest::Bytes;
using cryptest::CertSpec;
using cryptest::Identity;

// Signs lists of data chunks with a certificate from a store and checks the verdict text and the
// signer's description that verification gives back. The fixtures make the identities once per
// suite, while the stores and the class registration are renewed for each test, with the root put
// into the Root store first. The helpers load chunks into a new object, then sign or verify.
// Signatures also come from OpenSSL, or go to it, so that both sides are checked against an
// independent implementation. EC signers have a fixture of their own.
const char kValid[] = "The digital signature is valid.";
const char kBad[] = "Bad signature!";
const char kPathProblem[] = "Problem with one of the certificates in the path!";
const char kNotSigned[] = "Not a signed cryptographic message.";
// Marks description fields before a call, so that a field the call did not write can be told from
// one it set to empty.
const OdChar kUntouched[] = OD_T("(untouched)");

// Characters outside ASCII become '?', so an unexpected one shows up as a mismatch in the
// comparison.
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

// The boundaries between chunks vanish here. A detached signature covers the joined bytes, so one
// made over this result must verify against the separate chunks in the same order.
Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The long date of the local calendar day of a time, as the CryptoAPI writes it in English:
// "Tuesday, December 22, 2026".
std::string longLocalDate(std::int64_t unixSeconds) {
  // Indexed by tm_wday, where 0 is Sunday, so the order of the names matters.
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  const std::time_t t = std::time_t(unixSeconds);
  std::tm local{};
#ifdef _WIN32
  // This function takes the result first and the time second; localtime_r takes them the other way
  // round.
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  // tm_year counts from 1900, so 126 gives 2026. The day has no leading zero.
  return std::string(kDays[local.tm_wday]) + ", " + kMonths[local.tm_mon] + " " +
         std::to_string(local.tm_mday) + ", " + std::to_string(1900 + local.tm_year);
}

// The object identifier of the first signer's digest algorithm: through the parameter that
// gives it alone, or, where that is missing (Wine), through the whole signer information.
std::string signerDigestOid(const OdBinaryData& signature) {
  // Opened as detached because the signed content is not inside the message; reading the signer's
  // data does not need that content.
  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                       0, 0, nullptr, nullptr);
  if (msg == nullptr) return std::string();
  std::string oid;
  DWORD size = 0;
  if (CryptMsgUpdate(msg, signature.getPtr(), signature.size(), TRUE)) {
    std::vector<BYTE> info;
    // The first call, without a buffer, gives the size, and the second fills the buffer. The
    // identifier then points into that buffer, so it is copied into the string while the buffer
    // still exists.
    if (CryptMsgGetParam(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, nullptr, &size)) {
      info.resize(size);
      if (CryptMsgGetParam(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, info.data(), &size))
        oid = reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(info.data())->pszObjId;
    }
#ifdef _WIN32
    else if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
      info.resize(size);
      if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, info.data(), &size))
        oid = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data())->HashAlgorithm.pszObjId;
    }
#endif
  }
  // Reached whether or not decoding succeeded, so the handle is released on each path after the
  // open.
  CryptMsgClose(msg);
  return oid;
}

// The digest that the first signer of a signature names, whatever object identifier names it
// (the digest's own, or a signature algorithm with that digest); empty when it cannot be read.
std::string signerDigest(const OdBinaryData& signature) {
  const std::string oid = signerDigestOid(signature);
  struct Name {
    const char* oid;
    const char* digest;
  };
  // Each digest is listed under its own identifier and under those of RSA signatures with it, for
  // SHA256 and SHA384 also of ECDSA signatures.
  static const Name kNames[] = {
      {"1.3.14.3.2.26", "SHA1"},
      {"1.2.840.113549.1.1.5", "SHA1"},
      {"2.16.840.1.101.3.4.2.1", "SHA256"},
      {"1.2.840.113549.1.1.11", "SHA256"},
      {"1.2.840.10045.4.3.2", "SHA256"},
      {"2.16.840.1.101.3.4.2.2", "SHA384"},
      {"1.2.840.113549.1.1.12", "SHA384"},
      {"1.2.840.10045.4.3.3", "SHA384"},
  };
  for (const Name& n : kNames)
    if (oid == n.oid) return n.digest;
  // An unlisted identifier is returned with its text, so a failed comparison shows what was found.
  return oid.empty() ? std::string() : "other " + oid;
}

// The length of the DER encoding that starts the bytes (tag, length, content).
size_t derLength(const OdBinaryData& bytes) {
  // Too short to hold a tag and a length; 0 matches no real encoding.
  if (bytes.size() < 2) return 0;
  // Short form: the second byte is the content length itself, so 30 0F gives 2 + 15 = 17.
  if ((bytes[1] & 0x80) == 0) return 2 + size_t(bytes[1]);
  // Long form: the low seven bits tell how many length bytes follow, most significant first. For
  // 30 82 01 10 the count is 2, the content 1 * 256 + 16 = 272 and the total 2 + 2 + 272 = 276.
  const unsigned count = bytes[1] & 0x7F;
  size_t content = 0;
  // The second condition stops the loop at the end of the data when the length bytes are cut
  // short.
  for (unsigned i = 0; i < count && 2 + i < bytes.size(); ++i)
    content = content * 256 + bytes[2 + i];
  return 2 + count + content;
}

Bytes bytesOfSignature(const OdBinaryData& signature) {
  return Bytes(signature.getPtr(), signature.getPtr() + signature.size());
}

OdSignatureDescriptionData untouchedDescription() {
  OdSignatureDescriptionData d;
  // An arbitrary value; a test that finds it again knows that verification left the flags alone.
  d.nFlags = 77;
  d.sCertSubject = d.sCertIssuer = d.sCertSerialNum = d.sCertValidFrom = d.sCertValidTo =
      kUntouched;
  d.sComments = d.sTimeStamp = d.sTimeStampSource = kUntouched;
  return d;
}

// The identities of every test: a trusted root and signers issued by it or by others.
struct Identities {
  Identity root, signer, signer384, otherRoot, sameNameOtherIssuer, expired, untrustedRoot,
      untrusted, intermediate, chainSigner;
  // An issuer has to be made before the identities it signs, because it is passed in by pointer.
  // The fixture puts just the root into the Root store, so the chains of the other two roots end
  // in an untrusted certificate.
  Identities() {
    root = cryptest::makeIdentity(CertSpec{"Test Root", {0x10}, -30, 3650, true, 0});
    signer = cryptest::makeIdentity(CertSpec{"Test Signer", {0x6B, 0x10, 0x01}, -2, 400, false, 1},
                                    &root);
    CertSpec spec384{"Test SHA384 Signer", {0x38, 0x04}, -1, 365, false, 1};
    spec384.digest = "SHA384";
    signer384 = cryptest::makeIdentity(spec384, &root);
    // No test puts this one into a store, so a chain through it can be completed only by a
    // signature that carries it.
    intermediate =
        cryptest::makeIdentity(CertSpec{"Test Intermediate", {0x13}, -30, 3650, true, 2}, &root);
    chainSigner =
        cryptest::makeIdentity(CertSpec{"Chain Signer", {0x23}, -1, 365, false, 1}, &intermediate);
    otherRoot = cryptest::makeIdentity(CertSpec{"Other Root", {0x11}, -30, 3650, true, 2});
    // Same subject and serial number as signer; the issuer alone tells them apart.
    sameNameOtherIssuer = cryptest::makeIdentity(
        CertSpec{"Test Signer", {0x6B, 0x10, 0x01}, -1, 365, false, 1}, &otherRoot);
    // Issued by the trusted root, so its ended validity is what makes its path fail.
    expired = cryptest::makeIdentity(CertSpec{"Old Signer", {0x21}, -30, -1, false, 1}, &root);
    untrustedRoot = cryptest::makeIdentity(CertSpec{"Stranger Root", {0x12}, -30, 3650, true, 2});
    untrusted =
        cryptest::makeIdentity(CertSpec{"Stranger", {0x22}, -1, 365, false, 1}, &untrustedRoot);
  }
};

// The suites derived from this fixture run the same static hooks, so each suite gets its own set
// of identities and its tests share them. Tests must not change them; ids() hands them out as
// const.
class CryptSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_ids.reset(new Identities); }
  static void TearDownTestSuite() { s_ids.reset(); }

  void SetUp() override {
    OdWinNTCrypt::rxInit();
    // Without the trusted root, a correct signature would get the verdict about the certificates
    // in the path.
    m_stores.add("Root", ids().root, false);
  }
  void TearDown() override { OdWinNTCrypt::rxUninit(); }

  static const Identities& ids() { return *s_ids; }

  // The serial number is lower-case hex with the most significant byte first: 6B 10 01 is written
  // "6b1001".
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

  // The chunks are appended in list order, which counts because the signature covers them as one
  // sequence. Calling initialize on the result would empty the list again.
  static OdWinNTCryptPtr cryptWith(const std::vector<Bytes>& chunks) {
    OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
    for (const Bytes& c : chunks) pCrypt->appendDataToProcessSignature(od(c));
    return pCrypt;
  }

  // Works without initialize: signData looks up the certificate from the parameters it is given.
  static bool sign(const std::vector<Bytes>& chunks, OdBinaryData& signature,
                   const OdSecurityParams& params = signerParams()) {
    return cryptWith(chunks)->signData(params, signature);
  }

  static std::string verify(const OdBinaryData& signature, const std::vector<Bytes>& chunks,
                            OdSignatureDescriptionData* pDescription = nullptr) {
    // A starting text that is no verdict, so that a call which sets none is noticed.
    OdString verdict(OD_T("(none)"));
    cryptWith(chunks)->verifyDataSignature(signature, verdict, pDescription);
    return narrow(verdict);
  }

  // The empty chunk in the middle checks that a chunk without bytes neither breaks signing nor
  // changes the signed data.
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

struct ChunkListCase {
  const char* name;
  std::vector<Bytes> chunks;
};

void PrintTo(const ChunkListCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptSigningChunks : public CryptSigning,
                           public ::testing::WithParamInterface<ChunkListCase> {};

// Goes through signing and verification with separate objects, so nothing but the signature and
// the chunks passes from one to the other.
TEST_P(CryptSigningChunks, OwnSignatureIsValidAndDescribesTheSigner) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(GetParam().chunks, signature));
  OdSignatureDescriptionData d = untouchedDescription();
  EXPECT_EQ(verify(signature, GetParam().chunks, &d), kValid);
  EXPECT_EQ(d.nFlags, 77u);
  EXPECT_EQ(narrow(d.sCertSubject), "Test Signer");
  EXPECT_EQ(narrow(d.sCertIssuer), "Test Root");
  EXPECT_EQ(narrow(d.sCertSerialNum), "6b1001");
  // The description gives dates in local time, so the expected text is made from the local
  // calendar day and not from the UTC one.
  EXPECT_EQ(narrow(d.sCertValidFrom), longLocalDate(ids().signer.notBefore));
  EXPECT_EQ(narrow(d.sCertValidTo), longLocalDate(ids().signer.notAfter));
  // Without the signer's attribute these stay as the caller left them.
  EXPECT_EQ(d.sComments, OdString(kUntouched));
  EXPECT_EQ(d.sTimeStamp, OdString(kUntouched));
  EXPECT_EQ(d.sTimeStampSource, OdString(kUntouched));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CryptSigningChunks,
    ::testing::Values(ChunkListCase{"ThreeChunks",
                                    {cryptest::bytesOf("first chunk of the drawing"), Bytes(),
                                     cryptest::bytesOf("and the second one")}},
                      ChunkListCase{"OneChunk", {cryptest::bytesOf("the whole drawing")}}),
    [](const ::testing::TestParamInfo<ChunkListCase>& info) {
      return std::string(info.param.name);
    });

// The digest is the one of the certificate's own signature algorithm, not a fixed one.
TEST_F(CryptSigning, SignatureDigestIsTheOneOfTheCertificatesSignatureAlgorithm) {
  struct Case {
    const Identity* signer;
    const OdChar* subject;
    const OdChar* serial;
    const char* digest;
  };
  const Case cases[] = {{&ids().signer, OD_T("Test Signer"), OD_T("6b1001"), "SHA256"},
                        {&ids().signer384, OD_T("Test SHA384 Signer"), OD_T("3804"), "SHA384"}};
  for (const Case& c : cases) {
    // The first certificate is still in the store in the second round. That does no harm, as
    // neither subject name contains the other and a lookup matches parts of names.
    m_stores.add("MY", *c.signer, true);
    OdBinaryData signature;
    ASSERT_TRUE(sign(chunks(), signature, signerParams(c.subject, OD_T("Test Root"), c.serial)));
    EXPECT_EQ(signerDigest(signature), c.digest);
  }
}

// The chain of a signer is built with the certificates that came in the signature.
TEST_F(CryptSigning, IntermediateCarriedInTheSignatureCompletesTheChain) {
  const std::vector<Bytes> one = {cryptest::bytesOf("one chunk")};
  // The last argument adds the intermediate to the certificates inside the message, next to the
  // signer's own.
  const Bytes withIntermediate =
      cryptest::cmsSignDetached(ids().chainSigner, one[0], nullptr, {&ids().intermediate});
  OdSignatureDescriptionData d = untouchedDescription();
  EXPECT_EQ(verify(od(withIntermediate), one, &d), kValid);
  EXPECT_EQ(narrow(d.sCertIssuer), "Test Intermediate");
  // The same signer without the intermediate: the chain cannot reach the root, which shows that
  // the valid verdict above came from the carried certificate.
  const Bytes alone = cryptest::cmsSignDetached(ids().chainSigner, one[0]);
  EXPECT_EQ(verify(od(alone), one), kPathProblem);
}

TEST_F(CryptSigning, ChangedChunkGivesBadSignature) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  std::vector<Bytes> changed = chunks();
  // Flips the lowest bit of one byte, turning the 'a' of "and" into 0x60; the length stays the
  // same.
  changed[2][0] ^= 1;
  EXPECT_EQ(verify(signature, changed), kBad);
  // The same chunks in another order must fail too, as the order is part of what is signed.
  std::vector<Bytes> reordered = {chunks()[2], chunks()[1], chunks()[0]};
  EXPECT_EQ(verify(signature, reordered), kBad);
}

TEST_F(CryptSigning, SignatureEndsWhereItsDerEncodingEnds) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  ASSERT_GT(signature.size(), 4u);
  // 0x30 is the DER tag of a SEQUENCE, the outermost element of such a message.
  ASSERT_EQ(signature[0], 0x30);
  // Equality means that no unused bytes of a larger output buffer are left at the end.
  EXPECT_EQ(signature.size(), derLength(signature));
}

// An empty list is valid input and signs zero bytes. The second check makes sure that such a
// signature does not pass for other data.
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
  // The second signature covers both chunks, the first one just what was in the list at its time.
  EXPECT_EQ(verify(second, {chunks()[0], chunks()[2]}), kValid);
}

TEST_F(CryptSigning, OwnSignatureVerifiesWithOpenSsl) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  ASSERT_TRUE(sign(chunks(), signature));
  const auto sigFile = m_stores.writeFile("own.p7s", bytesOfSignature(signature));
  // OpenSSL gets the content as one file, so the chunks are joined as the signature covers them.
  const auto contentFile = m_stores.writeFile("content.bin", concat(chunks()));
  const auto caFile = m_stores.writeFile("root.pem", cryptest::bytesOf(ids().root.certPem));
  EXPECT_EQ(cryptest::opensslCmsVerify(sigFile, contentFile, caFile), 0);
  // The wrong content has the same chunks in swapped order, so the failure comes from the bytes
  // and not from a missing file or root.
  const auto wrongFile = m_stores.writeFile("wrong.bin", concat({chunks()[2], chunks()[0]}));
  EXPECT_NE(cryptest::opensslCmsVerify(sigFile, wrongFile, caFile), 0);
}

// The test puts nothing into MY: verifying takes the signer's certificate from the message and
// needs the root alone from a store.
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

// Each initialize starts from an empty object: the chunks and the signature mode of the object's
// earlier use are gone.
TEST_F(CryptSigning, InitializeStartsFromAnEmptyObject) {
  m_stores.add("MY", ids().signer, true);
  OdWinNTCryptPtr pCrypt = cryptWith(chunks());
  ASSERT_TRUE(pCrypt->initialize(signerParams()));
  EXPECT_TRUE(pCrypt->digitalSignatureModeLaunched());
  EXPECT_EQ(pCrypt->signatureData().size(), 0u);
  // Puts a chunk back, so the next initialize has something to remove even though it asks for a
  // key and not for signing.
  pCrypt->appendDataToProcessSignature(od(chunks()[0]));
  OdSecurityParams keyOnly;
  keyOnly.nFlags = OdSecurityParams::kEncryptData;
  keyOnly.password = OD_T("secret");
  keyOnly.nProvType = 1;
  keyOnly.provName = OD_T("Microsoft Enhanced Cryptographic Provider v1.0");
  keyOnly.nAlgId = 0x6801;
  ASSERT_TRUE(pCrypt->initialize(keyOnly));
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
  EXPECT_EQ(pCrypt->signatureData().size(), 0u);
  // The pages are given back too; a size of 0 alone could leave one allocated.
  EXPECT_EQ(pCrypt->signatureData().pageCount(), 0u);
}

TEST_F(CryptSigning, InitializeLeavesSignatureModeOffForACertificateWithChainErrors) {
  m_stores.add("MY", ids().untrusted, true);
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  // A certificate whose chain does not end in a trusted root is no error for initialize. Callers
  // have to ask digitalSignatureModeLaunched to learn whether signing is on.
  EXPECT_TRUE(
      pCrypt->initialize(signerParams(OD_T("Stranger"), OD_T("Stranger Root"), OD_T("22"))));
  EXPECT_FALSE(pCrypt->digitalSignatureModeLaunched());
}

TEST_F(CryptSigning, OnlyTheFirstSubjectMatchIsExamined) {
  // Added first so that the search meets it first. Its subject matches but its issuer does not,
  // and the search ends there without trying the right certificate behind it.
  m_stores.add("MY", ids().sameNameOtherIssuer, true);
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  EXPECT_FALSE(sign(chunks(), signature));
  // A failed signData leaves the output empty, so there is no partial signature to pick up by
  // mistake.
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
  // Whether signData must succeed, which stands here for the certificate being found.
  bool found;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptSigningLookup : public CryptSigning, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(CryptSigningLookup, CertificateIsFoundOnlyByExactIssuerAndSerial) {
  m_stores.add("MY", ids().signer, true);
  OdBinaryData signature;
  const LookupCase& c = GetParam();
  EXPECT_EQ(sign(chunks(), signature, signerParams(c.subject, c.issuer, c.serial)), c.found);
}

// The subject may be a part of the name, as "Signer" is of "Test Signer". Issuer and serial number
// are compared exactly: another letter case, spaces between the bytes or the reversed byte order
// 01106b find nothing.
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
    // Both signatures are correct over the chunks, so the verdict can come only from the
    // certificates.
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
  // A well-formed message of another type gets its own verdict, while input that cannot be
  // decoded, the empty one included, gets the general error. The description must stay as it was
  // in each case.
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

void PrintTo(const AttributeCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptSigningAttribute : public CryptSigning,
                              public ::testing::WithParamInterface<AttributeCase> {};

// The signer puts a text into an attribute and also signs its bytes after the chunks. Verification
// has to find the attribute, add its bytes to the data and split the text into the description's
// fields.
TEST_P(CryptSigningAttribute, AttributeTextFillsTheDescription) {
  const AttributeCase& c = GetParam();
  const Bytes attribute = cryptest::utf16le(c.text);
  const Bytes der =
      cryptest::cmsSignDetached(ids().signer, concat({concat(chunks()), attribute}), &attribute);
  OdSignatureDescriptionData d = untouchedDescription();
  EXPECT_EQ(verify(od(der), chunks(), &d), kValid);
  // A null expectation means the field keeps its marker.
  EXPECT_EQ(narrow(d.sTimeStamp), c.timeStamp ? c.timeStamp : narrow(kUntouched));
  EXPECT_EQ(narrow(d.sTimeStampSource), c.source ? c.source : narrow(kUntouched));
  EXPECT_EQ(narrow(d.sComments), c.comments ? c.comments : narrow(kUntouched));
}

// A count leads the text, one separator follows, and the next count characters are the fields; the
// rest is the comment. In the first case the 21 characters are "05/03/18/14/07/09/srv": three
// parts joined by '/', three by ':' and the source. Six fields, 17 characters, are too few to set
// a time stamp. A count of 99 takes what there is and leaves no comment. Without a number one
// character is skipped, so "#note" gives "note".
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

// Verification appends the attribute's bytes whenever the attribute is present, so a signature
// that does not cover them cannot match.
TEST_F(CryptSigning, AttributeBytesTakePartInTheVerification) {
  const Bytes attribute = cryptest::utf16le(u"0 signed too");
  // Signed over the chunks alone: the attribute bytes are missing from the signed data.
  const Bytes der = cryptest::cmsSignDetached(ids().signer, concat(chunks()), &attribute);
  EXPECT_EQ(verify(od(der), chunks()), kBad);
}

// The attribute counts for the signed data even when the caller wants no description, so its bytes
// must be read before the null pointer matters.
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
  // Verification adds the attribute's bytes to the object's own list for a while. If they stayed
  // there, the second round would hash them twice and give the bad signature verdict.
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
  // Sixteen chunks fill one page, so the attribute becomes the seventeenth entry and needs a
  // second page, which has to be gone again after the call.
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
  // Converted before a failure is armed, so that the copying does not use up the allocation meant
  // to fail inside the call.
  const OdBinaryData signature = od(der);
  OdWinNTCryptPtr pCrypt = cryptWith(sixteen);
  int failures = 0;
  // Each allocation of the call in turn: the attribute buffers, its page, the chunk arrays.
  for (long nth = 1; nth <= 12; ++nth) {
    OdString verdict;
    // Makes the nth allocation from here fail. When nth is larger than the number of allocations
    // in the call, the call simply completes, so both outcomes are accepted below.
    odrxSetAllocFailure(nth);
    try {
      pCrypt->verifyDataSignature(signature, verdict, nullptr);
    } catch (const OdError& e) {
      ++failures;
      EXPECT_EQ(e.code(), 9);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    // Disarmed before the checks, so that a failure still pending cannot hit a later call.
    odrxSetAllocFailure(0);
    // Holds after a throw as well as after a normal return: the list must be restored on both
    // paths.
    EXPECT_EQ(pCrypt->signatureData().size(), 16u) << "allocation " << nth;
    EXPECT_EQ(pCrypt->signatureData().pageCount(), 1u) << "allocation " << nth;
  }
  // Guards against a loop that passes without a single failure having been triggered.
  EXPECT_GE(failures, 3);
  OdString verdict;
  // After all the interrupted calls the same object still gives the right verdict.
  pCrypt->verifyDataSignature(signature, verdict, nullptr);
  EXPECT_EQ(narrow(verdict), kValid);
}

// ---------------------------------------------------------------------------------------------
// EC signers: an EC root, and signers on P-256 and P-384 whose certificates the root signed with
// ECDSA and SHA-256 or SHA-384. Their own fixture, made by the first test that needs them, so
// that a target without EC keys fails these tests only, each with the reason.

struct EcIdentities {
  Identity root, p256, p384;
  EcIdentities() {
    CertSpec rootSpec{"EC Root", {0x30}, -30, 3650, true, 0};
    rootSpec.curve = "P-384";
    rootSpec.digest = "SHA384";
    root = cryptest::makeIdentity(rootSpec);
    // Sets no digest, and the P256 case expects SHA256. The root's own digest is SHA384, so the
    // result must follow the signer's certificate and not its issuer.
    CertSpec p256Spec{"EC P-256 Signer", {0x25, 0x60}, -1, 365, false, 1};
    p256Spec.curve = "P-256";
    p256 = cryptest::makeIdentity(p256Spec, &root);
    CertSpec p384Spec{"EC P-384 Signer", {0x38, 0x40}, -1, 365, false, 2};
    p384Spec.curve = "P-384";
    p384Spec.digest = "SHA384";
    p384 = cryptest::makeIdentity(p384Spec, &root);
  }
};

struct EcCase {
  const char* name;
  // A pointer to a member, because the cases are set up before any identity exists; signer()
  // applies it to the finished set.
  const Identity EcIdentities::*signer;
  const OdChar* subject;
  const OdChar* serial;
  const char* digest;
};

void PrintTo(const EcCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptSigningEc : public ::testing::TestWithParam<EcCase> {
 protected:
  static void TearDownTestSuite() { s_ids.reset(); }
  void SetUp() override {
    // The set is made by the first test and kept for the next. If making it throws, the pointer
    // stays empty and the next test tries again and reports the reason itself.
    if (!s_ids) s_ids.reset(new EcIdentities);
    OdWinNTCrypt::rxInit();
    m_stores.add("Root", s_ids->root, false);
    m_stores.add("MY", signer(), true);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp threw. In that case rxInit may not have run, and
    // there is nothing to unregister.
    if (OdWinNTCrypt::desc() != nullptr) OdWinNTCrypt::rxUninit();
  }
  // Takes the identity that the current case names out of the shared set.
  static const Identity& signer() { return (*s_ids).*(GetParam().signer); }
  static OdSecurityParams params() {
    OdSecurityParams p;
    p.nFlags = OdSecurityParams::kSignData;
    p.sCertSubject = GetParam().subject;
    p.sCertIssuer = OD_T("EC Root");
    p.sCertSerialNum = GetParam().serial;
    return p;
  }

  cryptest::TempStores m_stores;
  static std::unique_ptr<EcIdentities> s_ids;
};
std::unique_ptr<EcIdentities> CryptSigningEc::s_ids;

// An ECDSA signature is often shorter than the size that the CryptoAPI asks room for, so the
// output must be cut to what the second call wrote; each of a few signatures is checked.
TEST_P(CryptSigningEc, SignsEndToEndWithTheCertificatesDigestAndVerifiesBothWays) {
  const std::vector<Bytes> data = {cryptest::bytesOf("an EC-signed drawing")};
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  // Comes before the chunk is appended, as initialize empties the list.
  ASSERT_TRUE(pCrypt->initialize(params()));
  EXPECT_TRUE(pCrypt->digitalSignatureModeLaunched());
  pCrypt->appendDataToProcessSignature(od(data[0]));
  OdBinaryData signature;
  // ECDSA takes a new random value for each signature, so the encoded length varies from round to
  // round. The same output object is used again, so a longer earlier result must not leave bytes
  // behind a shorter one.
  for (int round = 0; round < 16; ++round) {
    ASSERT_TRUE(pCrypt->signData(params(), signature)) << "round " << round;
    ASSERT_EQ(signature.size(), derLength(signature)) << "round " << round;
  }
  EXPECT_EQ(signerDigest(signature), GetParam().digest);

  OdString verdict;
  OdSignatureDescriptionData d;
  // A new object, so the verdict rests on the signature and the appended chunk alone.
  OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
  pVerifier->appendDataToProcessSignature(od(data[0]));
  pVerifier->verifyDataSignature(signature, verdict, &d);
  EXPECT_EQ(narrow(verdict), kValid);
  EXPECT_EQ(d.sCertSubject, OdString(GetParam().subject));
  OdWinNTCryptPtr pOther = OdWinNTCrypt::createObject();
  pOther->appendDataToProcessSignature(od(cryptest::bytesOf("another drawing")));
  // Other content must fail as a bad signature, not as a certificate problem, since the chain is
  // the same.
  pOther->verifyDataSignature(signature, verdict, nullptr);
  EXPECT_EQ(narrow(verdict), kBad);

  const auto sigFile = m_stores.writeFile("ec.p7s", bytesOfSignature(signature));
  const auto contentFile = m_stores.writeFile("ec.bin", data[0]);
  const auto caFile = m_stores.writeFile("ec-root.pem", cryptest::bytesOf(s_ids->root.certPem));
  // An independent check that the EC signature is well formed and that its chain ends in the EC
  // root.
  EXPECT_EQ(cryptest::opensslCmsVerify(sigFile, contentFile, caFile), 0);
}

// The serial texts are the bytes of the identities in lower-case hex, so 25 60 becomes "2560".
INSTANTIATE_TEST_SUITE_P(Curves, CryptSigningEc,
                         ::testing::Values(EcCase{"P256", &EcIdentities::p256,
                                                  OD_T("EC P-256 Signer"), OD_T("2560"), "SHA256"},
                                           EcCase{"P384", &EcIdentities::p384,
                                                  OD_T("EC P-384 Signer"), OD_T("3840"), "SHA384"}),
                         [](const ::testing::TestParamInfo<EcCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
