// SPDX-License-Identifier: Apache-2.0
// The library as Windows' loader sees it: the names in the DLL's export directory, what the
// plain-name exports answer, and the module object's file path from the real GetModuleFileNameW.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "OdRxModule.h"
#include "WindowsTestPaths.h"

namespace {

// The names of the export directory of a loaded image, read from its PE headers.
std::vector<std::string> exportedNames(HMODULE module) {
  const BYTE* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {};
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return {};
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0 || dir.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return {};
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::vector<std::string> names;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
}

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = windowstest::libraryPath();
    m_module = LoadLibraryW(m_path.c_str());
    ASSERT_NE(m_module, nullptr) << "LoadLibraryW failed with " << GetLastError();
  }
  void TearDown() override {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  template <class F>
  F function(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
  }

  std::wstring m_path;
  HMODULE m_module = nullptr;
};

TEST_F(LoadedLibrary, ExportsOnlyThePlainNamesAndTheExportedClasses) {
  const std::vector<std::string> names = exportedNames(m_module);
  ASSERT_FALSE(names.empty());
  const std::set<std::string> plain = {"odrxCreateModuleObject", "odrxGetAPIVersion",
                                       "VORDANE_HALVIRE_QUBA2_INTERNAL_TELKODALib"};
  // Members, virtual tables, type data and thunks of the exported classes (Itanium mangling).
  const std::regex member("^_Z.*(14TELKODServices|21TELKExHostAppServices|12OdWinNTCrypt).*");
  std::set<std::string> plainFound;
  for (const std::string& name : names) {
    if (plain.count(name) != 0)
      plainFound.insert(name);
    else
      EXPECT_TRUE(std::regex_match(name, member)) << "exported but no external interface: " << name;
  }
  EXPECT_EQ(plainFound, plain);
  for (const char* vtable :
       {"_ZTV14TELKODServices", "_ZTV21TELKExHostAppServices", "_ZTV12OdWinNTCrypt"})
    EXPECT_NE(GetProcAddress(m_module, vtable), nullptr) << vtable;
}

TEST_F(LoadedLibrary, PlainExportsAnswerWithTheDocumentedValues) {
  auto getVersion = function<OdrxGetAPIVersionFunc>(ODRX_GET_API_VERSION_NAME);
  auto marker = function<OdInt32 (*)()>("VORDANE_HALVIRE_QUBA2_INTERNAL_TELKODALib");
  ASSERT_NE(getVersion, nullptr);
  ASSERT_NE(marker, nullptr);
  OdInt32 v[4] = {-1, -1, -1, -1};
  getVersion(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(std::vector<OdInt32>(v, v + 4), (std::vector<OdInt32>{4, 3, 2, 0}));
  EXPECT_EQ(marker(), 1);
}

TEST_F(LoadedLibrary, ModuleObjectGivesTheLoadedFileAndHandle) {
  auto create = function<OdrxCreateModuleObjectFunc>(ODRX_CREATE_MODULE_OBJECT_NAME);
  ASSERT_NE(create, nullptr);
  OdModuleHandle handle = m_module;
  OdRxModule* module = create(&handle);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(handle, nullptr);  // the handle moved into the object
  EXPECT_EQ(module->osModuleHandle(), static_cast<OdModuleHandle>(m_module));
  wchar_t expected[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(m_module, expected, MAX_PATH), 0u);
  const OdString path = module->moduleFilePath();
  EXPECT_EQ(std::wstring(path.c_str()), std::wstring(expected));
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(path.c_str()), m_path));
  module->destroyModuleObject();
}

TEST_F(LoadedLibrary, ModuleObjectWithoutAValidHandleGivesAnEmptyPath) {
  auto create = function<OdrxCreateModuleObjectFunc>(ODRX_CREATE_MODULE_OBJECT_NAME);
  ASSERT_NE(create, nullptr);
  // A handle that names no loaded module: GetModuleFileNameW fails.
  OdModuleHandle handle = reinterpret_cast<OdModuleHandle>(static_cast<uintptr_t>(0x10));
  OdRxModule* module = create(&handle);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->moduleFilePath().isEmpty());
  module->destroyModuleObject();
}

// A copy of the library in a folder whose path is longer than the 259 characters that
// moduleFilePath asks GetModuleFileNameW for.
TEST(LibraryInALongPath, ModuleFilePathIsTheFirst259Characters) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / L"telkoda-long-path";
  for (int i = 0; i < 4; ++i) folder /= std::wstring(70, wchar_t(L'a' + i));
  fs::create_directories(folder);
  const fs::path copy = folder / fs::path(windowstest::libraryPath()).filename();
  fs::copy_file(windowstest::libraryPath(), copy, fs::copy_options::overwrite_existing);
  const std::wstring full = copy.wstring();
  ASSERT_GT(full.size(), 259u);
  HMODULE module = LoadLibraryW((L"\\\\?\\" + full).c_str());
  ASSERT_NE(module, nullptr) << "LoadLibraryW failed with " << GetLastError();
  auto create = reinterpret_cast<OdrxCreateModuleObjectFunc>(
      reinterpret_cast<void*>(GetProcAddress(module, ODRX_CREATE_MODULE_OBJECT_NAME)));
  ASSERT_NE(create, nullptr);
  OdModuleHandle handle = module;
  OdRxModule* object = create(&handle);
  ASSERT_NE(object, nullptr);
  // (Wine's GetModuleFileNameW fills all 260 units of a short buffer without a terminator, as
  // Windows XP did; the library's text still ends after 259.)
  EXPECT_EQ(std::wstring(object->moduleFilePath().c_str()), full.substr(0, 259));
  object->destroyModuleObject();
  FreeLibrary(module);
  std::error_code ignored;
  fs::remove_all(fs::temp_directory_path() / L"telkoda-long-path", ignored);
}

}  // namespace
