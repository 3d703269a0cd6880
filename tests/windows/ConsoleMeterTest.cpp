// SPDX-License-Identifier: Apache-2.0
// The progress meter on a real console: the lines go through WriteConsoleW as UTF-16, so text
// that no 8-bit code page holds arrives whole. The program must run with a console as its
// standard output (the Wine run gives it one through a pseudo-terminal).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "TELKODServices.h"

namespace {

class TestServices : public TELKODServices {
 public:
  void incrementReferences() override { ++m_nRefs; }
  void decrementReferences() override { --m_nRefs; }
  OdInt32 numRefs() const override { return m_nRefs.load(); }

 private:
  std::atomic<OdInt32> m_nRefs{1};
};

class ConsoleMeter : public ::testing::Test {
 protected:
  void SetUp() override {
    m_console = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_EQ(GetFileType(m_console), DWORD(FILE_TYPE_CHAR))
        << "standard output is no console: run this program in a terminal";
  }

  COORD cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(m_console, &info);
    return info.dwCursorPosition;
  }

  // The characters of the console from a position on, as many as asked for.
  std::wstring readBack(COORD from, DWORD count) const {
    std::wstring text(count, L'\0');
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterW(m_console, &text[0], count, from, &got)) return L"";
    text.resize(got);
    return text;
  }

  HANDLE m_console = nullptr;
};

TEST_F(ConsoleMeter, LinesReachTheConsoleAsUtf16Text) {
  TestServices services;
  services.disableOutput(false);
  services.setPrefix(OdString(L"\x00e9\x4e2d\x0416 "));
  const COORD at = cursor();
  services.setLimit(7);
  const std::wstring expected = L"\x00e9\x4e2d\x0416 Meter Limit: 7";
  EXPECT_EQ(readBack(at, DWORD(expected.size())), expected);
  EXPECT_EQ(cursor().X, 0);  // the line ended with its line feed
}

TEST_F(ConsoleMeter, DisabledOutputWritesNothing) {
  TestServices services;
  services.disableOutput(true);
  const COORD at = cursor();
  services.setLimit(3);
  services.start(OdString(L"quiet"));
  EXPECT_EQ(cursor().X, at.X);
  EXPECT_EQ(cursor().Y, at.Y);
}

}  // namespace
