// SPDX-License-Identifier: Apache-2.0
// A time-stamp authority for tests, made with the openssl command in a folder of the test: a
// root ("CN=Test TSA Root"), a TSA certificate it issued ("CN=Test TSA", extended key usage
// timeStamping, critical unless asked otherwise), both valid from 3000 days ago for 20 years,
// and the configuration of `openssl ts -reply` (SHA-256 signer digest, ESSCertIDv2, accuracy
// 1 s 500 ms 100 us, the TSA's name in the token). Serve it with the loopback server:
//
//   TestTsa tsa(folder);
//   server.route("/tsa", Route::command(tsa.replyCommand(), "application/timestamp-reply"));
//   server.route("/old", Route::command(tsa.replyCommand("-1000d"), ...));  // a stamp of the past
#ifndef TELKODA_TEST_TESTTSA_H
#define TELKODA_TEST_TESTTSA_H

#include <filesystem>
#include <string>

namespace telkoda::test {

class TestTsa {
 public:
  // Whether the machine has what it takes: the openssl and faketime commands (Debian's openssl
  // and faketime packages). A test skips without them, saying so.
  static bool available();
  // Throws std::runtime_error when openssl fails.
  explicit TestTsa(const std::filesystem::path& folder, bool criticalUsage = true,
                   const std::string& name = "Test TSA");
  // The shell command that answers the query file {request} into {response}; with a faketime
  // offset ("-1000d") or date ("2020-01-01 00:00:00"), the stamp carries that time.
  std::string replyCommand(const std::string& fakeTime = std::string()) const;
  const std::filesystem::path& rootPem() const { return root_; }
  const std::filesystem::path& tsaPem() const { return cert_; }
  const std::filesystem::path& tsaKey() const { return key_; }
  const std::filesystem::path& config() const { return config_; }

 private:
  std::filesystem::path folder_, root_, cert_, key_, config_;
};

// Quotes a text for /bin/sh.
std::string shellQuote(const std::string& text);

}  // namespace telkoda::test

#endif
