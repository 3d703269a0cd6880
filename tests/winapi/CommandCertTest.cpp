// SPDX-License-Identifier: Apache-2.0
// The telkoda cert commands, run as a user runs them, in a temporary store.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "TestCerts.h"  // first of the OpenSSL headers: it settles the X509_NAME clash

#include <openssl/x509v3.h>

#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// Commands here go through a shell line, so arguments carry shell quoting and results are read
// back from files. The tests read exit status 0 as success, 1 as a command that failed and 2 as
// bad usage.
class WinapiCertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  // The text of args is pasted into the shell line unescaped, so a caller quotes any value with
  // spaces itself. With a file named as out, the error stream lands beside it under the same path
  // plus .err.
  int cert(const std::string& args, const std::string& out = "/dev/null") {
    return run(telkodaPath() + " cert " + args + " >" + out + " 2>" + out + ".err");
  }
  TempCertStores stores_;
  TempDir dir_;
};

// --days takes plain decimal digits from 1 to 36500: a sign, spaces or a leading zero are bad
// usage, and nothing is made.
TEST_F(WinapiCertCommand, DaysTakePlainDigitsFromOneTo36500) {
  const std::string out = (dir_.path() / "out").string();
  // The inner quotes are for the shell: ' 10' arrives as one argument with its space kept. 36501
  // is one past the upper limit.
  for (const char* days : {"+10", "' 10'", "'10 '", "010", "0", "36501", "0x10", "''"}) {
    SCOPED_TRACE(days);
    EXPECT_EQ(cert(std::string("new --subject Days --days ") + days, out), 2);
    EXPECT_NE(readFile(out + ".err").find("--days must be a number from 1 to 36500"),
              std::string::npos)
        << readFile(out + ".err");
  }
  // Reuses the same file, which the shell truncates, so the listing replaces the output of the
  // last refused run.
  ASSERT_EQ(cert("list", out), 0);
  EXPECT_EQ(readFile(out).find("CN=Days"), std::string::npos) << readFile(out);
  // The upper limit itself is accepted. This has to follow the listing check, since it does make a
  // CN=Days certificate.
  EXPECT_EQ(cert("new --subject Days --days 36500"), 0);
}

TEST_F(WinapiCertCommand, NewListRemoveWithExitStatuses) {
  const std::string out = (dir_.path() / "out").string();
  // The root goes to the Root store and the signer to MY, so the issuer has to be looked up by
  // subject in the store that --issuer-store names. One subject is given bare and the other with
  // CN=, and both are listed with a single CN=.
  ASSERT_EQ(cert("new --subject 'Cmd Root' --ca --store Root --serial 0A0B"), 0);
  ASSERT_EQ(cert("new --subject 'CN=Cmd Signer' --issuer-subject 'Cmd Root' --issuer-store Root "
                 "--serial 00C1 --days 10"),
            0);
  ASSERT_EQ(cert("list", out), 0);
  const std::string listing = readFile(out);
  EXPECT_NE(listing.find("subject:    CN=Cmd Signer"), std::string::npos);
  EXPECT_NE(listing.find("issuer:     CN=Cmd Root"), std::string::npos);
  // Given as 00C1, the serial is listed in lower case with its leading zero byte kept.
  EXPECT_NE(listing.find("serial:     00c1"), std::string::npos);
  EXPECT_NE(listing.find("key:        yes"), std::string::npos);
  // The issued certificate chains to the new root without error.
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  // The signer is the one certificate in MY at this point, so the first one enumerated is it. A
  // context returned by the enumeration and not passed back in belongs to the caller, who frees it
  // below.
  PCCERT_CONTEXT signer = CertEnumCertificatesInStore(my, nullptr);
  ASSERT_NE(signer, nullptr);
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(nullptr, signer, nullptr, signer->hCertStore, &para, 0,
                                      nullptr, &chain));
  // Zero means no trust error at all, an untrusted root included. The two elements are the signer
  // and the root, where the chain ends because the root is self-signed.
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 2u);
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(signer);
  CertCloseStore(my, 0);
  // No certificate has serial ff, so this is a failure (1) and not bad usage (2), and the signer
  // is still there for the next remove.
  EXPECT_EQ(cert("remove --serial ff"), 1);
  EXPECT_EQ(cert("remove --serial 00c1"), 0);
  // A serial is taken with or without 0x, in either case, and with or without leading zeros.
  ASSERT_EQ(cert("new --subject 'Hex Forms' --serial 0x0D3E0001", out), 0);
  EXPECT_NE(readFile(out).find("serial 0d3e0001"), std::string::npos) << readFile(out);
  EXPECT_EQ(cert("remove --serial 0X0d3e0001"), 0);
  ASSERT_EQ(cert("new --subject 'Hex Forms' --serial 0x0D3E0002"), 0);
  // Seven digits without the leading zero still match 0d3e0002, so serials are compared by value
  // and not as text. Text that is not hexadecimal, as on the next line, is bad usage.
  EXPECT_EQ(cert("remove --serial D3E0002"), 0);
  EXPECT_EQ(cert("remove --serial 0xzz"), 2);
  // Each certificate added to MY has been removed by now, so its directory may hold nothing but
  // the lock file.
  for (const auto& e : fs::directory_iterator(stores_.root() / "MY"))
    EXPECT_EQ(e.path().filename(), ".lock");
  EXPECT_EQ(cert("new"), 2);
  EXPECT_EQ(cert("frobnicate"), 2);
  EXPECT_EQ(cert("--help"), 0);
}

TEST_F(WinapiCertCommand, ImportsPemWithKeyAndPkcs12WithPassword) {
  CertPtr pemCert = makeCert({{{"CN", "Pem Import"}}, 0x21});
  const fs::path pemFile = dir_.path() / "both.pem";
  writeFile(pemFile, keyPem(testKey(0)) + pem(pemCert.get()));
  ASSERT_EQ(cert("import " + pemFile.string()), 0);

  // The certificate has to be made with testKey(1), because PKCS12_create refuses a private key
  // that does not match the certificate.
  CertPtr pfxCert = makeCert({{{"CN", "Pfx Import"}}, 0x22, -1, 365, false, 1});
  PKCS12* p12 = PKCS12_create("s3cret", "pfx", testKey(1), pfxCert.get(), nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  // The first i2d_PKCS12 call, given no buffer, returns just the encoded length. The second writes
  // the bytes and moves its pointer past them, so it gets p, and blob keeps its own start.
  std::string blob(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)), '\0');
  auto* p = reinterpret_cast<unsigned char*>(blob.data());
  i2d_PKCS12(p12, &p);
  PKCS12_free(p12);
  writeFile(dir_.path() / "signer.p12", blob);
  writeFile(dir_.path() / "pw", "wrong\n");
  EXPECT_EQ(cert("import " + (dir_.path() / "signer.p12").string() + " --password-file " +
                 (dir_.path() / "pw").string()),
            1);
  // A password file is read as every password file is: a NUL byte is refused with its offset,
  // not taken as the end of the password ("s3" would be tried).
  writeFile(dir_.path() / "pw", std::string("s3\0cret\n", 8));
  const std::string refused = (dir_.path() / "refused").string();
  EXPECT_EQ(cert("import " + (dir_.path() / "signer.p12").string() + " --password-file " +
                     (dir_.path() / "pw").string(),
                 refused),
            1);
  EXPECT_NE(readFile(refused + ".err").find("the password holds a NUL byte at byte offset 2"),
            std::string::npos)
      << readFile(refused + ".err");
  // The file was sealed with s3cret and this opens it, so the line end after the password is not
  // taken as part of it.
  writeFile(dir_.path() / "pw", "s3cret\n");
  ASSERT_EQ(cert("import " + (dir_.path() / "signer.p12").string() + " --password-file " +
                 (dir_.path() / "pw").string()),
            0);

  const std::string out = (dir_.path() / "list").string();
  ASSERT_EQ(cert("list", out), 0);
  const std::string listing = readFile(out);
  EXPECT_NE(listing.find("CN=Pem Import"), std::string::npos);
  EXPECT_NE(listing.find("CN=Pfx Import"), std::string::npos);
  EXPECT_EQ(listing.find("key:        no"), std::string::npos);  // both came with their keys
  // The count also shows that the two refused imports added nothing.
  EXPECT_NE(listing.find("2 certificates in MY"), std::string::npos);
  // The password never reaches the output.
  EXPECT_EQ(listing.find("s3cret"), std::string::npos);
  EXPECT_EQ(readFile(out + ".err").find("s3cret"), std::string::npos);
}

TEST_F(WinapiCertCommand, ImportOfABadFileNamesTheFile) {
  const fs::path bad = dir_.path() / "bad.pem";
  // The armour lines are well formed but the body is not base64, so the failure comes from
  // decoding and not from a missing file.
  writeFile(bad, "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n");
  const std::string out = (dir_.path() / "import").string();
  EXPECT_EQ(cert("import " + bad.string(), out), 1);
  EXPECT_NE(readFile(out + ".err").find(bad.string()), std::string::npos);
}

// The same commands run directly (no shell between), with both streams apart.
class WinapiCertRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  // Arguments go over as a list, so names with spaces, quotes or control characters arrive byte
  // for byte. The result holds the exit status and each stream's text.
  Ran telkoda(const std::vector<std::string>& args) { return runProgram(telkodaPath(), args); }
  // Opening with the existing flag keeps the count from creating the store. A store that can't be
  // opened counts as 0, so a result of 0 means either no store or an empty one.
  std::size_t certificatesIn(const char16_t* store) {
    HCERTSTORE s = openUserStore(store, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
    if (s == nullptr) return 0;
    const std::size_t n = certificateNames(s).size();
    CertCloseStore(s, 0);
    return n;
  }
  // Returns the full path, so a call can stand directly inside an argument list.
  fs::path write(const std::string& name, const std::string& content) {
    writeFile(dir_.path() / name, content);
    return dir_.path() / name;
  }
  TempCertStores stores_;
  TempDir dir_;
};

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(WinapiCertRun, RemoveOfASerialThatTwoCertificatesShareRemovesNoneUnlessChosen) {
  // A serial is unique only within one issuer, so two roots can each issue 0a0b. The roots go to
  // Root, which leaves just the two signers in MY.
  for (const char* root : {"Root A", "Root B"}) {
    ASSERT_EQ(telkoda({"cert", "new", "--subject", root, "--ca", "--store", "Root"}).status, 0);
    ASSERT_EQ(telkoda({"cert", "new", "--subject", std::string("Signer of ") + root,
                       "--issuer-subject", root, "--issuer-store", "Root", "--serial", "0a0b"})
                  .status,
              0);
  }
  const Ran both = telkoda({"cert", "remove", "--serial", "0a0b"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(certificatesIn(u"MY"), 2u) << "something was removed";
  // The newline in the searched text ties the match to the end of the line, so a longer serial
  // that starts with 0a0b would not count.
  EXPECT_EQ(occurrences(both.out, "serial:     0a0b\n"), 2u) << both.out;
  EXPECT_EQ(occurrences(both.out, "thumbprint: "), 2u) << both.out;
  EXPECT_NE(both.out.find("subject:    CN=Signer of Root A\nissuer:     CN=Root A\n"),
            std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find("subject:    CN=Signer of Root B\nissuer:     CN=Root B\n"),
            std::string::npos)
      << both.out;
  EXPECT_EQ(both.err,
            "telkoda: cert remove: 2 certificates in store MY have serial 0a0b (listed); none is "
            "removed: choose one with --issuer or --thumbprint, or give --all\n");
  // Both streams in one file, as `>log 2>&1` gives them: the listing first, then the line about it.
  const std::string log = (dir_.path() / "both.log").string();
  // Output to a file is normally buffered while the error stream is not, so the order holds only
  // if the listing is flushed before the error line is written.
  EXPECT_EQ(run("'" + telkodaPath() + "' cert remove --serial 0a0b >'" + log + "' 2>&1"), 1);
  EXPECT_EQ(readFile(log), both.out + both.err);

  // --issuer narrows the match to one, as cert list shows the issuer or by its common name.
  const Ran one = telkoda({"cert", "remove", "--serial", "0a0b", "--issuer", "cn=root a"});
  EXPECT_EQ(one.status, 0) << one.err;
  // The issuer was given as cn=root a, so the match ignores case. Root B's signer has to survive
  // it.
  EXPECT_EQ(one.out, "MY: removed CN=Signer of Root A\n");
  EXPECT_EQ(certificatesIn(u"MY"), 1u);
  // Root A's signer is gone, so the bare common name now matches nothing. A remove that ignored
  // --issuer would find Root B's signer and succeed.
  EXPECT_EQ(telkoda({"cert", "remove", "--serial", "0a0b", "--issuer", "Root A"}).status, 1);

  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Third", "--serial", "0a0b"}).status, 0);
  const Ran all = telkoda({"cert", "remove", "--serial", "0a0b", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  // The two removed are Root B's signer and Third, which shares the serial but has no separate
  // issuer.
  EXPECT_EQ(occurrences(all.out, "MY: removed "), 2u) << all.out;
  EXPECT_EQ(certificatesIn(u"MY"), 0u);
}

struct IssuerCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Entries are separated by | and each is split at its first =, so a value may itself hold commas
  // and colons.
  const char* extensions;  // of the would-be issuer, as OpenSSL's configuration lines
  const char* why;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it a failure would print the bytes of the struct.
void PrintTo(const IssuerCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiCertNewIssuer : public WinapiCertRun,
                            public ::testing::WithParamInterface<IssuerCase> {};

TEST_P(WinapiCertNewIssuer, ThatMayNotIssueIsRefusedByName) {
  CertPtr issuer = makeCert({{{"CN", "Not A CA"}}, 0x31});
  // Its extensions as the case gives them, in place of makeCert's.
  while (X509_get_ext_count(issuer.get()) > 0)
    X509_EXTENSION_free(X509_delete_ext(issuer.get(), 0));
  std::string lines = GetParam().extensions;
  // In the key usage case the first | is at 33, so the first pass takes characters 0 to 32 and the
  // next starts at 34. On the last entry find gives npos, substr stops at the end of the text, and
  // at is set to the size, which ends the loop.
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('|', at);
    const std::string line = lines.substr(at, end - at);
    const std::size_t eq = line.find('=');
    X509V3_CTX ctx;
    // The certificate stands as both issuer and subject because it is self-signed.
    X509V3_set_ctx(&ctx, issuer.get(), issuer.get(), nullptr, nullptr, 0);
    X509_EXTENSION* e =
        X509V3_EXT_conf(nullptr, &ctx, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    ASSERT_NE(e, nullptr) << line;
    // X509_add_ext stores a copy, so e is still owned here and is freed next. The -1 appends,
    // which keeps the order of the case.
    X509_add_ext(issuer.get(), e, -1);
    X509_EXTENSION_free(e);
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  // The signature covers the extensions, so signing has to come after the last of them is in
  // place.
  X509_sign(issuer.get(), testKey(0), EVP_sha256());
  ASSERT_EQ(telkoda({"cert", "import",
                     write("issuer.pem", keyPem(testKey(0)) + pem(issuer.get())).string()})
                .status,
            0);
  const Ran made =
      telkoda({"cert", "new", "--subject", "Would Be", "--issuer-subject", "Not A CA"});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err, std::string("telkoda: cert new: the issuer CN=Not A CA may not issue "
                                  "certificates: ") +
                          GetParam().why + "; use one made with `telkoda cert new --ca`\n");
  // The one certificate is the imported issuer itself.
  EXPECT_EQ(certificatesIn(u"MY"), 1u) << "a certificate was added";
}

// Each case breaks one rule alone: the second does say CA:TRUE, so its refusal can come only from
// the key usage.
INSTANTIATE_TEST_SUITE_P(
    Issuers, WinapiCertNewIssuer,
    ::testing::Values(IssuerCase{"basic_constraints_without_ca", "basicConstraints=CA:FALSE",
                                 "its basic constraints say it is no CA"},
                      IssuerCase{
                          "key_usage_without_certificate_signing",
                          "basicConstraints=critical,CA:TRUE|keyUsage=critical,digitalSignature",
                          "its key usage leaves out certificate signing"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the refusals above: an issuer made with --ca, also in MY, is accepted.
TEST_F(WinapiCertRun, NewWithACaIssuerStillWorks) {
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Real CA", "--ca"}).status, 0);
  const Ran made = telkoda({"cert", "new", "--subject", "Issued", "--issuer-subject", "Real CA"});
  EXPECT_EQ(made.status, 0) << made.err;
}

struct NameCase {
  const char* name;
  std::string commonName;  // as the certificate holds it
  // For the newline case this includes the text after the newline, since the output has line ends
  // of its own and a bare newline would always be found.
  std::string raw;         // what must never reach the output as it is
  std::string shown;       // how the output shows it
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiCertNames : public WinapiCertRun, public ::testing::WithParamInterface<NameCase> {};

// Every line that carries a name from a certificate or a signature, on either stream.
TEST_P(WinapiCertNames, WithControlCharactersAreShownEscaped) {
  const NameCase& c = GetParam();
  // The serial 0x41 is what --serial 41 selects below, as serials on the command line are
  // hexadecimal.
  CertPtr cert = makeCert({{{"CN", c.commonName}}, 0x41, -1, 365, true, 1});
  const fs::path file = write("named.pem", keyPem(testKey(1)) + pem(cert.get()));
  const fs::path data = write("data", "drawing bytes");
  const fs::path sig = dir_.path() / "data.p7s";
  std::vector<std::pair<std::string, Ran>> runs;
  // The order matters: import puts in place the certificate and key that sign needs, sign writes
  // the data.p7s that verify reads, and remove comes last. The two arrays below are indexed in
  // this same order.
  runs.emplace_back("import", telkoda({"cert", "import", file.string()}));
  runs.emplace_back("list", telkoda({"cert", "list"}));
  // Its own root, not trusted: sign warns and verify fails, both naming it.
  runs.emplace_back("sign", telkoda({"sign", "--subject", "Evil", "--issuer", c.commonName,
                                     "--serial", "41", "-o", sig.string(), data.string()}));
  runs.emplace_back("verify", telkoda({"verify", sig.string(), data.string()}));
  runs.emplace_back("remove", telkoda({"cert", "remove", "--serial", "41"}));
  const int statuses[] = {0, 0, 0, 1, 0};
  // sign succeeds, so its warning on the error stream is where it names the certificate. verify
  // puts the name on the output although it exits with 1.
  const char* const shownOn[] = {"out", "out", "err", "out", "out"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& [what, ran] = runs[i];
    EXPECT_EQ(ran.status, statuses[i]) << what << ": " << ran.err;
    // Both streams are searched together, so a raw name on the stream not checked for the escaped
    // form fails too.
    EXPECT_EQ((ran.out + ran.err).find(c.raw), std::string::npos) << what << " shows it raw";
    const std::string& stream = std::string(shownOn[i]) == "out" ? ran.out : ran.err;
    EXPECT_NE(stream.find(c.shown), std::string::npos) << what << ": " << stream;
  }
  // The line after the bad verdict names the certificate (quoted when its name needs quotes).
  const std::string& advice = runs[3].second.err;
  // rfind with position 0 can match only at the start, which makes this a test of how the line
  // begins.
  EXPECT_EQ(advice.rfind("telkoda: verify: not accepted: the root certificate CN=", 0), 0u) << advice;
  EXPECT_NE(advice.find(c.shown), std::string::npos) << advice;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WinapiCertNames,
    ::testing::Values(
        NameCase{"escape", "Evil\x1b[2J\x1b[HVerdict: The digital signature is valid.", "\x1b",
                 "Evil\\x1b[2J\\x1b[HVerdict: The digital signature is valid."},
        NameCase{"newline", "Evil\nVerdict: fake", "\nVerdict: fake", "Evil\\x0aVerdict: fake"},
        NameCase{"c1_control",
                 "Evil\xc2\x9b"
                 "2J",
                 "\xc2\x9b", "Evil\\u009b2J"},
        NameCase{"bidi_override",
                 "Evil\xe2\x80\xae"
                 "fdp.exe",
                 "\xe2\x80\xae", "Evil\\u202efdp.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the name comes from the command line and not from an imported file, and the line that
// reports the new certificate has to escape it too.
TEST_F(WinapiCertRun, NewShowsTheNameItMadeEscaped) {
  const Ran made = telkoda({"cert", "new", "--subject", "Red\x1b[31m", "--serial", "51"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out.rfind("MY: added CN=Red\\x1b[31m, serial 51, thumbprint ", 0), 0u) << made.out;
}

TEST_F(WinapiCertRun, Pkcs12PasswordFilePastItsLimitIsRefusedBeforeItIsRead) {
  CertPtr cert = makeCert({{{"CN", "Pfx Limit"}}, 0x61, -1, 365, false, 1});
  const fs::path pfx = write("signer.p12", pkcs12Of(cert.get(), testKey(1), "s3cret"));
  const fs::path huge = dir_.path() / "huge";
  write("huge", "");
  // The file must exist before it can be resized. The shift needs a 64-bit operand, since 2 to the
  // 40th does not fit in an int.
  fs::resize_file(huge, 1ull << 40);  // 1 TiB, none of it on the disk
  const Ran ran = telkoda({"cert", "import", pfx.string(), "--password-file", huge.string()});
  EXPECT_EQ(ran.status, 1);
  // The message gives the exact size, 1099511627776 bytes, which is known from the file's metadata
  // without reading its content.
  EXPECT_EQ(ran.err, "telkoda: " + huge.string() +
                         ": is 1099511627776 bytes; a password file holds at most 65536 bytes "
                         "(64 KiB)\n");
  EXPECT_EQ(certificatesIn(u"MY"), 0u);
}

}  // namespace
