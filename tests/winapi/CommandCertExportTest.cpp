// SPDX-License-Identifier: Apache-2.0
// telkoda cert export and the way sign and export choose a certificate (by thumbprint, by a
// subject alone, or by subject, issuer and serial), run as a user runs them in a temporary store.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CertExport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
    writeFile(path("data"), "the drawing's bytes");
  }
  Ran telkoda(const std::vector<std::string>& args) { return runProgram(telkodaPath(), args); }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  // Imports a certificate made by the test (with its key, for MY) and gives the thumbprint that
  // the import's line names.
  std::string import(X509* cert, EVP_PKEY* key, const std::string& store) {
    const std::string file = path("import.pem");
    writeFile(file, (key != nullptr ? keyPem(key) : std::string()) + pem(cert));
    const Ran imported = telkoda({"cert", "import", file, "--store", store});
    EXPECT_EQ(imported.status, 0) << imported.err;
    const std::string::size_type at = imported.out.find("thumbprint ");
    EXPECT_NE(at, std::string::npos) << imported.out;
    return at == std::string::npos ? std::string() : imported.out.substr(at + 11, 40);
  }
  // Whether OpenSSL's cms -verify, trusting only the roots of `caFile`, accepts the signature.
  bool opensslTrusts(const std::string& signature, const std::string& caFile) {
    return run("openssl cms -verify -binary -inform DER -in '" + signature + "' -content '" +
               path("data") + "' -CAfile '" + caFile + "' -out /dev/null 2>/dev/null") == 0;
  }

  TempCertStores stores_;
  TempDir dir_;
};

// The root that cert new made, exported, is all that OpenSSL needs to trust a signature of sign;
// another root is not.
TEST_F(CertExport, ExportedRootLetsOpenSslTrustASignatureOfSign) {
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Exp Root", "--ca", "--store", "Root"}).status, 0);
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Other Root", "--ca", "--store", "Root"}).status,
            0);
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Exp Signer", "--issuer-subject", "Exp Root",
                     "--issuer-store", "Root"})
                .status,
            0);
  const Ran signed_ = telkoda({"sign", "--subject", "Exp Signer", "-o", path("sig"), path("data")});
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  const Ran exported = telkoda(
      {"cert", "export", "--subject", "Exp Root", "--store", "Root", "-o", path("root.pem")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out.rfind("Exported CN=Exp Root, thumbprint ", 0), 0u) << exported.out;
  EXPECT_TRUE(contains(exported.out, ", of store Root as PEM to " + path("root.pem")))
      << exported.out;
  EXPECT_TRUE(opensslTrusts(path("sig"), path("root.pem")));
  ASSERT_EQ(telkoda({"cert", "export", "--subject", "Other Root", "--store", "Root", "-o",
                     path("other.pem")})
                .status,
            0);
  EXPECT_FALSE(opensslTrusts(path("sig"), path("other.pem")));
}

// PEM is the certificate's bytes in base64 lines of 64 characters ended by a line feed, as
// OpenSSL writes them; DER is the bytes themselves; standard output gets the same bytes, with
// the summary on standard error. No key is written.
TEST_F(CertExport, PemAndDerAreTheCertificatesBytesToAFileOrStandardOutput) {
  CertPtr cert = makeCert({{{"CN", "Exported"}, {"O", "Firm"}}, 0x5151});
  const std::string thumb = import(cert.get(), testKey(0), "MY");
  ASSERT_EQ(thumb.size(), 40u);
  const std::vector<BYTE> bytes = der(cert.get());
  const std::string derText(bytes.begin(), bytes.end());
  struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--thumbprint", thumb, "-o", path("c.pem")}, pem(cert.get())},
      {{"--thumbprint", "0x" + thumb, "--der", "-o", path("c.der")}, derText},
      {{"--subject", "exported"}, pem(cert.get())},
      {{"--subject", "Exported", "--der", "-o", "-"}, derText},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"cert", "export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const Ran exported = telkoda(args);
    ASSERT_EQ(exported.status, 0) << exported.err;
    const bool toFile = c.args[c.args.size() - 2] == "-o" && c.args.back() != "-";
    EXPECT_EQ(toFile ? readFile(c.args.back()) : exported.out, c.expected);
    const std::string& summary = toFile ? exported.out : exported.err;
    EXPECT_TRUE(contains(summary, "Exported CN=Exported, O=Firm, thumbprint " + thumb)) << summary;
    EXPECT_FALSE(contains(exported.out, "PRIVATE KEY"));
  }
}

// --chain writes the certificate and then each issuer, up to the root; a chain whose root is in
// no store is written as far as it goes, with a warning that says what is missing.
TEST_F(CertExport, ChainWritesTheIssuersUpToTheRoot) {
  CertPtr root = makeCert({{{"CN", "Chain Root"}}, 0x61, -1, 365, true, 1});
  CertPtr middle =
      makeCert({{{"CN", "Chain Middle"}}, 0x62, -1, 365, true, 2}, root.get(), testKey(1));
  CertPtr leaf =
      makeCert({{{"CN", "Chain Leaf"}}, 0x63, -1, 365, false, 3}, middle.get(), testKey(2));
  import(middle.get(), nullptr, "CA");
  const std::string thumb = import(leaf.get(), testKey(3), "MY");
  Ran partial = telkoda({"cert", "export", "--thumbprint", thumb, "--chain"});
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_EQ(partial.out, pem(leaf.get()) + pem(middle.get()));
  EXPECT_TRUE(contains(partial.err, "warning: the chain is written as far as it goes: "))
      << partial.err;
  EXPECT_TRUE(contains(partial.err, "CN=Chain Root")) << partial.err;
  import(root.get(), nullptr, "Root");
  const Ran whole = telkoda({"cert", "export", "--thumbprint", thumb, "--chain", "-o", path("c")});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(readFile(path("c")), pem(leaf.get()) + pem(middle.get()) + pem(root.get()));
  EXPECT_EQ(whole.err, "");
  EXPECT_TRUE(contains(whole.out, "with 2 issuers up to CN=Chain Root")) << whole.out;
}

// sign --thumbprint signs with that certificate, also where a subject text would find another
// first: the crypt service is handed a subject that finds it.
TEST_F(CertExport, SignByThumbprintUsesThatCertificate) {
  CertPtr first = makeCert({{{"CN", "Twin A"}}, 0x71, -1, 365, false, 1});
  CertPtr second = makeCert({{{"CN", "Twin B"}}, 0x72, -1, 365, false, 2});
  import(first.get(), testKey(1), "MY");
  const std::string thumb = import(second.get(), testKey(2), "MY");
  const Ran signed_ = telkoda({"sign", "--thumbprint", thumb, "-o", path("sig"), path("data")});
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  const Ran verified = telkoda({"verify", path("sig"), path("data")});
  EXPECT_TRUE(contains(verified.out, "subject:    CN=Twin B\n")) << verified.out;
  EXPECT_TRUE(contains(verified.out, "thumbprint: " + thumb + "\n")) << verified.out;
}

// A certificate whose whole subject is part of the subject of one before it cannot be found by
// the crypt service's lookup: sign says so, names the one in the way, and writes nothing.
TEST_F(CertExport, SignByThumbprintOfACertificateTheLookupCannotReachSaysWhy) {
  CertPtr longer = makeCert({{{"CN", "Jane Doe Two"}}, 0x81, -1, 365, false, 1});
  CertPtr shorter = makeCert({{{"CN", "Jane Doe"}}, 0x82, -1, 365, false, 2});
  const std::string inTheWay = import(longer.get(), testKey(1), "MY");
  const std::string thumb = import(shorter.get(), testKey(2), "MY");
  const Ran signed_ = telkoda({"sign", "--thumbprint", thumb, "-o", path("sig"), path("data")});
  EXPECT_EQ(signed_.status, 1);
  EXPECT_TRUE(contains(signed_.err,
                       "telkoda: sign: the crypt service takes the first certificate "
                       "of store MY whose subject contains the text it is given, and "
                       "for CN=Jane Doe (thumbprint " +
                           thumb + ") that is CN=Jane Doe Two (thumbprint " + inTheWay + ")"))
      << signed_.err;
  EXPECT_FALSE(fs::exists(path("sig")));
}

// --subject alone takes the one certificate with a key whose subject contains it: one without a
// key does not count for sign, but does for export, which then finds two.
TEST_F(CertExport, SubjectAloneNamesTheOneCertificateWithAKey) {
  CertPtr withKey = makeCert({{{"CN", "Solo Signer"}}, 0x91, -1, 365, false, 1});
  CertPtr without = makeCert({{{"CN", "Solo Signer Old"}}, 0x92, -1, 365, false, 2});
  const std::string thumb = import(withKey.get(), testKey(1), "MY");
  import(without.get(), nullptr, "MY");
  const Ran signed_ = telkoda({"sign", "--subject", "solo", "-o", path("sig"), path("data")});
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  const Ran verified = telkoda({"verify", path("sig"), path("data")});
  EXPECT_TRUE(contains(verified.out, "thumbprint: " + thumb + "\n")) << verified.out;
  const Ran exported = telkoda({"cert", "export", "--subject", "solo"});
  EXPECT_EQ(exported.status, 1);
  EXPECT_TRUE(contains(exported.err,
                       "telkoda: cert export: 2 certificates in store MY have "
                       "'solo' in their subject (CN=Solo Signer, thumbprint " +
                           thumb + "; CN=Solo Signer Old, thumbprint "))
      << exported.err;
}

struct ChoiceCase {
  const char* name;
  std::vector<std::string> args;  // DATA stands for the data file, SIG for the signature's
  int status;
  const char* line;  // a part of standard error
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class CertChoice : public CertExport, public ::testing::WithParamInterface<ChoiceCase> {};

// What cannot choose one certificate is one line, and nothing is written.
TEST_P(CertChoice, ThatFailsIsOneLineAndWritesNothing) {
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Pick One", "--serial", "01"}).status, 0);
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Pick Two", "--serial", "02"}).status, 0);
  writeFile(path("out"), "kept");
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args)
    args.push_back(a == "DATA" ? path("data") : a == "OUT" ? path("out") : a);
  const Ran ran = telkoda(args);
  EXPECT_EQ(ran.status, GetParam().status);
  EXPECT_TRUE(contains(ran.err, GetParam().line)) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  EXPECT_EQ(readFile(path("out")), "kept");
}

const std::string kNoSuchThumbprint(40, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, CertChoice,
    ::testing::Values(
        ChoiceCase{"SignSubjectOfTwo",
                   {"sign", "--subject", "Pick", "-o", "OUT", "DATA"},
                   1,
                   "sign: 2 certificates with a key in store MY have 'Pick' in their subject "
                   "(CN=Pick One, thumbprint "},
        ChoiceCase{"SignUnknownThumbprint",
                   {"sign", "--thumbprint", kNoSuchThumbprint, "-o", "OUT", "DATA"},
                   1,
                   "sign: no certificate in store MY has thumbprint aaaa"},
        ChoiceCase{"ExportShortThumbprint",
                   {"cert", "export", "--thumbprint", "0a", "-o", "OUT"},
                   1,
                   "no certificate in store MY has thumbprint 0a (a thumbprint is 40 hex digits)"},
        ChoiceCase{"ExportThumbprintNotHex",
                   {"cert", "export", "--thumbprint", "xyz", "-o", "OUT"},
                   2,
                   "cert export: --thumbprint must be hexadecimal"},
        ChoiceCase{
            "SignThumbprintAndSubject",
            {"sign", "--thumbprint", kNoSuchThumbprint, "--subject", "Pick", "-o", "OUT", "DATA"},
            2,
            "sign: --thumbprint chooses the certificate alone"},
        ChoiceCase{"SignIssuerWithoutSerial",
                   {"sign", "--subject", "Pick", "--issuer", "Pick One", "-o", "OUT", "DATA"},
                   2,
                   "sign: --issuer needs --serial too (or --subject alone)"},
        ChoiceCase{"ExportSerialWithoutIssuer",
                   {"cert", "export", "--subject", "Pick", "--serial", "01", "-o", "OUT"},
                   2,
                   "cert export: --serial needs --issuer too"},
        ChoiceCase{"ExportFirstOfTheSubjectHasAnotherSerial",
                   {"cert", "export", "--subject", "Pick", "--issuer", "Pick One", "--serial", "02",
                    "-o", "OUT"},
                   1,
                   "cert export: CN=Pick One, the first certificate in store MY with 'Pick' in "
                   "its subject, has the serial 01, not 02"},
        ChoiceCase{"ExportDerChain",
                   {"cert", "export", "--subject", "Pick One", "--der", "--chain", "-o", "OUT"},
                   2,
                   "cert export: --chain writes PEM only"},
        ChoiceCase{"ExportNoSubject",
                   {"cert", "export", "--subject", "Nobody", "-o", "OUT"},
                   1,
                   "cert export: no certificate in store MY has a subject with 'Nobody'"},
        ChoiceCase{"ExportStoreMissing",
                   {"cert", "export", "--subject", "Pick", "--store", "CA", "-o", "OUT"},
                   1,
                   "cert export: store CA does not exist yet"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
