// SPDX-License-Identifier: Apache-2.0
// File names and arguments outside the code page: UTF-16 and UTF-8 turn into each other without
// losing a unit, and on Windows telkoda.exe takes its command line as UTF-16, so that each name
// reaches exactly its own file, and replaces an output named by a relative path.
#include "WideText.h"
#include "WindowsFileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(WideText, Utf16AndUtf8TurnIntoEachOtherUnitForUnit) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  const Case cases[] = {
      {u"a.bin", "a.bin"},
      {u"\xFF41.bin", "\xEF\xBD\x81.bin"},    // FULLWIDTH LATIN SMALL LETTER A
      {u"\x0444.bin", "\xD1\x84.bin"},        // CYRILLIC SMALL LETTER EF
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a pair of surrogates: one code
      {u"x\xD800y", "x\xED\xA0\x80y"},        // a lone high surrogate
      {u"\xDC00", "\xED\xB0\x80"},            // a lone low surrogate
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(cli::utf8FromUtf16(c.units), c.bytes);
    EXPECT_EQ(cli::utf16FromUtf8(c.bytes), c.units);
  }
}

TEST(WideText, BytesThatBeginNoSequenceBecomeTheReplacementCharacter) {
  EXPECT_EQ(cli::utf16FromUtf8("a\xFF"
                               "b"),
            u"a\xFFFD"
            u"b");
  EXPECT_EQ(cli::utf16FromUtf8("\xC3"), u"\xFFFD");            // cut short
  EXPECT_EQ(cli::utf16FromUtf8("\xC0\xAF"), u"\xFFFD\xFFFD");  // an overlong form
  EXPECT_EQ(cli::utf16FromUtf8("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD");  // past U+10FFFF
}

// What Windows would make of a name, told by its text alone on every system: the dots and spaces
// it drops at the end of each part, and the device names it takes in any folder.
TEST(WindowsNameProblem, NamesWhatWindowsWouldOpenInstead) {
  const std::string kDevice = "is a device, not a file";
  const struct {
    const char* path;
    std::string problem;  // a part of the reason; "" for a name Windows takes as it reads
  } cases[] = {
      {"a.bin", ""},
      {"..\\up/./a.bin", ""},
      {"a.b.c", ""},
      {"a.bin.", "this would be the file a.bin;"},
      {"a.bin ", "this would be the file a.bin;"},
      {"a.bin. . ", "this would be the file a.bin;"},
      {"dir./a.bin", "this would be the file dir/a.bin;"},
      {"C:\\dir \\a.bin", "this would be the file C:\\dir\\a.bin;"},
      {"...", "nothing of this one would be left"},
      {"NUL", kDevice},
      {"nul", kDevice},
      {"Nul.txt", kDevice},
      {"con", kDevice},
      {"PRN.log", kDevice},
      {"aux.tar.gz", kDevice},
      {"COM1", kDevice},
      {"com9.txt", kDevice},
      {"LPT1", kDevice},
      {"lpt0.bin", kDevice},
      {"nul .txt", kDevice},
      {"NUL.", kDevice},
      {"C:nul", kDevice},
      {"dir\\CON", kDevice},
      {"C:/dir/aux.c", kDevice},
      {"conout$", kDevice},
      {"COM\xC2\xB9", kDevice},  // COM with a superscript one
      {"\\\\.\\PhysicalDrive0", kDevice},
      {"COM10", ""},
      {"LPT", ""},
      {"console.txt", ""},
      {"nulx.txt", ""},
      {"aux1", ""},
      {"_nul", ""},
      {"\\\\?\\C:\\dir\\a.bin.", ""},  // taken literally
      {"\\\\.\\C:\\dir\\a.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string problem = cli::windowsNameProblem(c.path);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

#ifdef _WIN32
TEST(WindowsFileName, LongNamesGoToTheSystemInTheLiteralForm) {
  const std::wstring part(100, L'p');
  const std::wstring relative = part + L"\\" + part + L"\\" + part + L"\\a.bin";
  const std::wstring long_ = cli::longPathForm(relative);
  EXPECT_EQ(long_.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(long_.substr(long_.size() - relative.size()), relative);
  EXPECT_EQ(cli::longPathForm(L"\\\\server\\share\\" + relative),
            L"\\\\?\\UNC\\server\\share\\" + relative);
  EXPECT_EQ(cli::longPathForm(L"a.bin"), L"a.bin");  // short names stay as they are
  EXPECT_EQ(cli::fileSystemName(cli::utf8FromUtf16(u"x\\y.bin")), L"x\\y.bin");
}

std::wstring wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

// A fresh folder of the current folder, removed with its files at the end.
class WindowsNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the current folder: under Wine one of the Unix tree (Z:), where a replacement by a
    // relative name once failed with "The directory name is invalid".
    wchar_t here[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, here);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, DWORD(MAX_PATH));
    m_dir = std::wstring(here, length) + L"\\telkoda-names-" +
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
    ASSERT_TRUE(::CreateDirectoryW(m_dir.c_str(), nullptr));
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    m_program = std::wstring(self, n);
    m_program = m_program.substr(0, m_program.find_last_of(L"\\/") + 1) + L"telkoda.exe";
    if (::GetFileAttributesW(m_program.c_str()) == INVALID_FILE_ATTRIBUTES)
      GTEST_SKIP() << "telkoda.exe is not beside the tests";
    write(L"pw.txt", "a password\n");
  }
  void TearDown() override {
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW((m_dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ::DeleteFileW((m_dir + L"\\" + name).c_str());
      } while (::FindNextFileW(h, &found));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(m_dir.c_str());
  }

  std::wstring path(const std::wstring& name) const { return m_dir + L"\\" + name; }
  void write(const std::wstring& name, const std::string& bytes) const {
    const HANDLE h = ::CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    ::CloseHandle(h);
  }
  // The file's bytes; "(missing)" when it is not there.
  std::string read(const std::wstring& name) const { return readFile(path(name)); }
  static std::string readFile(const std::wstring& file) {
    const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
    ::CloseHandle(h);
    return bytes;
  }
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    const HANDLE h = ::FindFirstFileW((m_dir + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") found.push_back(name);
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return found;
  }

  // Runs telkoda.exe in the test's folder with the arguments, each quoted, on a UTF-16 command
  // line; its exit status, and both of its streams in m_output.
  DWORD run(const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + m_program + L"\"";
    for (const std::wstring& arg : args) line += L" \"" + arg + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring log = m_dir + L".log";
    const HANDLE out = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return DWORD(-1);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nullptr;
    start.hStdOutput = out;
    start.hStdError = out;
    PROCESS_INFORMATION process{};
    DWORD status = DWORD(-1);
    if (::CreateProcessW(m_program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                         m_dir.c_str(), &start, &process)) {
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::GetExitCodeProcess(process.hProcess, &status);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(out);
    m_output = readFile(log);
    ::DeleteFileW(log.c_str());
    return status;
  }

  std::wstring m_dir, m_program;
  std::string m_output;
};

const std::wstring kFullwidthA = wide(u"\xFF41.bin");  // U+FF41, not in an ANSI code page
const std::wstring kFullwidthB = wide(u"\xFF42.enc");  // U+FF42
const std::wstring kEf = wide(u"\x0444.bin");          // U+0444, not in code page 1252

TEST_F(WindowsNames, NamesOutsideTheCodePageReachTheirOwnFiles) {
  write(L"a.bin", "the bytes of a.bin");
  write(kFullwidthA, "the bytes of the fullwidth a");
  ASSERT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", kFullwidthA, kFullwidthB}),
            0u)
      << m_output;
  ASSERT_EQ(
      run({L"crypt", L"decrypt", L"--password-file", L"pw.txt", path(kFullwidthB), path(kEf)}), 0u)
      << m_output;
  EXPECT_EQ(read(kEf), "the bytes of the fullwidth a");
  EXPECT_EQ(read(L"a.bin"), "the bytes of a.bin");
  // No other file took the names' place: no b.enc, ?.bin or their like.
  EXPECT_EQ(names().size(), 5u);
  EXPECT_EQ(read(L"b.enc"), "(missing)");
  EXPECT_EQ(read(L"?.bin"), "(missing)");
  // The name is told as given: UTF-8 on standard error.
  EXPECT_EQ(run({L"bmp", L"info", kEf}), 1u);
  EXPECT_NE(m_output.find(cli::utf8FromUtf16(u"\x0444.bin")), std::string::npos) << m_output;
}

TEST_F(WindowsNames, OutputNamedByARelativePathIsReplaced) {
  write(L"in.bin", "new content");
  for (const std::wstring& out : {std::wstring(L"out.enc"), kEf, L".\\" + kFullwidthB}) {
    SCOPED_TRACE(cli::utf8FromUtf16(std::u16string(out.begin(), out.end())));
    write(out, "the old content, to be replaced");
    ASSERT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", L"in.bin", out}), 0u)
        << m_output;
    ASSERT_EQ(run({L"crypt", L"decrypt", L"--password-file", L"pw.txt", out, L"back.bin"}), 0u)
        << m_output;
    EXPECT_EQ(read(L"back.bin"), "new content");
    EXPECT_EQ(run({L"crypt", L"decrypt", L"--password-file", L"pw.txt", out, L"back.bin"}), 0u)
        << "replacing the relative back.bin: " << m_output;
  }
  // Nothing but the files named: no temporary file is left.
  EXPECT_EQ(names().size(), 6u);
}

// "a.bin." and "a.bin " are a.bin to Windows: as an output such a name would write over a.bin
// while the success line named another file, as an input it would read a.bin. Both are refused,
// naming a.bin, and nothing is written.
TEST_F(WindowsNames, NameThatWindowsWouldTrimIsRefusedNamingTheFileItWouldBe) {
  write(L"a.bin", "the bytes of a.bin");
  write(L"in.bin", "new content");
  for (const std::wstring name : {L"a.bin.", L"a.bin ", L"a.bin. ."}) {
    SCOPED_TRACE(cli::utf8FromUtf16(std::u16string(name.begin(), name.end())));
    EXPECT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", L"in.bin", name}), 1u);
    EXPECT_NE(m_output.find("this would be the file a.bin;"), std::string::npos) << m_output;
    EXPECT_EQ(read(L"a.bin"), "the bytes of a.bin");
    EXPECT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", name, L"out.enc"}), 1u);
    EXPECT_NE(m_output.find("this would be the file a.bin;"), std::string::npos) << m_output;
    EXPECT_EQ(read(L"out.enc"), "(missing)");
  }
  EXPECT_EQ(names().size(), 3u);  // pw.txt, a.bin and in.bin
}

// A device name is no file, whatever its case or extension: refused as an output and as an
// input before the device is opened.
TEST_F(WindowsNames, DeviceNameIsRefusedAsADeviceNotAFile) {
  write(L"in.bin", "new content");
  for (const std::wstring name :
       {L"NUL", L"con", L"Prn.txt", L"AUX.bin", L"COM1", L"lpt1.log", L"nul .txt", L"CONOUT$"}) {
    SCOPED_TRACE(cli::utf8FromUtf16(std::u16string(name.begin(), name.end())));
    EXPECT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", L"in.bin", name}), 1u);
    EXPECT_NE(m_output.find(": is a device, not a file"), std::string::npos) << m_output;
    EXPECT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", name, L"out.enc"}), 1u);
    EXPECT_NE(m_output.find(": is a device, not a file"), std::string::npos) << m_output;
    EXPECT_EQ(run({L"bmp", L"info", name}), 1u);
    EXPECT_NE(m_output.find(": is a device, not a file"), std::string::npos) << m_output;
  }
  EXPECT_EQ(names().size(), 2u);  // pw.txt and in.bin
}

// Folders of a test whose full names are far past MAX_PATH: `relative` from the test's folder,
// made through the literal \\?\ form (as the plain form could not), removed with their files.
class WindowsLongNames : public WindowsNames {
 protected:
  void SetUp() override {
    WindowsNames::SetUp();
    if (IsSkipped()) return;
    std::wstring folder = literal(L"");
    for (int i = 0; i < 5; ++i) {
      m_relative += (i == 0 ? L"" : L"\\") + std::wstring(60, L'd') + std::to_wstring(i);
      folder = literal(m_relative);
      ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
      m_made.push_back(folder);
    }
    ASSERT_GT(m_dir.size() + m_relative.size(), size_t(MAX_PATH));
    writeLong(L"in.bin", "deep content");
  }
  void TearDown() override {
    for (const wchar_t* name : {L"in.bin", L"out.enc", L"back.bin"})
      ::DeleteFileW(literal(m_relative + L"\\" + name).c_str());
    for (auto at = m_made.rbegin(); at != m_made.rend(); ++at) ::RemoveDirectoryW(at->c_str());
    WindowsNames::TearDown();
  }
  std::wstring literal(const std::wstring& name) const { return L"\\\\?\\" + m_dir + L"\\" + name; }
  std::wstring relative(const std::wstring& name) const { return m_relative + L"\\" + name; }
  std::wstring absolute(const std::wstring& name) const { return m_dir + L"\\" + relative(name); }
  void writeLong(const std::wstring& name, const std::string& bytes) const {
    const HANDLE h = ::CreateFileW(literal(relative(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    ::CloseHandle(h);
  }
  std::string readLong(const std::wstring& name) const { return readFile(literal(relative(name))); }

  std::wstring m_relative;
  std::vector<std::wstring> m_made;
};

// Names far past MAX_PATH, relative and absolute, are read and written.
TEST_F(WindowsLongNames, AreReadAndWritten) {
  EXPECT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", relative(L"in.bin"),
                 relative(L"out.enc")}),
            0u)
      << m_output;
  EXPECT_EQ(run({L"crypt", L"decrypt", L"--password-file", L"pw.txt", absolute(L"out.enc"),
                 absolute(L"back.bin")}),
            0u)
      << m_output;
  EXPECT_EQ(readLong(L"back.bin"), "deep content");
}

// An existing file of such a name is replaced (under Wine, ReplaceFileW fails for it: see
// docs/windows.md, Wine limitations).
TEST_F(WindowsLongNames, ExistingOneIsReplaced) {
  writeLong(L"back.bin", "the old content, to be replaced");
  ASSERT_EQ(run({L"crypt", L"encrypt", L"--password-file", L"pw.txt", relative(L"in.bin"),
                 relative(L"out.enc")}),
            0u)
      << m_output;
  EXPECT_EQ(run({L"crypt", L"decrypt", L"--password-file", L"pw.txt", absolute(L"out.enc"),
                 absolute(L"back.bin")}),
            0u)
      << m_output;
  EXPECT_EQ(readLong(L"back.bin"), "deep content");
}
#endif  // _WIN32

}  // namespace
