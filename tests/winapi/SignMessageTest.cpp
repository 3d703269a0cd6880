// SPDX-License-Identifier: Apache-2.0
// Detached PKCS #7 signatures: CryptSignMessage, verification, message
// decoding and the interplay with OpenSSL's own cms tool.
#include "TestCerts.h"

#include <gtest/gtest.h>

#include <ostream>

#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstring>

#include "TestSupport.h"

using namespace telkoda::test;

namespace {

// Casts an HRESULT constant such as NTE_BAD_SIGNATURE, which is a signed type, to the unsigned
// DWORD that GetLastError returns, so EXPECT_EQ compares like with like. Plain Win32 codes such as
// ERROR_MORE_DATA are not HRESULTs and are cast in place by the tests.
constexpr DWORD code(HRESULT hr) {
  return static_cast<DWORD>(hr);
}

// A signing certificate with its key in the user's MY store.
class Signer {
 public:
  // The order matters: the certificate and key go into MY before the store is opened and searched,
  // so the search can find them. The result is not checked here. A failed search leaves context_
  // null, and signPara would dereference that.
  Signer() : cert_(makeCert({{{"CN", "Signer"}}, 0x42})) {
    addToUserStore(u"MY", cert_.get(), testKey(0));
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    context_ = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                          u"Signer", nullptr);
  }
  // The context is released before the store it was found in is closed. Tests declare
  // TempCertStores before Signer, so by C++ destruction order this destructor runs while the
  // temporary stores still exist.
  ~Signer() {
    CertFreeCertificateContext(context_);
    CertCloseStore(store_, 0);
  }
  // Borrowed: the context belongs to this object, and callers must not free it. Tests copy the
  // pointer into a local variable because signPara needs the address of one.
  PCCERT_CONTEXT context() const { return context_; }
  X509* x509() const { return cert_.get(); }

 private:
  // Keeps the OpenSSL form of the certificate alive for x509(), which tests use to write the PEM
  // file given to the openssl tool.
  CertPtr cert_;
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT context_ = nullptr;
};

// Takes the address of the caller's pointer because rgpMsgCert is an array of certificate
// pointers, here an array of one. The parameters keep that address, and the algorithm identifier
// points into the certificate's own info, so both the variable and the certificate must outlive
// the returned structure.
CRYPT_SIGN_MESSAGE_PARA signPara(PCCERT_CONTEXT* cert) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  // Set as a number, not with sizeof, so the test pins the record size the library accepts.
  // ShortBufferGivesMoreDataAndNeededSize passes 96 instead and expects E_INVALIDARG.
  para.cbSize = 120;
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = *cert;
  // This is the certificate's signature algorithm, for example SHA-256 with RSA, and not a bare
  // digest. The library has to derive the digest from it, which MapsSignatureOidsToTheirDigest
  // checks case by case.
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>((*cert)->pCertInfo->SignatureAlgorithm.pszObjId);
  para.HashAlgorithm.Parameters = (*cert)->pCertInfo->SignatureAlgorithm.Parameters;
  // Embeds the signer's certificate in the message. Verification in these tests depends on it, as
  // no callback supplies a certificate from elsewhere.
  para.cMsgCert = 1;
  para.rgpMsgCert = cert;
  return para;
}

// Leaves the certificate callback null, so the signer's certificate has to come from the message
// itself. BadParametersAndSignerIndex changes the size and the encoding type one at a time to show
// that both are checked.
CRYPT_VERIFY_MESSAGE_PARA verifyPara() {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = 32;
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  return para;
}

// Makes a detached signature with the usual two calls, first for the size and then for the bytes.
// It uses EXPECT and not ASSERT because gtest's fatal assertions only work in functions returning
// void, so after a failure it still returns whatever blob it has.
std::vector<BYTE> sign(CRYPT_SIGN_MESSAGE_PARA& para, std::vector<std::string> chunks) {
  std::vector<const BYTE*> pointers;
  std::vector<DWORD> sizes;
  // The loop variable must be a reference: the pointers collected here point into the strings of
  // chunks, and a copy would be gone before the signing call.
  for (const std::string& c : chunks) {
    // An empty chunk is passed as a null pointer with size 0, so the library must accept that pair
    // without reading through the pointer.
    pointers.push_back(c.empty() ? nullptr : reinterpret_cast<const BYTE*>(c.data()));
    sizes.push_back(static_cast<DWORD>(c.size()));
  }
  DWORD size = 0;
  EXPECT_TRUE(CryptSignMessage(&para, TRUE, static_cast<DWORD>(chunks.size()), pointers.data(),
                               sizes.data(), nullptr, &size));
  std::vector<BYTE> blob(size);
  EXPECT_TRUE(CryptSignMessage(&para, TRUE, static_cast<DWORD>(chunks.size()), pointers.data(),
                               sizes.data(), blob.data(), &size));
  // The first call gives an upper bound, not a promise. An ECDSA signature can come out shorter,
  // so the blob is trimmed to the size the second call reports.
  EXPECT_LE(size, blob.size());
  blob.resize(size);
  return blob;
}

// Verifies against signer 0 and hands back the raw result. Callers read GetLastError straight
// after a failure, so no other API call should come between. If signer is given and verification
// succeeds, the caller must free the context it receives.
BOOL verify(const std::vector<BYTE>& blob, std::vector<std::string> chunks,
            PCCERT_CONTEXT* signer = nullptr) {
  std::vector<const BYTE*> pointers;
  std::vector<DWORD> sizes;
  for (const std::string& c : chunks) {
    pointers.push_back(c.empty() ? nullptr : reinterpret_cast<const BYTE*>(c.data()));
    sizes.push_back(static_cast<DWORD>(c.size()));
  }
  CRYPT_VERIFY_MESSAGE_PARA para = verifyPara();
  return CryptVerifyDetachedMessageSignature(&para, 0, blob.data(), static_cast<DWORD>(blob.size()),
                                             static_cast<DWORD>(chunks.size()), pointers.data(),
                                             sizes.data(), signer);
}

TEST(WinapiSignMessage, RoundTripOverChunksIncludingAnEmptyOne) {
  TempCertStores stores;
  Signer signer;
  ASSERT_NE(signer.context(), nullptr);
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  const std::vector<BYTE> blob = sign(para, {"first ", "", "second"});
  PCCERT_CONTEXT back = nullptr;
  ASSERT_TRUE(verify(blob, {"first ", "", "second"}, &back));
  ASSERT_NE(back, nullptr);
  // Equal encoded lengths are a light check that the certificate handed back is the signer's. It
  // is a separate context, freed on its own below.
  EXPECT_EQ(back->cbCertEncoded, signer.context()->cbCertEncoded);
  EXPECT_NE(back->hCertStore, nullptr);  // a store of the message's certificates
  CertFreeCertificateContext(back);
  // Chunk borders do not matter, only the bytes in order.
  EXPECT_TRUE(verify(blob, {"first second"}));
  // One letter differs and the length stays the same, so the failure has to come from the digest
  // and not from a size check.
  EXPECT_FALSE(verify(blob, {"first ", "", "secOnd"}));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_SIGNATURE));
}

TEST(WinapiSignMessage, ShortBufferGivesMoreDataAndNeededSize) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  // A string literal serves as the single one-byte chunk, and the arrays are built by hand because
  // this test needs the failing calls that sign() would report as errors.
  const BYTE* chunk[] = {reinterpret_cast<const BYTE*>("x")};
  DWORD sizes[] = {1};
  DWORD needed = 0;
  ASSERT_TRUE(CryptSignMessage(&para, TRUE, 1, chunk, sizes, nullptr, &needed));
  std::vector<BYTE> blob(needed);
  // The buffer really holds the full size and only the stated capacity is too small. After the
  // refusal, size must have been changed from 10 to the needed size, so that a caller can allocate
  // and try again.
  DWORD size = 10;
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, chunk, sizes, blob.data(), &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, needed);
  // A record shorter than the expected 120 is refused already at the size query, before any output
  // is considered.
  para.cbSize = 96;
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, chunk, sizes, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(E_INVALIDARG));
}

TEST(WinapiSignMessage, SignerCertificateMissingFromTheMessageIsNotFound) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  // With no certificate embedded, the message only identifies its signer. The same certificate is
  // still in the user's MY store, but verification does not look there and reports
  // CRYPT_E_NOT_FOUND.
  para.cMsgCert = 0;
  para.rgpMsgCert = nullptr;
  const std::vector<BYTE> blob = sign(para, {"abc"});
  EXPECT_FALSE(verify(blob, {"abc"}));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NOT_FOUND));
}

TEST(WinapiSignMessage, CertificateWithoutKeyCannotSign) {
  TempCertStores stores;
  CertPtr x = makeCert({{{"CN", "Keyless"}}});
  const std::vector<BYTE> bytes = der(x.get());
  // The context is built from the bare DER bytes and the certificate is not added to a store here,
  // so no private key is tied to it.
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                     static_cast<DWORD>(bytes.size()));
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  DWORD size = 0;
  // Zero chunks with null arrays are enough, since the missing key must be reported even by a size
  // query.
  EXPECT_FALSE(CryptSignMessage(&para, TRUE, 0, nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NO_KEY_PROPERTY));
  CertFreeCertificateContext(cert);
}

TEST(WinapiSignMessage, OpenSslVerifiesOurSignatureAndWeVerifyOpenSsls) {
  TempCertStores stores;
  Signer signer;
  TempDir dir;
  // The data goes to a file for the openssl tool, while sign() and verify() get the same bytes as
  // chunks. The two must stay identical, with no newline at the end, or the digests differ.
  writeFile(dir.path() / "data", "drawing bytes");
  writeFile(dir.path() / "cert.pem", pem(signer.x509()));
  writeFile(dir.path() / "key.pem", keyPem(testKey(0)));
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  const std::vector<BYTE> ours = sign(para, {"drawing ", "bytes"});
  writeFile(dir.path() / "ours.p7s", std::string(ours.begin(), ours.end()));
  const std::string d = dir.path().string();
  // The -content option supplies the detached data and -binary stops line-ending conversion. With
  // -noverify the signer's certificate chain is not checked, as no trusted root is given, but the
  // signature itself still is. An exit status of 0 means success.
  EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + d + "/ours.p7s -content " + d +
                "/data -noverify -out /dev/null 2>/dev/null"),
            0);
  // With -noattr the signature covers the content directly and carries no signed attributes, the
  // same shape that sign() produces. This is an ASSERT because without theirs.p7s there is nothing
  // to read back.
  ASSERT_EQ(
      run("openssl cms -sign -binary -outform DER -noattr -nosmimecap -md sha256 -in " + d +
          "/data -signer " + d + "/cert.pem -inkey " + d + "/key.pem -out " + d + "/theirs.p7s"),
      0);
  const std::string theirs = readFile(dir.path() / "theirs.p7s");
  // The split falls before the space here and after it when signing above, so neither direction
  // relies on one choice of chunk borders.
  EXPECT_TRUE(verify(std::vector<BYTE>(theirs.begin(), theirs.end()), {"drawing", " bytes"}));
}

TEST(WinapiSignMessage, ChunkOfSeveralPiecesIsSignedWholeAndOpenSslVerifiesIt) {
  TempCertStores stores;
  Signer signer;
  TempDir dir;
  // No piece repeats another, so a piece signed twice or left out changes the digest.
  std::string data(10007, '\0');
  // The product repeats every 256 bytes, and adding i / 1000 shifts it from piece to piece. The
  // pieces begin with 0, then 7001 mod 256 = 89, then 14002 mod 256 = 178, and so on.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
  writeFile(dir.path() / "data", data);
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  // With pieces of 1000 bytes, the chunk of 10007 is split into ten full pieces and a last one of
  // 7, so the uneven tail is covered too. The call returns the former setting.
  const DWORD before = TelkodaSetSignPieceBytes(1000);
  const std::vector<BYTE> ours = sign(para, {data});
  // The setting outlives the call, so it is put back before any check. sign() uses only non-fatal
  // expectations, so a failed one does not skip this line.
  TelkodaSetSignPieceBytes(before);
  writeFile(dir.path() / "ours.p7s", std::string(ours.begin(), ours.end()));
  const std::string d = dir.path().string();
  EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + d + "/ours.p7s -content " + d +
                "/data -noverify -out /dev/null 2>/dev/null"),
            0)
      << "the signature does not cover the chunk's bytes piece after piece";
  EXPECT_TRUE(verify(ours, {data}));
}

// A detached signature over the data, made by OpenSSL's cms tool with the digest given and
// these options besides.
std::vector<BYTE> opensslSignature(const TempDir& dir, X509* cert, const std::string& data,
                                   const char* md, const std::string& options) {
  // The file names are fixed, so a second call with the same directory overwrites the files of the
  // first. Callers that loop over digests rely on getting the blob back as a value.
  writeFile(dir.path() / "data", data);
  writeFile(dir.path() / "cert.pem", pem(cert));
  // The key is always testKey(0), so the certificate passed in must hold that key's public half,
  // as Signer's does.
  writeFile(dir.path() / "key.pem", keyPem(testKey(0)));
  const std::string d = dir.path().string();
  // The extra options come after -signer and -inkey because openssl applies -keyopt to the signer
  // named before it.
  EXPECT_EQ(run(std::string("openssl cms -sign -binary -outform DER -noattr -nosmimecap -md ") +
                md + " -in " + d + "/data -signer " + d + "/cert.pem -inkey " + d + "/key.pem " +
                options + " -out " + d + "/signature.p7s"),
            0);
  const std::string blob = readFile(dir.path() / "signature.p7s");
  return std::vector<BYTE>(blob.begin(), blob.end());
}

// A detached RSA-PSS signature over the data, with the digest (and PSS hash) given.
std::vector<BYTE> pssSignature(const TempDir& dir, X509* cert, const std::string& data,
                               const char* md) {
  // The md argument sets the signer's digest. No separate PSS hash is asked for, so openssl uses
  // the same digest for the padding.
  return opensslSignature(dir, cert, data, md, "-keyopt rsa_padding_mode:pss");
}

// The n-th place (from 0) where `part` occurs in `blob`, or npos.
std::size_t nthPlace(const std::vector<BYTE>& blob, const std::vector<BYTE>& part, int n) {
  // After a match the search resumes one byte further on, and n counts down. With n = 2 the first
  // two matches are skipped and the third is returned. The increment runs only after a match, so
  // the iterator cannot pass the end.
  for (auto at = blob.begin();
       (at = std::search(at, blob.end(), part.begin(), part.end())) != blob.end(); ++at) {
    if (n-- == 0) return static_cast<std::size_t>(at - blob.begin());
  }
  return std::string::npos;
}

// Windows verifies RSA-PSS signer infos; a valid one is never a bad signature, and parameters
// that cannot be followed are an algorithm not supported.
TEST(WinapiVerifyMessage, RsaPssSignaturesVerifyOrAreAnUnsupportedAlgorithm) {
  TempCertStores stores;
  Signer signer;
  TempDir dir;
  for (const char* md : {"sha256", "sha384"}) {
    const std::vector<BYTE> pss = pssSignature(dir, signer.x509(), "drawing bytes", md);
    EXPECT_TRUE(verify(pss, {"drawing ", "bytes"})) << md << ": " << std::hex << GetLastError();
    // The changed last letter keeps the length at 13, so this is a true digest mismatch. It must
    // be told apart from an algorithm that is not supported.
    EXPECT_FALSE(verify(pss, {"drawing ", "bytez"})) << md;
    EXPECT_EQ(GetLastError(), code(NTE_BAD_SIGNATURE)) << md;
  }
  // The PSS hash said to be SHA-384 while the signer's digest is SHA-256: the third SHA-256
  // identifier of the message (after the digest algorithms and the signer's digest).
  std::vector<BYTE> mismatched = pssSignature(dir, signer.x509(), "drawing bytes", "sha256");
  const std::vector<BYTE> sha256 = unhex("0609608648016503040201");
  const std::size_t at = nthPlace(mismatched, sha256, 2);
  ASSERT_NE(at, std::string::npos);
  // The pattern is 11 bytes long, so this changes the byte at offset 10, the last arc of the
  // identifier: 2.16.840.1.101.3.4.2.1 (SHA-256) becomes 2.16.840.1.101.3.4.2.2 (SHA-384). The
  // length is unchanged, so the surrounding DER stays well formed and only the meaning conflicts.
  mismatched[at + sha256.size() - 1] = 0x02;
  EXPECT_FALSE(verify(mismatched, {"drawing bytes"}));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_ALGID));
}

// The library's record of 32 bytes takes any digest; Windows' strong signature parameters
// (a record of 40 bytes) refuse a weak one with NTE_BAD_ALGID, as Windows documents. Wine refuses
// the longer record altogether (docs/windows.md).
TEST(WinapiVerifyMessage, StrongSignatureParametersRefuseWeakDigests) {
  TempCertStores stores;
  Signer signer;
  TempDir dir;
  // Places the extra pointer directly behind the 32-byte record, which makes the 40 bytes of the
  // longer form. Only cbSize tells the library whether that pointer may be read.
  struct VerifyParaWithStrongSign {
    CRYPT_VERIFY_MESSAGE_PARA base;
    PCCERT_STRONG_SIGN_PARA pStrongSignPara;
  };
  CERT_STRONG_SIGN_PARA strong{};
  strong.cbSize = sizeof strong;
  strong.dwInfoChoice = CERT_STRONG_SIGN_OID_INFO_CHOICE;
  strong.pszOID = const_cast<LPSTR>(szOID_CERT_STRONG_SIGN_OS_1);
  // Repeats verify() with the longer record. A null para is allowed and means that no strength
  // rule applies.
  const auto verifyStrong = [&](const std::vector<BYTE>& blob, PCCERT_STRONG_SIGN_PARA para) {
    VerifyParaWithStrongSign record{verifyPara(), para};
    record.base.cbSize = 40;
    const BYTE* chunk = reinterpret_cast<const BYTE*>("drawing bytes");
    // The length of "drawing bytes": 7 + 1 + 5 = 13, without the terminating zero.
    DWORD size = 13;
    return CryptVerifyDetachedMessageSignature(&record.base, 0, blob.data(),
                                               static_cast<DWORD>(blob.size()), 1, &chunk, &size,
                                               nullptr);
  };
  // The strong flag is the expected verdict under the OS_1 policy. The other two ways of verifying
  // must accept each of the digests listed.
  struct Case {
    const char* md;
    bool strong;
  };
  for (const Case& c : {Case{"md5", false}, Case{"sha1", false}, Case{"sha256", true},
                        Case{"sha512", true}}) {
    SCOPED_TRACE(c.md);
    const std::vector<BYTE> blob = opensslSignature(dir, signer.x509(), "drawing bytes", c.md, "");
    EXPECT_TRUE(verify(blob, {"drawing bytes"})) << std::hex << GetLastError();
    // The longer record on its own must not change the result, so a later refusal can be put down
    // to the policy.
    EXPECT_TRUE(verifyStrong(blob, nullptr)) << std::hex << GetLastError();
    EXPECT_EQ(verifyStrong(blob, &strong), c.strong ? TRUE : FALSE);
    // GetLastError is read only after a refusal, and the strong check is the last verification
    // made before it.
    if (!c.strong) {
      EXPECT_EQ(GetLastError(), code(NTE_BAD_ALGID));
    }
  }
  // An unknown policy is a bad argument and not a weak digest. The signature uses SHA-256, which
  // the known policy accepts, so the error can only come from the policy identifier.
  CERT_STRONG_SIGN_PARA unknown = strong;
  unknown.pszOID = const_cast<LPSTR>("1.2.3.4");
  EXPECT_FALSE(verifyStrong(opensslSignature(dir, signer.x509(), "drawing bytes", "sha256", ""),
                            &unknown));
  EXPECT_EQ(GetLastError(), code(E_INVALIDARG));
}

TEST(WinapiSignMessage, AttachedSignatureCarriesItsContent) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  const BYTE* chunks[] = {reinterpret_cast<const BYTE*>("ab"), reinterpret_cast<const BYTE*>("cd")};
  DWORD sizes[] = {2, 2};
  DWORD size = 0;
  // The FALSE asks for an attached signature, so the content travels inside the message. The flag
  // must be the same in both calls, or the queried size would not fit the result.
  ASSERT_TRUE(CryptSignMessage(&para, FALSE, 2, chunks, sizes, nullptr, &size));
  std::vector<BYTE> blob(size);
  ASSERT_TRUE(CryptSignMessage(&para, FALSE, 2, chunks, sizes, blob.data(), &size));
  CRYPT_VERIFY_MESSAGE_PARA vp = verifyPara();
  BYTE content[8];
  // Goes in as the capacity of 8 and comes back as the number of content bytes, 4 here: the chunks
  // "ab" and "cd" joined with nothing between them.
  DWORD contentSize = sizeof content;
  ASSERT_TRUE(
      CryptVerifyMessageSignature(&vp, 0, blob.data(), size, content, &contentSize, nullptr));
  EXPECT_EQ(std::string(content, content + contentSize), "abcd");
}

// An EC signer: a self-signed certificate of an EC key, signed with the given digest, with its
// key in the user's MY store.
struct EcCase {
  const char* curve;
  // Used twice: makeCert signs the certificate with it, which decides the algorithm signPara picks
  // up, and the openssl command gets it as its -md value.
  const char* digest;
  const char* digestOid;     // in the signer information
  const char* signatureOid;  // ECDSA with that digest
};

// gtest finds this overload by argument-dependent lookup and prints the curve and digest in test
// output in place of the raw bytes of the struct.
void PrintTo(const EcCase& c, std::ostream* os) {
  *os << c.curve << " " << c.digest;
}

// The length of the DER encoding at the start of a blob (tag, length, content).
std::size_t derLength(const std::vector<BYTE>& blob) {
  // Below 0x80 the second byte is the content length itself. Otherwise its low seven bits say how
  // many length bytes follow, highest first. For 30 82 01 2C the count is 2, the content is 1 *
  // 256 + 44 = 300, and the total is 2 + 2 + 300 = 304.
  if (blob.size() < 2) return 0;
  if ((blob[1] & 0x80) == 0) return 2 + blob[1];
  const std::size_t count = blob[1] & 0x7F;
  std::size_t content = 0;
  // The second condition keeps the loop inside a blob that ends within its length bytes.
  for (std::size_t i = 0; i < count && 2 + i < blob.size(); ++i)
    content = content * 256 + blob[2 + i];
  return 2 + count + content;
}

// Holds no state of its own and exists to give each EC case to the test body through GetParam().
class WinapiSignEc : public ::testing::TestWithParam<EcCase> {};

TEST_P(WinapiSignEc, SignsWithTheCertificatesEcdsaAlgorithmAndVerifiesBothWays) {
  TempCertStores stores;
  EVP_PKEY* key = testEcKey(GetParam().curve);
  // The last two values are the EC key and the digest. They give the certificate an ECDSA
  // signature algorithm, which signPara then copies.
  CertPtr x = makeCert({{{"CN", "EC Signer"}}, 0x43, -1, 365, false, 0, key, GetParam().digest});
  addToUserStore(u"MY", x.get(), key);
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  PCCERT_CONTEXT cert = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0,
                                                   CERT_FIND_SUBJECT_STR_W, u"EC Signer", nullptr);
  // Must be fatal, since signPara reads through the pointer.
  ASSERT_NE(cert, nullptr);
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  EXPECT_STREQ(para.HashAlgorithm.pszObjId, GetParam().signatureOid);

  // An ECDSA signature is at most as long as the size query says, and often shorter.
  const BYTE* chunk[] = {reinterpret_cast<const BYTE*>("drawing"),
                         reinterpret_cast<const BYTE*>(" bytes")};
  DWORD sizes[] = {7, 6};
  DWORD queried = 0;
  ASSERT_TRUE(CryptSignMessage(&para, TRUE, 2, chunk, sizes, nullptr, &queried));
  std::vector<BYTE> blob;
  bool shorter = false;
  // Each round signs afresh. ECDSA's two numbers are DER integers that need an extra zero byte
  // only when their top bit is set, about half the time each. Roughly one round in four therefore
  // reaches full length, and 32 such rounds in a row are practically impossible.
  for (int round = 0; round < 32 && !shorter; ++round) {
    blob.assign(queried, 0);
    DWORD size = queried;
    ASSERT_TRUE(CryptSignMessage(&para, TRUE, 2, chunk, sizes, blob.data(), &size));
    ASSERT_LE(size, queried);
    blob.resize(size);
    // The outer DER length must agree with the size reported, so a blob padded up to the queried
    // size would fail here.
    EXPECT_EQ(derLength(blob), blob.size());
    shorter = size < queried;
  }
  EXPECT_TRUE(shorter) << "the size query is exact, so no caller ever sees it shrink";

  // d2i_PKCS7 moves the pointer it is given past the parsed bytes, so it gets a copy.
  const unsigned char* p = blob.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size()));
  ASSERT_NE(p7, nullptr);
  // The signer info belongs to p7 and must not be used after PKCS7_free. OpenSSL parses the
  // message here so that the identifiers are checked by code other than the library under test.
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  char oid[64];
  // The final 1 asks for the dotted number and not a name, which matches the form of the szOID
  // constants.
  OBJ_obj2txt(oid, sizeof oid, si->digest_alg->algorithm, 1);
  EXPECT_STREQ(oid, GetParam().digestOid);
  OBJ_obj2txt(oid, sizeof oid, si->digest_enc_alg->algorithm, 1);
  EXPECT_STREQ(oid, GetParam().signatureOid);
  PKCS7_free(p7);

  // The blob is the one from the last round, normally a shortened one, so this also shows that
  // trimming to the reported size loses nothing.
  EXPECT_TRUE(verify(blob, {"drawing bytes"}));
  EXPECT_FALSE(verify(blob, {"drawing bytez"}));
  EXPECT_EQ(GetLastError(), code(NTE_BAD_SIGNATURE));

  TempDir dir;
  const std::string d = dir.path().string();
  writeFile(dir.path() / "data", "drawing bytes");
  writeFile(dir.path() / "ours.p7s", std::string(blob.begin(), blob.end()));
  writeFile(dir.path() / "cert.pem", pem(x.get()));
  writeFile(dir.path() / "key.pem", keyPem(key));
  EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + d + "/ours.p7s -content " + d +
                "/data -noverify -out /dev/null 2>/dev/null"),
            0);
  // The other direction: openssl signs with the same certificate, key and digest, and the library
  // verifies the result.
  ASSERT_EQ(run("openssl cms -sign -binary -outform DER -noattr -nosmimecap -md " +
                std::string(GetParam().digest) + " -in " + d + "/data -signer " + d +
                "/cert.pem -inkey " + d + "/key.pem -out " + d + "/theirs.p7s"),
            0);
  const std::string theirs = readFile(dir.path() / "theirs.p7s");
  EXPECT_TRUE(verify(std::vector<BYTE>(theirs.begin(), theirs.end()), {"drawing", " bytes"}));
  // The context is released before its store, in the same order as in Signer's destructor.
  CertFreeCertificateContext(cert);
  CertCloseStore(my, 0);
}

// The pairs match digest size to curve size, and each lists the digest identifier beside the ECDSA
// identifier that contains it. The two must be changed together.
INSTANTIATE_TEST_SUITE_P(
    Curves, WinapiSignEc,
    ::testing::Values(EcCase{"P-256", "SHA256", szOID_NIST_sha256, szOID_ECDSA_SHA256},
                      EcCase{"P-384", "SHA384", szOID_NIST_sha384, szOID_ECDSA_SHA384}));

// One algorithm identifier put into the signing parameters, and the digest identifier that must
// then appear in the message.
struct HashOidCase {
  const char* oid;
  const char* digestInMessage;  // nullptr = refused
};

// Lets gtest name the failing case by its identifier, not by the pointer values in the struct.
void PrintTo(const HashOidCase& c, std::ostream* os) {
  *os << c.oid;
}

// An empty fixture that supplies one HashOidCase per run.
class WinapiSignHashAlgorithm : public ::testing::TestWithParam<HashOidCase> {};

TEST_P(WinapiSignHashAlgorithm, MapsSignatureOidsToTheirDigest) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  // Replaces the algorithm that signPara took from the certificate. The parameters are cleared
  // with it because they belonged to the old algorithm.
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(GetParam().oid);
  para.HashAlgorithm.Parameters = {};
  const BYTE* chunk[] = {reinterpret_cast<const BYTE*>("abc")};
  DWORD sizes[] = {3};
  DWORD size = 0;
  // The result is kept because both outcomes are legal here. An unknown identifier must be refused
  // at the size query already.
  const BOOL ok = CryptSignMessage(&para, TRUE, 1, chunk, sizes, nullptr, &size);
  if (GetParam().digestInMessage == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), code(CRYPT_E_UNKNOWN_ALGO));
    return;
  }
  ASSERT_TRUE(ok);
  std::vector<BYTE> blob(size);
  ASSERT_TRUE(CryptSignMessage(&para, TRUE, 1, chunk, sizes, blob.data(), &size));
  EXPECT_EQ(size, blob.size());  // the size query is exact for RSA keys
  const unsigned char* p = blob.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
  ASSERT_NE(p7, nullptr);
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  char oid[64];
  OBJ_obj2txt(oid, sizeof oid, si->digest_alg->algorithm, 1);
  EXPECT_STREQ(oid, GetParam().digestInMessage);
  // OpenSSL's stack count is -1 for a null stack and 0 for an empty one, and both mean that there
  // are no attributes.
  EXPECT_LE(sk_X509_ATTRIBUTE_num(si->auth_attr), 0);  // no authenticated attributes
  PKCS7_free(p7);
  EXPECT_TRUE(verify(blob, {"abc"}));

  // The decoded message names the same digest algorithm, with its parameters (an ASN.1 NULL).
  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                       0, 0, nullptr, nullptr);
  // The whole message is passed in one call, with TRUE marking it as the last piece. Parameters
  // are read only after that.
  ASSERT_TRUE(CryptMsgUpdate(msg, blob.data(), static_cast<DWORD>(blob.size()), TRUE));
  DWORD infoSize = 0;
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, nullptr, &infoSize));
  std::vector<BYTE> info(infoSize);
  // Kept in its own variable so that the failed call cannot disturb infoSize, which the correct
  // call below still needs.
  DWORD shortSize = infoSize - 1;
  EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, info.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, info.data(), &infoSize));
  // The structure lies at the start of the buffer, so info must stay alive and unresized while its
  // fields are used.
  const auto* algorithm = reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(info.data());
  EXPECT_STREQ(algorithm->pszObjId, GetParam().digestInMessage);
  EXPECT_EQ(hex(algorithm->Parameters.pbData, algorithm->Parameters.cbData), "0500");
  // The message has a single signer, index 0, so index 1 is the first one out of range.
  EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 1, nullptr, &infoSize));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_INVALID_INDEX));
  CryptMsgClose(msg);
}

// The list mixes signature identifiers, which must be reduced to their digest, with plain digest
// identifiers, which must pass through unchanged. The last entry is unknown and has to be refused.
INSTANTIATE_TEST_SUITE_P(Oids, WinapiSignHashAlgorithm,
                         ::testing::Values(HashOidCase{szOID_RSA_SHA256RSA, szOID_NIST_sha256},
                                           HashOidCase{szOID_RSA_SHA1RSA, szOID_OIWSEC_sha1},
                                           HashOidCase{szOID_RSA_SHA512RSA, szOID_NIST_sha512},
                                           HashOidCase{szOID_NIST_sha384, szOID_NIST_sha384},
                                           HashOidCase{szOID_RSA_MD5, szOID_RSA_MD5},
                                           HashOidCase{"1.2.3.4", nullptr}));

// A malformed or unsuitable message with the error that verification must report for it.
struct BadBlobCase {
  std::vector<BYTE> blob;
  HRESULT error;
};

// Prints the length and the expected error in hexadecimal, as error codes are usually written.
void PrintTo(const BadBlobCase& c, std::ostream* os) {
  *os << c.blob.size() << " bytes expecting " << std::hex << static_cast<DWORD>(c.error);
}

class WinapiVerifyBadBlob : public ::testing::TestWithParam<BadBlobCase> {};

// The content "x" plays no part: each blob has to be refused for its form, before any digest could
// be compared.
TEST_P(WinapiVerifyBadBlob, GivesTheCryptoApiError) {
  EXPECT_FALSE(verify(GetParam().blob, {"x"}));
  EXPECT_EQ(GetLastError(), code(GetParam().error));
}

// Builds a well-formed PKCS #7 message of type data. It passes the structural checks that stop the
// other bad blobs, so only its content type, which is not signed data, can cause the refusal.
std::vector<BYTE> dataMessage() {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_data);
  ASN1_OCTET_STRING_set(p7->d.data, reinterpret_cast<const unsigned char*>("abc"), 3);
  // Called with null, i2d_PKCS7 only returns the length. The second call writes and moves its
  // pointer forward, which is why it is given p and not the vector's own pointer.
  std::vector<BYTE> out(static_cast<std::size_t>(i2d_PKCS7(p7, nullptr)));
  unsigned char* p = out.data();
  i2d_PKCS7(p7, &p);
  PKCS7_free(p7);
  return out;
}

// The empty blob has nothing to read. 30 10 06 announces 16 content bytes but has one. 04 02 00 00
// is complete but is an octet string where a sequence belongs. 30 03 02 01 00 is a complete
// sequence that starts with an integer in place of the content type identifier.
INSTANTIATE_TEST_SUITE_P(
    Blobs, WinapiVerifyBadBlob,
    ::testing::Values(BadBlobCase{{}, CRYPT_E_ASN1_EOD},
                      BadBlobCase{{0x30, 0x10, 0x06}, CRYPT_E_ASN1_EOD},
                      BadBlobCase{{0x04, 0x02, 0x00, 0x00}, CRYPT_E_ASN1_BADTAG},
                      BadBlobCase{{0x30, 0x03, 0x02, 0x01, 0x00}, CRYPT_E_ASN1_BADTAG},
                      BadBlobCase{dataMessage(), CRYPT_E_UNEXPECTED_MSG_TYPE}));

TEST(WinapiVerifyMessage, BadParametersAndSignerIndex) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  const std::vector<BYTE> blob = sign(para, {"abc"});
  const BYTE* chunk[] = {reinterpret_cast<const BYTE*>("abc")};
  DWORD sizes[] = {3};
  CRYPT_VERIFY_MESSAGE_PARA vp = verifyPara();
  // The message has one signer, so signer index 1 does not exist. The rest of the call is valid.
  EXPECT_FALSE(CryptVerifyDetachedMessageSignature(
      &vp, 1, blob.data(), static_cast<DWORD>(blob.size()), 1, chunk, sizes, nullptr));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NO_SIGNER));
  vp.cbSize = 24;
  EXPECT_FALSE(CryptVerifyDetachedMessageSignature(
      &vp, 0, blob.data(), static_cast<DWORD>(blob.size()), 1, chunk, sizes, nullptr));
  EXPECT_EQ(GetLastError(), code(E_INVALIDARG));
  // Starting again from a good record keeps one fault per call, so each error has a single cause.
  vp = verifyPara();
  // Without PKCS_7_ASN_ENCODING the message encoding is missing, and that is refused too.
  vp.dwMsgAndCertEncodingType = X509_ASN_ENCODING;
  EXPECT_FALSE(CryptVerifyDetachedMessageSignature(
      &vp, 0, blob.data(), static_cast<DWORD>(blob.size()), 1, chunk, sizes, nullptr));
  EXPECT_EQ(GetLastError(), code(E_INVALIDARG));
}

TEST(WinapiCryptMsg, UnauthenticatedAttributeReadsBackThroughDecodeObject) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  const char16_t text[] = u"21 05/03/18/14/07/09/srvabc";
  // The size counts bytes and includes the terminating zero: 27 characters and the zero make 28 *
  // 2 = 56. The same total is expected when the value is decoded at the end.
  CRYPT_DATA_BLOB value{sizeof text, reinterpret_cast<BYTE*>(const_cast<char16_t*>(text))};
  DWORD encodedSize = 0;
  ASSERT_TRUE(
      CryptEncodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, &value, nullptr, &encodedSize));
  std::vector<BYTE> encoded(encodedSize);
  ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, &value, encoded.data(),
                                &encodedSize));
  // An attribute value must already be DER, hence the encoding step above. The blob, the attribute
  // and the parameters only point at one another, so encoded has to live until sign() returns.
  CRYPT_ATTR_BLOB attrValue{encodedSize, encoded.data()};
  CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>("1.3.6.1.4.1.311.99.1"), 1, &attrValue};
  para.cUnauthAttr = 1;
  para.rgUnauthAttr = &attribute;
  const std::vector<BYTE> blob = sign(para, {"data"});

  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                       0, 0, nullptr, nullptr);
  ASSERT_NE(msg, nullptr);
  ASSERT_TRUE(CryptMsgUpdate(msg, blob.data(), static_cast<DWORD>(blob.size()), TRUE));
  DWORD type = 0;
  DWORD size = sizeof type;
  // Fixed-size parameters are written straight into a DWORD, with size giving its capacity. It is
  // set again before the next such call because the function also writes to it.
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_TYPE_PARAM, 0, &type, &size));
  EXPECT_EQ(type, static_cast<DWORD>(CMSG_SIGNED));
  DWORD signers = 0;
  size = sizeof signers;
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size));
  EXPECT_EQ(signers, 1u);
  EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 1, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_INVALID_INDEX));
  // Nothing was put into the authenticated attributes when signing, and asking for them is an
  // error of its own, not an empty list.
  EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_ATTRIBUTES_MISSING));
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size));
  std::vector<BYTE> buffer(size);
  // One byte too few must be refused, and size itself keeps the right value for the next call.
  DWORD small = size - 1;
  EXPECT_FALSE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, buffer.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, buffer.data(), &size));
  const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
  ASSERT_EQ(attrs->cAttr, 1u);
  EXPECT_STREQ(attrs->rgAttr[0].pszObjId, "1.3.6.1.4.1.311.99.1");
  ASSERT_EQ(attrs->rgAttr[0].cValue, 1u);
  const CRYPT_ATTR_BLOB& v = attrs->rgAttr[0].rgValue[0];
  // Pointers stay inside the caller's buffer.
  EXPECT_GE(v.pbData, buffer.data());
  EXPECT_LE(v.pbData + v.cbData, buffer.data() + buffer.size());
  DWORD decodedSize = 0;
  // The subject key identifier extension is defined as an octet string, so its decoder can unwrap
  // the value that X509_OCTET_STRING encoded above. The result is a CRYPT_DATA_BLOB holding the
  // original bytes.
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                szOID_SUBJECT_KEY_IDENTIFIER, v.pbData, v.cbData, 0, nullptr,
                                &decodedSize));
  std::vector<BYTE> decoded(decodedSize);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                szOID_SUBJECT_KEY_IDENTIFIER, v.pbData, v.cbData, 0, decoded.data(),
                                &decodedSize));
  const auto* bytes = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
  ASSERT_EQ(bytes->cbData, sizeof text);
  EXPECT_EQ(std::memcmp(bytes->pbData, text, sizeof text), 0);
  EXPECT_TRUE(CryptMsgClose(msg));
  // A handle that is already closed must be recognised and refused, so the second call returns
  // FALSE.
  EXPECT_FALSE(CryptMsgClose(msg));
  // Attributes are not signed content: the data alone still verifies.
  EXPECT_TRUE(verify(blob, {"data"}));
}

// Reads the first signer's unauthenticated attributes the way the library does.
void readAttributes(const std::vector<BYTE>& blob) {
  // Makes no assertions, since its callers feed it damaged messages and only want every reading
  // step exercised. A step that fails skips the deeper ones, and the handle is closed on each
  // path.
  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                       0, 0, nullptr, nullptr);
  DWORD size = 0;
  if (CryptMsgUpdate(msg, blob.data(), static_cast<DWORD>(blob.size()), TRUE) &&
      CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size)) {
    std::vector<BYTE> buffer(size);
    if (CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, buffer.data(), &size)) {
      const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
      for (DWORD a = 0; a < attrs->cAttr; ++a) {
        for (DWORD v = 0; v < attrs->rgAttr[a].cValue; ++v) {
          const CRYPT_ATTR_BLOB& value = attrs->rgAttr[a].rgValue[v];
          DWORD decoded = 0;
          // Only the size is asked for and the result is ignored. The point is that the decoder
          // walks the value's bytes, wherever a damaged length may have put their end.
          CryptDecodeObject(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData,
                            value.cbData, 0, nullptr, &decoded);
        }
      }
    }
  }
  CryptMsgClose(msg);
}

TEST(WinapiCryptMsg, CutAndFlippedMessagesFailCleanly) {
  TempCertStores stores;
  Signer signer;
  PCCERT_CONTEXT cert = signer.context();
  CRYPT_SIGN_MESSAGE_PARA para = signPara(&cert);
  // A hand-written octet string: tag 04, length 3, then the three bytes "abc".
  BYTE octets[] = {0x04, 0x03, 'a', 'b', 'c'};
  CRYPT_ATTR_BLOB value{sizeof octets, octets};
  CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>("1.3.6.1.4.1.311.99.1"), 1, &value};
  para.cUnauthAttr = 1;
  para.rgUnauthAttr = &attribute;
  const std::vector<BYTE> blob = sign(para, {"data"});
  // Every cut: the outer length runs past the end.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    // Starts at n = 0, the empty message, and stops one byte short of the whole, so each proper
    // prefix is tried.
    const std::vector<BYTE> cut(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(verify(cut, {"data"}));
    EXPECT_EQ(GetLastError(), code(CRYPT_E_ASN1_EOD)) << "cut at " << n;
    readAttributes(cut);
  }
  // Every flipped byte: no crash and no read outside the message; a flip in
  // the signed digest or the signature never verifies.
  const unsigned char* p = blob.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size()));
  ASSERT_NE(p7, nullptr);
  const ASN1_OCTET_STRING* sig =
      sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0)->enc_digest;
  // The pointer leads into p7, so the search for the signature must finish before PKCS7_free. What
  // is kept afterwards is an offset into blob.
  const BYTE* sigBytes = ASN1_STRING_get0_data(sig);
  const auto sigLength = static_cast<std::size_t>(ASN1_STRING_length(sig));
  const auto found = std::search(blob.begin(), blob.end(), sigBytes, sigBytes + sigLength);
  ASSERT_NE(found, blob.end());
  const auto signatureStart = static_cast<std::size_t>(found - blob.begin());
  PKCS7_free(p7);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::vector<BYTE> flipped = blob;
    // XOR with a value that is not zero changes the byte whatever it was, so no round tests an
    // undamaged message by accident.
    flipped[i] ^= 0x41;
    const BOOL ok = verify(flipped, {"data"});
    // Only flips inside the signature value have a fixed verdict here. Elsewhere the outcome may
    // differ, for instance in the unauthenticated attribute, which the signature does not cover.
    if (i >= signatureStart && i < signatureStart + sigLength) {
      EXPECT_FALSE(ok) << "flip at " << i;
    }
    readAttributes(flipped);
  }
}

TEST(WinapiCryptMsg, DecodeObjectRefusesCutAndWrongBytes) {
  DWORD size = 0;
  // The length byte announces 5 bytes and only one follows. No certificate store is set up in this
  // test because decoding works on the bytes alone.
  const BYTE cut[] = {0x04, 0x05, 0x01};
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, cut, sizeof cut,
                                 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_ASN1_EOD));
  // A complete and valid integer, so the only thing wrong is the tag.
  const BYTE wrong[] = {0x02, 0x01, 0x01};
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, wrong,
                                 sizeof wrong, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_ASN1_BADTAG));
  // 0x84 says that four length bytes follow, and they give 4294967280 bytes of content where one
  // is present. Read as a signed 32-bit number this would be -16, so the case checks that the
  // bounds test does not treat it as small.
  const BYTE hugeLength[] = {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x00};
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, hugeLength,
                                 sizeof hugeLength, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_ASN1_EOD));
}

}  // namespace
