// SPDX-License-Identifier: Apache-2.0
// Time stamps in `telkoda sign --tsa-url`, `telkoda timestamp` and `telkoda verify`, against a
// TSA of openssl ts -reply behind the loopback server, as a user runs them.
#include "CryptTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ess.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "LoopbackHttpServer.h"
#include "TestTsa.h"

namespace {

using cryptest::Bytes;
using telkoda::test::LoopbackHttpServer;
using telkoda::test::Route;
using telkoda::test::shellQuote;
using telkoda::test::TestTsa;

// An empty string when TELKODA_BIN_DIR is unset, which SetUp turns into a skip. With the variable
// at /opt/b it gives /opt/b/telkoda.
std::string telkoda() {
  const char* bin = std::getenv("TELKODA_BIN_DIR");
  return bin == nullptr ? std::string() : std::string(bin) + "/telkoda";
}

// Binary mode keeps DER bytes unchanged. A file that cannot be opened gives an empty string and no
// error, so a missing output shows up in the caller's next check.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and a command started next sees the bytes.
void writeAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The first signer's signature value and its time-stamp token, read by OpenSSL.
struct SignerParts {
  std::string value;
  // The token's whole DER encoding, tag and length included, since OpenSSL keeps a SEQUENCE in an
  // ASN1_TYPE in encoded form. Empty when the signer has no token.
  std::string token;
  // After a successful parse this is -1 when the signer has no unauthenticated attributes, because
  // OpenSSL counts a null stack as -1. It stays 0 when the parse fails.
  int unsignedAttributes = 0;
  std::string firstUnsignedOid;
};

// The parts are copied out before PKCS7_free, as si and its attributes belong to p7. Bytes that do
// not parse give the default SignerParts with an empty token.
SignerParts partsOf(const std::string& signature) {
  SignerParts parts;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(signature.data());
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(signature.size()));
  if (p7 == nullptr) return parts;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  parts.value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(si->enc_digest)),
                     static_cast<std::size_t>(ASN1_STRING_length(si->enc_digest)));
  parts.unsignedAttributes = sk_X509_ATTRIBUTE_num(si->unauth_attr);
  if (parts.unsignedAttributes > 0) {
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid,
                X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, 0)), 1);
    parts.firstUnsignedOid = oid;
  }
  if (ASN1_TYPE* t = PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken)) {
    if (t->type == V_ASN1_SEQUENCE)
      parts.token.assign(reinterpret_cast<const char*>(t->value.sequence->data),
                         static_cast<std::size_t>(t->value.sequence->length));
  }
  PKCS7_free(p7);
  return parts;
}

// The signature with this token among its first signer's unauthenticated attributes, added by
// OpenSSL (not by the program under test).
std::string withTokenByOpenssl(const std::string& signature, const std::string& token) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(signature.data());
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(signature.size()));
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  // Holds the token with its own tag and length, which is how OpenSSL expects a V_ASN1_SEQUENCE
  // value. The attribute takes the string over, so PKCS7_free releases it and it is not freed
  // here.
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, token.data(), static_cast<int>(token.size()));
  PKCS7_add_attribute(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, sequence);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

// A token over the TSTInfo of `token`, signed anew by the certificate and key of these files,
// with an ESSCertIDv2 naming that certificate, as a TSA does (openssl ts -reply itself refuses a
// TSA certificate whose timeStamping usage is not critical).
std::string resignedToken(const std::string& token, const std::string& certFile,
                          const std::string& keyFile) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(token.data());
  PKCS7* original = d2i_PKCS7(nullptr, &p, static_cast<long>(token.size()));
  // Decodes the TSTInfo into an object of its own, independent of original, so the two are freed
  // separately.
  TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(original);
  BIO* certIn = BIO_new_file(certFile.c_str(), "r");
  X509* cert = PEM_read_bio_X509(certIn, nullptr, nullptr, nullptr);
  BIO* keyIn = BIO_new_file(keyFile.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyIn, nullptr, nullptr, nullptr);
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  // PKCS7_set_type leaves version 1. CMS asks for 3 when the signed content is of a type other
  // than plain data, as TSTInfo is.
  ASN1_INTEGER_set(p7->d.sign->version, 3);
  PKCS7_add_certificate(p7, cert);
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, cert, key, EVP_sha256());
  // Once signed attributes exist, PKCS7_dataFinal signs them and not the content, and it adds the
  // message digest that ties them to the content. So the attributes have to be in place before
  // dataFinal.
  PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                             OBJ_nid2obj(NID_id_smime_ct_TSTInfo));
  ESS_SIGNING_CERT_V2* ess = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert, nullptr, 0);
  unsigned char* essDer = nullptr;
  const int essSize = i2d_ESS_SIGNING_CERT_V2(ess, &essDer);
  ASN1_STRING* essValue = ASN1_STRING_new();
  ASN1_STRING_set(essValue, essDer, essSize);
  PKCS7_add_signed_attribute(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, essValue);
  // The content starts as an empty OCTET STRING because a missing one would make p7 a detached
  // signature, and the TSTInfo would then be left out of the token.
  PKCS7* content = PKCS7_new();
  content->type = OBJ_nid2obj(NID_id_smime_ct_TSTInfo);
  content->d.other = ASN1_TYPE_new();
  ASN1_TYPE_set(content->d.other, V_ASN1_OCTET_STRING, ASN1_OCTET_STRING_new());  // dataFinal fills it
  PKCS7_set_content(p7, content);
  // The returned chain digests what is written through it and keeps it in memory. Init, write and
  // final have to run in this order, since dataFinal takes both digest and content from the chain.
  BIO* data = PKCS7_dataInit(p7, nullptr);
  i2d_TS_TST_INFO_bio(data, info);
  PKCS7_dataFinal(p7, data);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  // A failed encoding gives an empty string, which the caller rules out before it uses the token.
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n > 0 ? n : 0));
  OPENSSL_free(der);
  OPENSSL_free(essDer);
  BIO_free_all(data);
  PKCS7_free(p7);
  ESS_SIGNING_CERT_V2_free(ess);
  EVP_PKEY_free(key);
  X509_free(cert);
  BIO_free(keyIn);
  BIO_free(certIn);
  TS_TST_INFO_free(info);
  PKCS7_free(original);
  return out;
}

// Gives each test its own stores, a TSA whose root is trusted, and a loopback server that answers
// with that TSA. No signer exists until a test calls addSigner, which chooses the validity. A test
// then signs with run and checks with verify, and reads m_output, m_error and took_, which the
// next run overwrites.
class TimeStampCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkoda().empty()) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
    if (!TestTsa::available()) GTEST_SKIP() << "needs the openssl and faketime commands (Debian's faketime)";
    tsa_ = std::make_unique<TestTsa>(m_stores.root() / "tsa");
    server_.route("/tsa", Route::command(tsa_->replyCommand(), "application/timestamp-reply"));
    // A stamp of 1000 days ago, from the same TSA.
    server_.route("/past", Route::command(tsa_->replyCommand("-1000d"), "application/timestamp-reply"));
    trust(*tsa_);
    // Valid from 3000 days ago, so that the root covers signers that begin 2000 days ago and the
    // stamp of 1000 days ago.
    root_ = cryptest::makeIdentity(cryptest::CertSpec{"Stamp Root", {0x05}, -3000, 7000, true, 0});
    m_stores.add("Root", root_, false);
    m_stores.writeFile("drawing", cryptest::bytesOf("the drawing"));
  }

  // Puts the TSA's root into the Root store. The TSA gives a PEM file, so the SHA-1 thumbprint
  // that an Identity carries is worked out here.
  void trust(const TestTsa& tsa) {
    cryptest::Identity id;
    id.certPem = readAll(tsa.rootPem());
    BIO* in = BIO_new_mem_buf(id.certPem.data(), static_cast<int>(id.certPem.size()));
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    unsigned char sha1[20];
    unsigned int size = 0;
    X509_digest(cert, EVP_sha1(), sha1, &size);
    X509_free(cert);
    // Two lower-case digits for each byte, high half first: 0xA7 becomes a7, and 20 bytes become
    // 40 characters.
    for (unsigned i = 0; i < size; ++i)
      id.sha1 += "0123456789abcdef"[sha1[i] >> 4], id.sha1 += "0123456789abcdef"[sha1[i] & 15];
    m_stores.add("Root", id, false);
  }

  // A signer in MY, valid from `from` to `to` days from now.
  void addSigner(long from, long to) {
    const cryptest::Identity signer = cryptest::makeIdentity(
        cryptest::CertSpec{"Stamp Signer", {0x0d}, from, to, false, 1}, &root_);
    m_stores.add("MY", signer, true);
  }

  // Returns the exit status, or -1 when the shell did not exit normally. The arguments go to the
  // shell as they are, so paths in them need their quotes already. Input comes from /dev/null so
  // that a read from it cannot hang the test.
  int run(const std::string& arguments) {
    const std::filesystem::path out = m_stores.root() / "output.txt";
    const std::filesystem::path err = m_stores.root() / "error.txt";
    // The loopback requests go straight to the server, whatever proxy the environment names.
    const std::string command = "no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 '" + telkoda() + "' " +
                                arguments + " </dev/null >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    took_ = std::chrono::steady_clock::now() - start;
    m_output = readAll(out);
    m_error = readAll(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string path(const std::string& name) const { return (m_stores.root() / name).string(); }

  std::string sign(const std::string& output, const std::string& options = std::string()) {
    return "sign --subject 'Stamp Signer' --issuer 'Stamp Root' --serial 0d " + options + " -o '" +
           path(output) + "' '" + path("drawing") + "'";
  }
  int verify(const std::string& signature, const std::string& options = std::string()) {
    return run("verify " + options + " '" + path(signature) + "' '" + path("drawing") + "'");
  }
  std::string tsaUrl(const std::string& route) const { return "--tsa-url " + server_.url(route); }

  // A reply that the TSA makes for a query of openssl's own (another nonce or another imprint).
  std::string replyForQuery(const std::string& queryOptions) {
    const std::string q = path("other.tsq"), a = path("other.tsr");
    EXPECT_EQ(std::system(("openssl ts -query " + queryOptions + " -sha256 -cert -out " +
                           shellQuote(q) + " 2>/dev/null")
                              .c_str()),
              0);
    // The command is a template with two placeholders, filled in here by hand. The numbers 9 and
    // 10 are the lengths of {request} and {response}.
    std::string command = tsa_->replyCommand();
    command.replace(command.find("{request}"), 9, shellQuote(q));
    command.replace(command.find("{response}"), 10, shellQuote(a));
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readAll(a);
  }

  // Declared first and so destroyed last, after the TSA, whose files lie under its root, and after
  // the server that runs the TSA's commands.
  cryptest::TempStores m_stores;
  std::unique_ptr<TestTsa> tsa_;
  LoopbackHttpServer server_{200, std::chrono::seconds(240)};
  cryptest::Identity root_;
  std::string m_output, m_error;
  std::chrono::steady_clock::duration took_{};
};

// The two escaped bytes are the UTF-8 plus-minus sign. The newlines at both ends demand a whole
// line that follows another one. The pattern fixes the form of the time, not its value.
const std::regex kStampLine(
    "\nTime stamp: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC "
    "\\(\xC2\xB1 1\\.5001 s\\) by CN=Test TSA\n");

TEST_F(TimeStampCommand, FreshSignatureStampedVerifiesWithTheStampAndOpensslAcceptsItsToken) {
  addSigner(-1, 365);
  ASSERT_EQ(run(sign("sig", tsaUrl("/tsa"))), 0) << m_error;
  EXPECT_EQ(server_.requestCount(), 1u);
  ASSERT_EQ(verify("sig"), 0) << m_output << m_error;
  EXPECT_NE(m_output.find("Verdict: The digital signature is valid.\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(m_output, kStampLine)) << m_output;
  EXPECT_EQ(m_error, "");
  // openssl ts -verify takes the embedded token over the signer's signature value.
  const SignerParts parts = partsOf(readAll(path("sig")));
  ASSERT_FALSE(parts.token.empty());
  writeAll(path("token.der"), parts.token);
  writeAll(path("value.bin"), parts.value);
  // openssl hashes value.bin itself and compares the result with the token's imprint, so this
  // fails if the stamp was taken over anything but the signature value. The TSA's certificate is
  // passed as untrusted: it helps to build the chain, and trust comes from the root.
  EXPECT_EQ(std::system(("openssl ts -verify -token_in -in " + shellQuote(path("token.der")) +
                         " -data " + shellQuote(path("value.bin")) + " -CAfile " +
                         shellQuote(tsa_->rootPem().string()) + " -untrusted " +
                         shellQuote(tsa_->tsaPem().string()) + " >/dev/null 2>&1")
                            .c_str()),
            0);
}

TEST_F(TimeStampCommand, StampMadeByOpensslAndEmbeddedByOpensslIsReadByVerify) {
  addSigner(-1, 365);
  ASSERT_EQ(run(sign("plain")), 0) << m_error;
  const std::string plain = readAll(path("plain"));
  // The token fits a signature with this value, so it goes back into the same bytes below and not
  // into a new signature of the drawing.
  writeAll(path("value.bin"), partsOf(plain).value);
  const std::string query = path("q.tsq"), token = path("t.der");
  // The option -token_out writes the bare token without the reply's status around it, which is the
  // form the attribute holds.
  ASSERT_EQ(std::system(("openssl ts -query -data " + shellQuote(path("value.bin")) +
                         " -sha256 -cert -out " + shellQuote(query) + " && openssl ts -reply -config " +
                         shellQuote(tsa_->config().string()) + " -queryfile " + shellQuote(query) +
                         " -token_out -out " + shellQuote(token) + " 2>/dev/null")
                            .c_str()),
            0);
  writeAll(path("sig"), withTokenByOpenssl(plain, readAll(token)));
  ASSERT_EQ(verify("sig"), 0) << m_output << m_error;
  EXPECT_TRUE(std::regex_search(m_output, kStampLine)) << m_output;
}

// In days from now, the signer is valid from -2000 to -100 and the stamp is at -1000. The chain is
// judged at the stamp's time, inside that span, so the signature passes although the certificate
// has expired.
TEST_F(TimeStampCommand, ExpiredSignerStampedWhileValidIsValidAndSaysWhenItExpired) {
  addSigner(-2000, -100);
  ASSERT_EQ(run(sign("sig", tsaUrl("/past"))), 0) << m_error;
  ASSERT_EQ(verify("sig"), 0) << m_output << m_error;
  EXPECT_NE(m_output.find("Verdict: valid at its time stamp (the crypt service alone, which takes "
                          "the chain now, says: Problem with one of the certificates in the path!)"),
            std::string::npos)
      << m_output;
  EXPECT_TRUE(std::regex_search(m_output, std::regex("\nExpired: certificate CN=Stamp Signer, the "
                                                     "signer's, expired on [0-9-]+ [0-9:]+ UTC, "
                                                     "after the time stamp\n")))
      << m_output;
  // The same signature without its stamp, or with it ignored: the chain now decides.
  ASSERT_EQ(run(sign("plain")), 0) << m_error;
  // Both ways leave verify without a stamp, so the chain is judged now, 100 days after the expiry,
  // and the exit status becomes 1.
  for (const std::string& check : {std::string("'") + path("plain") + "'",
                                   "--ignore-time-stamp '" + path("sig") + "'"}) {
    EXPECT_EQ(run("verify " + check + " '" + path("drawing") + "'"), 1) << check;
    EXPECT_NE(m_output.find("Verdict: Problem with one of the certificates in the path!"),
              std::string::npos);
    EXPECT_EQ(m_output.find("Time stamp:"), std::string::npos);
  }
}

// The stamp is made now, 100 days after the signer's last day. Signing still succeeds; the refusal
// comes from verify, which judges the signer at the stamp's time.
TEST_F(TimeStampCommand, StampedAfterTheSignersExpiryIsNotValid) {
  addSigner(-2000, -100);
  ASSERT_EQ(run(sign("sig", tsaUrl("/tsa"))), 0) << m_error;
  EXPECT_EQ(verify("sig"), 1);
  EXPECT_NE(m_error.find("not accepted: the signature is not valid at its time stamp: certificate "
                         "CN=Stamp Signer, the signer's, was not valid at "),
            std::string::npos)
      << m_error;
}

struct RefusedStamp {
  // Also steers the test body, which compares it with the three names below. A new name without a
  // branch there would get a good stamp and no refusal.
  const char* name;
  const char* reason;  // in the last line
};

void PrintTo(const RefusedStamp& c, std::ostream* os) {
  *os << c.name;
}

class TimeStampRefused : public TimeStampCommand,
                         public ::testing::WithParamInterface<RefusedStamp> {};

// The signature under the stamp stays good in each case, so the refusal comes from the stamp alone
// and --ignore-time-stamp brings the exit status back to 0.
TEST_P(TimeStampRefused, FailsWithItsReasonAndIgnoringTheStampVerifiesTheRest) {
  addSigner(-1, 365);
  const std::string name = GetParam().name;
  // This TSA's root is kept out of the Root store, while the loose one's is added. So the loose
  // case gets through the chain check and is left to fail on its key usage.
  TestTsa untrusted(m_stores.root() / "untrusted", true, "Untrusted TSA");
  TestTsa loose(m_stores.root() / "loose", false, "Loose TSA");
  trust(loose);
  server_.route("/untrusted", Route::command(untrusted.replyCommand(), "application/timestamp-reply"));
  server_.route("/loose", Route::command(loose.replyCommand(), "application/timestamp-reply"));
  const std::string route = name == "untrusted" ? "/untrusted" : "/tsa";
  // Signing has to succeed even with the untrusted TSA: whether the TSA's chain leads to a root is
  // settled by verify.
  ASSERT_EQ(run(sign("sig", tsaUrl(route))), 0) << m_error;
  if (name == "loose") {
    // A TSTInfo over this signature's value from the good TSA, signed anew by the loose one.
    ASSERT_EQ(run(sign("plain")), 0);
    const std::string plain = readAll(path("plain"));
    writeAll(path("value.bin"), partsOf(plain).value);
    const std::string query = path("q.tsq"), made = path("t.der");
    ASSERT_EQ(std::system(("openssl ts -query -data " + shellQuote(path("value.bin")) +
                           " -sha256 -cert -out " + shellQuote(query) +
                           " && openssl ts -reply -config " + shellQuote(tsa_->config().string()) +
                           " -queryfile " + shellQuote(query) + " -token_out -out " +
                           shellQuote(made) + " 2>/dev/null")
                              .c_str()),
              0);
    const std::string token =
        resignedToken(readAll(made), loose.tsaPem().string(), loose.tsaKey().string());
    ASSERT_FALSE(token.empty());
    writeAll(path("sig"), withTokenByOpenssl(plain, token));
  }
  if (name == "changed byte") {
    // The last bytes of the file are the TSA's signature value in the token.
    std::string bytes = readAll(path("sig"));
    // Flips one bit and keeps the length, so the DER still parses and the signature check is left
    // to fail. Unauthenticated attributes come last in a signer info, and so does the signature
    // value in the token.
    bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 0x01);
    writeAll(path("sig"), bytes);
  }
  EXPECT_EQ(verify("sig"), 1) << m_output;
  EXPECT_NE(m_error.find(std::string("not accepted: the time stamp is not accepted: ") +
                         GetParam().reason),
            std::string::npos)
      << m_error;
  EXPECT_EQ(m_output.find("Time stamp:"), std::string::npos);
  EXPECT_EQ(verify("sig", "--ignore-time-stamp"), 0) << m_error;
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, TimeStampRefused,
    ::testing::Values(
        RefusedStamp{"untrusted", "certificate CN=Untrusted TSA, the TSA's, does not lead to a "
                                  "root of the Root store or of the system's CA set"},
        RefusedStamp{"changed byte", "the TSA's signature on the token does not verify"},
        RefusedStamp{"loose", "the TSA's certificate CN=Loose TSA may not stamp: its extended key "
                              "usage timeStamping is not marked critical"}),
    [](const ::testing::TestParamInfo<RefusedStamp>& info) {
      // googletest takes only letters, digits and underscores in these names, so changed byte
      // becomes changed_byte.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// Compares two files from one signing: attr, with a signer attribute added, and stamped, a copy
// with a time stamp on top. The stamp may add its own line to verify's output and change nothing
// else.
TEST_F(TimeStampCommand, LibraryVerdictAndDescriptionAreThoseOfTheSignatureWithoutTheStamp) {
  addSigner(-1, 365);
  // A signer attribute of the crypt service (its bytes are signed after the files' bytes).
  const Bytes text = cryptest::utf16le(u"21 05/03/18/14/07/09/srv comment");
  // The signature covers the drawing followed by the attribute's text, but verify is given the
  // drawing alone. It can succeed only by taking the text back from the attribute, so the two must
  // stay identical.
  Bytes signedBytes = cryptest::bytesOf("the drawing");
  signedBytes.insert(signedBytes.end(), text.begin(), text.end());
  m_stores.writeFile("signed", signedBytes);
  ASSERT_EQ(run("sign --subject 'Stamp Signer' --issuer 'Stamp Root' --serial 0d -o '" +
                path("plain") + "' '" + path("signed") + "'"),
            0);
  {
    const std::string plain = readAll(path("plain"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(plain.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(plain.size()));
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, text.data(), static_cast<int>(text.size()));
    PKCS7_add_attribute(si, NID_pkcs9_unstructuredName, V_ASN1_OCTET_STRING, value);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7, &der);
    writeAll(path("attr"), std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    PKCS7_free(p7);
  }
  // The timestamp command rewrites the file it is given, so it works on a copy and attr stays for
  // the comparison.
  std::filesystem::copy_file(path("attr"), path("stamped"));
  ASSERT_EQ(run("timestamp " + tsaUrl("/tsa") + " '" + path("stamped") + "'"), 0) << m_error;
  EXPECT_EQ(m_output.rfind("Time-stamped " + path("stamped") + ": a signature of ", 0), 0u);
  const SignerParts parts = partsOf(readAll(path("stamped")));
  // One for the signer attribute and one for the token: the stamp joins the list and replaces
  // nothing.
  EXPECT_EQ(parts.unsignedAttributes, 2);
  EXPECT_EQ(parts.firstUnsignedOid, "1.2.840.113549.1.9.2");  // the crypt service's, still first
  ASSERT_EQ(verify("attr", "--accept-signer-attribute"), 0) << m_error;
  // Copied because the next run overwrites m_output.
  const std::string unstamped = m_output;
  EXPECT_NE(unstamped.find("Signer attribute time: 05/03/18 14:07:09\n"), std::string::npos);
  ASSERT_EQ(verify("stamped", "--accept-signer-attribute --ignore-time-stamp"), 0) << m_error;
  EXPECT_EQ(m_output, unstamped);
  ASSERT_EQ(verify("stamped", "--accept-signer-attribute"), 0) << m_error;
  EXPECT_TRUE(std::regex_search(m_output, kStampLine)) << m_output;
  // Without the stamp's line, the same output.
  EXPECT_EQ(std::regex_replace(m_output, std::regex("Time stamp: [^\n]*\n"), ""), unstamped);
}

struct HostileTsa {
  const char* route;
  const char* reason;
};

void PrintTo(const HostileTsa& c, std::ostream* os) {
  *os << c.route;
}

class TimeStampHostile : public TimeStampCommand,
                         public ::testing::WithParamInterface<HostileTsa> {};

// The routes of all cases are set up each time and the parameter picks one. It is tried with
// timestamp on an existing signature and with sign for a new one.
TEST_P(TimeStampHostile, FailsInOneLineInBoundedTimeAndWritesNothing) {
  addSigner(-1, 365);
  ASSERT_EQ(run(sign("plain")), 0) << m_error;
  const std::string plain = readAll(path("plain"));
  const std::string value = partsOf(plain).value;
  // The imprint of a proper request: the SHA-256 of the signature value, written below as 64 hex
  // digits for openssl's -digest.
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(value.data(), value.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  server_.route("/huge", Route::huge(1ull << 30, "application/timestamp-reply"));
  server_.route("/silent", Route::silent());
  // The expected reason speaks of the answer and not of a failed connection, so the redirect must
  // not be followed.
  server_.route("/redirect", Route::redirect("https://127.0.0.1:1/tsa"));
  // A good reply under the wrong content type, refused for that type alone.
  server_.route("/html", Route::command(tsa_->replyCommand(), "text/html"));
  // Sixty-four a's have the length of a SHA-256 digest, so openssl takes them, but they are not
  // the digest of this signature.
  server_.route("/other-imprint", Route::answer(200, "application/timestamp-reply",
                                                replyForQuery("-digest " + std::string(64, 'a'))));
  // openssl's query over the same imprint carries a nonce of its own.
  server_.route("/other-nonce",
                Route::answer(200, "application/timestamp-reply", replyForQuery("-digest " + hex)));
  const std::string url = server_.url(GetParam().route);
  // timestamp: the signature stays as it was.
  EXPECT_EQ(run("timestamp --tsa-url " + url + " --tsa-timeout 4 '" + path("plain") + "'"), 1);
  EXPECT_EQ(m_error.rfind("telkoda: timestamp: no time stamp: " + url + ": " + GetParam().reason, 0),
            0u)
      << m_error;
  EXPECT_EQ(std::count(m_error.begin(), m_error.end(), '\n'), 1) << m_error;
  EXPECT_EQ(readAll(path("plain")), plain);
  // Even two waits of 4 seconds make only 8, so 20 leaves room for a slow machine and still
  // catches a hang.
  EXPECT_LT(took_, std::chrono::seconds(20));
  // sign: no signature file.
  EXPECT_EQ(run(sign("sig", "--tsa-url " + url + " --tsa-timeout 4")), 1);
  EXPECT_EQ(m_error.rfind("telkoda: sign: no time stamp: " + url + ": ", 0), 0u) << m_error;
  EXPECT_EQ(std::count(m_error.begin(), m_error.end(), '\n'), 1) << m_error;
  EXPECT_FALSE(std::filesystem::exists(path("sig")));
  EXPECT_LT(took_, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TimeStampHostile,
    ::testing::Values(
        HostileTsa{"/huge", "the answer is larger than a time-stamp reply may be"},
        HostileTsa{"/silent", "no whole answer in time"},
        HostileTsa{"/redirect", "the server did not answer with a time-stamp reply"},
        HostileTsa{"/html", "the server did not answer with a time-stamp reply"},
        HostileTsa{"/other-imprint", "the token is over other data than the signature's value"},
        HostileTsa{"/other-nonce", "the answer carries another nonce than the request"}),
    [](const ::testing::TestParamInfo<HostileTsa>& info) {
      // Adding 1 skips the slash, and hyphens are not allowed in these names: /other-imprint
      // becomes other_imprint.
      std::string n = info.param.route + 1;
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

TEST_F(TimeStampCommand, NextUrlIsAskedWhenOneFailsAndTimestampReplacesTheSignatureOnlyWhenStamped) {
  addSigner(-1, 365);
  server_.route("/down", Route::answer(503, "text/plain", "down\n"));
  // The URLs are asked in the order given, so /tsa is reached only after /down has failed.
  ASSERT_EQ(run(sign("sig", tsaUrl("/down") + " " + tsaUrl("/tsa"))), 0) << m_error;
  EXPECT_EQ(server_.requestCount(), 3u);  // the failing TSA twice, then the next one
  ASSERT_EQ(verify("sig"), 0) << m_error;
  ASSERT_EQ(run(sign("plain")), 0);
  const std::string before = readAll(path("plain"));
  EXPECT_EQ(run("timestamp " + tsaUrl("/down") + " '" + path("plain") + "'"), 1);
  EXPECT_EQ(readAll(path("plain")), before);
  EXPECT_EQ(m_error.rfind("telkoda: timestamp: no time stamp: ", 0), 0u) << m_error;
  ASSERT_EQ(run("timestamp " + tsaUrl("/tsa") + " '" + path("plain") + "'"), 0) << m_error;
  ASSERT_EQ(verify("plain"), 0) << m_error;
  EXPECT_TRUE(std::regex_search(m_output, kStampLine)) << m_output;
  // Status 2 sets an unusable command line apart from a failed stamp, which gives 1: here no URL,
  // a time limit of 0, and a time limit without a URL.
  EXPECT_EQ(run("timestamp '" + path("plain") + "'"), 2);
  EXPECT_EQ(run(sign("x", "--tsa-timeout 0 " + tsaUrl("/tsa"))), 2);
  EXPECT_EQ(run(sign("x", "--tsa-timeout 5")), 2);
}

}  // namespace
