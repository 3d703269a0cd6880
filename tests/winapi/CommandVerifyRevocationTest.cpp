// SPDX-License-Identifier: Apache-2.0
// telkoda verify and the revocation of the signer's certificate: CRLs from files, the stores and
// the distribution points, each checked before it counts, and the lines and exit statuses that
// tell the user what was found.
#include <windows.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestCerts.h"  // first of the OpenSSL headers: it settles the X509_NAME clash

#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include "LoopbackHttpServer.h"
#include "OpensslCa.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// A distribution point that nothing serves: with --offline it is never asked.
const char kUnservedPoint[] = "http://127.0.0.1:9/rev.crl";

// A signer of CN=Rev Root in the user's stores, a file it signed, and the CA to make CRLs with.
class RevocationScene {
 public:
  explicit RevocationScene(const std::string& distributionPoint = kUnservedPoint,
                           const std::string& rootKeyUsage = "critical,keyCertSign,cRLSign")
      : ca_("Rev Root", rootKeyUsage) {
    ca_.issue("signer", "Rev Signer", distributionPoint);
    telkoda({"cert", "import", "--store", "Root", ca_.rootPem()}, 0);
    telkoda({"cert", "import", ca_.file("signer-bundle.pem")}, 0);
    writeFile(ca_.dir() / "doc.txt", "a drawing\n");
    telkoda({"sign", "--subject", "Rev Signer", "--issuer", "Rev Root", "--serial", "1000", "-o",
             ca_.file("doc.sig"), ca_.file("doc.txt")},
            0);
  }
  OpensslCa& ca() { return ca_; }

  Ran verify(const std::vector<std::string>& options, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args{"verify"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(ca_.file("doc.sig"));
    args.push_back(ca_.file("doc.txt"));
    return runProgram(telkodaPath(), args, env);
  }
  Ran telkoda(const std::vector<std::string>& args, int expected) {
    Ran ran = runProgram(telkodaPath(), args);
    if (ran.status != expected)
      ADD_FAILURE() << "telkoda " << args[0] << " gave " << ran.status << ": " << ran.err;
    return ran;
  }

 private:
  OpensslCa ca_;
};

class WinapiVerifyRevocation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  TempCertStores stores_;
};

// Puts the CRL of a PEM file into the signature's SignedData, as a signer that gathered it would.
void carryCrl(const std::string& signatureFile, const std::string& crlPem) {
  const std::string sig = readFile(signatureFile);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(sig.size()));
  BIO* bio = BIO_new_file(crlPem.c_str(), "r");
  X509_CRL* crl = bio != nullptr ? PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  ASSERT_NE(p7, nullptr);
  ASSERT_NE(crl, nullptr);
  ASSERT_EQ(PKCS7_add_crl(p7, crl), 1);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  ASSERT_GT(n, 0);
  writeFile(signatureFile, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  X509_CRL_free(crl);
  PKCS7_free(p7);
}

struct RevocationCase {
  const char* name;
  // Makes what the case needs with the scene's CA; gives the options of verify.
  std::function<std::vector<std::string>(RevocationScene&)> setUp;
  int status;
  const char* out;  // a line part that standard output must hold ("" for none)
  const char* err;  // and standard error
};

std::ostream& operator<<(std::ostream& os, const RevocationCase& c) { return os << c.name; }

class WinapiVerifyRevocationCases : public WinapiVerifyRevocation,
                                    public ::testing::WithParamInterface<RevocationCase> {};

const RevocationCase kCases[] = {
    {"GoodCrlFile",
     [](RevocationScene& s) {
       return std::vector<std::string>{"--offline", "--crl", s.ca().crl("good.crl")};
     },
     0, "Not revoked: CN=Rev Signer, by the CRL of CN=Rev Root issued ", ""},
    {"GoodCrlFileInDer",
     [](RevocationScene& s) {
       return std::vector<std::string>{"--offline", "--crl",
                                       s.ca().crlDer(s.ca().crl("good.crl"), "good.der")};
     },
     0, "Not revoked: CN=Rev Signer", ""},
    {"RevokedCrlFile",
     [](RevocationScene& s) {
       s.ca().revoke("signer", "-crl_reason keyCompromise");
       return std::vector<std::string>{"--offline", "--crl", s.ca().crl("revoked.crl")};
     },
     1, "", "telkoda: verify: not accepted: certificate CN=Rev Signer was revoked on "},
    {"RevokedNamesTheReason",
     [](RevocationScene& s) {
       s.ca().revoke("signer", "-crl_reason cessationOfOperation");
       return std::vector<std::string>{"--offline", "--crl", s.ca().crl("revoked.crl")};
     },
     1, "", "(reason: cessationOfOperation), by the time the signature was made"},
    {"InvalidityDateBeforeRevocationCounts",
     [](RevocationScene& s) {
       s.ca().revoke("signer", "-crl_compromise 20260101000000Z");
       return std::vector<std::string>{"--offline", "--crl", s.ca().crl("revoked.crl")};
     },
     1, "", "was revoked on 2026-01-01 00:00:00 UTC (reason: keyCompromise)"},
    {"OfflineWithoutCrlIsUnknown",
     [](RevocationScene&) { return std::vector<std::string>{"--offline"}; }, 1, "",
     "the revocation state of certificate CN=Rev Signer is unknown: no CRL of CN=Rev Root is at "
     "hand (offline: no distribution point was asked); --accept-unknown-revocation accepts it"},
    {"UnknownAcceptedWithAWarning",
     [](RevocationScene&) {
       return std::vector<std::string>{"--offline", "--accept-unknown-revocation"};
     },
     0, "", "verify: warning: the revocation state of certificate CN=Rev Signer is unknown"},
    {"OutOfDateCrlIsRefused",
     [](RevocationScene& s) {
       return std::vector<std::string>{
           "--offline", "--crl",
           s.ca().crl("old.crl", "-crl_lastupdate 20260101000000Z -crl_nextupdate 20260201000000Z")};
     },
     1, "", "it is out of date: its next update was due on 2026-02-01 00:00:00 UTC"},
    {"CrlFromTheFutureIsRefused",
     [](RevocationScene& s) {
       return std::vector<std::string>{
           "--offline", "--crl",
           s.ca().crl("later.crl", "-crl_lastupdate 20400101000000Z -crl_nextupdate 20400201000000Z")};
     },
     1, "", "it was issued on 2040-01-01 00:00:00 UTC, which is still to come"},
    {"CrlOfAnotherKeyIsRefused",
     [](RevocationScene& s) {
       OpensslCa other("Rev Root");  // the same name, another key
       writeFile(s.ca().dir() / "other.crl", readFile(other.crl("other.crl")));
       return std::vector<std::string>{"--offline", "--crl", s.ca().file("other.crl")};
     },
     1, "", "a CRL of CN=Rev Root was not used: its signature is not that of CN=Rev Root"},
    {"UnknownCriticalExtensionIsRefused",
     [](RevocationScene& s) {
       return std::vector<std::string>{"--offline", "--crl",
                                       s.ca().crl("odd.crl", "-crlexts crl_unknown_critical")};
     },
     1, "", "it has a critical extension that is not understood"},
    {"CrlInTheStore",
     [](RevocationScene& s) {
       s.ca().revoke("signer", "-crl_reason keyCompromise");
       s.telkoda({"cert", "import", s.ca().crl("revoked.crl")}, 0);
       return std::vector<std::string>{"--offline"};
     },
     1, "", "certificate CN=Rev Signer was revoked on "},
    {"CrlCarriedInTheSignature",
     [](RevocationScene& s) {
       s.ca().revoke("signer", "-crl_reason keyCompromise");
       carryCrl(s.ca().file("doc.sig"), s.ca().crl("revoked.crl"));
       return std::vector<std::string>{"--offline"};
     },
     1, "", "not accepted: certificate CN=Rev Signer was revoked on "},
    {"UnreadableCrlFileRefuses",
     [](RevocationScene& s) {
       writeFile(s.ca().dir() / "bad.crl", "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n");
       return std::vector<std::string>{"--offline", "--crl", s.ca().file("bad.crl")};
     },
     1, "", "bad.crl: "},
    {"OversizedCrlFileIsNotRead",
     [](RevocationScene& s) {
       writeFile(s.ca().dir() / "huge.crl",
                 "-----BEGIN X509 CRL-----\n" + std::string(2u << 20, 'A') + "\n");
       return std::vector<std::string>{"--offline", "--crl", s.ca().file("huge.crl")};
     },
     1, "", "a CRL file holds at most"},
};

TEST_P(WinapiVerifyRevocationCases, GiveTheVerdictAndOneLine) {
  const RevocationCase& c = GetParam();
  RevocationScene scene;
  const std::vector<std::string> options = c.setUp(scene);
  const Ran ran = scene.verify(options);
  EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
  // The crypt service's verdict stands in the first line, refused or not.
  EXPECT_NE(ran.out.find("The digital signature is valid."), std::string::npos) << ran.out;
  if (*c.out != '\0') {
    EXPECT_NE(ran.out.find(c.out), std::string::npos) << ran.out;
  }
  if (*c.err != '\0') {
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
  }
  // Each finding is one line.
  EXPECT_LE(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, WinapiVerifyRevocationCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An issuer whose key usage leaves out cRLSign may not vouch for a CRL, signed by its key or not.
TEST_F(WinapiVerifyRevocation, IssuerWithoutCrlSignGivesUnknown) {
  RevocationScene scene(kUnservedPoint, "critical,keyCertSign,digitalSignature");
  const Ran ran = scene.verify({"--offline", "--crl", scene.ca().crl("good.crl")});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("CN=Rev Root may not sign CRLs (its key usage lacks cRLSign)"),
            std::string::npos)
      << ran.err;
}

// A certificate that names no distribution point is not checked; one line says so, and the
// verdict stands.
TEST_F(WinapiVerifyRevocation, CertificateWithoutSourceIsNotCheckedWithOneLine) {
  RevocationScene scene("");
  const Ran ran = scene.verify({});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("Revocation not checked: CN=Rev Signer names no CRL distribution point "
                         "or OCSP responder\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.err, "");
}

// `cert import` takes a CRL by its content, PEM or DER, into CA; `cert list --crls` shows it; an
// older CRL of the same issuer does not replace a newer one.
TEST_F(WinapiVerifyRevocation, CrlImportAndList) {
  RevocationScene scene;
  OpensslCa& ca = scene.ca();
  ca.revoke("signer", "-crl_reason superseded");
  const std::string newer =
      ca.crlDer(ca.crl("new.crl", "-crl_lastupdate 20270101000000Z -crl_nextupdate 20990101000000Z"),
                "new.der");
  const std::string older =
      ca.crl("older.crl", "-crl_lastupdate 20261201000000Z -crl_nextupdate 20990101000000Z");
  Ran ran = scene.telkoda({"cert", "import", newer}, 0);
  EXPECT_EQ(ran.out, "CA: added the CRL of CN=Rev Root issued 2027-01-01 00:00:00 UTC (1 entries)\n");
  ran = scene.telkoda({"cert", "import", older}, 0);
  EXPECT_NE(ran.out.find("is not newer than the one there; kept the one there"), std::string::npos)
      << ran.out;
  ran = scene.telkoda({"cert", "list", "--crls"}, 0);
  EXPECT_EQ(ran.out,
            "issuer:      CN=Rev Root\nthis update: 2027-01-01 00:00:00 UTC\n"
            "next update: 2099-01-01 00:00:00 UTC\nentries:     1\n\n1 CRL in CA\n");
  // The store keeps it as a file of its own, which a new process reads.
  const Ran verified = scene.verify({"--offline"});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.err.find("(reason: superseded)"), std::string::npos) << verified.err;
}

// A socket that listens on the loopback address and never accepts: whether a client connected is
// seen in its queue.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback socket");
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  // Takes the next connection within the wait and closes it with a reset, before reading a byte.
  void acceptAndReset(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    const linger reset{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// --offline opens no connection at all, and a server that takes the connection but never answers
// ends in the retrieval's timeout with the state unknown.
TEST_F(WinapiVerifyRevocation, OfflineOpensNoConnectionAndSilentServerTimesOut) {
  Listener listener;
  RevocationScene scene(listener.url("/rev.crl"));
  Ran ran = scene.verify({"--offline"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_FALSE(listener.connected());
  const auto start = std::chrono::steady_clock::now();
  ran = scene.verify({}, {"TELKODA_RETRIEVAL_TIMEOUT=2", "http_proxy=", "HTTP_PROXY="});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(listener.connected());
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.err.find(listener.url("/rev.crl") + ": "), std::string::npos) << ran.err;
  EXPECT_LT(took, std::chrono::seconds(30));
}

// The environment of a verify that goes to the network: straight to the loopback server, never
// through a proxy, and a short timeout.
const std::vector<std::string> kOnline{"http_proxy=", "HTTP_PROXY=", "no_proxy=127.0.0.1",
                                       "TELKODA_RETRIEVAL_TIMEOUT=3"};

// Online, the distribution point is asked even when a CRL is at hand (a newer one may list the
// certificate), and what it gave is kept in the cache, which --offline then uses.
TEST_F(WinapiVerifyRevocation, CrlFromTheDistributionPointIsFetchedAndCached) {
  LoopbackHttpServer server(10, std::chrono::seconds(60));
  RevocationScene scene(server.url("/rev.crl"));
  OpensslCa& ca = scene.ca();
  const std::string good = ca.crl("good.crl");
  ca.revoke("signer", "-crl_reason keyCompromise");
  server.route("/rev.crl", Route::answer(200, "application/pkix-crl",
                                         readFile(ca.crlDer(ca.crl("revoked.crl"), "revoked.der"))));
  Ran ran = scene.verify({"--crl", good}, kOnline);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("not accepted: certificate CN=Rev Signer was revoked on "),
            std::string::npos)
      << ran.err;
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/rev.crl");
  ran = scene.verify({"--offline"}, kOnline);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("was revoked on "), std::string::npos) << ran.err;
  EXPECT_EQ(server.requestCount(), 1u);
}

// A distribution point that answers wrongly gives one line that names it, exit status 1, in
// bounded time; nothing it sent is taken.
struct HostileCase {
  const char* name;
  std::function<Route(const std::string& crlDer)> route;
  const char* errPart;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class WinapiVerifyRevocationHostile : public WinapiVerifyRevocation,
                                      public ::testing::WithParamInterface<HostileCase> {};

const HostileCase kHostileCases[] = {
    {"AGibibyteAnswer",
     [](const std::string&) { return Route::huge(1ull << 30, "application/pkix-crl"); },
     "the answer is larger than 1048576 bytes"},
    {"AGibibyteAnswerWithoutLength",
     [](const std::string&) { return Route::huge(1ull << 30, "application/pkix-crl", true); },
     ": "},
    {"NoAnswer", [](const std::string&) { return Route::silent(); },
     "no whole answer within 3 seconds"},
    {"RedirectToAnotherScheme",
     [](const std::string&) { return Route::redirect("ftp://127.0.0.1/rev.crl"); },
     "the answer is not a CRL's: a status other than 200, a redirect"},
    {"RedirectOnTheSameServer",
     [](const std::string&) { return Route::redirect("/other.crl"); },
     "the answer is not a CRL's: a status other than 200, a redirect"},
    {"WrongContentType",
     [](const std::string& der) { return Route::answer(200, "text/html", der); },
     "the answer is not a CRL's: a status other than 200, a redirect"},
    {"NotFound", [](const std::string&) { return Route::answer(404, "text/plain", "no"); },
     "the answer is not a CRL's: a status other than 200, a redirect"},
    {"NotACrl",
     [](const std::string&) { return Route::answer(200, "application/pkix-crl", "0123456789"); },
     ": "},
};

TEST_P(WinapiVerifyRevocationHostile, IsOneLineAndExitOneInBoundedTime) {
  const HostileCase& c = GetParam();
  LoopbackHttpServer server(10, std::chrono::seconds(60));
  RevocationScene scene(server.url("/rev.crl"));
  const std::string der = readFile(scene.ca().crlDer(scene.ca().crl("good.crl"), "good.der"));
  server.route("/rev.crl", c.route(der));
  server.route("/other.crl", Route::answer(200, "application/pkix-crl", der));
  const auto start = std::chrono::steady_clock::now();
  const Ran ran = scene.verify({}, kOnline);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ran.signal, 0);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("not accepted: the revocation state of certificate CN=Rev Signer is "
                         "unknown: no CRL of CN=Rev Root is at hand; " +
                         server.url("/rev.crl") + ": "),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find(c.errPart), std::string::npos) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  EXPECT_LT(took, std::chrono::seconds(20));
  for (const HttpRequest& r : server.requests()) EXPECT_NE(r.path, "/other.crl");
}

INSTANTIATE_TEST_SUITE_P(Cases, WinapiVerifyRevocationHostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that takes the connection and closes it at once: the write to it must not end the
// process by SIGPIPE.
TEST_F(WinapiVerifyRevocation, ServerClosingEarlyDoesNotKillTheProcess) {
  Listener listener;
  RevocationScene scene(listener.url("/rev.crl"));
  std::atomic<bool> done{false};
  std::thread closer([&listener, &done] {
    while (!done) listener.acceptAndReset(std::chrono::milliseconds(100));
  });
  const auto start = std::chrono::steady_clock::now();
  const Ran ran = scene.verify({}, kOnline);
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  closer.join();
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(ran.signal, 0);
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.err.find(listener.url("/rev.crl") + ": "), std::string::npos) << ran.err;
}

}  // namespace
