// The host's crypt, sign and verify commands, run as a user runs them.
#include "CryptTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
  // Runs telkoda with the arguments, after the environment settings given; its output (both
  // streams) lands in m_output.
  int run(const std::string& arguments, const std::string& environment = std::string()) {
    const std::filesystem::path out = m_stores.root() / "output.txt";
    const std::string command = environment + " '" + telkoda() + "' " + arguments +
                                " </dev/null >'" + out.string() + "' 2>&1";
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

// A signer whose chain ends in a trusted root, in the test's stores.
class CryptCommandSigner : public CryptCommand {
 protected:
  void SetUp() override {
    CryptCommand::SetUp();
    if (IsSkipped()) return;
    const cryptest::Identity root =
        cryptest::makeIdentity(cryptest::CertSpec{"Chunk Root", {0x02}, -1, 365, true, 0});
    const cryptest::Identity signer = cryptest::makeIdentity(
        cryptest::CertSpec{"Chunk Signer", {0x0c}, -1, 365, false, 1}, &root);
    m_stores.add("Root", root, false);
    m_stores.add("MY", signer, true);
  }
  std::string sign(const std::string& output, const std::string& files) const {
    return "sign --subject 'Chunk Signer' --issuer 'Chunk Root' --serial 0c -o '" + output + "'" +
           files;
  }
};

// The signer is there, but its store may not be used: the line tells the store's trouble.
TEST_F(CryptCommandSigner, StoreThatMayNotBeUsedIsNamedRatherThanTheCertificateMissing) {
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  const std::filesystem::path my = m_stores.root() / "stores" / "MY";
  std::filesystem::permissions(my, std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(run(sign(path("data.sig"), " '" + path("data") + "'")), 1);
  EXPECT_NE(m_output.find(my.string()), std::string::npos) << m_output;
  EXPECT_NE(m_output.find("chmod 700"), std::string::npos) << m_output;
  EXPECT_EQ(m_output.find("no certificate"), std::string::npos) << m_output;
  EXPECT_FALSE(std::filesystem::exists(path("data.sig")));
}

TEST_F(CryptCommandSigner, FilesCutIntoManyChunksGiveTheSameSignatureAsWholeFiles) {
  Bytes first(1000), second(777);
  for (size_t i = 0; i < first.size(); ++i) first[i] = std::uint8_t(i * 3);
  for (size_t i = 0; i < second.size(); ++i) second[i] = std::uint8_t(i * 5 + 1);
  m_stores.writeFile("first", first);
  m_stores.writeFile("second", second);
  const std::string files = " '" + path("first") + "' '" + path("second") + "'";
  ASSERT_EQ(run(sign(path("whole.sig"), files)), 0) << m_output;
  EXPECT_NE(m_output.find("signed 2 chunk(s)"), std::string::npos) << m_output;
  // Chunks of 7 bytes: 143 of the first file, 111 of the second.
  ASSERT_EQ(run(sign(path("cut.sig"), files), "TELKODA_CHUNK_BYTES=7"), 0) << m_output;
  EXPECT_NE(m_output.find("signed 254 chunk(s)"), std::string::npos) << m_output;
  const std::string whole = readAll(path("whole.sig"));
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(whole == readAll(path("cut.sig"))) << "the signature depends on the chunks";
  EXPECT_EQ(run("verify '" + path("whole.sig") + "'" + files, "TELKODA_CHUNK_BYTES=5"), 0)
      << m_output;
  EXPECT_NE(m_output.find("Verdict: The digital signature is valid."), std::string::npos);
}

TEST_F(CryptCommandSigner, SignatureGoesToStandardOutputAloneAndAFullDeviceFailsTheSign) {
  m_stores.writeFile("data", cryptest::bytesOf("signed bytes"));
  const std::string files = " '" + path("data") + "'";
  ASSERT_EQ(run(sign(path("file.sig"), files)), 0) << m_output;
  const std::string out = path("stdout.sig");
  const std::string command = "'" + telkoda() + "' " + sign("-", files) + " </dev/null 2>'" +
                              path("stderr.txt") + "' | cat >'" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(readAll(out) == readAll(path("file.sig"))) << "standard output is not the signature";
  EXPECT_EQ(readAll(path("stderr.txt")).find("signed 1 chunk(s)"), 0u);
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(run(sign("/dev/full", files)), 1);
    EXPECT_EQ(m_output, "telkoda: /dev/full: No space left on device\n");
  }
}

TEST_F(CryptCommand, InputLargerThanOneEncryptionIsRefusedBeforeItIsRead) {
  m_stores.writeFile("pw", cryptest::bytesOf("secret"));
  const std::filesystem::path huge = m_stores.root() / "huge.bin";
  { std::ofstream(huge, std::ios::binary); }
  std::filesystem::resize_file(huge, 0x100000000ull);  // 4 GiB without a byte on the disk
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' '" + huge.string() + "' '" +
                path("out") + "'"),
            1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "it was read";
  EXPECT_EQ(m_output, "telkoda: " + huge.string() +
                          ": is 4294967296 bytes; one encryption or decryption takes at most "
                          "4294967295 bytes\n");
  EXPECT_FALSE(std::filesystem::exists(path("out")));
}

// What the crypt service cannot do in place is refused before any file is touched, in one line
// that names the refused value and what is accepted.
TEST_F(CryptCommand, RefusedKeyChoiceNamesWhatWasRefusedAndWhatIsAccepted) {
  m_stores.writeFile("pw", cryptest::bytesOf("secret"));
  m_stores.writeFile("data.bin", Bytes(8, 3));
  struct Case {
    const char* options;
    const char* refused;
    const char* accepted;
  };
  const Case cases[] = {
      {"--bits 41", "--bits 41 is refused", "40 to 128 in steps of 8"},
      {"--bits 129", "--bits 129 is refused", "40 to 128 in steps of 8"},
      {"--bits 256", "--bits 256 is refused", "40 to 128 in steps of 8"},
      {"--provider 'Microsoft Base Cryptographic Provider v1.0' --bits 64", "--bits 64 is refused",
       "40 to 56 in steps of 8"},
      {"--alg 0x6610", "--alg 0x6610 (AES-256) is refused: a block cipher cannot encrypt in place",
       "accepted: 0x6801 (RC4)"},
      {"--alg 0x6602", "--alg 0x6602 (RC2) is refused", "accepted: 0x6801 (RC4)"},
      {"--provider-type 5", "--provider-type 5 is refused", "1 (PROV_RSA_FULL) or 24"},
      {"--provider-type 24", "is refused with type 24",
       "\"Microsoft Enhanced RSA and AES Cryptographic Provider\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' " + c.options + " '" +
                  path("data.bin") + "' '" + path("out") + "'"),
              2);
    EXPECT_EQ(1u, std::count(m_output.begin(), m_output.end(), '\n')) << m_output;
    EXPECT_NE(m_output.find(c.refused), std::string::npos) << m_output;
    EXPECT_NE(m_output.find(c.accepted), std::string::npos) << m_output;
    EXPECT_FALSE(std::filesystem::exists(path("out")));
  }
  EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' --provider 'microsoft base " +
                "cryptographic provider v1.0' --bits 56 '" + path("data.bin") + "' '" +
                path("out") + "'"),
            0)
      << m_output;
}

TEST_F(CryptCommand, HelpNamesTheAcceptedValuesAndThatOnlyStreamCiphersEncryptInPlace) {
  ASSERT_EQ(run("crypt --help"), 0);
  for (const char* text : {"0x6801 (RC4)", "stream ciphers encrypt in place", "40 to 128",
                           "1 (PROV_RSA_FULL)", "24 (PROV_RSA_AES)"})
    EXPECT_NE(m_output.find(text), std::string::npos) << text;
}

TEST_F(CryptCommand, ChunkKnobThatIsNoNumberIsRefusedInOneLine) {
  m_stores.writeFile("data.bin", Bytes(8, 3));
  m_stores.writeFile("data.p7s", Bytes(8, 3));
  for (const char* value : {"abc", "0", "12x", "-1", "4294967296"}) {
    SCOPED_TRACE(value);
    const std::string knob = std::string("TELKODA_CHUNK_BYTES='") + value + "'";
    EXPECT_EQ(run("verify '" + path("data.p7s") + "' '" + path("data.bin") + "'", knob), 1);
    EXPECT_EQ(
        "telkoda: verify: TELKODA_CHUNK_BYTES is not a number of bytes from 1 to "
        "4294967295\n",
        m_output);
  }
}

}  // namespace
