// SPDX-License-Identifier: Apache-2.0
// Module loading and module file names.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A small shared object of the system, copied to a path of a chosen length.
fs::path copyLibraryTo(const fs::path& dir, std::size_t pathLength) {
  const fs::path source = "/lib/x86_64-linux-gnu/libdl.so.2";
  fs::path target = dir / "m.so";
  const std::size_t base = target.string().size();
  if (pathLength > base) {
    // This name takes the place of "m.so", whose four characters are counted in base, so
    // pathLength - base + 1 letters and ".so" make the whole path exactly pathLength long. With a
    // folder path of 20 characters, base is 25, and a length of 300 gives 276 letters, a name of
    // 279.
    std::string name(pathLength - base + 1, 'a');
    name += ".so";
    // Spread the length over folders so no single name is too long.
    fs::path folder = dir;
    while (name.size() > 200) {
      // A folder of 150 characters and its slash add the 151 that the name gives up, so the total
      // stays the same. At least 50 characters remain, which keeps the ".so"; the 279 above become
      // 128.
      folder /= std::string(150, 'd');
      name.erase(0, 151);
    }
    fs::create_directories(folder);
    target = folder / name;
  }
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

TEST(WinapiModule, NullModuleIsTheExecutable) {
  WCHAR buffer[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(n, 0u);
  char exe[4096] = {};
  // readlink writes no terminating NUL; the zeroed array and the one byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(telkoda::test::narrow(buffer), std::string(exe));
}

TEST(WinapiModule, LoadedLibraryGivesItsAbsolutePathAndSymbols) {
  telkoda::test::TempDir dir;
  const fs::path lib = copyLibraryTo(dir.path(), 0);
  HMODULE module = LoadLibraryW(telkoda::test::widen(lib.string()).c_str());
  ASSERT_NE(module, nullptr);
  WCHAR buffer[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  // The count leaves out the terminating NUL.
  EXPECT_EQ(n, lib.string().size());
  EXPECT_EQ(telkoda::test::narrow(buffer), lib.string());
  EXPECT_EQ(GetProcAddress(module, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(DisableThreadLibraryCalls(module));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(WinapiModule, LongPathIsCutToTheBufferAsWindowsCutsIt) {
  telkoda::test::TempDir dir;
  const fs::path lib = copyLibraryTo(dir.path(), 300);
  ASSERT_GE(lib.string().size(), 300u);
  HMODULE module = LoadLibraryW(telkoda::test::widen(lib.string()).c_str());
  ASSERT_NE(module, nullptr);
  WCHAR buffer[MAX_PATH];
  // Cleared so that the error read below can only come from the call under test.
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(module, buffer, MAX_PATH), static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The count returned is the whole buffer, 260, but its last place holds the NUL, so 259
  // characters of the path remain.
  EXPECT_EQ(telkoda::test::narrow(buffer), lib.string().substr(0, MAX_PATH - 1));
  FreeLibrary(module);
}

TEST(WinapiModule, ForeignAndMissingModulesAreRefused) {
  int notAModule = 0;
  WCHAR buffer[MAX_PATH];
  // The address of a local variable is not null, yet belongs to no loaded module.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&notAModule), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "x"), nullptr);
  EXPECT_EQ(LoadLibraryW(u"/nonexistent/library.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
