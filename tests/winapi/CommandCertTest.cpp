// The telkoda cert commands, run as a user runs them, in a temporary store.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestCerts.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

class WinapiCertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  int cert(const std::string& args, const std::string& out = "/dev/null") {
    return run(telkodaPath() + " cert " + args + " >" + out + " 2>" + out + ".err");
  }
  TempCertStores stores_;
  TempDir dir_;
};

TEST_F(WinapiCertCommand, NewListRemoveWithExitStatuses) {
  const std::string out = (dir_.path() / "out").string();
  ASSERT_EQ(cert("new --subject 'Cmd Root' --ca --store Root --serial 0A0B"), 0);
  ASSERT_EQ(cert("new --subject 'CN=Cmd Signer' --issuer-subject 'Cmd Root' --issuer-store Root "
                 "--serial 00C1 --days 10"),
            0);
  ASSERT_EQ(cert("list", out), 0);
  const std::string listing = readFile(out);
  EXPECT_NE(listing.find("subject:    CN=Cmd Signer"), std::string::npos);
  EXPECT_NE(listing.find("issuer:     CN=Cmd Root"), std::string::npos);
  EXPECT_NE(listing.find("serial:     00c1"), std::string::npos);
  EXPECT_NE(listing.find("key:        yes"), std::string::npos);
  // The issued certificate chains to the new root without error.
  HCERTSTORE my =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  PCCERT_CONTEXT signer = CertEnumCertificatesInStore(my, nullptr);
  ASSERT_NE(signer, nullptr);
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(nullptr, signer, nullptr, signer->hCertStore, &para, 0,
                                      nullptr, &chain));
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 2u);
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(signer);
  CertCloseStore(my, 0);
  EXPECT_EQ(cert("remove --serial ff"), 1);
  EXPECT_EQ(cert("remove --serial 00c1"), 0);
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

  CertPtr pfxCert = makeCert({{{"CN", "Pfx Import"}}, 0x22, -1, 365, false, 1});
  PKCS12* p12 = PKCS12_create("s3cret", "pfx", testKey(1), pfxCert.get(), nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  std::string blob(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)), '\0');
  auto* p = reinterpret_cast<unsigned char*>(blob.data());
  i2d_PKCS12(p12, &p);
  PKCS12_free(p12);
  writeFile(dir_.path() / "signer.p12", blob);
  writeFile(dir_.path() / "pw", "wrong\n");
  EXPECT_EQ(cert("import " + (dir_.path() / "signer.p12").string() + " --password-file " +
                 (dir_.path() / "pw").string()),
            1);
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
  EXPECT_NE(listing.find("2 certificates in MY"), std::string::npos);
  // The password never reaches the output.
  EXPECT_EQ(listing.find("s3cret"), std::string::npos);
  EXPECT_EQ(readFile(out + ".err").find("s3cret"), std::string::npos);
}

TEST_F(WinapiCertCommand, ImportOfABadFileNamesTheFile) {
  const fs::path bad = dir_.path() / "bad.pem";
  writeFile(bad, "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n");
  const std::string out = (dir_.path() / "import").string();
  EXPECT_EQ(cert("import " + bad.string(), out), 1);
  EXPECT_NE(readFile(out + ".err").find(bad.string()), std::string::npos);
}

}  // namespace
