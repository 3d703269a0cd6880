// SPDX-License-Identifier: Apache-2.0
// What differs in the platform stand-in on Windows: file names reach the file system as UTF-16,
// the 8-bit view is the ANSI code page, and size-typed numbers are wider than long.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "OdAnsiString.h"
#include "OdStreamBuf.h"
#include "OdString.h"

namespace {

TEST(PlatformOnWindows, FileNameOutsideTheCodePageOpensTheFileOfThatName) {
  // Cyrillic and CJK letters: no single-byte code page holds both.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / L"telkoda-\x0416\x4e2d-names";
  std::filesystem::create_directories(folder);
  const std::wstring name = (folder / L"\x0436\x4e2d.bin").wstring();
  {
    OdStreamBufPtr out =
        OdFileStreamBuf::open(OdString(name.c_str()), Oda::kFileWrite, 0, Oda::kCreateAlways);
    out->putBytes("abc", 3);
  }
  EXPECT_EQ(GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES, true);
  OdStreamBufPtr in =
      OdFileStreamBuf::open(OdString(name.c_str()), Oda::kFileRead, 0, Oda::kOpenExisting);
  char back[3] = {};
  in->getBytes(back, 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  in.release();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(PlatformOnWindows, EightBitViewIsTheAnsiCodePage) {
  const OdString text(L"caf\x00e9 \x4e2d");
  char expected[32] = {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), text.getLength(), expected,
                                    sizeof expected, nullptr, nullptr);
  ASSERT_GT(n, 0);
  const OdAnsiString eightBit(text);
  EXPECT_EQ(std::string(eightBit.c_str()), std::string(expected, size_t(n)));
  wchar_t wide[32] = {};
  const int units = MultiByteToWideChar(CP_ACP, 0, expected, n, wide, 32);
  EXPECT_EQ(std::wstring(OdString(eightBit).c_str()), std::wstring(wide, size_t(units)));
}

struct SizedNumberCase {
  const wchar_t* format;
  std::uint64_t value;
  const wchar_t* expected;
};

void PrintTo(const SizedNumberCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.format) << " of " << c.value;
}

class SizedNumbers : public ::testing::TestWithParam<SizedNumberCase> {};

// size_t and ptrdiff_t are 64 bits on 64-bit Windows, long only 32.
TEST_P(SizedNumbers, FormatInFullWidth) {
  const SizedNumberCase& c = GetParam();
  OdString text;
  if (c.format[1] == L'z')
    text.format(c.format, size_t(c.value));
  else
    text.format(c.format, static_cast<std::ptrdiff_t>(c.value));
  EXPECT_EQ(std::wstring(text.c_str()), std::wstring(c.expected));
}

INSTANTIATE_TEST_SUITE_P(PlatformOnWindows, SizedNumbers,
                         ::testing::Values(SizedNumberCase{L"%zu", 5000000000ULL, L"5000000000"},
                                           SizedNumberCase{L"%zx", 0x123456789ULL, L"123456789"},
                                           SizedNumberCase{L"%td", std::uint64_t(-5000000000LL),
                                                           L"-5000000000"}));

}  // namespace
