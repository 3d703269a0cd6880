// SPDX-License-Identifier: Apache-2.0
#include "TokenTestSupport.h"

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace telkoda::test {
namespace {

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

// Quotes a path for the shell, so that one with spaces stays a single word. The path itself must
// not contain a single quote.
std::string quotedPath(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Writes a key, its public half and its certificate onto the token of the label under one id.
bool writeObjects(const fs::path& dir, const std::string& label, const std::string& id,
                  EVP_PKEY* key, X509* cert) {
  // The id is part of the file names, so the objects of ids 01 and 02 do not overwrite each other.
  const fs::path keyFile = dir / ("key" + id + ".der");
  const fs::path pubFile = dir / ("pub" + id + ".der");
  const fs::path certFile = dir / ("cert" + id + ".der");
  // A null pointer makes the i2d function allocate the buffer itself, which OPENSSL_free then has
  // to release.
  unsigned char* bytes = nullptr;
  int n = i2d_PrivateKey(key, &bytes);
  writeFile(keyFile, std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n)));
  OPENSSL_free(bytes);
  // Back to null before the second call, or i2d_PUBKEY would write into the buffer just freed.
  bytes = nullptr;
  n = i2d_PUBKEY(key, &bytes);
  writeFile(pubFile, std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n)));
  OPENSSL_free(bytes);
  const std::vector<BYTE> certDer = der(cert);
  writeFile(certFile, std::string(certDer.begin(), certDer.end()));
  const std::string tool = std::string("pkcs11-tool --module ") + kSoftHsm +
                           " --token-label '" + label + "' --login --pin " +
                           TestToken::kPin + " --id " + id + " --label key" + id + " ";
  // Each step runs only if the one before it succeeded. The tool's output is dropped, so its exit
  // status is all that counts.
  const bool ok = run(tool + "--write-object " + quotedPath(keyFile) +
                      " --type privkey >/dev/null 2>&1") == 0 &&
                  run(tool + "--write-object " + quotedPath(pubFile) +
                      " --type pubkey >/dev/null 2>&1") == 0 &&
                  run(tool + "--write-object " + quotedPath(certFile) +
                      " --type cert >/dev/null 2>&1") == 0;
  // The private key's file is removed whether or not the writes succeeded.
  fs::remove(keyFile);
  return ok;
}

// The object that answer() reads and fills. There is one pointer for the process, so only one
// PinAnswers may be alive at a time.
PinAnswers* g_answers = nullptr;

BOOL WINAPI answer(LPCSTR label, BOOL lastTry, LPSTR pin, DWORD size, void*) {
  PinAnswers& a = *g_answers;
  ++a.calls;
  a.label = label;
  a.lastTry = lastTry != FALSE;
  a.size = size;
  // The hook runs after the call is recorded and before the PIN is looked at, so it sees the
  // values of the current request.
  if (a.during) a.during();
  // The PIN must fit together with its terminating zero: a PIN of four characters needs a size of
  // at least 5. A null PIN stands for a user who gives none.
  if (a.pin == nullptr || std::strlen(a.pin) >= size) return FALSE;
  std::strcpy(pin, a.pin);
  return TRUE;
}

}  // namespace

// Each step that fails leaves its explanation in unready_ and ends the setup there, so a test can
// report what is missing.
TestToken::TestToken() {
  if (!fs::exists(kSoftHsm) || run("command -v softhsm2-util >/dev/null") != 0) {
    unready_ = "needs the Debian package softhsm2 (libsofthsm2.so and softhsm2-util)";
    return;
  }
  if (run("command -v pkcs11-tool >/dev/null") != 0) {
    unready_ = "needs the Debian package opensc (pkcs11-tool, which writes the test's keys)";
    return;
  }
  const fs::path tokens = dir_.path() / "tokens";
  fs::create_directories(tokens);
  writeFile(dir_.path() / "softhsm2.conf", "directories.tokendir = " + tokens.string() +
                                               "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // Set before the tools below are started, since they inherit it and so work on the token folder
  // of this object.
  setenv("SOFTHSM2_CONF", (dir_.path() / "softhsm2.conf").c_str(), 1);
  fault("");
  if (run(std::string("softhsm2-util --init-token --free --label '") + kLabel +
          "' --so-pin 0000 --pin " + kPin + " >/dev/null 2>&1") != 0) {
    unready_ = "softhsm2-util (Debian package softhsm2) could not make the test's token";
    return;
  }
  root_ = makeCert({{{"CN", "Token Root"}}, 0x70, -1, 365, true, 2});
  CertSpec rsa{{{"CN", "Jane Token RSA"}}, 0x71};
  // The certificate must carry the same key that writeObjects later stores under id 01, or the two
  // would not form a pair on the token. The EC certificate and id 02 follow the same rule.
  rsa.subjectKey = testKey(3);
  rsaCert_ = makeCert(rsa, root_.get(), testKey(2));
  CertSpec ec{{{"CN", "Jane Token EC"}}, 0x72};
  ec.subjectKey = testEcKey("P-256");
  ecCert_ = makeCert(ec, root_.get(), testKey(2));
  ready_ = writeObjects(dir_.path(), kLabel, "01", testKey(3), rsaCert_.get()) &&
           writeObjects(dir_.path(), kLabel, "02", testEcKey("P-256"), ecCert_.get());
  if (!ready_) unready_ = "pkcs11-tool (Debian package opensc) could not write the test's keys";
}

// Needs a finished first token, whose root also signs this certificate. The id 01 is used again on
// purpose of the label: the two tokens' objects share it and differ by token label and key.
bool TestToken::addSecondToken() {
  if (!ready_ || run(std::string("softhsm2-util --init-token --free --label '") + kSecondLabel +
                     "' --so-pin 0000 --pin " + kPin + " >/dev/null 2>&1") != 0)
    return false;
  CertSpec spec{{{"CN", "Joe Token RSA"}}, 0x73};
  spec.subjectKey = testKey(1);
  secondCert_ = makeCert(spec, root_.get(), testKey(2));
  return writeObjects(dir_.path(), kSecondLabel, "01", testKey(1), secondCert_.get());
}

TestToken::~TestToken() {
  unsetenv("SOFTHSM2_CONF");
  unsetenv("TELKODA_PKCS11_MODULE");
  unsetenv("TELKODA_TEST_TOKEN_FAULT");
  unsetenv("TELKODA_TEST_TOKEN_TARGET");
}

// The digit completes a percent-encoded byte: uri(1) ends its id in "%01", the byte stored by
// "--id 01", and uri(2) names the EC key. Only 0 to 9 give a valid digit.
std::string TestToken::uri(int id) {
  return std::string("pkcs11:token=Jane%20Card;id=%0") + char('0' + id) + ";type=private";
}

// An empty name selects SoftHSM directly. Any other name puts the test module in its place and
// tells it the fault and the path of SoftHSM as its target.
void TestToken::fault(const std::string& name) {
  fault_ = name;
  if (name.empty()) {
    setenv("TELKODA_PKCS11_MODULE", kSoftHsm, 1);
    unsetenv("TELKODA_TEST_TOKEN_FAULT");
  } else {
    setenv("TELKODA_PKCS11_MODULE", TELKODA_TEST_TOKEN_MODULE, 1);
    setenv("TELKODA_TEST_TOKEN_TARGET", kSoftHsm, 1);
    setenv("TELKODA_TEST_TOKEN_FAULT", name.c_str(), 1);
  }
}

// Gives the settings that fault() makes in this process as NAME=value strings. The two have to be
// changed together.
std::vector<std::string> TestToken::environment() const {
  std::vector<std::string> env{"SOFTHSM2_CONF=" + (dir_.path() / "softhsm2.conf").string()};
  if (fault_.empty()) {
    env.push_back(std::string("TELKODA_PKCS11_MODULE=") + kSoftHsm);
  } else {
    env.push_back(std::string("TELKODA_PKCS11_MODULE=") + TELKODA_TEST_TOKEN_MODULE);
    env.push_back(std::string("TELKODA_TEST_TOKEN_TARGET=") + kSoftHsm);
    env.push_back("TELKODA_TEST_TOKEN_FAULT=" + fault_);
  }
  return env;
}

// The PIN's pointer is kept, not copied, so the string must outlive this object. g_answers is set
// before the callback is registered, because answer() uses it without a null test; the destructor
// goes the opposite way.
PinAnswers::PinAnswers(const char* given) : pin(given) {
  g_answers = this;
  TelkodaSetTokenPinCallback(answer, nullptr);
}

PinAnswers::~PinAnswers() {
  TelkodaSetTokenPinCallback(nullptr, nullptr);
  g_answers = nullptr;
}

}  // namespace telkoda::test
