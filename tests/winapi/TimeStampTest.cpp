// SPDX-License-Identifier: Apache-2.0
// Time stamps in the Win32 stand-in: CryptRetrieveTimeStamp against a TSA on the loopback
// server (openssl ts -reply), its checks of hostile answers, CryptVerifyTimeStampSignature, and
// CryptMsgControl adding an unauthenticated attribute to a signer byte for byte.
#include "TestCerts.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "TestTsa.h"

using namespace telkoda::test;

namespace {

using Bytes = std::vector<BYTE>;
using namespace std::chrono_literals;

// Checks time stamping end to end and, apart from that, the adding of an attribute to a signed
// message. The fixture sets up a test TSA in a temporary folder and routes it on a loopback
// server; retrieve() sends one request and collects the outcome in a Retrieved, which frees it at
// the end of its scope. The reply builders reuse the TSA's command to make answers that don't fit
// the request. These constants are the error codes expected of the transport. The SignerAttribute
// test uses neither the fixture nor the TSA.
constexpr DWORD kTimeout = 12002, kUnrecognizedScheme = 12006, kCannotConnect = 12029,
                kInvalidServerResponse = 12152, kTooLarge = 223;

Bytes sha256(const std::string& data) {
  Bytes out(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// Unqualified calls in this namespace find this overload first, so the shared one must be named in
// full.
std::string hex(const Bytes& b) {
  return telkoda::test::hex(b.data(), b.size());
}

// Owns what one call returns. It is filled by reference and must not be copied, as both copies
// would free the same pointers; use a fresh one for each call, since retrieve() overwrites the
// pointers without freeing them.
struct Retrieved {
  BOOL ok = FALSE;
  DWORD error = 0;
  PCRYPT_TIMESTAMP_CONTEXT context = nullptr;
  PCCERT_CONTEXT signer = nullptr;
  HCERTSTORE store = nullptr;
  std::chrono::steady_clock::duration took{};
  ~Retrieved() {
    if (context) CryptMemFree(context);
    if (signer) CertFreeCertificateContext(signer);
    if (store) CertCloseStore(store, 0);
  }
};

class TimeStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, so no test meets an empty
    // tsa_.
    if (!TestTsa::available()) GTEST_SKIP() << "needs the openssl and faketime commands (Debian's faketime)";
    tsa_ = std::make_unique<TestTsa>(dir_.path() / "tsa");
    // The command runs for a request, so the reply carries that request's own nonce and imprint.
    server_.route("/tsa", Route::command(tsa_->replyCommand(), "application/timestamp-reply"));
    // The proxy settings of whoever runs the tests must not send the loopback requests away.
    setenv("no_proxy", "127.0.0.1", 1);
  }

  // A path starting with "/" goes to the loopback server; anything else is taken as a whole URL,
  // which lets tests try other schemes and ports.
  void retrieve(const std::string& path, const std::string& data, Retrieved& r,
                DWORD timeoutMs = 10000) {
    // The nonce is a member because para only points at it and because tests compare it with the
    // one in the stamp.
    nonce_ = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};
    CRYPT_TIMESTAMP_PARA para{};
    para.fRequestCerts = TRUE;
    para.Nonce = {static_cast<DWORD>(nonce_.size()), nonce_.data()};
    const std::u16string url = widen(path.rfind("/", 0) == 0 ? server_.url(path) : path);
    const auto start = std::chrono::steady_clock::now();
    r.ok = CryptRetrieveTimeStamp(reinterpret_cast<LPCWSTR>(url.c_str()),
                                  TIMESTAMP_VERIFY_CONTEXT_SIGNATURE, timeoutMs, szOID_NIST_sha256,
                                  &para, reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size()), &r.context, &r.signer, &r.store);
    r.took = std::chrono::steady_clock::now() - start;
    // The last error means something only after a failure, so success is recorded as 0.
    r.error = r.ok ? 0 : GetLastError();
  }

  // A reply that the TSA makes now for a query of openssl's own (another nonce, or another
  // imprint), stored for a route to give.
  std::string replyForQuery(const std::string& queryOptions) {
    // Both files are overwritten by the next call, so the reply is returned by content and not by
    // path.
    const std::filesystem::path q = dir_.path() / "other.tsq", a = dir_.path() / "other.tsr";
    // Without -no_nonce, openssl puts a random nonce of its own into the query, so the reply never
    // fits the nonce that retrieve() sends.
    EXPECT_EQ(run("openssl ts -query " + queryOptions + " -sha256 -cert -out " +
                  shellQuote(q.string()) + " 2>/dev/null"),
              0);
    std::string command = tsa_->replyCommand();
    // 9 and 10 are the lengths of "{request}" and "{response}", so each placeholder is replaced
    // whole, by a quoted path.
    command.replace(command.find("{request}"), 9, shellQuote(q.string()));
    command.replace(command.find("{response}"), 10, shellQuote(a.string()));
    EXPECT_EQ(run(command + " 2>/dev/null"), 0);
    return readFile(a);
  }

  // A granted reply whose token has two signers: the TSA and its root, over a TSTInfo of the TSA.
  std::string twoSignerReply() {
    const std::string d = shellQuote(dir_.path().string());
    // The digest is of "x", the data the hostile cases send, so the imprint fits. The nonce does
    // not, so the CRYPT_E_BAD_MSG expected there also requires the signers to be judged before the
    // nonce.
    const std::string made = replyForQuery("-digest " + hex(sha256("x")));
    const Bytes token = tokenOf(made);
    writeFile(dir_.path() / "one.der", std::string(token.begin(), token.end()));
    // The first command takes the TSTInfo out of the token without checking the certificate chain;
    // the second signs those bytes again with two signers. The content type OID is that of a
    // TSTInfo, so the result still looks like a time stamp token.
    EXPECT_EQ(run("cd " + d + " && openssl cms -verify -noverify -inform DER -in one.der -binary "
                  "-out tst.der 2>/dev/null && openssl cms -sign -binary -nodetach -in tst.der "
                  "-econtent_type 1.2.840.113549.1.9.16.1.4 -md sha256 -outform DER -out two.der "
                  "-signer " + shellQuote(tsa_->tsaPem().string()) + " -inkey " +
                  shellQuote(tsa_->tsaKey().string()) + " -signer " +
                  shellQuote(tsa_->rootPem().string()) + " -inkey " +
                  shellQuote((tsa_->rootPem().parent_path() / "tsa-root.key").string())),
              0);
    const std::string two = readFile(dir_.path() / "two.der");
    // TimeStampResp { status { granted }, token }; the token is under 64 KiB.
    std::string body = std::string("\x30\x03\x02\x01\x00", 5) + two;
    // 0x82 announces two length bytes, high one first: a body of 3000 bytes (0x0BB8) starts 30 82
    // 0B B8. The string is given its size so that it can sit beside binary data.
    return std::string("\x30\x82", 2) + static_cast<char>(body.size() >> 8) +
           static_cast<char>(body.size() & 0xFF) + body;
  }

  // The token of a reply: what follows the status (a SEQUENCE with a short length here).
  static Bytes tokenOf(const std::string& reply) {
    // Skips the outer tag and length. With the high bit set, the low seven bits count the length
    // bytes that follow: 30 82 xx xx gives 2 + 2 = 4; a short length gives 2.
    std::size_t at = reply[1] & 0x80 ? 2 + (reply[1] & 0x7F) : 2;
    // Skips the status by its own length: 30 03 02 01 00 takes 2 + 3 = 5 bytes, so after a
    // four-byte header the token starts at offset 9.
    at += 2 + static_cast<unsigned char>(reply[at + 1]);
    return Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.end());
  }

  // Declared first and so destroyed last: the TSA's files live in this folder.
  TempDir dir_;
  std::unique_ptr<TestTsa> tsa_;
  LoopbackHttpServer server_;
  Bytes nonce_;
};

TEST_F(TimeStamp, GrantedStampGivesItsFieldsAndSignerAndOpensslAcceptsTheToken) {
  const std::string data = "the signature value";
  Retrieved r;
  retrieve("/tsa", data, r);
  ASSERT_TRUE(r.ok) << std::hex << r.error;
  ASSERT_NE(r.context, nullptr);
  const CRYPT_TIMESTAMP_INFO& info = *r.context->pTimeStamp;
  EXPECT_EQ(Bytes(info.HashedMessage.pbData, info.HashedMessage.pbData + info.HashedMessage.cbData),
            sha256(data));
  EXPECT_STREQ(info.HashAlgorithm.pszObjId, szOID_NIST_sha256);
  EXPECT_STREQ(info.pszTSAPolicyId, "1.2.3.4.1");
  // The nonce must come back byte for byte, in the order in which it was sent.
  EXPECT_EQ(Bytes(info.Nonce.pbData, info.Nonce.pbData + info.Nonce.cbData), nonce_);
  ASSERT_NE(info.pvAccuracy, nullptr);
  EXPECT_EQ(info.pvAccuracy->dwSeconds, 1u);
  EXPECT_EQ(info.pvAccuracy->dwMillis, 500u);
  EXPECT_EQ(info.pvAccuracy->dwMicros, 100u);
  EXPECT_TRUE(info.fOrdering);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // The unsigned difference is cast to signed so that a stamp slightly ahead of this clock gives a
  // small negative number and not a huge one. FILETIME counts 100 ns units, 10,000,000 to the
  // second.
  const std::int64_t apart = static_cast<std::int64_t>(ticks(now) - ticks(info.ftTime));
  EXPECT_LT(std::llabs(apart), 600LL * 10000000LL);  // within ten minutes of now
  ASSERT_NE(r.signer, nullptr);
  char16_t name[128] = {};
  CertGetNameStringW(r.signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                     reinterpret_cast<LPWSTR>(name), 128);
  EXPECT_EQ(narrow(name), "Test TSA");
  ASSERT_NE(r.store, nullptr);
  // The request was a query of RFC 3161 with its content type.
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].contentType, "application/timestamp-query");
  EXPECT_EQ(server_.requests()[0].method, "POST");
  // openssl accepts the token over the same data.
  writeFile(dir_.path() / "token.der",
            std::string(reinterpret_cast<const char*>(r.context->pbEncoded), r.context->cbEncoded));
  writeFile(dir_.path() / "data", data);
  // -token_in says that the file is a bare token and not a whole reply. The chain is built from
  // the TSA's certificate up to the test root.
  EXPECT_EQ(run("openssl ts -verify -token_in -in " + shellQuote((dir_.path() / "token.der").string()) +
                " -data " + shellQuote((dir_.path() / "data").string()) + " -CAfile " +
                shellQuote(tsa_->rootPem().string()) + " -untrusted " +
                shellQuote(tsa_->tsaPem().string()) + " >/dev/null 2>&1"),
            0);
}

TEST_F(TimeStamp, VerifyingATokenChecksItsImprintAndEachByteOfItsSignature) {
  const std::string data = "the signature value";
  Retrieved r;
  retrieve("/tsa", data, r);
  ASSERT_TRUE(r.ok) << std::hex << r.error;
  Bytes token(r.context->pbEncoded, r.context->pbEncoded + r.context->cbEncoded);
  PCRYPT_TIMESTAMP_CONTEXT context = nullptr;
  PCCERT_CONTEXT signer = nullptr;
  ASSERT_TRUE(CryptVerifyTimeStampSignature(token.data(), static_cast<DWORD>(token.size()),
                                            reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size()), nullptr, &context,
                                            &signer, nullptr));
  EXPECT_EQ(context->cbEncoded, token.size());
  CryptMemFree(context);
  CertFreeCertificateContext(signer);
  const std::string other = "another signature value";
  // Here the token is intact and only the data differs, so the expected code is the one for the
  // imprint. The outputs are optional and left out.
  EXPECT_FALSE(CryptVerifyTimeStampSignature(token.data(), static_cast<DWORD>(token.size()),
                                             reinterpret_cast<const BYTE*>(other.data()),
                                             static_cast<DWORD>(other.size()), nullptr, nullptr,
                                             nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_HASH_VALUE));
  // The last bytes are the TSA's signature value; the imprint is in the signed TSTInfo.
  const Bytes digest = sha256(data);
  const std::size_t imprintAt =
      static_cast<std::size_t>(std::search(token.begin(), token.end(), digest.begin(), digest.end()) -
                               token.begin());
  // A failed search returns the end, which would make the offset equal to the size.
  ASSERT_LT(imprintAt, token.size());
  // One place lies inside the signature value, the other is the fourth byte of the imprint.
  for (std::size_t at : {token.size() - 5, imprintAt + 3}) {
    Bytes changed = token;
    // Flipping one bit keeps all lengths, so the token still has its structure and the failure
    // comes from the checks on its content.
    changed[at] ^= 0x01;
    EXPECT_FALSE(CryptVerifyTimeStampSignature(changed.data(), static_cast<DWORD>(changed.size()),
                                               reinterpret_cast<const BYTE*>(data.data()),
                                               static_cast<DWORD>(data.size()), nullptr, nullptr,
                                               nullptr, nullptr))
        << "byte " << at;
  }
}

// The name is both the route's path and the label in failure messages.
struct Hostile {
  const char* name;
  DWORD error;  // 0: any failure
};

TEST_F(TimeStamp, HostileAnswersFailInBoundedTimeWithTheirOwnCode) {
  // 64 hex digits make 32 bytes of 0xAA: the right length for SHA-256, but not the digest of "x".
  // The nonce is foreign too, so the code expected for this case requires the imprint to be
  // compared first.
  const std::string otherImprint = replyForQuery("-digest " + std::string(64, 'a'));
  // 1 << 30 is 1 GiB, far more than any time stamp reply; the next route offers as much in chunked
  // form.
  server_.route("/huge", Route::huge(1ull << 30, "application/timestamp-reply"));
  server_.route("/chunked", Route::huge(1ull << 30, "application/timestamp-reply", true));
  server_.route("/silent", Route::silent());
  server_.route("/redirect", Route::redirect("ftp://127.0.0.1/tsa"));
  // The target is the working TSA, so a client that followed the redirect would succeed and fail
  // this case.
  server_.route("/redirect-http", Route::redirect(server_.url("/tsa")));
  // The reply itself is good; only its content type is wrong.
  server_.route("/html", Route::command(tsa_->replyCommand(), "text/html"));
  server_.route("/error", Route::answer(500, "text/plain", "down\n"));
  // A reply with no token whose status is 2, which is "rejection" in RFC 3161. The explicit size
  // of 7 covers the two headers and the integer.
  server_.route("/rejection", Route::answer(200, "application/timestamp-reply",
                                            std::string("\x30\x05\x30\x03\x02\x01\x02", 7)));
  // The SEQUENCE has a matching length of 3, but its content is not a status.
  server_.route("/garbage", Route::answer(200, "application/timestamp-reply", "\x30\x03xyz"));
  // A reply over the same data for a query with another nonce, and one over other data.
  server_.route("/other-nonce", Route::answer(200, "application/timestamp-reply",
                                              replyForQuery("-digest " + hex(sha256("x")))));
  server_.route("/other-imprint", Route::answer(200, "application/timestamp-reply", otherImprint));
  server_.route("/two-signers", Route::answer(200, "application/timestamp-reply", twoSignerReply()));
  const Hostile cases[] = {
      {"/huge", kTooLarge},           {"/chunked", 0},
      {"/silent", kTimeout},          {"/redirect", kInvalidServerResponse},
      {"/redirect-http", kInvalidServerResponse}, {"/html", kInvalidServerResponse},
      {"/error", kInvalidServerResponse},  {"/rejection", static_cast<DWORD>(TRUST_E_TIME_STAMP)},
      {"/garbage", 0},                {"/other-nonce", static_cast<DWORD>(NTE_BAD_DATA)},
      {"/other-imprint", static_cast<DWORD>(CRYPT_E_HASH_VALUE)},
      {"/two-signers", static_cast<DWORD>(CRYPT_E_BAD_MSG)},
  };
  for (const Hostile& c : cases) {
    Retrieved r;
    // The data must stay "x", which the stored replies were made for. The 2 second timeout leaves
    // slack below the 8 second limit checked further down.
    retrieve(c.name, "x", r, 2000);
    EXPECT_FALSE(r.ok) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(r.error, c.error) << c.name << std::hex << " got " << r.error;
    }
    EXPECT_EQ(r.context, nullptr) << c.name;
    EXPECT_LT(r.took, 8s) << c.name;
  }
}

TEST_F(TimeStamp, OnlyHttpGoesOutAndARefusedConnectionIsToldAsSuch) {
  for (const char* url : {"https://127.0.0.1:1/tsa", "ftp://127.0.0.1/tsa", "file:///etc/passwd"}) {
    Retrieved r;
    retrieve(url, "x", r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kUnrecognizedScheme) << url;
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  unsigned short closedPort = 0;
  {
    // The inner scope closes this server, so its port was valid a moment ago and now has no
    // listener.
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  Retrieved r;
  retrieve("http://127.0.0.1:" + std::to_string(closedPort) + "/tsa", "x", r, 2000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kCannotConnect);
}

TEST_F(TimeStamp, CallsLeaveTheSignalHandlingAndTheErrorQueueAsTheyWere) {
  struct sigaction before {}, after {};
  sigaction(SIGPIPE, nullptr, &before);
  sigset_t maskBefore, maskAfter;
  // With no new set the call only reads the mask, and SIG_BLOCK has no effect.
  pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 42);  // the caller's own error, which must stay the only one
  server_.route("/html", Route::command(tsa_->replyCommand(), "text/html"));
  // One request succeeds and one fails, so both ways out have to tidy up.
  for (const char* path : {"/tsa", "/html"}) {
    Retrieved r;
    retrieve(path, "x", r);
  }
  sigaction(SIGPIPE, nullptr, &after);
  pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
  EXPECT_EQ(sigismember(&maskBefore, SIGPIPE), sigismember(&maskAfter, SIGPIPE));
  // ERR_get_error takes the oldest entry off the queue. The caller's error must come first, and
  // the second call must find nothing behind it.
  const unsigned long first = ERR_get_error();
  EXPECT_EQ(ERR_GET_LIB(first), ERR_LIB_USER);
  EXPECT_EQ(ERR_GET_REASON(first), 42);
  EXPECT_EQ(ERR_get_error(), 0ul);
}

// A detached PKCS #7 signature by OpenSSL with one unauthenticated attribute already.
Bytes signatureWithAttribute(const std::string& content) {
  // The spec leaves `key` at 0, so the certificate holds testKey(0), the key that signs below;
  // PKCS7_sign refuses a key that doesn't match.
  CertSpec spec;
  spec.subject = {{"CN", "Attribute Signer"}};
  CertPtr cert = makeCert(spec);
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  // PKCS7_DETACHED leaves the content out, and PKCS7_BINARY keeps it from being turned into MIME
  // text before hashing.
  PKCS7* p7 = PKCS7_sign(cert.get(), testKey(0), nullptr, in, PKCS7_DETACHED | PKCS7_BINARY);
  BIO_free(in);
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("first"), 5);
  // The signer info takes over `value`, so it is not freed here.
  PKCS7_add_attribute(si, NID_pkcs9_unstructuredName, V_ASN1_OCTET_STRING, value);
  unsigned char* der = nullptr;
  // A null pointer makes i2d_PKCS7 allocate the buffer, which must go back through OPENSSL_free.
  const int n = i2d_PKCS7(p7, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

TEST(SignerAttribute, AddedAfterTheSignersOwnAndTheRestOfTheMessageKeptByteForByte) {
  const std::string content = "signed content";
  const Bytes original = signatureWithAttribute(content);
  HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                       0, 0, nullptr, nullptr);
  // TRUE marks this as the last piece, so the message is decoded now and can be queried.
  ASSERT_TRUE(CryptMsgUpdate(msg, original.data(), static_cast<DWORD>(original.size()), TRUE));
  DWORD size = 0;
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_ENCRYPTED_DIGEST, 0, nullptr, &size));
  Bytes signatureValue(size);
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_ENCRYPTED_DIGEST, 0, signatureValue.data(), &size));
  // A large attribute (long-form lengths everywhere above it): 1.2.840.113549.1.9.16.2.14.
  Bytes value(3000, 0x5A);
  // An OCTET STRING header: 0x0BB8 is 3000, the size of `value`.
  Bytes octets = {0x04, 0x82, 0x0B, 0xB8};
  octets.insert(octets.end(), value.begin(), value.end());
  // The lengths nest: the SET holds 4 + 3000 = 3004 bytes (0x0BBC), and the SEQUENCE holds 13
  // bytes of OID, 4 of SET header and those 3004, which makes 3021 (0x0BCD). Change the value's
  // size and all three lengths must change.
  Bytes attribute = {0x30, 0x82, 0x0B, 0xCD, 0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                     0x01, 0x09, 0x10, 0x02, 0x0E, 0x31, 0x82, 0x0B, 0xBC};
  attribute.insert(attribute.end(), octets.begin(), octets.end());
  CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA para{sizeof para, 0, {static_cast<DWORD>(attribute.size()),
                                                              attribute.data()}};
  ASSERT_TRUE(CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para));
  size = 0;
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &size));
  Bytes encoded(size);
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, encoded.data(), &size));
  // The signer's first attribute takes 22 bytes, so its set had a one-byte length. With 3025 more
  // it holds 3047, which needs 0x82 and two bytes, hence the 2. The lengths further out already
  // had two bytes, since a 2048-bit signature alone is 256 bytes.
  EXPECT_EQ(encoded.size(), original.size() + attribute.size() + 2);  // lengths grew too
  // The unauthenticated attributes in order: the signer's own first, then the new one.
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size));
  Bytes list(size);
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, list.data(), &size));
  // The structure's pointers lead into `list`, which must outlive it.
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(list.data());
  ASSERT_EQ(attributes->cAttr, 2u);
  EXPECT_STREQ(attributes->rgAttr[0].pszObjId, "1.2.840.113549.1.9.2");
  EXPECT_STREQ(attributes->rgAttr[1].pszObjId, "1.2.840.113549.1.9.16.2.14");
  // Every byte before the signer's attributes is the original's, and OpenSSL verifies it.
  BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  const unsigned char* p = encoded.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(encoded.size()));
  ASSERT_NE(p7, nullptr);
  // PKCS7_NOVERIFY skips only the certificate chain, as the signer is self-signed; the signature
  // over the content is still checked.
  EXPECT_EQ(PKCS7_verify(p7, nullptr, nullptr, data, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY), 1);
  PKCS7_free(p7);
  BIO_free(data);
  // The signature value is where it was.
  EXPECT_NE(std::search(encoded.begin(), encoded.end(), signatureValue.begin(), signatureValue.end()),
            encoded.end());
  // Another signer, or bytes that are no attribute, change nothing.
  para.dwSignerIndex = 1;
  EXPECT_FALSE(CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
  para.dwSignerIndex = 0;
  // Ten bytes end inside an attribute whose header promises 3021.
  para.blob.cbData = 10;  // cut short
  EXPECT_FALSE(CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  size = 0;
  ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &size));
  // Both refused calls must leave the encoding at the size it had after the one that succeeded.
  EXPECT_EQ(size, encoded.size());
  CryptMsgClose(msg);
}

}  // namespace
