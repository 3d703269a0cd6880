// SPDX-License-Identifier: Apache-2.0
// A SoftHSM2 token of the test's own, in a temporary folder (SOFTHSM2_CONF points at it for the
// test's span), holding an RSA-2048 key (id 01) and an EC P-256 key (id 02), each with its public
// key and its certificate, issued by a root of the test. The module the stand-in loads is named
// by TELKODA_PKCS11_MODULE: SoftHSM2, or the tests' faulty module in front of it.
#ifndef TELKODA_TESTS_WINAPI_TOKENTESTSUPPORT_H
#define TELKODA_TESTS_WINAPI_TOKENTESTSUPPORT_H

#include "TestCerts.h"
#include "TestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace telkoda::test {

class TestToken {
 public:
  static constexpr const char* kLabel = "Jane Card";
  static constexpr const char* kPin = "1234";

  TestToken();
  ~TestToken();
  TestToken(const TestToken&) = delete;
  TestToken& operator=(const TestToken&) = delete;

  // False (and the test skipped) when SoftHSM2 or its tools are not installed.
  bool ready() const { return ready_; }
  // Why it is not ready, naming the Debian package that is missing: the reason of the skip.
  const std::string& whyNotReady() const { return unready_; }
  // "pkcs11:token=Jane%20Card;id=%01;type=private": the RSA key (1) or the EC key (2).
  static std::string uri(int id);
  X509* certificate(int id) const { return id == 1 ? rsaCert_.get() : ecCert_.get(); }
  X509* root() const { return root_.get(); }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // A second token in the same module, "Joe Card" (PIN kPin), with an RSA key of id 01 and its
  // certificate "Joe Token RSA"; false when it cannot be made.
  static constexpr const char* kSecondLabel = "Joe Card";
  bool addSecondToken();
  X509* secondCertificate() const { return secondCert_.get(); }
  static std::string secondUri() { return "pkcs11:token=Joe%20Card;id=%01;type=private"; }
  // Puts the faulty module in front of SoftHSM2 with this fault ("" for none).
  void fault(const std::string& name);
  // The environment a program run for the test needs ("NAME=value").
  std::vector<std::string> environment() const;

 private:
  TempDir dir_;
  bool ready_ = false;
  std::string unready_;
  CertPtr root_, rsaCert_, ecCert_, secondCert_;
  std::string fault_;
};

// The stand-in's PIN callback for the test's span, answering with a PIN (or with none), and
// what it was asked.
class PinAnswers {
 public:
  explicit PinAnswers(const char* pin);  // nullptr: gives none
  ~PinAnswers();
  int calls = 0;
  std::string label;
  bool lastTry = false;
  DWORD size = 0;  // of the PIN buffer
  const char* pin;
  // Run inside the callback, while a PIN is asked for.
  std::function<void()> during;
};

}  // namespace telkoda::test

#endif
