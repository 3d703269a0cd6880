// SPDX-License-Identifier: Apache-2.0
// Collects the platform's assertion reports while it lives, so that tests can check the exact
// expression, source name and line.
#ifndef CRYPT_ASSERT_CAPTURE_H
#define CRYPT_ASSERT_CAPTURE_H

#include "OdDiagnostics.h"

#include <string>
#include <vector>

struct CapturedReport {
  std::string expression;
  std::string source;
  int line;
};

class AssertCapture {
 public:
  AssertCapture() : m_previous(odSetAssertFunc(&AssertCapture::record)) { reports().clear(); }
  ~AssertCapture() { odSetAssertFunc(m_previous); }
  AssertCapture(const AssertCapture&) = delete;
  AssertCapture& operator=(const AssertCapture&) = delete;

  static std::vector<CapturedReport>& reports() {
    static std::vector<CapturedReport> s_reports;
    return s_reports;
  }

 private:
  static void record(const char* expression, const char* source, int line) {
    reports().push_back({expression, source, line});
  }
  OdAssertFuncPtr m_previous;
};

#endif  // CRYPT_ASSERT_CAPTURE_H
