// SPDX-License-Identifier: Apache-2.0
// The telkoda cert and sign commands with a key on a SoftHSM2 token, run as a user runs them.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TokenTestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// Starts the telkoda program in a child process against a test token and temporary certificate
// stores, and judges it by its exit status, its exact messages and the files it leaves. A signing
// test first imports a certificate with the place of its key, which leaves a reference file in the
// MY store, then signs and has openssl check the result. Faults set on the token steer what a
// later run meets, so the order of fault, environment and run matters. Table-driven suites on the
// same fixture cover PIN file contents, relative module names and spoiled reference files.
void stdinFromNull() {
  const int fd = open("/dev/null", O_RDONLY);
  // Descriptor 0 then gives end of file at once, so a command that looks for a PIN on standard
  // input gets none instead of waiting for whoever runs the tests.
  dup2(fd, 0);
  close(fd);
}

// Counts line breaks, not pieces of text: "a\nb\n" gives 2, "a\nb" gives 1 and an empty text 0.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// GoogleTest makes a new fixture object for each test, so the stores, the token object and the
// folder are built anew in the order of their declaration before SetUp() runs, and destroyed in
// reverse.
class CommandToken : public ::testing::Test {
 protected:
  // GTEST_SKIP() returns from SetUp() and keeps the test body from running, so a machine without
  // the program or a ready token reports skipped tests, not failures. The suites derived from this
  // fixture inherit that.
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
    if (!token_.ready()) GTEST_SKIP() << token_.whyNotReady();
    writeFile(dir_.path() / "data", "drawing bytes");
    writeFile(dir_.path() / "pin", std::string(TestToken::kPin) + "\n");
    // Well formed as a PIN file, so its refusal comes from the token's login and not from the
    // check of the file.
    writeFile(dir_.path() / "wrong-pin", "9999\n");
    writeFile(dir_.path() / "root.pem", pem(token_.root()));
    // Id 1 is the RSA certificate with serial 71 and id 2 the EC one with serial 72, as signArgs()
    // names them.
    for (int id : {1, 2}) writeFile(certFile(id), pem(token_.certificate(id)));
  }
  // The environment is asked of token_ at each call, so a test sets its fault first and then calls
  // this.
  Ran telkoda(const std::vector<std::string>& args) {
    return runProgram(telkodaPath(), args, token_.environment(), false, stdinFromNull);
  }
  fs::path certFile(int id) const { return dir_.path() / ("cert" + std::to_string(id) + ".pem"); }
  // pinFile is a file name inside dir_; an empty one leaves the option out. signArgs(2, "pin")
  // gives sign --subject "Jane Token EC" --issuer "Token Root" --serial 72 -o DIR/sig --pin-file
  // DIR/pin DIR/data. The output path is the same for both ids, so a second signature replaces the
  // first.
  std::vector<std::string> signArgs(int id, const std::string& pinFile) const {
    std::vector<std::string> args{"sign",        "--subject", id == 1 ? "Jane Token RSA" : "Jane Token EC",
                                  "--issuer",    "Token Root", "--serial",
                                  id == 1 ? "71" : "72", "-o", (dir_.path() / "sig").string()};
    if (!pinFile.empty()) {
      args.push_back("--pin-file");
      args.push_back((dir_.path() / pinFile).string());
    }
    args.push_back((dir_.path() / "data").string());
    return args;
  }
  // A check that does not rely on telkoda's own verification. The signature is detached, so the
  // data is given with -content, and -binary keeps openssl from converting line endings. -purpose
  // any lifts the demand that the certificate be meant for mail. openssl's messages are discarded,
  // so a failure shows just as false.
  bool opensslAccepts() const {
    return run("openssl cms -verify -binary -inform DER -in " + (dir_.path() / "sig").string() +
               " -content " + (dir_.path() / "data").string() + " -CAfile " +
               (dir_.path() / "root.pem").string() + " -purpose any -out /dev/null 2>/dev/null") ==
           0;
  }
  TempCertStores stores_;
  TestToken token_;
  TempDir dir_;
};

TEST_F(CommandToken, ImportsWithAKeyUriListsWithoutALoginAndSignsWithEachKeyType) {
  // opensslAccepts() takes its root from root.pem and not from this store, and other tests sign
  // without this import.
  ASSERT_EQ(telkoda({"cert", "import", "--store", "Root", (dir_.path() / "root.pem").string()})
                .status,
            0);
  for (int id : {1, 2}) {
    const Ran imported = telkoda({"cert", "import", "--key-uri", TestToken::uri(id),
                                  certFile(id).string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("with its key on token 'Jane Card'"), std::string::npos)
        << imported.out;
  }
  // The faulty module would fail any look at the token: the listing makes none.
  token_.fault("absent");
  const Ran listed = telkoda({"cert", "list"});
  // The fault must be off before the loop below signs, since signing does need the token.
  token_.fault("");
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  std::size_t at = 0, onToken = 0;
  // Moving one past the start of a match keeps the next search from finding it again. With matches
  // at 120 and 300 the searches start at 0, 121 and 301; the last finds nothing and onToken stays
  // 2.
  while ((at = listed.out.find("key:        on token 'Jane Card'\n", at)) != std::string::npos) {
    ++onToken;
    ++at;
  }
  EXPECT_EQ(onToken, 2u) << listed.out;
  // The check belongs inside the loop: the second signature overwrites the file of the first.
  for (int id : {1, 2}) {
    const Ran signedIt = telkoda(signArgs(id, "pin"));
    ASSERT_EQ(signedIt.status, 0) << signedIt.err;
    EXPECT_EQ(signedIt.err, "");
    EXPECT_TRUE(opensslAccepts()) << "key " << id;
  }
}

TEST_F(CommandToken, AWrongPinIsOneLineAndWritesNothing) {
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(1), certFile(1).string()}).status,
            0);
  // Something must already stand at the output path to show that a failed login neither empties
  // nor removes it.
  writeFile(dir_.path() / "sig", "earlier signature");
  const Ran wrong = telkoda(signArgs(1, "wrong-pin"));
  EXPECT_EQ(wrong.status, 1);
  // Comparing the whole text, not a part, also proves that no second line follows.
  EXPECT_EQ(wrong.err, "telkoda: sign: wrong PIN for token 'Jane Card'\n");
  EXPECT_EQ(readFile(dir_.path() / "sig"), "earlier signature");
}

TEST_F(CommandToken, WithoutAPinFileOrTerminalOneLineSaysAPinIsNeeded) {
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(2), certFile(2).string()}).status,
            0);
  // Without --pin-file, and with standard input on /dev/null, neither way of giving a PIN is open.
  const Ran none = telkoda(signArgs(2, ""));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "telkoda: sign: a PIN is needed for token 'Jane Card': give --pin-file FILE or type it "
            "at a terminal\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "sig"));
}

TEST_F(CommandToken, ALockedPinAndARemovedTokenAreOneLineEach) {
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(1), certFile(1).string()}).status,
            0);
  // Both runs give the right PIN, so the failures come from the faults. Neither may write a
  // signature, so one look for the file at the end serves both.
  token_.fault("pin-locked");
  Ran failed = telkoda(signArgs(1, "pin"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "telkoda: sign: the PIN of token 'Jane Card' is locked\n");
  token_.fault("removed");
  failed = telkoda(signArgs(1, "pin"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "telkoda: sign: token 'Jane Card' was removed during the signature\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "sig"));
}

TEST_F(CommandToken, AKeyUriOfAnotherKeyIsRefusedAndNothingIsImported) {
  // The URI names the EC key while the file holds the RSA certificate, so the key exists but does
  // not match.
  const Ran refused =
      telkoda({"cert", "import", "--key-uri", TestToken::uri(2), certFile(1).string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.err), 1u) << refused.err;
  EXPECT_NE(refused.err.find("is not the certificate's key"), std::string::npos) << refused.err;
  // A MY folder that was never made and one without files both count as nothing imported.
  // Existence is tested first, so storeFiles() is not called on a missing folder.
  EXPECT_FALSE(fs::exists(stores_.root() / "MY") && !storeFiles(stores_.root() / "MY").empty());
  // %20 stands for a space and %33 for the byte 0x33. The token's name is right, so the refusal
  // must be about the key's id.
  const Ran noKey = telkoda({"cert", "import", "--key-uri", "pkcs11:token=Jane%20Card;id=%33",
                             certFile(1).string()});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.err.find("is not on token 'Jane Card'"), std::string::npos) << noKey.err;
  // The misspelt attribute name makes the URI itself invalid, and the message must quote the word
  // that is wrong.
  const Ran badUri = telkoda({"cert", "import", "--key-uri", "pkcs11:tokn=Jane", certFile(1).string()});
  EXPECT_EQ(badUri.status, 1);
  EXPECT_NE(badUri.err.find("unknown attribute 'tokn'"), std::string::npos) << badUri.err;
}

TEST_F(CommandToken, ImportsFromTheTokenAndRemovesOnlyTheReference) {
  // The URI names a token and no key. Signing with id 2 below works without a further import,
  // which shows that this one also recorded where the key is.
  const Ran imported = telkoda({"cert", "import", "--from-token", "pkcs11:token=Jane%20Card"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(lines(imported.out), 2u) << imported.out;
  ASSERT_EQ(telkoda(signArgs(2, "pin")).status, 0);
  EXPECT_TRUE(opensslAccepts());
  const Ran removed = telkoda({"cert", "remove", "--serial", "72"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  // The thumbprint is part of the reference file's name (thumbprint plus .keyuri), so searching
  // file names for it catches a reference left behind as well as a certificate named that way.
  for (const std::string& name : storeFiles(stores_.root() / "MY"))
    EXPECT_EQ(name.find(thumbprintOf(token_.certificate(2))), std::string::npos) << name;
  // The key is still on the token: it signs again once its certificate is back.
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(2), certFile(2).string()}).status,
            0);
  ASSERT_EQ(telkoda(signArgs(2, "pin")).status, 0);
  EXPECT_TRUE(opensslAccepts());
}

// A PIN file holds one PIN and at most one final line break; anything else is refused before any
// login, so that it costs the token no try (the tests' module counts the tries it passes on).
struct PinFile;
// GoogleTest finds PrintTo through the argument's namespace and uses it to print a case. Without
// it, a failure would show the raw bytes of the struct, pointer values included.
void PrintTo(const PinFile& c, std::ostream* os);

struct PinFile {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters, digits or underscores.
  const char* name;
  // A std::string and not a C string, because the ANul case has a zero byte in the middle.
  std::string content;
  const char* fault;  // of the tests' module in front of SoftHSM2
  std::string said;   // on standard error after "telkoda: <file>: the PIN ", or "" when it signs
};

class CommandTokenPinFile : public CommandToken, public ::testing::WithParamInterface<PinFile> {};

TEST_P(CommandTokenPinFile, HoldsOnePinOrCostsNoTry) {
  const PinFile& c = GetParam();
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(1), certFile(1).string()}).status,
            0);
  writeFile(dir_.path() / "case-pin", c.content);
  // Set after the import, which is to run without a fault, and before environment() is called, the
  // order that telkoda() gives the other tests.
  token_.fault(c.fault);
  std::vector<std::string> env = token_.environment();
  const fs::path logins = dir_.path() / "logins";
  // Names the file in which the module notes logins. The extra variable is why this test calls
  // runProgram() itself: telkoda() passes the token's environment unchanged.
  env.push_back("TELKODA_TEST_TOKEN_LOGINS=" + logins.string());
  const Ran ran = runProgram(telkodaPath(), signArgs(1, "case-pin"), env, false, stdinFromNull);
  if (c.said.empty()) {
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(opensslAccepts());
    // One line means one login; a second try with the same PIN would add another and fail here.
    EXPECT_EQ(readFile(logins), "login\n");
    return;
  }
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "telkoda: " + (dir_.path() / "case-pin").string() + ": the PIN " + c.said + "\n");
  // The file is created by a login, so its absence proves that the content was refused beforehand.
  EXPECT_FALSE(fs::exists(logins)) << "the token was given a try";
  EXPECT_FALSE(fs::exists(dir_.path() / "sig"));
}

const char kOneLine[] = ": a PIN file holds one PIN and at most one final line break";

// Offsets count from 0 and name the first offending byte: in "1234\n\n" that is 4, not the surplus
// break at 5. "\r\n" passes as one break, but a lone "\r" does not. "123456789\n" counts as 9
// bytes, its break left out, against a limit of 8. The literals with \x7f and \0 are split because
// "34" would otherwise be read as part of the escape, and the length 5 keeps the string from
// ending at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTokenPinFile,
    ::testing::Values(
        PinFile{"AloneIsThePin", "1234", "count", ""},
        PinFile{"WithItsLineBreak", "1234\n", "count", ""},
        PinFile{"WithItsCrLf", "1234\r\n", "count", ""},
        PinFile{"AsLongAsTheTokenTakes", "1234", "max-pin-8", ""},
        PinFile{"TwoLineBreaks", "1234\n\n", "count",
                std::string("holds a line break at byte offset 4") + kOneLine},
        PinFile{"CarriageReturnAlone", "1234\r", "count",
                std::string("holds a line break at byte offset 4") + kOneLine},
        PinFile{"TwoLines", "12\n34\n", "count",
                std::string("holds a line break at byte offset 2") + kOneLine},
        PinFile{"ATab", "12\t34", "count", "holds the control character 0x09 at byte offset 2"},
        PinFile{"ADelete", "12\x7f" "34", "count",
                "holds the control character 0x7F at byte offset 2"},
        PinFile{"ANul", std::string("12\0" "34", 5), "count", "holds a NUL byte at byte offset 2"},
        PinFile{"LongerThanTheTokenTakes", "123456789\n", "max-pin-8",
                "is 9 bytes long; token 'Jane Card' takes at most 8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandToken, APinFileIsNeverTheOutput) {
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(1), certFile(1).string()}).status,
            0);
  const fs::path pin = dir_.path() / "pin";
  fs::create_symlink(pin, dir_.path() / "pin-link");
  // The second path differs from the PIN file's as text but leads to the same file, so comparing
  // names would not be enough to refuse it.
  for (const fs::path& output : {pin, dir_.path() / "pin-link"}) {
    // signArgs() puts the path of sig in the list once, after -o. The next statement swaps that
    // element for the output under test, while --pin-file still names pin.
    std::vector<std::string> args = signArgs(1, "pin");
    *std::find(args.begin(), args.end(), (dir_.path() / "sig").string()) = output.string();
    const Ran refused = telkoda(args);
    EXPECT_EQ(refused.status, 1) << output;
    // For the link, the message names pin-link as the output and pin as the file that would be
    // lost.
    EXPECT_EQ(refused.err, "telkoda: " + output.string() + ": is the PIN file " + pin.string() +
                               "; writing there would destroy it\n");
    EXPECT_EQ(readFile(pin), std::string(TestToken::kPin) + "\n");
  }
}

void PrintTo(const PinFile& c, std::ostream* os) {
  *os << c.name;
}

// A module named relative to the current folder is never loaded: the tests' marker object sits
// in the folder the command runs in as ./rel.so, and its constructor would leave a file there.
struct RelativeModule;
void PrintTo(const RelativeModule& c, std::ostream* os);

// args is a function and not a ready list because the temporary folder's path is known only once
// the test runs. stored has an effect only when imported is true.
struct RelativeModule {
  const char* name;
  const char* setting;  // TELKODA_PKCS11_MODULE ("" for SoftHSM2's own path)
  bool imported;        // the RSA certificate is in MY with its key on the token
  const char* stored;   // what its reference file holds after the URI (written by hand, as an
                        // earlier version kept it)
  std::vector<std::string> (*args)(const fs::path& dir);
  int status;
  const char* said;  // on standard error
};

class CommandTokenRelativeModule : public CommandToken,
                                   public ::testing::WithParamInterface<RelativeModule> {};

TEST_P(CommandTokenRelativeModule, IsRefusedWithItsReasonAndNothingLoadsIt) {
  const RelativeModule& c = GetParam();
  fs::copy_file(TELKODA_TEST_MARKER_MODULE, dir_.path() / "rel.so");
  if (c.imported) {
    // This run has no relative setting, so it succeeds and leaves a valid reference file for the
    // next lines to rewrite.
    ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(1), certFile(1).string()})
                  .status,
              0);
    const fs::path ref = stores_.root() / "MY" / (thumbprintOf(token_.certificate(1)) + ".keyuri");
    ASSERT_TRUE(fs::exists(ref));
    writeFile(ref, TestToken::uri(1) + c.stored + "\n");
    // A reference that others may write to is refused for that reason, as the OpenToTheGroup case
    // shows, which would hide the message expected here.
    fs::permissions(ref, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> env = token_.environment();
  if (c.setting[0] != '\0') env.push_back(std::string("TELKODA_PKCS11_MODULE=") + c.setting);
  const fs::path dir = dir_.path();
  // The child changes into the folder that holds rel.so, so that "./rel.so" really names a
  // loadable file; otherwise a failure to find it could pass for a refusal. Exit status 99 is none
  // of the expected ones, so a failed chdir cannot look like a result.
  const Ran ran = runProgram(telkodaPath(), c.args(dir), env, false, [dir] {
    stdinFromNull();
    unsetenv("TELKODA_TEST_MARKER");
    if (chdir(dir.c_str()) != 0) _exit(99);
  });
  // A listing is expected to end with 0 and a signature or import with 1, but the reason must be
  // on standard error in either case.
  EXPECT_EQ(ran.status, c.status) << ran.err;
  EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
  EXPECT_EQ(lines(ran.err), 1u) << ran.err;
  EXPECT_FALSE(fs::exists(dir / "constructor-ran")) << "./rel.so was loaded and its code ran";
  EXPECT_FALSE(fs::exists(dir / "sig"));
}

// This and the next four functions share the type of RelativeModule::args, so those that need no
// path still take the folder. Being outside the fixture, they name the files that SetUp() wrote by
// hand.
std::vector<std::string> importWithModulePath(const fs::path& dir) {
  return {"cert", "import", "--key-uri", TestToken::uri(1) + "?module-path=./rel.so",
          (dir / "cert1.pem").string()};
}
std::vector<std::string> importFromToken(const fs::path&) {
  return {"cert", "import", "--from-token", "pkcs11:token=Jane%20Card?module-path=./rel.so"};
}
std::vector<std::string> importKeyUri(const fs::path& dir) {
  return {"cert", "import", "--key-uri", TestToken::uri(1), (dir / "cert1.pem").string()};
}
// The same options as signArgs(1, "pin"), in another order, spelt out because a free function
// cannot reach the fixture's members.
std::vector<std::string> signWithRsa(const fs::path& dir) {
  return {"sign", "--subject", "Jane Token RSA", "--issuer", "Token Root", "--serial", "71",
          "--pin-file", (dir / "pin").string(), "-o", (dir / "sig").string(), (dir / "data").string()};
}
std::vector<std::string> listMy(const fs::path&) {
  return {"cert", "list"};
}

// The bare-name case expects this whole sentence; several others look for its beginning after the
// words that tell where the name came from.
const char kAbsoluteOnly[] =
    "a module is named by its absolute path, never relative to the current folder";

// A relative name can arrive in three ways: in a URI on the command line, in the environment
// setting and in a stored reference. "rel.so" has its own case because the system's loader treats
// a name without a slash differently: it looks for it on its search path.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTokenRelativeModule,
    ::testing::Values(
        RelativeModule{"ImportWithAModulePath", "", false, "", importWithModulePath, 1,
                       "attribute 'module-path' is './rel.so': a module is named by its absolute"},
        RelativeModule{"ImportFromTheToken", "", false, "", importFromToken, 1,
                       "attribute 'module-path' is './rel.so': a module is named by its absolute"},
        RelativeModule{"ImportWithARelativeSetting", "./rel.so", false, "", importKeyUri, 1,
                       "the PKCS #11 module './rel.so' (TELKODA_PKCS11_MODULE) is refused"},
        RelativeModule{"ImportWithABareNameSetting", "rel.so", false, "", importKeyUri, 1, kAbsoluteOnly},
        RelativeModule{"SignWithAStoredModulePath", "", true, "?module-path=./rel.so", signWithRsa, 1,
                       ".keyuri: not a key reference: attribute 'module-path' is './rel.so'"},
        RelativeModule{"ListWithAStoredModulePath", "", true, "?module-path=./rel.so", listMy, 0,
                       ".keyuri: not a key reference: attribute 'module-path' is './rel.so'"},
        RelativeModule{"SignWithARelativeSetting", "./rel.so", true, "", signWithRsa, 1,
                       "(TELKODA_PKCS11_MODULE) is refused: a module is named by its absolute"},
        RelativeModule{"ListWithARelativeSetting", "./rel.so", true, "", listMy, 0,
                       "(TELKODA_PKCS11_MODULE) is refused: a module is named by its absolute"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reference file that may not be used is named with its real reason by sign, in one line, and
// by cert list as a warning.
struct BadReference;
void PrintTo(const BadReference& c, std::ostream* os);

// spoil gets the path of a reference file that an import has just written and damages it in one
// way. reason is the text after that path, the same for sign and for the listing.
struct BadReference {
  const char* name;
  void (*spoil)(const fs::path& ref);
  bool needsRoot;
  const char* reason;
};

class CommandTokenBadReference : public CommandToken,
                                 public ::testing::WithParamInterface<BadReference> {};

TEST_P(CommandTokenBadReference, IsNamedWithItsReasonBySignAndList) {
  const BadReference& c = GetParam();
  // Tested before the import, so a user who cannot make the case gets a skip instead of a failed
  // chown.
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "a file of another user takes root to make";
  ASSERT_EQ(telkoda({"cert", "import", "--key-uri", TestToken::uri(1), certFile(1).string()}).status,
            0);
  const fs::path ref = stores_.root() / "MY" / (thumbprintOf(token_.certificate(1)) + ".keyuri");
  c.spoil(ref);
  const Ran signedIt = telkoda(signArgs(1, "pin"));
  EXPECT_EQ(signedIt.status, 1);
  EXPECT_EQ(signedIt.err, "telkoda: sign: " + ref.string() + ": " + c.reason + "\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "sig"));
  const Ran listed = telkoda({"cert", "list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.err.find("warning: " + ref.string() + ": " + c.reason), std::string::npos)
      << listed.err;
  // The listing goes on after the warning: it ends with 0 and still shows the certificate, as one
  // without a key.
  EXPECT_EQ(lines(listed.err), 1u) << listed.err;
  EXPECT_NE(listed.out.find("key:        no\n"), std::string::npos) << listed.out;
}

// Each case changes one thing about a good reference, so the reason named can only be that one.
// Mode 0664 differs from an acceptable one by the group's write bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTokenBadReference,
    ::testing::Values(
        BadReference{"OpenToTheGroup", [](const fs::path& ref) { chmod(ref.c_str(), 0664); },
                     false, "refused: others than its owner may write to it (mode 0664)"},
        BadReference{"OfAnotherUser",
                     [](const fs::path& ref) {
                       // The expected text holds uid 65534 and uid 0 as written numbers, so it
                       // fits only if unprivilegedUid() gives 65534 and the test runs as root.
                       if (chown(ref.c_str(), unprivilegedUid(), unprivilegedGid()) != 0)
                         ADD_FAILURE() << "chown " << ref;
                     },
                     true, "refused: it belongs to uid 65534, not to this user (uid 0)"},
        BadReference{"ASymbolicLink",
                     [](const fs::path& ref) {
                       // Two levels up from the reference is the stores' root, so the moved file
                       // lies outside MY. Its content is untouched, which leaves the link itself
                       // as the reason for the refusal.
                       const fs::path elsewhere = ref.parent_path().parent_path() / "elsewhere";
                       fs::rename(ref, elsewhere);
                       fs::create_symlink(elsewhere, ref);
                     },
                     false, "refused: a symbolic link, not a file of the store"},
        BadReference{"WithAPin",
                     [](const fs::path& ref) {
                       // The URI still names the right key; the added pin-value attribute alone
                       // makes the reference unusable, even though the run supplies a PIN file.
                       writeFile(ref, TestToken::uri(1) + "?pin-value=1234\n");
                     },
                     false,
                     "not a key reference: attribute 'pin-value' is refused: the PIN is asked "
                     "for when it is needed"}),
    [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const BadReference& c, std::ostream* os) {
  *os << c.name;
}

void PrintTo(const RelativeModule& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace
