// The host's crypt, sign and verify commands, run as a user runs them.
#include "CryptTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using cryptest::Bytes;

std::string telkoda() {
  const char* bin = std::getenv("TELKODA_BIN_DIR");
  return bin == nullptr ? std::string() : std::string(bin) + "/telkoda";
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CryptCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkoda().empty()) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  }
  // Runs telkoda with the arguments; its output (both streams) lands in m_output.
  int run(const std::string& arguments) {
    const std::filesystem::path out = m_stores.root() / "output.txt";
    const std::string command =
        "'" + telkoda() + "' " + arguments + " </dev/null >'" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    m_output = readAll(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const std::string& name) const { return (m_stores.root() / name).string(); }

  cryptest::TempStores m_stores;
  std::string m_output;
};

TEST_F(CryptCommand, PasswordFileLosesOneFinalLineBreakOnly) {
  m_stores.writeFile("data.bin", Bytes(16, 0));
  struct Case {
    const char* file;
    const char* content;
    bool sameAsPlain;
  };
  const Case cases[] = {{"pw-plain", "secret", true},
                        {"pw-lf", "secret\n", true},
                        {"pw-crlf", "secret\r\n", true},
                        {"pw-two-lf", "secret\n\n", false}};
  for (const Case& c : cases) {
    m_stores.writeFile(c.file, cryptest::bytesOf(c.content));
    ASSERT_EQ(run("crypt encrypt --password-file '" + path(c.file) + "' '" + path("data.bin") +
                  "' '" + path(std::string(c.file) + ".enc") + "'"),
              0)
        << m_output;
    EXPECT_EQ(m_output.find("secret"), std::string::npos) << "the password was shown";
    // RC4 over zeros gives the key stream: the known answer for "secret", 128 bits.
    const std::string cipher = readAll(path(std::string(c.file) + ".enc"));
    const std::string known("\x09\x3e\x14\x7b\x70\x3b\xdf\xd1\x00\x6b\xf3\x5e\x5a\xb3\x08\x57", 16);
    EXPECT_EQ(cipher == known, c.sameAsPlain) << c.file;
  }
  ASSERT_EQ(run("crypt decrypt --password-file '" + path("pw-lf") + "' '" + path("pw-lf.enc") +
                "' '" + path("back.bin") + "'"),
            0);
  EXPECT_EQ(readAll(path("back.bin")), std::string(16, '\0'));
}

TEST_F(CryptCommand, MissingPasswordOrBadUsageFails) {
  m_stores.writeFile("data.bin", Bytes(4, 1));
  EXPECT_EQ(run("crypt encrypt '" + path("data.bin") + "' '" + path("out.bin") + "'"), 1);
  EXPECT_NE(m_output.find("password"), std::string::npos);
  EXPECT_EQ(run("crypt encrypt --password secret in out"), 2);
  EXPECT_EQ(run("crypt scramble a b"), 2);
  EXPECT_EQ(run("sign --subject S -o x a"), 2);
}

TEST_F(CryptCommand, SignThenVerifyGivesTheVerdictAndItsExitStatus) {
  const cryptest::Identity root =
      cryptest::makeIdentity(cryptest::CertSpec{"Cli Root", {0x01}, -1, 365, true, 0});
  const cryptest::Identity signer = cryptest::makeIdentity(
      cryptest::CertSpec{"Cli Signer", {0x0a, 0x0b}, -1, 365, false, 1}, &root);
  m_stores.add("Root", root, false);
  m_stores.add("MY", signer, true);
  m_stores.writeFile("one", cryptest::bytesOf("first"));
  m_stores.writeFile("two", cryptest::bytesOf("second"));
  const std::string chunks = " '" + path("one") + "' '" + path("two") + "'";
  ASSERT_EQ(run("sign --subject 'Cli Signer' --issuer 'Cli Root' --serial 0a0b -o '" + path("sig") +
                "'" + chunks),
            0)
      << m_output;
  EXPECT_EQ(run("verify '" + path("sig") + "'" + chunks), 0) << m_output;
  EXPECT_NE(m_output.find("Verdict: The digital signature is valid."), std::string::npos);
  EXPECT_NE(m_output.find("Subject: Cli Signer"), std::string::npos);
  EXPECT_NE(m_output.find("Serial: 0a0b"), std::string::npos);
  EXPECT_EQ(run("verify '" + path("sig") + "' '" + path("two") + "' '" + path("one") + "'"), 1);
  EXPECT_NE(m_output.find("Verdict: Bad signature!"), std::string::npos);
  EXPECT_EQ(run("sign --subject 'Cli Signer' --issuer 'Cli Root' --serial 0A0B -o '" +
                path("sig2") + "'" + chunks),
            1);
}

}  // namespace
