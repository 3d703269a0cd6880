// SPDX-License-Identifier: Apache-2.0
// The host's crypt, sign and verify commands, run as a user runs them.
#include "CryptTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using cryptest::Bytes;

// Path of the program under test. It is empty when the variable is not set, which the fixture's
// SetUp turns into a skip rather than a failure.
std::string telkoda() {
  const char* bin = std::getenv("TELKODA_BIN_DIR");
  return bin == nullptr ? std::string() : std::string(bin) + "/telkoda";
}

// The first line of verify's output when the crypt service's verdict is valid and a check of
// the host program refuses the signature: it never reads as valid.
const std::string kRefusedAlthoughValid =
    "Verdict: not accepted, for the reason on the last line (the crypt service alone says: The "
    "digital signature is valid.)\n";

// A file that cannot be opened reads as an empty string and raises no error. A test that compares
// two files for equality must therefore make sure that at least one of them holds something, or
// two absent files would pass as equal.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The base of the fixtures below. A test writes its input into the folder of m_stores, builds a
// command line as shell text, runs it with run() or runApart(), and then checks the exit status
// and the captured output. Arguments go through the shell, so paths must be quoted by whoever
// builds the text.
class CryptCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves this function only. A derived SetUp that calls this one goes on running
    // after it, and so has to ask IsSkipped() before it does any work of its own.
    if (telkoda().empty()) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  }
  // Runs telkoda with the arguments, after the environment settings given; its output (both
  // streams) lands in m_output.
  int run(const std::string& arguments, const std::string& environment = std::string(),
          const std::string& errorTarget = "&1") {
    // The capture file has one fixed name and is overwritten by the next run, so m_output speaks
    // of the latest run alone. It also lies among the test's own files, which matters to tests
    // that list the folder.
    const std::filesystem::path out = m_stores.root() / "output.txt";
    // The order of the redirections counts: standard output goes to the file first, so that the
    // default 2>&1 sends standard error to the same place. The environment text stands before the
    // program's name and may be assignments such as NAME=value or a whole shell command ending in
    // &&. Standard input is empty, so a prompt could not hold up the test.
    const std::string command = environment + " '" + telkoda() + "' " + arguments +
                                " </dev/null >'" + out.string() + "' 2>" + errorTarget;
    const int status = std::system(command.c_str());
    m_output = readAll(out);
    // A shell that did not exit normally gives -1, a value that no test here expects, so a crash
    // cannot pass for one of the statuses 0, 1 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // As run(), with the two streams apart: standard output in m_output, standard error in m_error.
  int runApart(const std::string& arguments, const std::string& environment = std::string()) {
    // Standard error gets a quoted path of its own in place of &1. A plain run() does not touch
    // m_error, which then still holds the text of the last runApart().
    const std::filesystem::path err = m_stores.root() / "error.txt";
    const int status = run(arguments, environment, "'" + err.string() + "'");
    m_error = readAll(err);
    return status;
  }
  // The path comes back without quotes; the callers put single quotes round it when it goes into a
  // command.
  std::string path(const std::string& name) const { return (m_stores.root() / name).string(); }

  // The folder and certificate stores of one test. googletest makes a new fixture object for each
  // test, so files and certificates left here do not reach the next one.
  cryptest::TempStores m_stores;
  std::string m_output;
  std::string m_error;
};

// The password is the file's content less one line break at its end, LF or CR LF. From
// "secret\r\n" two bytes go and "secret" is left; from "secret\n\n" one goes and "secret\n" is
// left, which is another password and so another key stream.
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
    // The output of both streams is searched, so neither a message nor an echo may repeat the
    // password.
    EXPECT_EQ(m_output.find("secret"), std::string::npos) << "the password was shown";
    // RC4 over zeros gives the key stream: the known answer for "secret", 128 bits.
    const std::string cipher = readAll(path(std::string(c.file) + ".enc"));
    // The length is given because the ninth byte is zero: built from the literal alone, the string
    // would end after eight bytes and the comparison would fail for the right cipher.
    const std::string known("\x09\x3e\x14\x7b\x70\x3b\xdf\xd1\x00\x6b\xf3\x5e\x5a\xb3\x08\x57", 16);
    EXPECT_EQ(cipher == known, c.sameAsPlain) << c.file;
  }
  // RC4 adds the same key stream in both directions, so decrypting the cipher of zeros has to
  // bring the zeros back. Key and cipher come from the case with one LF, which shows that decrypt
  // trims the password file as encrypt does.
  ASSERT_EQ(run("crypt decrypt --password-file '" + path("pw-lf") + "' '" + path("pw-lf.enc") +
                "' '" + path("back.bin") + "'"),
            0);
  EXPECT_EQ(readAll(path("back.bin")), std::string(16, '\0'));
}

// Two statuses are told apart: 1 for a command that was understood and could not be carried out, 2
// for a command line that is wrong in itself. No password at all counts as the first, an option or
// action that is not known as the second.
TEST_F(CryptCommand, MissingPasswordOrBadUsageFails) {
  m_stores.writeFile("data.bin", Bytes(4, 1));
  EXPECT_EQ(run("crypt encrypt '" + path("data.bin") + "' '" + path("out.bin") + "'"), 1);
  EXPECT_NE(m_output.find("password"), std::string::npos);
  EXPECT_EQ(run("crypt encrypt --password secret in out"), 2);
  EXPECT_EQ(run("crypt scramble a b"), 2);
  EXPECT_EQ(run("sign --subject S --serial 01 -o x a"), 2);  // --serial needs --issuer
}

// The whole way through with two stored certificates: sign finds the signer in MY by subject,
// issuer and serial, and verify builds the chain up to the root in Root. The same signature is
// then checked against the files in the wrong order, and a serial that no certificate has is asked
// for.
TEST_F(CryptCommand, SignThenVerifyGivesTheVerdictAndItsExitStatus) {
  const cryptest::Identity root =
      cryptest::makeIdentity(cryptest::CertSpec{"Cli Root", {0x01}, -1, 365, true, 0});
  const cryptest::Identity signer = cryptest::makeIdentity(
      cryptest::CertSpec{"Cli Signer", {0x0a, 0x0b}, -1, 365, false, 1}, &root);
  // The last argument of add is true for the certificate that sign is to sign with; the root needs
  // no more than to be found and trusted.
  m_stores.add("Root", root, false);
  m_stores.add("MY", signer, true);
  m_stores.writeFile("one", cryptest::bytesOf("first"));
  m_stores.writeFile("two", cryptest::bytesOf("second"));
  // The list starts with a blank because it is appended straight after the closing quote of the
  // option before it.
  const std::string chunks = " '" + path("one") + "' '" + path("two") + "'";
  ASSERT_EQ(run("sign --subject 'Cli Signer' --issuer 'Cli Root' --serial 0a0b -o '" + path("sig") +
                "'" + chunks),
            0)
      << m_output;
  EXPECT_EQ(run("verify '" + path("sig") + "'" + chunks), 0) << m_output;
  EXPECT_NE(m_output.find("Verdict: The digital signature is valid."), std::string::npos);
  // The signer in the lines that `cert list` gives it.
  EXPECT_NE(m_output.find("\nsubject:    CN=Cli Signer\nissuer:     CN=Cli Root\nserial:     0a0b\n"
                          "thumbprint: "),
            std::string::npos)
      << m_output;
  EXPECT_NE(m_output.find(" UTC\n"), std::string::npos) << m_output;
  // The signature covers the files' bytes one after the other in the order given. With the two
  // names exchanged the bytes are the same but their order is not, so the signature no longer
  // fits.
  EXPECT_EQ(run("verify '" + path("sig") + "' '" + path("two") + "' '" + path("one") + "'"), 1);
  EXPECT_NE(m_output.find("Verdict: Bad signature!"), std::string::npos);
  // The serial differs from the signer's in its last digit alone (0a0c for 0a0b). A matching
  // subject and issuer are not enough for sign to take the certificate.
  EXPECT_EQ(run("sign --subject 'Cli Signer' --issuer 'Cli Root' --serial 0a0c -o '" +
                path("sig2") + "'" + chunks),
            1);
}

// A signer whose chain ends in a trusted root, in the test's stores.
class CryptCommandSigner : public CryptCommand {
 protected:
  // The root goes into Root and the signer into MY, so that signatures made with sign() verify as
  // valid without further setup. The test's own files are left to the test.
  void SetUp() override {
    CryptCommand::SetUp();
    // The skip of the base class has returned from its own SetUp only; without this line the
    // certificates would be made for a test that does not run.
    if (IsSkipped()) return;
    const cryptest::Identity root =
        cryptest::makeIdentity(cryptest::CertSpec{"Chunk Root", {0x02}, -1, 365, true, 0});
    const cryptest::Identity signer = cryptest::makeIdentity(
        cryptest::CertSpec{"Chunk Signer", {0x0c}, -1, 365, false, 1}, &root);
    m_stores.add("Root", root, false);
    m_stores.add("MY", signer, true);
  }
  // Builds the command text and runs nothing; the result goes to run() or runApart(). The files
  // must come already quoted and with a blank before them. An output of - means standard output.
  std::string sign(const std::string& output, const std::string& files) const {
    return "sign --subject 'Chunk Signer' --issuer 'Chunk Root' --serial 0c -o '" + output + "'" +
           files;
  }
};

// The signer is there, but its store may not be used: the line tells the store's trouble.
TEST_F(CryptCommandSigner, StoreThatMayNotBeUsedIsNamedRatherThanTheCertificateMissing) {
  // The certificate is present and matches, so a message that it could not be found would send the
  // user the wrong way. The line has to name the store's folder and the command that puts its
  // permissions right.
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  const std::filesystem::path my = m_stores.root() / "stores" / "MY";
  // Write permission for the group is added to the folder's mode, and the rest of the mode is
  // kept. That one bit is enough for the store to be refused.
  std::filesystem::permissions(my, std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(run(sign(path("data.sig"), " '" + path("data") + "'")), 1);
  EXPECT_NE(m_output.find(my.string()), std::string::npos) << m_output;
  EXPECT_NE(m_output.find("chmod 700"), std::string::npos) << m_output;
  EXPECT_EQ(m_output.find("no certificate"), std::string::npos) << m_output;
  EXPECT_FALSE(std::filesystem::exists(path("data.sig")));
}

// Signing must not depend on how the input is cut up for the crypt service: the same two files are
// signed whole and in small chunks, and the two signatures are compared byte for byte. That
// comparison also requires that signing twice gives the same bytes, with nothing in them that
// changes from run to run.
TEST_F(CryptCommandSigner, FilesCutIntoManyChunksGiveTheSameSignatureAsWholeFiles) {
  Bytes first(10000), second(7777);
  // The byte patterns wrap at 256 and differ in step and start, so the two files differ in content
  // as well as in length.
  for (size_t i = 0; i < first.size(); ++i) first[i] = std::uint8_t(i * 3);
  for (size_t i = 0; i < second.size(); ++i) second[i] = std::uint8_t(i * 5 + 1);
  m_stores.writeFile("first", first);
  m_stores.writeFile("second", second);
  const std::string files = " '" + path("first") + "' '" + path("second") + "'";
  ASSERT_EQ(run(sign(path("whole.sig"), files)), 0) << m_output;
  EXPECT_NE(m_output.find("Signed 2 files: a signature of "), std::string::npos) << m_output;
  // Chunks of 4096 bytes, the smallest taken: 3 of the first file, 2 of the second.
  ASSERT_EQ(run(sign(path("cut.sig"), files), "TELKODA_CHUNK_BYTES=4096"), 0) << m_output;
  // The count is that of the files, not of the chunks: the chunks here are 4096, 4096 and 1808
  // bytes, then 4096 and 3681, and the message still says 2.
  EXPECT_NE(m_output.find("Signed 2 files: a signature of "), std::string::npos) << m_output;
  const std::string whole = readAll(path("whole.sig"));
  // Without this check two files that could not be read would both come back empty and compare as
  // equal.
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(whole == readAll(path("cut.sig"))) << "the signature depends on the chunks";
  // Verifying cuts the same bytes at other places than either signing did: 4097, 4097 and 1806
  // bytes of the first file, 4097 and 3680 of the second. The verdict must not depend on that
  // either.
  EXPECT_EQ(run("verify '" + path("whole.sig") + "'" + files, "TELKODA_CHUNK_BYTES=4097"), 0)
      << m_output;
  EXPECT_NE(m_output.find("Verdict: The digital signature is valid."), std::string::npos);
}

// With - as the output, the signature's bytes must be all that standard output carries, so the
// message about the signature moves to standard error. The file signed beforehand from the same
// data serves as the reference.
TEST_F(CryptCommandSigner, SignatureGoesToStandardOutputAloneAndAFullDeviceFailsTheSign) {
  m_stores.writeFile("data", cryptest::bytesOf("signed bytes"));
  const std::string files = " '" + path("data") + "'";
  ASSERT_EQ(run(sign(path("file.sig"), files)), 0) << m_output;
  const std::string out = path("stdout.sig");
  // run() cannot be used here because it captures standard output itself. Standard output is a
  // pipe in this command, and the shell reports the status of cat, so the zero checked below says
  // nothing about sign; the comparison of the bytes does.
  const std::string command = "'" + telkoda() + "' " + sign("-", files) + " </dev/null 2>'" +
                              path("stderr.txt") + "' | cat >'" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(readAll(out) == readAll(path("file.sig"))) << "standard output is not the signature";
  // rfind with position 0 looks at the start of the text only, so the result is 0 exactly when the
  // text begins with these words. The tests below use the same form to check how an output starts.
  EXPECT_EQ(readAll(path("stderr.txt")).rfind("Signed 1 file: a signature of ", 0), 0u);
  EXPECT_NE(readAll(path("stderr.txt")).find(" bytes to standard output\n"), std::string::npos);
  // /dev/full is a device on which writes fail for want of space. Where it does not exist, this
  // part is left out and the rest of the test still counts.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(run(sign("/dev/full", files)), 1);
    EXPECT_EQ(m_output, "telkoda: /dev/full: No space left on device\n");
  }
}

TEST_F(CryptCommand, InputLargerThanOneEncryptionIsRefusedBeforeItIsRead) {
  m_stores.writeFile("pw", cryptest::bytesOf("secret"));
  // An empty file is made first because resize_file needs one that exists. The inner braces end
  // the stream, and so close the file, before it is resized.
  const std::filesystem::path huge = m_stores.root() / "huge.bin";
  { std::ofstream(huge, std::ios::binary); }
  // The size is 4294967296 bytes, one more than the largest that 32 bits can hold, and so the
  // smallest that must be refused. The file is sparse: it takes next to no space.
  std::filesystem::resize_file(huge, 0x100000000ull);  // 4 GiB without a byte on the disk
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' '" + huge.string() + "' '" +
                path("out") + "'"),
            1);
  // Time is the evidence here: the size can be had at once, while reading 4 GiB would be expected
  // to take longer than this. A much slower refusal would mean that the file had been read first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "it was read";
  EXPECT_EQ(m_output, "telkoda: " + huge.string() +
                          ": is 4294967296 bytes; the input of one encryption or decryption "
                          "holds at most 4294967295 bytes\n");
  // The refusal comes before an output is left behind, so a failed run does not leave an empty or
  // partial file under the name the user gave.
  EXPECT_FALSE(std::filesystem::exists(path("out")));
}

// ---------------------------------------------------------------------------------------------
// The signer attribute: bytes that anyone may add to a signature, which the crypt service
// verifies after the files' bytes.

// DER of one element: the tag, the length in the shortest form, the content.
Bytes derElement(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  // Below 128 the length is one byte that stands for itself. From 128 on, that byte has its high
  // bit set and tells how many length bytes follow.
  if (n < 0x80) {
    out.push_back(std::uint8_t(n));
  } else {
    Bytes length;
    // The lowest byte is taken first and each further one is put in front of it, which leaves the
    // highest first. For 300 bytes: 0x2C, then 0x01 before it, so the header is the tag, 0x82,
    // 0x01, 0x2C.
    for (size_t rest = n; rest != 0; rest >>= 8) length.insert(length.begin(), std::uint8_t(rest));
    out.push_back(std::uint8_t(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The element at `at`: its header size and content length.
size_t derHeader(const Bytes& der, size_t at, size_t& length) {
  // The reverse of derElement for one header: 0x82 0x01 0x2C gives a length of 300 and a header of
  // 4 bytes. The tag must be a single byte and the length a definite one; an indefinite length
  // (0x80) would be read as 0. Bytes past the end make at() throw.
  const std::uint8_t first = der.at(at + 1);
  if (first < 0x80) {
    length = first;
    return 2;
  }
  length = 0;
  for (size_t i = 0; i < size_t(first & 0x7F); ++i) length = (length << 8) | der.at(at + 2 + i);
  return 2 + (first & 0x7F);
}

// The element at `at` with `extra` appended to the content of its last child's last child ...
// `depth` levels down, every length on the way re-encoded.
Bytes appendInLast(const Bytes& der, size_t at, int depth, const Bytes& extra) {
  // Going down, each level copies its content and finds its last child; coming back up, each level
  // is encoded anew around the changed child. A length that grows from one byte to two or more is
  // thereby carried through to the outermost element.
  size_t length = 0;
  const size_t header = derHeader(der, at, length);
  Bytes content(der.begin() + long(at + header), der.begin() + long(at + header + length));
  if (depth == 0) {
    content.insert(content.end(), extra.begin(), extra.end());
  } else {
    // Walks from child to child by header plus content. With children of 4 and 6 bytes in a
    // content of 10, child goes 0, 4, 10, and last stops at 4, where the second child starts. At
    // least one child must be there when depth is not 0.
    size_t last = 0;
    for (size_t child = 0; child < content.size();) {
      last = child;
      size_t childLength = 0;
      child += derHeader(content, child, childLength) + childLength;
    }
    // The old last child is cut off and its new form put in its place, while the children before
    // it keep their bytes. That is why the addition can be made only at the end of an element.
    const Bytes changed = appendInLast(content, last, depth - 1, extra);
    content.resize(last);
    content.insert(content.end(), changed.begin(), changed.end());
  }
  return derElement(der.at(at), content);
}

// What an attacker does without the key: gives the signer an unauthenticated attribute whose
// value is an OCTET STRING of these bytes. ContentInfo > [0] > SignedData > SignerInfos >
// SignerInfo, whose last field the unsignedAttrs [1] are.
Bytes withSignerAttribute(const Bytes& signature, const Bytes& bytes) {
  // The attribute is a SEQUENCE of the identifier and a SET with one value. The lambda is called
  // on the spot so that the parts can be put together before derElement wraps them with the right
  // length.
  const Bytes attribute = derElement(0x30, [&] {
    Bytes oid{0x06, 0x03, 0x2a, 0x03, 0x04};  // 1.2.3.4: any identifier is read
    const Bytes values = derElement(0x31, derElement(0x04, bytes));
    oid.insert(oid.end(), values.begin(), values.end());
    return oid;
  }());
  // Depth 4 counts the steps from ContentInfo: [0], SignedData, SignerInfos, SignerInfo. The new
  // element is then appended to the SignerInfo, so the signature given must have no unsigned
  // attributes yet, or there would be two such fields. The signature value does not cover them, so
  // it remains as it was.
  return appendInLast(signature, 0, 4, derElement(0xa1, attribute));
}

// Reads through readAll, so a file that cannot be opened gives no bytes and no error.
Bytes bytesOfFile(const std::string& file) {
  const std::string text = readAll(file);
  return Bytes(text.begin(), text.end());
}

struct ForgeryCase {
  const char* name;
  size_t fileBytes;
  size_t movedBytes;  // off the end of the file, into the attribute
};

// googletest finds this function by the type of its argument and prints the case by its name;
// without it a failure would show the raw bytes of the struct. The other case tables below have
// one of their own for the same reason.
void PrintTo(const ForgeryCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the prepared signer with a table of cases: GetParam() gives the case that the current test
// runs with.
class CryptCommandForgery : public CryptCommandSigner,
                            public ::testing::WithParamInterface<ForgeryCase> {};

// The crypt service takes the file's bytes and then the attribute's, so moving the end of the file
// into the attribute leaves the sequence it checks unchanged and its verdict valid. The command
// must notice that the files alone are not what was signed, say how many bytes are not theirs, and
// exit with 1.
TEST_P(CryptCommandForgery, BytesMovedIntoTheSignatureAreNamedAndRefused) {
  const ForgeryCase& c = GetParam();
  Bytes whole(c.fileBytes);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = std::uint8_t(i * 7 + 3);
  m_stores.writeFile("whole", whole);
  ASSERT_EQ(run(sign(path("whole.sig"), " '" + path("whole") + "'")), 0) << m_output;
  // In the first case 8000 less 5000 leaves 3000 bytes in the file and 5000 go into the attribute.
  // In the second nothing is left, and an empty file has to be refused in the same way.
  const size_t kept = c.fileBytes - c.movedBytes;
  m_stores.writeFile("cut", Bytes(whole.begin(), whole.begin() + long(kept)));
  m_stores.writeFile("forged.sig",
                     withSignerAttribute(bytesOfFile(path("whole.sig")),
                                         Bytes(whole.begin() + long(kept), whole.end())));
  const std::string verify = "verify '" + path("forged.sig") + "' '" + path("cut") + "'";
  EXPECT_EQ(runApart(verify), 1);
  // The crypt service's verdict is kept, after the word that the signature is not accepted.
  EXPECT_EQ(m_output.rfind(kRefusedAlthoughValid, 0), 0u) << m_output;
  EXPECT_NE(m_output.find("Signer attribute: " + std::to_string(c.movedBytes) +
                          " bytes of what was signed are carried in the signature and not in "
                          "the files\n"),
            std::string::npos)
      << m_output;
  // The whole of standard error is compared, so a second line or a changed count would fail the
  // test.
  EXPECT_EQ(m_error, "telkoda: verify: not accepted: the files alone are not what was signed: " +
                         std::to_string(c.movedBytes) +
                         " of the signed bytes come from the signature itself, which anyone may "
                         "add to; --accept-signer-attribute accepts them\n");
  // The option lifts just this refusal: the same forged signature and cut file now give status 0
  // and nothing on standard error.
  EXPECT_EQ(runApart("verify --accept-signer-attribute '" + path("forged.sig") + "' '" +
                     path("cut") + "'"),
            0)
      << m_error;
  EXPECT_EQ(m_error, "");
  // The signature as it was names no such bytes.
  EXPECT_EQ(runApart("verify '" + path("whole.sig") + "' '" + path("whole") + "'"), 0) << m_error;
  EXPECT_EQ(m_output.find("Signer attribute"), std::string::npos);
}

// The last argument makes the test's name from the case's. googletest takes letters, digits and
// underscores there and requires the names to be unique, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Files, CryptCommandForgery,
                         ::testing::Values(ForgeryCase{"cut_by_5000", 8000, 5000},
                                           ForgeryCase{"empty", 3000, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text from the attribute is shown to the user, and it may hold control characters. The time and
// its source get lines of their own, the rest is shown as comments, and characters that could
// change the terminal's display appear as printable escapes.
TEST_F(CryptCommandSigner, SignerAttributeTextsAreShownEscaped) {
  // A signer that writes an attribute signs the files' bytes followed by the attribute's.
  const Bytes text = cryptest::utf16le(u"21 05/03/18/14/07/09/srv\x1b[2Jabc\u202e and more");
  // The signed file is the drawing followed by the attribute's text, which is the sequence the
  // crypt service will see when it is given the drawing and the attribute apart.
  Bytes signedBytes = cryptest::bytesOf("drawing");
  signedBytes.insert(signedBytes.end(), text.begin(), text.end());
  m_stores.writeFile("signed", signedBytes);
  m_stores.writeFile("drawing", cryptest::bytesOf("drawing"));
  ASSERT_EQ(run(sign(path("plain.sig"), " '" + path("signed") + "'")), 0) << m_output;
  m_stores.writeFile("attr.sig", withSignerAttribute(bytesOfFile(path("plain.sig")), text));
  EXPECT_EQ(runApart("verify --accept-signer-attribute '" + path("attr.sig") + "' '" +
                     path("drawing") + "'"),
            0)
      << m_error;
  EXPECT_NE(m_output.find("Signer attribute time: 05/03/18 14:07:09\n"), std::string::npos) << m_output;
  EXPECT_NE(m_output.find("Signer attribute time source: srv\n"), std::string::npos) << m_output;
  EXPECT_NE(m_output.find("Comments: \\x1b[2Jabc\\u202e and more\n"), std::string::npos)
      << m_output;
  // The count is in bytes of the UTF-16 text, two for each of these characters, not in characters.
  EXPECT_NE(m_output.find("Signer attribute: " + std::to_string(text.size()) + " bytes"),
            std::string::npos);
  // A check of the whole output: the raw escape character must not come through on any line, not
  // just on the one for comments.
  EXPECT_EQ(m_output.find('\x1b'), std::string::npos);
}

// Two refusals where no certificate is to blame: files in the wrong order, and a file that is no
// signature. Both messages are compared whole, so each has to be a single line without advice
// about certificates.
TEST_F(CryptCommandSigner, VerdictsWithoutACertificateAtFaultSayWhatIsWrongInOneLine) {
  m_stores.writeFile("one", cryptest::bytesOf("first"));
  m_stores.writeFile("two", cryptest::bytesOf("second"));
  ASSERT_EQ(run(sign(path("data.sig"), " '" + path("one") + "' '" + path("two") + "'")), 0)
      << m_output;
  EXPECT_EQ(
      runApart("verify '" + path("data.sig") + "' '" + path("two") + "' '" + path("one") + "'"), 1);
  EXPECT_EQ(m_error,
            "telkoda: verify: not accepted: the files are not the bytes that were signed: a byte, the files' "
            "order or the signature itself differs\n");
  m_stores.writeFile("junk.sig", cryptest::bytesOf("no signature at all"));
  EXPECT_EQ(runApart("verify '" + path("junk.sig") + "' '" + path("one") + "'"), 1);
  EXPECT_EQ(m_error, "telkoda: verify: not accepted: " + path("junk.sig") + " is not a PKCS #7 message\n");
}

// ---------------------------------------------------------------------------------------------
// First use: what a failed or doubtful step says.

struct ChainCase {
  const char* name;
  const char* rootStore;  // where the root goes; null: nowhere
  long signerDays;        // validity of the signer from yesterday
  const char* advice;     // the line's text after "telkoda: <command>: "
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptCommandChain : public CryptCommand, public ::testing::WithParamInterface<ChainCase> {};

// Signing succeeds although the chain is not valid here, and a warning tells beforehand what
// verify will say. Verify then refuses with the same advice after its own opening words, so both
// commands have to draw on the same finding.
TEST_P(CryptCommandChain, VerdictOtherThanValidNamesTheCertificateAndWhatToDo) {
  const ChainCase& c = GetParam();
  const cryptest::Identity root =
      cryptest::makeIdentity(cryptest::CertSpec{"Lone Root", {0x03}, -1, 365, true, 0});
  // The validity starts two days back so that it can also end in the past: with signerDays -1 it
  // ended yesterday and still has a start before its end.
  const cryptest::Identity signer = cryptest::makeIdentity(
      cryptest::CertSpec{"Lone Signer", {0x0d}, -2, c.signerDays, false, 1}, &root);
  // With the store CA the root is found but not trusted; with a null name it is not found at all.
  // The two cases call for different advice.
  if (c.rootStore != nullptr) m_stores.add(c.rootStore, root, false);
  m_stores.add("MY", signer, true);
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  ASSERT_EQ(runApart("sign --subject 'Lone Signer' --issuer 'Lone Root' --serial 0d -o '" +
                     path("data.sig") + "' '" + path("data") + "'"),
            0)
      << m_error;
  // One line each, which begins with the advice (an expiry line goes on with the dates).
  const std::string warning =
      std::string("telkoda: sign: warning: verify will not call this signature valid here: ") +
      c.advice;
  // Only the start is compared, because the line about expiry goes on with dates that change from
  // day to day. The count of line breaks still makes sure that there is one line.
  EXPECT_EQ(m_error.rfind(warning, 0), 0u) << m_error;
  EXPECT_EQ(std::count(m_error.begin(), m_error.end(), '\n'), 1) << m_error;
  EXPECT_EQ(runApart("verify '" + path("data.sig") + "' '" + path("data") + "'"), 1);
  EXPECT_NE(m_output.find("Verdict: Problem with one of the certificates in the path!\n"),
            std::string::npos);
  EXPECT_EQ(m_error.rfind(std::string("telkoda: verify: not accepted: ") + c.advice, 0), 0u) << m_error;
  EXPECT_EQ(std::count(m_error.begin(), m_error.end(), '\n'), 1) << m_error;
}

// Each case breaks the chain at one point: a root that is known but not trusted, an issuer that is
// nowhere to be found, and a signer out of date under a trusted root.
INSTANTIATE_TEST_SUITE_P(
    Chains, CryptCommandChain,
    ::testing::Values(
        ChainCase{"untrusted_root", "CA", 365,
                  "the root certificate CN=Lone Root is not trusted here; if you trust it: "
                  "telkoda cert import --store Root FILE"},
        ChainCase{"issuer_in_no_store", nullptr, 365,
                  "the issuer CN=Lone Root of certificate CN=Lone Signer is in no store here: "
                  "add its certificate with `telkoda cert import --store CA FILE`, or `--store "
                  "Root FILE` for a root you trust"},
        ChainCase{"expired_signer", "Root", -1, "certificate CN=Lone Signer is not valid now"}),
    [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------------------------
// What verify asks of a valid verdict besides the crypt service's rule: a signer fit to sign, a
// digest that is not broken, a signature file of the signature alone, and every signer named.

using Extensions = std::vector<std::pair<std::string, std::string>>;

// A root in Root and, under it, signers made to order; signatures made by OpenSSL's command.
class CryptCommandVerdict : public CryptCommand {
 protected:
  // The root is trusted in all the tests built on this fixture unless they make their own. The
  // data file holds the text that opensslSign signs and verify checks.
  void SetUp() override {
    CryptCommand::SetUp();
    if (IsSkipped()) return;
    m_root = cryptest::makeIdentity(cryptest::CertSpec{"Verdict Root", {0x04}, -1, 365, true, 0});
    m_stores.add("Root", m_root, false);
    m_stores.writeFile("data", cryptest::bytesOf("the drawing"));
  }
  // Makes a certificate under m_root, so SetUp must have run. It is put in no store: verify sees
  // it through the signature that carries it, unless the test adds it. Two certificates of one
  // test that have to be told apart by serial need different values for the last argument.
  cryptest::Identity signer(const std::string& name, const Extensions& extensions,
                            std::uint8_t serial = 0x21) {
    cryptest::CertSpec spec{name, {serial}, -1, 365, false, 1};
    spec.extensions = extensions;
    return cryptest::makeIdentity(spec, &m_root);
  }
  // A detached signature over `data` by each signer, with OpenSSL's options (`-noattr`, `-md
  // md5`); gives its path.
  std::string opensslSign(const std::vector<cryptest::Identity>& signers,
                          const std::string& options, const std::string& name = "data.p7s") {
    // Signs the data file as it is at the time of the call; a test that wants a changed file
    // writes it afterwards. The -binary option keeps the bytes from being converted as text.
    // Certificates and keys land in signer0.pem, signer0.key and so on, and these and the default
    // output name are overwritten by the next call.
    std::string command = "openssl cms -sign -binary -outform DER " + options;
    for (size_t i = 0; i < signers.size(); ++i) {
      const std::string base = "signer" + std::to_string(i);
      m_stores.writeFile(base + ".pem", cryptest::bytesOf(signers[i].certPem));
      m_stores.writeFile(base + ".key", cryptest::bytesOf(signers[i].keyPem));
      command += " -signer '" + path(base + ".pem") + "' -inkey '" + path(base + ".key") + "'";
    }
    command += " -in '" + path("data") + "' -out '" + path(name) + "' 2>/dev/null";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can be used in void
    // functions only. If openssl fails, the test is marked as failed and still goes on with the
    // path.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path(name);
  }
  int verify(const std::string& signature, const std::string& options = std::string(),
             const std::string& environment = std::string()) {
    // The options stand before the two paths. The data file is read anew on each call, so what
    // counts is its content now, not when the signature was made.
    return runApart("verify " + options + " '" + signature + "' '" + path("data") + "'",
                    environment);
  }

  cryptest::Identity m_root;
};

struct UsageCase {
  const char* name;
  Extensions extensions;
  std::string lacks;  // what the line says the certificate lacks; empty: fit to sign
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptCommandUsage : public CryptCommandVerdict,
                          public ::testing::WithParamInterface<UsageCase> {};

// An empty lacks stands for a signer that is fit: valid verdict, status 0, silence on standard
// error. Otherwise the signature itself is still good, and the refusal comes from the
// certificate's usage alone, which the second call shows by lifting it with --accept-any-usage.
TEST_P(CryptCommandUsage, SignerUnfitToSignIsNamedWithWhatItLacks) {
  const UsageCase& c = GetParam();
  const std::string signature = opensslSign({signer("Usage Signer", c.extensions)}, "-noattr");
  const int status = verify(signature);
  EXPECT_EQ(m_output.rfind(c.lacks.empty() ? "Verdict: The digital signature is valid.\n"
                                           : kRefusedAlthoughValid,
                           0),
            0u)
      << m_output;
  if (c.lacks.empty()) {
    EXPECT_EQ(status, 0) << m_error;
    EXPECT_EQ(m_error, "");
    return;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(m_error, "telkoda: verify: not accepted: certificate CN=Usage Signer may not sign documents: " +
                         c.lacks + "; --accept-any-usage accepts it\n");
  // The option takes away the refusal and its line, too: nothing is left on standard error, not
  // even a warning.
  EXPECT_EQ(verify(signature, "--accept-any-usage"), 0) << m_error;
  EXPECT_EQ(m_error, "");
}

// sign tells in advance what verify will refuse: the signature is made, with one warning line.
TEST_F(CryptCommandVerdict, SignWarnsOfASignerThatVerifyWillRefuseForItsUsage) {
  // This signer goes into MY because the command itself signs here, not openssl. Its key usage
  // allows the encryption of keys and nothing else.
  m_stores.add("MY", signer("Usage Signer", {{"keyUsage", "critical,keyEncipherment"}}), true);
  // The status is 0: the unfit certificate leads to a warning and the signature is written all the
  // same.
  ASSERT_EQ(runApart("sign --subject 'Usage Signer' --issuer 'Verdict Root' --serial 21 -o '" +
                     path("data.p7s") + "' '" + path("data") + "'"),
            0)
      << m_error;
  EXPECT_EQ(m_error,
            "telkoda: sign: warning: verify will refuse this signature unless --accept-any-usage "
            "is given: certificate CN=Usage Signer may not sign documents: its key usage allows "
            "only keyEncipherment, not digitalSignature or nonRepudiation\n");
  // The warning is put to the test in both its parts: refused as it stands, accepted with the
  // option that it names.
  EXPECT_EQ(verify(path("data.p7s")), 1);
  EXPECT_EQ(verify(path("data.p7s"), "--accept-any-usage"), 0) << m_error;
}

// The end of the message about the extended key usage. It begins with a comma because the list of
// the purposes found stands before it.
const std::string kNoSigningPurpose =
    ", none of document signing, e-mail protection, code signing, Windows document signing or "
    "any purpose";

// A certificate without usage extensions is not restricted. For the key usage, either of the two
// signing bits is enough; for the extended key usage, one signing purpose among others is enough,
// as in serverAuth,emailProtection. Both extensions must agree when both are there: in the last
// case the key usage allows signing and the purposes do not. A purpose without a known name is
// shown by its number.
INSTANTIATE_TEST_SUITE_P(
    Signers, CryptCommandUsage,
    ::testing::Values(
        UsageCase{"no_usage_extensions", {}, ""},
        UsageCase{"digital_signature", {{"keyUsage", "critical,digitalSignature"}}, ""},
        UsageCase{"non_repudiation", {{"keyUsage", "nonRepudiation"}}, ""},
        UsageCase{"key_encipherment_only",
                  {{"keyUsage", "critical,keyEncipherment"}},
                  "its key usage allows only keyEncipherment, not digitalSignature or "
                  "nonRepudiation"},
        UsageCase{"certificate_signing_only",
                  {{"keyUsage", "keyCertSign,cRLSign"}},
                  "its key usage allows only keyCertSign, cRLSign, not digitalSignature or "
                  "nonRepudiation"},
        UsageCase{"tls_server_only",
                  {{"extendedKeyUsage", "serverAuth"}},
                  "its extended key usage names only TLS server authentication "
                  "(1.3.6.1.5.5.7.3.1)" + kNoSigningPurpose},
        UsageCase{"document_signing", {{"extendedKeyUsage", "1.3.6.1.5.5.7.3.36"}}, ""},
        UsageCase{"email_protection", {{"extendedKeyUsage", "serverAuth,emailProtection"}}, ""},
        UsageCase{"code_signing", {{"extendedKeyUsage", "codeSigning"}}, ""},
        UsageCase{"windows_document_signing",
                  {{"extendedKeyUsage", "1.3.6.1.4.1.311.10.3.12"}},
                  ""},
        UsageCase{"any_purpose", {{"extendedKeyUsage", "anyExtendedKeyUsage"}}, ""},
        UsageCase{"signing_key_usage_but_tls_purposes",
                  {{"keyUsage", "digitalSignature"},
                   {"extendedKeyUsage", "serverAuth,clientAuth,1.2.3.4"}},
                  "its extended key usage names only TLS server authentication "
                  "(1.3.6.1.5.5.7.3.1), TLS client authentication (1.3.6.1.5.5.7.3.2), 1.2.3.4" +
                      kNoSigningPurpose}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptCommandVerdict, BrokenDigestIsRefusedAndSha1Warned) {
  // One certificate serves for all the cases, so the digest and the signed attributes are what
  // differs between them.
  const cryptest::Identity fit = signer("Digest Signer", {});
  struct Case {
    const char* md;
    const char* options;
    int status;
    const char* line;
  };
  // MD5 refuses the signature whether or not it has signed attributes, SHA-1 gives a warning and
  // status 0, and SHA-256 gives no line. The crypt service's own verdict is valid in all four
  // cases.
  const Case cases[] = {
      {"md5", "-noattr -md md5", 1,
       "telkoda: verify: not accepted: the signature's digest is MD5, which is broken: one signature can cover "
       "two different files; have it signed again with SHA-256\n"},
      {"md5 with signed attributes", "-md md5", 1,
       "telkoda: verify: not accepted: the signature's digest is MD5, which is broken: one signature can cover "
       "two different files; have it signed again with SHA-256\n"},
      {"sha1", "-noattr -md sha1", 0,
       "telkoda: verify: warning: the signature's digest is SHA-1, which is weak: have it signed "
       "again with SHA-256\n"},
      {"sha256", "-noattr -md sha256", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.md);
    // Each turn writes the signature to the same default file, so it has to be verified before the
    // next one is made.
    EXPECT_EQ(verify(opensslSign({fit}, c.options)), c.status);
    EXPECT_EQ(m_output.rfind(c.status == 0 ? "Verdict: The digital signature is valid.\n"
                                           : kRefusedAlthoughValid,
                             0),
              0u)
        << m_output;
    EXPECT_EQ(m_error, c.line);
  }
}

// Whatever refuses a signature, the output says so before anything else and ends with why:
// warnings first, then every reason, each on its own line; the crypt service's text is kept.
TEST_F(CryptCommandVerdict, RefusedSignatureSaysSoFirstAndEndsWithEveryReason) {
  // The signer is unfit, and the digest deserves a warning only. That gives one line of each kind,
  // whose order is what is checked.
  const std::string signature =
      opensslSign({signer("Server Signer", {{"extendedKeyUsage", "serverAuth"}})},
                  "-noattr -md sha1");
  EXPECT_EQ(verify(signature), 1);
  EXPECT_EQ(m_output.rfind(kRefusedAlthoughValid, 0), 0u) << m_output;
  EXPECT_EQ(m_error,
            "telkoda: verify: warning: the signature's digest is SHA-1, which is weak: have it "
            "signed again with SHA-256\n"
            "telkoda: verify: not accepted: certificate CN=Server Signer may not sign documents: "
            "its extended key usage names only TLS server authentication (1.3.6.1.5.5.7.3.1)" +
                kNoSigningPurpose + "; --accept-any-usage accepts it\n");
  // Both streams together, as at a terminal: the refusal is the last line.
  EXPECT_EQ(run("verify '" + signature + "' '" + path("data") + "'"), 1);
  // The search starts before the final line break and so finds the one in front of the last line.
  // In "a\nb\n", of size 4, it starts at 2 and finds 1, and the last line begins at 2.
  const std::size_t lastLine = m_output.rfind('\n', m_output.size() - 2);
  ASSERT_NE(lastLine, std::string::npos) << m_output;
  // The number 30 is the length of the text compared, "telkoda: verify: not accepted:"; it has to
  // change with the text.
  EXPECT_EQ(m_output.compare(lastLine + 1, 30, "telkoda: verify: not accepted:"), 0) << m_output;
  // Several reasons: each gets its line, the signer's first and the broken digest's after it.
  EXPECT_EQ(verify(opensslSign({signer("Server Signer", {{"extendedKeyUsage", "serverAuth"}})},
                               "-noattr -md md5")),
            1);
  EXPECT_EQ(m_output.rfind(kRefusedAlthoughValid, 0), 0u) << m_output;
  // Two lines and no more: with MD5 the digest is a reason of its own rather than a warning.
  EXPECT_EQ(std::count(m_error.begin(), m_error.end(), '\n'), 2) << m_error;
  EXPECT_NE(m_error.find("telkoda: verify: not accepted: the signature's digest is MD5"),
            std::string::npos)
      << m_error;
  // The line break at the start of the text lets it match only where another line goes before, so
  // the certificate's line is the second here and the digest's the first.
  EXPECT_NE(m_error.find("\ntelkoda: verify: not accepted: certificate CN=Server Signer may not "
                         "sign documents"),
            std::string::npos)
      << m_error;
  // Accepted for its usage, it is still refused for its digest alone.
  EXPECT_EQ(verify(path("data.p7s"), "--accept-any-usage"), 1);
  // The file data.p7s is the MD5 signature made just above. The option has removed the
  // certificate's line and left the digest's, which also keeps the status at 1.
  EXPECT_EQ(m_error.rfind("telkoda: verify: not accepted: the signature's digest is MD5", 0), 0u)
      << m_error;
}

// What follows the signature in its file is not covered by anything, so the file is refused even
// though the signature in it is good. The intact file is verified first to show that the added
// bytes alone make the difference.
TEST_F(CryptCommandVerdict, BytesAfterTheSignatureAreRefusedWithTheirCount) {
  const cryptest::Identity fit = signer("Trailing Signer", {});
  // With -stream the outer elements have no length up front and end with a marker. The end of the
  // signature has to be found by walking through its elements there, not read from the first
  // header.
  for (const char* options : {"-noattr", "-noattr -stream"}) {  // definite and BER lengths
    SCOPED_TRACE(options);
    const std::string signature = opensslSign({fit}, options);
    ASSERT_EQ(verify(signature), 0) << m_error;
    m_stores.writeFile("junk.p7s", bytesOfFile(signature));
    // The stream is a temporary that closes at the end of the statement, so the four bytes are in
    // the file before verify opens it.
    std::ofstream(path("junk.p7s"), std::ios::app | std::ios::binary) << "junk";
    EXPECT_EQ(verify(path("junk.p7s")), 1);
    // Not even a verdict is printed, since the file is turned down before the signature is
    // checked.
    EXPECT_EQ(m_output, "");
    EXPECT_EQ(m_error, "telkoda: verify: not accepted: " + path("junk.p7s") +
                           " holds 4 byte(s) after the end of its signature; a signature file "
                           "holds the signature alone\n");
  }
}

// OpenSSL's forms of the same signature: a signer named by key identifier, PEM armour as cms,
// smime and pkcs7 write it, an S/MIME message and a signature without certificates. Each is
// told by its content, never by its name, and gets the verdict of the DER form signed alike.
struct FormCase {
  const char* name;
  const char* options;  // of openssl cms -sign
  // A shell command that makes IN (the DER signature) into OUT, or null for IN as it is.
  const char* transform;
  const char* data;    // the bytes verified
  int status;
  const char* error;   // standard error after "telkoda: ", with <sig> for the signature's path
};

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptCommandForms : public CryptCommandVerdict,
                          public ::testing::WithParamInterface<FormCase> {};

// Each case signs the same text, turns the signature into another form where a command is given,
// writes the data to be verified, and compares both streams. What is expected depends on the
// case's status and on whether its error belongs to the refusals that come before a verdict.
TEST_P(CryptCommandForms, HaveTheVerdictOfTheirDerFormAndTheSignerLines) {
  const FormCase& c = GetParam();
  // The identifier extension is what -keyid uses to name the signer, so the certificate must have
  // it; the cases without -keyid are not affected.
  const cryptest::Identity fit = signer("Forms Signer", {{"subjectKeyIdentifier", "hash"}}, 0x5f);
  const std::string in = opensslSign({fit}, std::string("-md sha256 ") + c.options, "in.der");
  std::string sig = in;
  // The command runs in a shell of its own and gets its paths through variables. It stands in
  // single quotes there, so the commands in the table may use double quotes only. The signer's
  // files are those that opensslSign has just written.
  if (c.transform != nullptr) {
    sig = path("form.sig");
    std::string command = std::string("IN='") + in + "' OUT='" + sig + "' SIGNER='" +
                          path("signer0.pem") + "' KEY='" + path("signer0.key") + "' DATA='" +
                          path("data") + "' sh -c '" + c.transform + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Written after the commands above, because some of them sign the data file again. Only now may
  // it hold other text, as in the cases with "the drawing!", which have to read as a changed file.
  m_stores.writeFile("data", cryptest::bytesOf(c.data));
  EXPECT_EQ(verify(sig), c.status) << m_output << m_error;
  // The text still has its <sig> marks when the next lines look for the refusals that come before
  // a verdict; once the marks are replaced, those searches would find nothing.
  std::string error = c.error;
  // Refused before the crypt service sees it: no verdict, nothing on standard output.
  const bool beforeVerification = error.find("not accepted: <sig> holds") != std::string::npos ||
                                  error.find("not accepted: <sig> is an") != std::string::npos;
  // Replaces the marks one by one, five characters each, since a message may name the signature
  // more than once. The path itself must not contain the mark, or the loop would not end.
  for (std::size_t at; (at = error.find("<sig>")) != std::string::npos;) error.replace(at, 5, sig);
  EXPECT_EQ(m_error, error.empty() ? "" : "telkoda: " + error + "\n");
  if (c.status == 0) {
    EXPECT_EQ(m_output.find("Verdict: The digital signature is valid.\nsubject:    CN=Forms "
                            "Signer\nissuer:     CN=Verdict Root\nserial:     5f\n"),
              0u)
        << m_output;
  } else if (beforeVerification) {
    EXPECT_EQ(m_output, "");
  } else {
    // Here the crypt service did give a verdict, whichever it was, so the output has to start with
    // it even though the signature is refused.
    EXPECT_EQ(m_output.find("Verdict: "), 0u) << m_output;
  }
}

// The table leaves out the program's name and the line break, which the test puts around each
// message.
const char* const kChangedLine =
    "verify: not accepted: the files are not the bytes that were signed: a byte, the files' "
    "order or the signature itself differs";

// The forms accepted hold the same kind of signature in another wrapping. The others are spoilt at
// one point each: "signed" and its line break are the 7 bytes after the armour, head keeps three
// lines and loses the end, and sed puts a character that is not base64 into the second line. The
// case Smime signs again instead of converting and gives a message with the text in it. Without
// certificates a verdict still comes first.
INSTANTIATE_TEST_SUITE_P(
    OpenSsl, CryptCommandForms,
    ::testing::Values(
        FormCase{"Der", "", nullptr, "the drawing", 0, ""},
        FormCase{"DerKeyId", "-keyid", nullptr, "the drawing", 0, ""},
        FormCase{"DerKeyIdNoAttributes", "-keyid -noattr", nullptr, "the drawing", 0, ""},
        FormCase{"DerKeyIdChanged", "-keyid", nullptr, "the drawing!", 1, kChangedLine},
        FormCase{"CmsPem", "", "openssl cms -cmsout -inform DER -in $IN -outform PEM -out $OUT",
                 "the drawing", 0, ""},
        FormCase{"CmsPemKeyId", "-keyid",
                 "openssl cms -cmsout -inform DER -in $IN -outform PEM -out $OUT", "the drawing",
                 0, ""},
        FormCase{"CmsPemChanged", "-noattr",
                 "openssl cms -cmsout -inform DER -in $IN -outform PEM -out $OUT",
                 "the drawing!", 1, kChangedLine},
        FormCase{"Pkcs7Pem", "", "openssl pkcs7 -inform DER -in $IN -outform PEM -out $OUT",
                 "the drawing", 0, ""},
        FormCase{"SmimePem", "",
                 "openssl smime -sign -binary -md sha256 -in $DATA -signer $SIGNER -inkey $KEY "
                 "-outform PEM -out $OUT",
                 "the drawing", 0, ""},
        FormCase{"PemWithCrLf", "",
                 "openssl cms -cmsout -inform DER -in $IN -outform PEM | sed \"s/\\$/\\r/\" >$OUT",
                 "the drawing", 0, ""},
        FormCase{"PemWithTextAfter", "",
                 "(openssl cms -cmsout -inform DER -in $IN -outform PEM; echo signed) >$OUT",
                 "the drawing", 1,
                 "verify: not accepted: <sig> holds 7 byte(s) after the end of its signature; a signature file holds "
                 "the signature alone"},
        FormCase{"PemCutShort", "",
                 "openssl cms -cmsout -inform DER -in $IN -outform PEM | head -n 3 >$OUT",
                 "the drawing", 1,
                 "verify: not accepted: <sig> holds PEM armour (CMS) that is cut short or whose text is not base64"},
        FormCase{"PemNotBase64", "",
                 "openssl cms -cmsout -inform DER -in $IN -outform PEM | sed \"2s/^./*/\" >$OUT",
                 "the drawing", 1,
                 "verify: not accepted: <sig> holds PEM armour (CMS) that is cut short or whose text is not base64"},
        FormCase{"Smime", "",
                 "openssl cms -sign -binary -md sha256 -in $DATA -signer $SIGNER -inkey $KEY "
                 "-out $OUT",
                 "the drawing", 1,
                 "verify: not accepted: <sig> is an S/MIME message (multipart/signed), not a signature: give its "
                 "signature part as SIG, in DER or PEM, for example the output of `openssl "
                 "smime -pk7out -in <sig> -out signature.p7s`, and the signed part as FILE"},
        FormCase{"NoCertificates", "-nocerts", nullptr, "the drawing", 1,
                 "verify: not accepted: <sig> carries no certificate of its signer, and the signer is looked "
                 "for in the signature alone, so it cannot be checked: have it signed again "
                 "with the signer's certificate in it"},
        FormCase{"NoCertificatesKeyId", "-nocerts -keyid", nullptr, "the drawing", 1,
                 "verify: not accepted: <sig> carries no certificate of its signer, and the signer is looked "
                 "for in the signature alone, so it cannot be checked: have it signed again "
                 "with the signer's certificate in it"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST_F(CryptCommandVerdict, SecondSignerIsNamedAsNotVerified) {
  const cryptest::Identity first = signer("First Signer", {}, 0x31);
  const cryptest::Identity second = signer("Second Signer", {}, 0x32);
  // The status is 0 because the verdict rests on the signer that was verified. The other one must
  // not pass unnoticed, so it gets a line of its own on standard output.
  EXPECT_EQ(verify(opensslSign({first, second}, "-noattr")), 0) << m_error;
  // The signer infos are a DER set: whichever comes first is the one verified.
  const bool firstVerified = m_output.find("CN=First Signer\nissuer:") != std::string::npos;
  // Works out from the output which signer was verified and expects the other on the line below;
  // both orders are right. The serials are hexadecimal, as they were given to signer().
  const std::string other = firstVerified ? "CN=Second Signer, serial 32" : "CN=First Signer, serial 31";
  EXPECT_NE(m_output.find("Not verified: signer 2 of 2, " + other +
                          "; the verdict is the first signer's alone\n"),
            std::string::npos)
      << m_output;
  EXPECT_EQ(m_error, "");
}

TEST_F(CryptCommandVerdict, ChangedFileIsNamedAsChangedWhateverTheSignaturesForm) {
  const cryptest::Identity fit = signer("Changed Signer", {});
  // The two forms fail at different points. Without signed attributes the signature value itself
  // does not fit the changed file; with them it still fits the attributes, and the digest kept
  // there does not fit. The user gets the same line for both.
  for (const char* options : {"-noattr", ""}) {  // without and with signed attributes
    SCOPED_TRACE(options);
    const std::string signature = opensslSign({fit}, options);
    m_stores.writeFile("data", cryptest::bytesOf("the drawing, changed"));
    EXPECT_EQ(verify(signature), 1);
    EXPECT_EQ(m_error,
              "telkoda: verify: not accepted: the files are not the bytes that were signed: a byte, the files' "
              "order or the signature itself differs\n");
    // The original text is put back for the next turn. Otherwise opensslSign would sign the
    // changed text, and verify would rightly call that signature valid.
    m_stores.writeFile("data", cryptest::bytesOf("the drawing"));
  }
}

// A root of the system's CA set (as OpenSSL's SSL_CERT_DIR names it) is trusted as the Root store
// is; verify says which one the chain ends in.
TEST_F(CryptCommandVerdict, RootOfTheSystemsCaSetIsNamedAsSuch) {
  const cryptest::Identity systemRoot =
      cryptest::makeIdentity(cryptest::CertSpec{"System Root", {0x05}, -1, 365, true, 2});
  const cryptest::Identity fit =
      cryptest::makeIdentity(cryptest::CertSpec{"System Signed", {0x41}, -1, 365, false, 1},
                             &systemRoot);
  const std::filesystem::path cas = m_stores.root() / "cas";
  std::filesystem::create_directory(cas);
  m_stores.writeFile("cas/system-root.pem", cryptest::bytesOf(systemRoot.certPem));
  // OpenSSL looks up a certificate in such a folder by a file name made from the hash of its
  // subject. The rehash command makes those names; without it the certificate would be there and
  // not be found.
  ASSERT_EQ(std::system(("openssl rehash '" + cas.string() + "' 2>/dev/null").c_str()), 0);
  const std::string signature = opensslSign({fit}, "-noattr");
  const std::string environment = "SSL_CERT_DIR='" + cas.string() + "'";
  EXPECT_EQ(verify(signature, "", environment), 0) << m_error;
  EXPECT_NE(m_output.find("Trusted through: CN=System Root, of the system's CA set, not of the "
                          "Root store\n"),
            std::string::npos)
      << m_output;
  // The root is now in both places. The Root store takes precedence, so the line about the
  // system's set has to go.
  m_stores.add("Root", systemRoot, false);
  EXPECT_EQ(verify(signature, "", environment), 0) << m_error;
  EXPECT_EQ(m_output.find("Trusted through"), std::string::npos) << m_output;
}

// A CA file named by SSL_CERT_FILE is part of the system's CA set too, read once a chain needs a
// root that the Root store and the CA folder do not have.
TEST_F(CryptCommandVerdict, RootInTheSystemsCaFileIsTrustedAndNamedAsSuch) {
  const cryptest::Identity systemRoot =
      cryptest::makeIdentity(cryptest::CertSpec{"File Root", {0x06}, -1, 365, true, 2});
  const cryptest::Identity fit = cryptest::makeIdentity(
      cryptest::CertSpec{"File Signed", {0x42}, -1, 365, false, 1}, &systemRoot);
  const cryptest::Identity other =
      cryptest::makeIdentity(cryptest::CertSpec{"Other Root", {0x07}, -1, 365, true, 2});
  // An empty folder takes the place of the machine's own CA folder, so that the result depends on
  // the file alone.
  const std::filesystem::path empty = m_stores.root() / "no-cas";
  std::filesystem::create_directory(empty);
  // The root that is needed stands second in the file, so a reader that stops after the first
  // certificate would fail here.
  m_stores.writeFile("cas.pem", cryptest::bytesOf(other.certPem + systemRoot.certPem));
  const std::string signature = opensslSign({fit}, "-noattr");
  // The blank at the end separates this setting from the one that is appended to it.
  const std::string dir = "SSL_CERT_DIR='" + empty.string() + "' ";
  EXPECT_EQ(verify(signature, "", dir + "SSL_CERT_FILE='" + path("cas.pem") + "'"), 0) << m_error;
  EXPECT_NE(m_output.find("Trusted through: CN=File Root, of the system's CA set, not of the "
                          "Root store\n"),
            std::string::npos)
      << m_output;
  m_stores.writeFile("other.pem", cryptest::bytesOf(other.certPem));
  // The counter-check: the same signature and folder, with a file that lacks the root, are
  // refused. The trust above came from the file's content and not from its being there.
  EXPECT_EQ(verify(signature, "", dir + "SSL_CERT_FILE='" + path("other.pem") + "'"), 1);
}

// Chains whose fault the advice line names in words of its own.
TEST_F(CryptCommandVerdict, PathLengthAndNameConstraintViolationsGetTheirOwnWords) {
  struct Case {
    const char* name;
    Extensions rootExtensions;
    // Makes the middle certificate a CA and sends the chain through it.
    bool intermediate;
    Extensions signerExtensions;
    const char* advice;
  };
  // A path length of 0 lets the root issue certificates for end users but no further CA, and the
  // middle one is a CA: 1 where 0 are allowed. The name constraints speak of e-mail names: the
  // signer's lies outside the permitted domain in one case and inside the excluded one in the
  // other.
  const Case cases[] = {
      {"path length", {{"basicConstraints", "critical,CA:TRUE,pathlen:0"}}, true, {},
       "certificate CN=Constrained Root allows at most 0 CA certificate(s) below it (its path "
       "length constraint), and the chain has 1: issue the signer from a CA that the constraint "
       "allows"},
      {"intermediate that is no CA", {}, false, {},
       "certificate CN=Constrained Middle issued a certificate but is no CA"},
      {"name not permitted", {{"nameConstraints", "critical,permitted;email:example.com"}}, false,
       {{"subjectAltName", "email:jane@example.org"}},
       "certificate CN=Constrained Signer has a name outside those that the name constraints of "
       "CN=Constrained Root permit: sign with a certificate whose names its issuers allow"},
      {"name excluded", {{"nameConstraints", "critical,excluded;email:example.org"}}, false,
       {{"subjectAltName", "email:jane@example.org"}},
       "certificate CN=Constrained Signer has a name that the name constraints of "
       "CN=Constrained Root exclude: sign with a certificate whose names its issuers allow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cryptest::TempStores stores;  // its own stores for each chain; the files stay in the fixture's
    cryptest::CertSpec rootSpec{"Constrained Root", {0x06}, -1, 365, true, 0};
    rootSpec.extensions = c.rootExtensions;
    const cryptest::Identity root = cryptest::makeIdentity(rootSpec);
    // The middle certificate: a CA for the path length case, a plain certificate otherwise.
    cryptest::CertSpec middleSpec{"Constrained Middle", {0x07}, -1, 365, c.intermediate, 2};
    // Made in each case and used only where the chain goes through it, so the cases can share one
    // way of building.
    const cryptest::Identity middle = cryptest::makeIdentity(middleSpec, &root);
    // For the certificate that is no CA, the flag is false and the chain must go through it
    // nevertheless. That case is told by its name, so renaming it in the table would quietly hang
    // the signer directly under the root.
    const bool throughMiddle = c.intermediate || std::string(c.name) == "intermediate that is no CA";
    cryptest::CertSpec signerSpec{"Constrained Signer", {0x51}, -1, 365, false, 1};
    signerSpec.extensions = c.signerExtensions;
    const cryptest::Identity leaf =
        cryptest::makeIdentity(signerSpec, throughMiddle ? &middle : &root);
    stores.add("Root", root, false);
    // The middle certificate is offered through the store CA, as the signature carries the
    // signer's certificate alone.
    if (throughMiddle) stores.add("CA", middle, false);
    m_stores.writeFile("data", cryptest::bytesOf("the drawing"));
    const std::string signature = opensslSign({leaf}, "-noattr");
    EXPECT_EQ(verify(signature), 1);
    EXPECT_NE(m_output.find("Verdict: Problem with one of the certificates in the path!\n"),
              std::string::npos);
    EXPECT_EQ(m_error.rfind(std::string("telkoda: verify: not accepted: ") + c.advice, 0), 0u) << m_error;
    EXPECT_EQ(std::count(m_error.begin(), m_error.end(), '\n'), 1) << m_error;
  }
}

// ---------------------------------------------------------------------------------------------
// One signer: every line of verify speaks of the certificate that the signer info names by its
// issuer's encoded name and its serial, whatever else the signature or the stores carry.

// The signature's bytes with its certificates in the order given: they stand one after the other
// in the signature, so the same certificates in another order take the same bytes.
Bytes withCertificateOrder(const Bytes& signature, const std::vector<const cryptest::Identity*>& order) {
  // Finds each certificate by its encoded bytes and takes the lowest position and the sum of the
  // sizes as the range to rewrite. Certificates of 700 bytes at 60 and 800 bytes at 760 give the
  // range from 60 to 1560. The order must name all the certificates in the signature, each once,
  // or bytes of one left out would be overwritten.
  size_t first = signature.size(), length = 0;
  for (const cryptest::Identity* id : order) {
    const auto at = std::search(signature.begin(), signature.end(), id->certDer.begin(),
                                id->certDer.end());
    // Searching for a certificate that is not there means that the test is set up wrongly, so it
    // stops here instead of going on with a damaged signature.
    if (at == signature.end()) throw std::runtime_error("certificate not in the signature");
    first = std::min(first, size_t(at - signature.begin()));
    length += id->certDer.size();
  }
  Bytes out(signature.begin(), signature.begin() + long(first));
  for (const cryptest::Identity* id : order)
    out.insert(out.end(), id->certDer.begin(), id->certDer.end());
  // The part behind the certificates is copied as it was. No length in the signature needs a
  // change because the range keeps its size, and the signature value stays good because it does
  // not cover the certificates.
  out.insert(out.end(), signature.begin() + long(first + length), signature.end());
  return out;
}

// A root in Root, a signer under it (serial 77), and twins of that signer: another subject with
// the same serial under an issuer whose common name is the root's ("CN=V5 Root, O=Elsewhere",
// and "CN=v5 root", which differs only in case), each with a key of its own.
class CryptCommandOneSigner : public CryptCommandVerdict {
 protected:
  // Replaces the setup of the class in between: it calls the first base directly and makes a root
  // of another name. The root has to be there before signer() is called, which issues under
  // m_root.
  void SetUp() override {
    CryptCommand::SetUp();
    if (IsSkipped()) return;
    m_root = cryptest::makeIdentity(cryptest::CertSpec{"V5 Root", {0x50}, -1, 365, true, 0});
    m_stores.add("Root", m_root, false);
    m_stores.writeFile("data", cryptest::bytesOf("the drawing"));
    // The same common name and serial as the trusted root, with an organization added: whoever
    // compares common names only would take one for the other. The encoded names differ.
    cryptest::CertSpec elsewhere{"V5 Root", {0x50}, -1, 365, true, 2};
    elsewhere.organization = "Elsewhere";
    m_elsewhere = cryptest::makeIdentity(elsewhere);
    m_lowerCase = cryptest::makeIdentity(cryptest::CertSpec{"v5 root", {0x50}, -1, 365, true, 2});
    m_signer = signer("Real Signer", {}, 0x77);
    // This certificate has the issuer and the serial of m_signer as well, so one signature must
    // not carry both: nothing in the signer info could tell them apart.
    m_serverSigner = signer("Server Signer", {{"extendedKeyUsage", "serverAuth"}}, 0x77);
    m_twin = cryptest::makeIdentity(
        cryptest::CertSpec{"Chief Notary of the Realm", {0x77}, -1, 365, false, 2}, &m_elsewhere);
    m_lowerTwin = cryptest::makeIdentity(
        cryptest::CertSpec{"Chief Notary of the Realm", {0x77}, -1, 365, false, 2}, &m_lowerCase);
    // A twin with the signer's own key: the signature verifies with it too, so only the signer
    // info's identity tells the two apart.
    m_keyTwin = cryptest::makeIdentity(
        cryptest::CertSpec{"Chief Notary of the Realm", {0x77}, -1, 365, false, 1}, &m_lowerCase);
  }
  cryptest::Identity m_elsewhere, m_lowerCase, m_signer, m_serverSigner, m_twin, m_lowerTwin,
      m_keyTwin;
};

struct SignerCase {
  const char* name;
  bool serverSigner;        // the signer's certificate allows only TLS server authentication
  // The signature's certificates: s signer, t twin, l lower-case twin, k lower-case twin with
  // the signer's key.
  const char* order;
  const char* storedTwins;  // stores that hold the twins as well ("" none)
  int status;
};

void PrintTo(const SignerCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptCommandSignerTable : public CryptCommandOneSigner,
                                public ::testing::WithParamInterface<SignerCase> {};

TEST_P(CryptCommandSignerTable, EveryLineNamesTheCertificateThatSigned) {
  const SignerCase& c = GetParam();
  // The case chooses which certificate makes the signature; all the expectations below are built
  // from this one.
  const cryptest::Identity& real = c.serverSigner ? m_serverSigner : m_signer;
  std::vector<const cryptest::Identity*> order;
  std::vector<const cryptest::Identity*> extras;
  for (const char* k = c.order; *k != 0; ++k) {
    // One letter stands for one certificate. A letter that is not s, t or k counts as the
    // lower-case twin, so a slip in the table would not be reported.
    const cryptest::Identity* id = *k == 's'   ? &real
                                   : *k == 't' ? &m_twin
                                   : *k == 'k' ? &m_keyTwin
                                               : &m_lowerTwin;
    order.push_back(id);
    // The signer's own certificate is put into the signature by signing, so only the twins are
    // handed over as additional ones.
    if (id != &real) extras.push_back(id);
  }
  for (const std::string store : {"MY", "CA"}) {
    // The stores are looked for as parts of the text, so "MY CA" means both and an empty text
    // neither.
    if (std::string(c.storedTwins).find(store) == std::string::npos) continue;
    m_stores.add(store, m_twin, false);
    m_stores.add(store, m_lowerTwin, false);
  }
  // Signing gives no promise about the order of the certificates, so it is set afterwards. The
  // order of the twins is the point of the table: picking the first certificate with a matching
  // serial would go wrong when a twin stands first.
  const Bytes signature = withCertificateOrder(
      cryptest::cmsSignDetached(real, cryptest::bytesOf("the drawing"), nullptr, extras), order);
  m_stores.writeFile("data.p7s", signature);
  EXPECT_EQ(verify(path("data.p7s")), c.status) << m_output << m_error;
  // No line of either stream names a twin; the signer lines are the real signer's, whole.
  EXPECT_EQ((m_output + m_error).find("Chief Notary"), std::string::npos) << m_output << m_error;
  EXPECT_EQ((m_output + m_error).find("Elsewhere"), std::string::npos) << m_output << m_error;
  const std::string subject = c.serverSigner ? "CN=Server Signer" : "CN=Real Signer";
  // The lines are compared as one block down to the thumbprint, which belongs to exactly one
  // certificate. A subject taken from one and a thumbprint from another would fail.
  EXPECT_NE(m_output.find("\nsubject:    " + subject + "\nissuer:     CN=V5 Root\nserial:     77\n"
                          "thumbprint: " + real.sha1 + "\n"),
            std::string::npos)
      << m_output;
  if (c.serverSigner)
    EXPECT_EQ(m_error, "telkoda: verify: not accepted: certificate CN=Server Signer may not sign "
                       "documents: its extended key usage names only TLS server authentication "
                       "(1.3.6.1.5.5.7.3.1)" + kNoSigningPurpose + "; --accept-any-usage accepts it\n");
  else
    EXPECT_EQ(m_error, "");
}

// Each kind of twin stands before the signer and after it. In the cases with the signer's key,
// checking the signature value cannot tell the two apart, so the issuer's name has to. In the last
// three cases a twin has no usage restriction: if it were judged in place of the signer, the
// status would be 0 instead of 1.
INSTANTIATE_TEST_SUITE_P(
    Orders, CryptCommandSignerTable,
    ::testing::Values(SignerCase{"signer_alone", false, "s", "", 0},
                      SignerCase{"twin_first", false, "ts", "", 0},
                      SignerCase{"twin_after", false, "st", "", 0},
                      SignerCase{"case_twin_first", false, "ls", "", 0},
                      SignerCase{"case_twin_after", false, "sl", "", 0},
                      SignerCase{"both_twins_around", false, "tsl", "", 0},
                      SignerCase{"twin_with_the_signers_key_first", false, "ks", "", 0},
                      SignerCase{"twin_with_the_signers_key_after", false, "sk", "", 0},
                      SignerCase{"twins_in_the_stores_too", false, "lts", "MY CA", 0},
                      SignerCase{"server_signer_twin_first", true, "ts", "", 1},
                      SignerCase{"server_signer_twin_after", true, "st", "", 1},
                      SignerCase{"server_signer_twins_in_the_stores", true, "tls", "MY CA", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial whose first byte has its high bit set is encoded with a zero byte before it: the
// signer info names it so, and the signer is found by it, before a twin as after.
TEST_F(CryptCommandOneSigner, SerialWithItsHighBitSetNamesTheSigner) {
  // The serial 0x91 is a signed number in the encoding, and as one byte it would be negative. It
  // is therefore written as 00 91, and verify shows it in that form, 0091.
  const cryptest::Identity highSigner = signer("High Signer", {}, 0x91);
  const cryptest::Identity highTwin = cryptest::makeIdentity(
      cryptest::CertSpec{"Chief Notary of the Realm", {0x91}, -1, 365, false, 2}, &m_elsewhere);
  // Both orders are tried with the same two certificates, so that a match by position would fail
  // in one of them.
  for (const bool twinFirst : {false, true}) {
    SCOPED_TRACE(twinFirst ? "twin first" : "twin after");
    const Bytes signature = withCertificateOrder(
        cryptest::cmsSignDetached(highSigner, cryptest::bytesOf("the drawing"), nullptr,
                                  {&highTwin}),
        twinFirst ? std::vector<const cryptest::Identity*>{&highTwin, &highSigner}
                  : std::vector<const cryptest::Identity*>{&highSigner, &highTwin});
    m_stores.writeFile("high.p7s", signature);
    EXPECT_EQ(verify(path("high.p7s")), 0) << m_output << m_error;
    EXPECT_NE(m_output.find("\nsubject:    CN=High Signer\nissuer:     CN=V5 Root\nserial:     0091\n"
                            "thumbprint: " + highSigner.sha1 + "\n"),
              std::string::npos)
        << m_output;
  }
}

// A signer named by its key identifier is the certificate with that identifier, before its twins
// as after them.
TEST_F(CryptCommandOneSigner, KeyIdentifierSignerIsTheCertificateWithThatIdentifier) {
  const cryptest::Identity keyIdSigner =
      signer("Key Id Signer", {{"subjectKeyIdentifier", "hash"}}, 0x77);
  // The twin has the signer's serial and an identifier made from a key of its own. Only the
  // identifier tells which of the two is meant.
  cryptest::CertSpec twinSpec{"Chief Notary of the Realm", {0x77}, -1, 365, false, 2};
  twinSpec.extensions = {{"subjectKeyIdentifier", "hash"}};
  const cryptest::Identity twin = cryptest::makeIdentity(twinSpec, &m_elsewhere);
  m_stores.writeFile("twin.pem", cryptest::bytesOf(twin.certPem));
  // The option -certfile adds the twin to the signature. The file is made once, and the loop below
  // writes it again in either order.
  const std::string made =
      opensslSign({keyIdSigner}, "-noattr -keyid -certfile '" + path("twin.pem") + "'", "k.p7s");
  const Bytes signature = bytesOfFile(made);
  for (const bool twinFirst : {false, true}) {
    SCOPED_TRACE(twinFirst ? "twin first" : "twin after");
    m_stores.writeFile(
        "keyid.p7s",
        withCertificateOrder(signature, twinFirst
                                            ? std::vector<const cryptest::Identity*>{&twin, &keyIdSigner}
                                            : std::vector<const cryptest::Identity*>{&keyIdSigner, &twin}));
    EXPECT_EQ(verify(path("keyid.p7s")), 0) << m_output << m_error;
    EXPECT_EQ((m_output + m_error).find("Chief Notary"), std::string::npos) << m_output << m_error;
    EXPECT_NE(m_output.find("\nsubject:    CN=Key Id Signer\nissuer:     CN=V5 Root\nserial:     77\n"
                            "thumbprint: " + keyIdSigner.sha1 + "\n"),
              std::string::npos)
        << m_output;
  }
}

// A signature that carries only a twin of its signer names no one: the twin is not its signer.
TEST_F(CryptCommandOneSigner, TwinWithoutItsSignerIsNotTakenForIt) {
  const std::string carried = path("twin-only.p7s");
  m_stores.writeFile("signer.pem", cryptest::bytesOf(m_signer.certPem));
  m_stores.writeFile("signer.key", cryptest::bytesOf(m_signer.keyPem));
  m_stores.writeFile("twin.pem", cryptest::bytesOf(m_twin.certPem));
  // With -nocerts the signer's certificate stays out, while -certfile still puts the twin in. The
  // signature then carries one certificate with the right serial and the wrong issuer.
  ASSERT_EQ(std::system(("openssl cms -sign -binary -noattr -nocerts -outform DER -in '" +
                         path("data") + "' -signer '" + path("signer.pem") + "' -inkey '" +
                         path("signer.key") + "' -certfile '" + path("twin.pem") + "' -out '" +
                         carried + "' 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(verify(carried), 1);
  EXPECT_EQ((m_output + m_error).find("Chief Notary"), std::string::npos) << m_output << m_error;
  // Since the signer is not known, no line about a subject may appear; the refusal on standard
  // error is all that the user gets besides a verdict.
  EXPECT_EQ(m_output.find("subject:"), std::string::npos) << m_output;
  EXPECT_EQ(m_error.rfind("telkoda: verify: not accepted: ", 0), 0u) << m_error;
}

// ---------------------------------------------------------------------------------------------
// The chain above the signer: the usage of each CA, and the digests that certificates are
// signed with.

struct ChainUsageCase {
  const char* name;
  Extensions root;    // the root's extended key usage, if any
  Extensions middle;  // the intermediate CA's
  std::vector<std::string> unfit;  // the certificates named, in order; none: exit status 0
};

void PrintTo(const ChainUsageCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptCommandChainUsage : public CryptCommandVerdict,
                               public ::testing::WithParamInterface<ChainUsageCase> {};

// Builds a chain of root, middle and leaf in which the leaf has no restriction, so a refusal can
// come from the CAs alone. Each unfit CA has to get its own line, while the signature itself
// remains valid for the crypt service.
TEST_P(CryptCommandChainUsage, EachCaMustAllowASigningPurpose) {
  const ChainUsageCase& c = GetParam();
  cryptest::TempStores stores;  // stores of its own; the files stay in the fixture's folder
  cryptest::CertSpec rootSpec{"Usage Root", {0x60}, -1, 365, true, 0};
  rootSpec.extensions = c.root;
  const cryptest::Identity root = cryptest::makeIdentity(rootSpec);
  cryptest::CertSpec middleSpec{"Usage Middle", {0x61}, -1, 365, true, 2};
  middleSpec.extensions = c.middle;
  const cryptest::Identity middle = cryptest::makeIdentity(middleSpec, &root);
  const cryptest::Identity leaf = cryptest::makeIdentity(
      cryptest::CertSpec{"Usage Leaf", {0x62}, -1, 365, false, 1}, &middle);
  stores.add("Root", root, false);
  stores.add("CA", middle, false);
  const std::string signature = opensslSign({leaf}, "-noattr");
  // The expected text is put together from the names in the case. It takes it that an unfit root
  // is limited to TLS servers and an unfit middle certificate to TLS clients; a case with another
  // purpose would need this loop to change.
  std::string lines;
  for (const std::string& name : c.unfit)
    lines += "telkoda: verify: not accepted: certificate CN=" + name +
             " of the signer's chain allows no document signing below it: its extended key "
             "usage names only TLS " + (name == "Usage Root" ? "server" : "client") +
             " authentication (1.3.6.1.5.5.7.3." + (name == "Usage Root" ? "1" : "2") + ")" +
             kNoSigningPurpose + "; --accept-any-usage accepts it\n";
  EXPECT_EQ(verify(signature), c.unfit.empty() ? 0 : 1);
  EXPECT_EQ(m_error, lines);
  EXPECT_EQ(m_output.rfind(c.unfit.empty() ? "Verdict: The digital signature is valid.\n"
                                           : kRefusedAlthoughValid,
                           0),
            0u)
      << m_output;
  // The signer lines are the leaf's, whatever CA is named.
  EXPECT_NE(m_output.find("\nsubject:    CN=Usage Leaf\n"), std::string::npos) << m_output;
  // The option that accepts an unfit signer covers the CAs as well: one switch removes all the
  // lines.
  EXPECT_EQ(verify(signature, "--accept-any-usage"), 0) << m_error;
  EXPECT_EQ(m_error, "");
}

// A CA without the extension sets no limit, and one signing purpose beside a TLS purpose is
// enough. When both CAs are unfit, the middle one is named first: the lines go from the signer
// upwards.
INSTANTIATE_TEST_SUITE_P(
    Chains, CryptCommandChainUsage,
    ::testing::Values(
        ChainUsageCase{"no_extended_key_usage", {}, {}, {}},
        ChainUsageCase{"middle_for_tls_clients", {}, {{"extendedKeyUsage", "clientAuth"}},
                       {"Usage Middle"}},
        ChainUsageCase{"middle_for_tls_and_email", {},
                       {{"extendedKeyUsage", "clientAuth,emailProtection"}}, {}},
        ChainUsageCase{"middle_for_code_signing", {}, {{"extendedKeyUsage", "codeSigning"}}, {}},
        ChainUsageCase{"middle_for_any_purpose", {},
                       {{"extendedKeyUsage", "anyExtendedKeyUsage"}}, {}},
        ChainUsageCase{"root_for_tls_servers", {{"extendedKeyUsage", "serverAuth"}}, {},
                       {"Usage Root"}},
        ChainUsageCase{"root_and_middle_for_tls", {{"extendedKeyUsage", "serverAuth"}},
                       {{"extendedKeyUsage", "clientAuth"}}, {"Usage Middle", "Usage Root"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptCommandVerdict, CertificatesSignedWithSha1AreWarnedOfAndWithMd5Refused) {
  struct Case {
    const char* name;
    const char* rootDigest;
    const char* middleDigest;  // null: no intermediate
    const char* leafDigest;
    int status;
    const char* error;  // the whole of standard error
  };
  // A root is trusted because it is in the store and not for its own signature, so its digest does
  // not matter. Below it SHA-1 gives a warning for each certificate, the leaf's first. MD5 breaks
  // the chain, and a null text says that only the start of the message is compared.
  const Case cases[] = {
      {"sha256 throughout", "SHA256", "SHA256", "SHA256", 0, ""},
      {"root signed over itself with sha1", "SHA1", nullptr, "SHA256", 0, ""},
      {"signer signed with sha1", "SHA256", nullptr, "SHA1", 0,
       "telkoda: verify: warning: certificate CN=Weak Leaf is signed by its issuer with SHA-1, "
       "which is weak: have it issued again with SHA-256\n"},
      {"intermediate signed with sha1", "SHA256", "SHA1", "SHA256", 0,
       "telkoda: verify: warning: certificate CN=Weak Middle is signed by its issuer with SHA-1, "
       "which is weak: have it issued again with SHA-256\n"},
      {"all signed with sha1", "SHA1", "SHA1", "SHA1", 0,
       "telkoda: verify: warning: certificate CN=Weak Leaf is signed by its issuer with SHA-1, "
       "which is weak: have it issued again with SHA-256\n"
       "telkoda: verify: warning: certificate CN=Weak Middle is signed by its issuer with SHA-1, "
       "which is weak: have it issued again with SHA-256\n"},
      {"signer signed with md5", "SHA256", nullptr, "MD5", 1, nullptr},
      {"intermediate signed with md5", "SHA256", "MD5", "SHA256", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cryptest::TempStores stores;
    cryptest::CertSpec rootSpec{"Weak Root", {0x70}, -1, 365, true, 0};
    rootSpec.digest = c.rootDigest;
    const cryptest::Identity root = cryptest::makeIdentity(rootSpec);
    cryptest::CertSpec middleSpec{"Weak Middle", {0x71}, -1, 365, true, 2};
    // The middle certificate is made in all the cases. Where it has no part in the chain, it gets
    // an ordinary digest and goes into no store.
    middleSpec.digest = c.middleDigest != nullptr ? c.middleDigest : "SHA256";
    const cryptest::Identity middle = cryptest::makeIdentity(middleSpec, &root);
    cryptest::CertSpec leafSpec{"Weak Leaf", {0x72}, -1, 365, false, 1};
    leafSpec.digest = c.leafDigest;
    // With no digest for the middle certificate, the leaf is issued by the root itself and the
    // chain has one step less.
    const cryptest::Identity leaf =
        cryptest::makeIdentity(leafSpec, c.middleDigest != nullptr ? &middle : &root);
    stores.add("Root", root, false);
    if (c.middleDigest != nullptr) stores.add("CA", middle, false);
    EXPECT_EQ(verify(opensslSign({leaf}, "-noattr")), c.status) << m_error;
    // The cases with a full text all end with a valid verdict, with or without warnings; those
    // without one are the MD5 cases.
    if (c.error != nullptr) {
      EXPECT_EQ(m_error, c.error);
      EXPECT_EQ(m_output.rfind("Verdict: The digital signature is valid.\n", 0), 0u) << m_output;
    } else {
      // MD5 marks the chain itself: the verdict is the crypt service's, its reason names MD5's
      // certificate.
      EXPECT_EQ(m_output.rfind("Verdict: Problem with one of the certificates in the path!\n", 0),
                0u)
          << m_output;
      // The text stops after "Weak " because the certificate at fault is the leaf in one case and
      // the middle one in the other.
      EXPECT_EQ(m_error.rfind("telkoda: verify: not accepted: the signature on certificate CN=Weak ",
                              0),
                0u)
          << m_error;
    }
  }
}

TEST_F(CryptCommandSigner, IssuerMatchesTheNameAsListedOrItsCommonNameInEitherCase) {
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  // The issuer can be given as the whole name in the form that the list shows or as the common
  // name alone, and upper and lower case do not matter. All three spellings must find the same
  // signer without a warning.
  for (const char* issuer : {"CN=Chunk Root", "Chunk Root", "cn=CHUNK root"}) {
    EXPECT_EQ(runApart("sign --subject 'Chunk Signer' --issuer '" + std::string(issuer) +
                       "' --serial 0c -o '" + path("data.sig") + "' '" + path("data") + "'"),
              0)
        << issuer << ": " << m_error;
    EXPECT_EQ(m_error, "") << issuer;
  }
}

TEST_F(CryptCommandSigner, SerialIsTakenWithOrWithout0xInEitherCase) {
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  // The serial is compared as a number: an odd count of digits and leading zeros are accepted, and
  // the prefix may have either case. All six spellings mean 0c.
  for (const char* serial : {"0c", "0C", "0x0c", "0X0C", "c", "000c"}) {
    EXPECT_EQ(runApart("sign --subject 'Chunk Signer' --issuer 'Chunk Root' --serial " +
                       std::string(serial) + " -o '" + path("data.sig") + "' '" + path("data") +
                       "'"),
              0)
        << serial << ": " << m_error;
  }
  // After the prefix comes a letter that is no hexadecimal digit. This is bad usage, status 2,
  // unlike a well-formed serial that matches no certificate, which gives 1.
  EXPECT_EQ(runApart("sign --subject 'Chunk Signer' --issuer 'Chunk Root' --serial 0xg1 -o '" +
                     path("data.sig") + "' '" + path("data") + "'"),
            2);
  EXPECT_EQ(m_error, "telkoda: sign: --serial must be hexadecimal (with or without 0x) (see --help)\n");
}

struct SignFailure {
  const char* args;
  const char* line;
};

void PrintTo(const SignFailure& c, std::ostream* os) {
  *os << c.args;
}

class CryptCommandSignFailure : public CryptCommandSigner,
                                public ::testing::WithParamInterface<SignFailure> {};

// The command is right in its form and finds no signer, so the status is 1. The message is
// compared whole, and the output file must not have been made.
TEST_P(CryptCommandSignFailure, IsOneLineSayingWhatDoesNotMatch) {
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  EXPECT_EQ(runApart(std::string("sign ") + GetParam().args + " -o '" + path("data.sig") + "' '" +
                     path("data") + "'"),
            1);
  EXPECT_EQ(m_error, std::string("telkoda: sign: ") + GetParam().line + "\n");
  EXPECT_FALSE(std::filesystem::exists(path("data.sig")));
}

// The cases fail at the subject, the issuer and the serial in turn, each with the values before it
// matching. The subject may be a part of the name, as "Chunk" is; the issuer may not, so "Root"
// does not match CN=Chunk Root. The serial is shown in plain form: 0x0D becomes 0d. Without a name
// function, googletest numbers these tests.
INSTANTIATE_TEST_SUITE_P(
    Mismatches, CryptCommandSignFailure,
    ::testing::Values(
        SignFailure{"--subject Nobody --issuer 'Chunk Root' --serial 0c",
                    "no certificate in store MY has a subject with 'Nobody': make one with "
                    "`telkoda cert new --subject NAME`, or add one with `telkoda cert import "
                    "FILE`; `telkoda cert list` shows those in MY"},
        SignFailure{"--subject Chunk --issuer 'Root' --serial 0c",
                    "CN=Chunk Signer, the first certificate in store MY with 'Chunk' in its "
                    "subject, has the issuer CN=Chunk Root, not 'Root'"},
        SignFailure{"--subject Chunk --issuer 'Chunk Root' --serial 0x0D",
                    "CN=Chunk Signer, the first certificate in store MY with 'Chunk' in its "
                    "subject, has the serial 0c, not 0d"}));

TEST_F(CryptCommandSigner, TextOptionThatIsNotUtf8IsBadUsage) {
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  // The shell's printf turns \377 into the byte 0xFF, which does not occur in UTF-8. The message
  // names the option and does not repeat the text.
  EXPECT_EQ(
      runApart("sign --subject \"$(printf 'Chunk \\377')\" --issuer 'Chunk Root' --serial 0c -o '" +
               path("data.sig") + "' '" + path("data") + "'"),
      2);
  EXPECT_EQ(m_error, "telkoda: sign: --subject is not valid UTF-8 text (see --help)\n");
  // A file name is bytes, not text: it is no usage error, whatever it holds.
  EXPECT_NE(runApart("sign --subject Chunk --issuer 'Chunk Root' --serial 0c -o \"$(printf '" +
                     path("data\\377.sig") + "')\" '" + path("data") + "'"),
            2)
      << m_error;
  // And it is shown escaped.
  EXPECT_EQ(runApart("sign --subject Chunk --issuer 'Chunk Root' --serial 0c -o \"$(printf '" +
                     path("data\\033[2J.sig") + "')\" '" + path("data") + "'"),
            0)
      << m_error;
  // printf has turned \033 into a real escape character, so the file on the disk has it in its
  // name; the name is not changed for the sake of the display.
  EXPECT_TRUE(std::filesystem::exists(path("data\x1b[2J.sig")));
  EXPECT_NE(m_output.find("data\\x1b[2J.sig\n"), std::string::npos) << m_output;
  // The message shows the four characters \x1b instead, and the raw character must not appear
  // anywhere in the output.
  EXPECT_EQ(m_output.find('\x1b'), std::string::npos) << m_output;
}

struct LimitCase {
  const char* name;
  const char* command;  // FILE stands for the oversized file, DIR/ for the test's folder
  const char* limit;    // the end of the line
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class CryptCommandLimit : public CryptCommand, public ::testing::WithParamInterface<LimitCase> {};

// Each command reads one of its inputs whole, and each kind of input has a limit. An oversized
// file has to be turned down by its size, before reading, with a line that names the file, its
// size and the limit.
TEST_P(CryptCommandLimit, InputPastItsLimitIsRefusedBeforeItIsRead) {
  m_stores.writeFile("data", cryptest::bytesOf("data"));
  m_stores.writeFile("pw", cryptest::bytesOf("secret"));
  const std::filesystem::path huge = m_stores.root() / "huge";
  { std::ofstream(huge, std::ios::binary); }
  std::filesystem::resize_file(huge, 1ull << 40);  // 1 TiB, none of it on the disk
  std::string command = std::string(GetParam().command);
  // Replaces the first FILE only and puts quotes round the path. A case without the word would
  // make replace throw.
  command.replace(command.find("FILE"), 4, "'" + huge.string() + "'");
  // DIR/ is replaced wherever it occurs, without quotes, so the folder's path must not contain
  // blanks. It must not contain DIR/ itself either, or the loop would find it again and again.
  for (size_t at = command.find("DIR/"); at != std::string::npos; at = command.find("DIR/"))
    command.replace(at, 4, m_stores.root().string() + "/");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runApart(command), 1);
  // Reading 1 TiB is out of the question in this time, so a quick answer shows that the size was
  // asked for first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "it was read";
  EXPECT_EQ(m_error,
            "telkoda: " + huge.string() + ": is 1099511627776 bytes; " + GetParam().limit + "\n");
}

// The limits are 64 times 1048576 and 64 times 1024 bytes. The size of the test file is far beyond
// both, so the same file serves all the cases.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CryptCommandLimit,
    ::testing::Values(
        LimitCase{"signature", "verify FILE DIR/data",
                  "a signature file holds at most 67108864 bytes (64 MiB)"},
        LimitCase{"certificate", "cert import FILE",
                  "a certificate or PKCS #12 file holds at most 67108864 bytes (64 MiB)"},
        LimitCase{"password", "crypt encrypt --password-file FILE DIR/data DIR/data.enc",
                  "a password file holds at most 65536 bytes (64 KiB)"}),
    [](const auto& info) { return std::string(info.param.name); });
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
  // Key lengths go in steps of 8 bits, so 41 fails although it lies in the range, and 256 fails
  // although it is a multiple. The provider of the fourth case ends at 56 and refuses 64, which is
  // within the default range. A provider type alone can also be wrong for the provider in use, and
  // the line then names the one that goes with it.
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
    // The status is 2: the values themselves are refused, before an output file exists.
    EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' " + c.options + " '" +
                  path("data.bin") + "' '" + path("out") + "'"),
              2);
    EXPECT_EQ(1u, std::count(m_output.begin(), m_output.end(), '\n')) << m_output;
    EXPECT_NE(m_output.find(c.refused), std::string::npos) << m_output;
    EXPECT_NE(m_output.find(c.accepted), std::string::npos) << m_output;
    EXPECT_FALSE(std::filesystem::exists(path("out")));
  }
  // The counterpart to the refusal of 64 bits: the same provider takes 56, its upper limit. The
  // name is in lower case here, so upper and lower case do not matter when it is compared.
  EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' --provider 'microsoft base " +
                "cryptographic provider v1.0' --bits 56 '" + path("data.bin") + "' '" +
                path("out") + "'"),
            0)
      << m_output;
}

TEST_F(CryptCommand, HelpNamesTheAcceptedValuesAndThatOnlyStreamCiphersEncryptInPlace) {
  ASSERT_EQ(run("crypt --help"), 0);
  // These are values that the refusals name as accepted, too. Help and refusals have to stay in
  // step when one of them changes.
  for (const char* text : {"0x6801 (RC4)", "stream ciphers encrypt in place", "40 to 128",
                           "1 (PROV_RSA_FULL)", "24 (PROV_RSA_AES)"})
    EXPECT_NE(m_output.find(text), std::string::npos) << text;
}

TEST_F(CryptCommand, ChunkKnobThatIsNoNumberIsRefusedInOneLine) {
  m_stores.writeFile("data.bin", Bytes(8, 3));
  // This is no signature, and verify would refuse it with status 1. The status 2 below therefore
  // shows that the setting is checked first.
  m_stores.writeFile("data.p7s", Bytes(8, 3));
  // Plain decimal digits only, from 4 KiB on: no sign, space, leading zero or 0x, nothing
  // smaller (a chunk of a few bytes makes a large file into millions of them).
  for (const char* value : {"abc", "0", "12x", "-1", "4294967296", "", " 8192", "8192 ", "+8192",
                            "08192", "0x2000", "1", "4095"}) {
    SCOPED_TRACE(value);
    const std::string knob = std::string("TELKODA_CHUNK_BYTES='") + value + "'";
    EXPECT_EQ(run("verify '" + path("data.p7s") + "' '" + path("data.bin") + "'", knob), 2);
    EXPECT_EQ(
        "telkoda: verify: TELKODA_CHUNK_BYTES is not a number of bytes from 4096 to "
        "4294967295\n",
        m_output);
  }
}

TEST_F(CryptCommand, ProgressDelayKnobThatIsNoNumberIsRefusedInOneLine) {
  m_stores.writeFile("data.bin", Bytes(8, 3));
  m_stores.writeFile("data.p7s", Bytes(8, 3));
  // The range has a lower end of 0, so zero is not in this list, unlike in the one for the chunk
  // size; 60001 is just past the upper end.
  for (const char* value : {"abc", "", "-1", " 5", "+5", "05", "60001", "0x10"}) {
    SCOPED_TRACE(value);
    const std::string knob = std::string("TELKODA_PROGRESS_AFTER_MS='") + value + "'";
    EXPECT_EQ(run("verify '" + path("data.p7s") + "' '" + path("data.bin") + "'", knob), 2);
    EXPECT_EQ("telkoda: verify: TELKODA_PROGRESS_AFTER_MS is not a number of milliseconds from 0 "
              "to 60000\n",
              m_output);
  }
  // Found once the job has its output open: still bad usage, and no output is left.
  m_stores.writeFile("pw", Bytes{'p', 'w'});
  // For crypt the bad value comes to light later than for verify, when the output has been opened.
  // The status is the same, and the command has to clean up what it began.
  EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' '" + path("data.bin") + "' '" +
                    path("data.enc") + "'",
                "TELKODA_PROGRESS_AFTER_MS=x"),
            2);
  EXPECT_EQ("telkoda: crypt: TELKODA_PROGRESS_AFTER_MS is not a number of milliseconds from 0 "
            "to 60000\n",
            m_output);
  EXPECT_FALSE(std::filesystem::exists(path("data.enc")));
  // The file under its final name is checked above. This loop looks for any name that contains it,
  // as a temporary file beside it would.
  for (const auto& entry : std::filesystem::directory_iterator(m_stores.root()))
    EXPECT_EQ(entry.path().filename().string().find("data.enc"), std::string::npos)
        << entry.path();  // no temporary file of the output either
}

// Numbers of the options take plain digits only: what strtoul would also take (a sign, spaces,
// a leading zero read as octal) is refused as bad usage, before any file is touched.
TEST_F(CryptCommand, NumberOptionsTakePlainDigitsOnly) {
  m_stores.writeFile("pw", cryptest::bytesOf("secret"));
  m_stores.writeFile("data.bin", Bytes(8, 3));
  // The value 064001 is 0x6801 written in octal. It is refused, while the same number in decimal,
  // 26625, is accepted below. An empty value and a bare 0x have no digits at all and are refused
  // as well.
  for (const char* options : {"--bits +128", "--bits ' 128'", "--bits 0128", "--bits ''",
                              "--provider-type +1", "--provider-type 01", "--alg ' 0x6801'",
                              "--alg -0x6801", "--alg 0x", "--alg 064001", "--alg 0x6801g"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' " + options + " '" +
                  path("data.bin") + "' '" + path("out") + "'"),
              2);
    EXPECT_EQ(1u, std::count(m_output.begin(), m_output.end(), '\n')) << m_output;
    EXPECT_FALSE(std::filesystem::exists(path("out")));
  }
  // The accepted spellings: decimal, and hexadecimal with a prefix in either case. They name the
  // same algorithm, so each run succeeds.
  for (const char* options : {"--bits 128 --alg 0x6801", "--alg 26625", "--alg 0X6801"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' " + options + " '" +
                  path("data.bin") + "' '" + path("out") + "'"),
              0)
        << m_output;
  }
}

// Past the file size limit (ulimit -f), a write fails with EFBIG rather than SIGXFSZ ending the
// program: the command says so in one line, and neither the output nor its temporary file stays.
TEST_F(CryptCommand, WritePastTheFileSizeLimitIsToldInOneLineAndLeavesNoFileBehind) {
  m_stores.writeFile("pw", cryptest::bytesOf("secret"));
  // A size of 256 KiB is four times the limit set below, so the write has to fail partway and not
  // at the start.
  Bytes data(256 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
  m_stores.writeFile("data.bin", data);
  // This run has no limit. It provides the input for decrypting, which is as long as the data
  // because a stream cipher adds nothing.
  ASSERT_EQ(run("crypt encrypt --password-file '" + path("pw") + "' '" + path("data.bin") + "' '" +
                path("data.enc") + "'"),
            0)
      << m_output;
  // Takes the names in the folder, so that a file left behind is noticed whatever its name is.
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_stores.root()))
      found.insert(e.path().filename().string());
    return found;
  };
  std::set<std::string> before = names();
  // The captures of run() and runApart() change from run to run and are not the command's own
  // files. They are removed from both sets before the comparison.
  before.erase("output.txt");
  for (const char* mode : {"decrypt", "encrypt"}) {
    SCOPED_TRACE(mode);
    // 128 blocks of 512 bytes: 64 KiB, a quarter of the output.
    EXPECT_EQ(runApart(std::string("crypt ") + mode + " --password-file '" + path("pw") + "' '" +
                           path(std::string(mode) == "decrypt" ? "data.enc" : "data.bin") + "' '" +
                           path("out.bin") + "'",
                       "ulimit -f 128 &&"),
              1);
    // Nothing may be reported on standard output, as no result was produced.
    EXPECT_EQ(m_output, "");
    // The limit is set in the shell that std::system starts, so it holds for the command and not
    // for the test itself. The reason is the system's own text for EFBIG; a command ended by the
    // signal could not have written this line.
    EXPECT_EQ("telkoda: " + path("out.bin") + ": " + std::strerror(EFBIG) + "\n", m_error);
    std::set<std::string> after = names();
    after.erase("output.txt");
    after.erase("error.txt");
    // Equal sets mean that neither the output nor a temporary file is left, and also that the
    // input files are still there.
    EXPECT_EQ(after, before);
  }
}

}  // namespace
