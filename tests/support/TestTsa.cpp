// SPDX-License-Identifier: Apache-2.0
#include "TestTsa.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace telkoda::test {

// The text goes inside single quotes, where the shell expands nothing. A quote within it closes
// the string, adds an escaped quote and reopens: it's becomes 'it'\''s'. Empty text gives '',
// still one argument.
std::string shellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

namespace {

// The redirection binds to the last command of an && chain. A cd inside the command affects only
// the child shell, not the test process.
void runOrThrow(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("test TSA: failed: " + command);
}

}  // namespace

bool TestTsa::available() {
  return std::system("command -v openssl >/dev/null 2>&1 && command -v faketime >/dev/null 2>&1") == 0;
}

TestTsa::TestTsa(const std::filesystem::path& folder, bool criticalUsage, const std::string& name)
    : folder_(folder),
      root_(folder / "tsa-root.pem"),
      cert_(folder / "tsa.pem"),
      key_(folder / "tsa.key"),
      config_(folder / "tsa.cnf") {
  std::filesystem::create_directories(folder);
  const std::string dir = shellQuote(folder.string());
  {
    // The block closes the stream, so the text is on disk before openssl reads it.
    std::ofstream ext(folder / "tsa-ext.cnf");
    ext << "[tsa]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        << "extendedKeyUsage=" << (criticalUsage ? "critical," : "") << "timeStamping\n"
        << "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
  }
  {
    std::ofstream cnf(config_);
    // Paths include the folder because the reply command does no cd; a relative folder therefore
    // depends on the directory that command runs in.
    cnf << "[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\n"
        << "serial = " << (folder / "tsa-serial").string() << "\n"
        << "crypto_device = builtin\n"
        << "signer_cert = " << cert_.string() << "\n"
        << "signer_key = " << key_.string() << "\n"
        << "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\nother_policies = 1.2.3.4.5\n"
        << "digests = sha1, sha256, sha384, sha512, md5\n"
        << "accuracy = secs:1, millisecs:500, microsecs:100\nclock_precision_digits = 0\n"
        << "ordering = yes\ntsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n";
  }
  std::ofstream(folder / "tsa-serial") << "01\n";
  // Made as of 3000 days ago, so that stamps of the past fall inside their validity.
  const std::string past = "faketime -f -3000d ";
  // Validity runs from 3000 days ago to 4300 days ahead (7300 - 3000), so a stamp at -1000d falls
  // inside it.
  runOrThrow("cd " + dir + " && " + past +
             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
             "-keyout tsa-root.key -out tsa-root.pem -days 7300 -subj " +
             shellQuote("/CN=" + name + " Root") + " -addext basicConstraints=critical,CA:TRUE " +
             "-addext keyUsage=critical,keyCertSign,cRLSign");
  // Needs no faketime: a request holds no validity dates; the signing step below sets them.
  runOrThrow("cd " + dir + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes " +
             "-keyout tsa.key -out tsa.csr -subj " + shellQuote("/CN=" + name));
  // Needs the root's certificate and key from the first command; the extensions come from
  // tsa-ext.cnf, not from the request.
  runOrThrow("cd " + dir + " && " + past +
             "openssl x509 -req -in tsa.csr -CA tsa-root.pem -CAkey tsa-root.key -set_serial 7 " +
             "-days 7300 -extfile tsa-ext.cnf -extensions tsa -out tsa.pem");
}

std::string TestTsa::replyCommand(const std::string& fakeTime) const {
  // A leading sign selects faketime's -f offset form, anything else is passed as a date, and empty
  // text keeps the real clock.
  const std::string prefix =
      fakeTime.empty() ? std::string()
                       : (fakeTime[0] == '+' || fakeTime[0] == '-' ? "faketime -f " : "faketime ") +
                             shellQuote(fakeTime) + " ";
  // The placeholders stay unquoted because the command route inserts paths already quoted. Errors
  // append to tsa.log, so earlier requests' messages survive.
  return prefix + "openssl ts -reply -config " + shellQuote(config_.string()) +
         " -queryfile {request} -out {response} 2>>" + shellQuote((folder_ / "tsa.log").string());
}

}  // namespace telkoda::test
