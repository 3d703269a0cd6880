// SPDX-License-Identifier: Apache-2.0
// Where the platform's module loader takes a module file from: a full path as it is, a file name
// alone from the folder of the platform library's own file, and nothing from the current
// directory or from a relative path.
#include "OdAnsiString.h"
#include "OdError.h"
#include "OdModuleLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
fs::path pathOf(const OdString& text) {
#ifdef _WIN32
  return fs::path(std::wstring(text.c_str()));
#else
  return fs::path(std::string(OdAnsiString(text).c_str()));
#endif
}

OdString textOf(const fs::path& path) {
#ifdef _WIN32
  return OdString(path.wstring().c_str());
#else
  return OdString(path.string().c_str());
#endif
}

std::string utf8(const OdString& text) {
  return OdAnsiString(text).c_str();
}

// The folder the build puts the platform library and the product library in.
fs::path libraryDir() {
  const char* dir = std::getenv("TELKODA_LIB_DIR");
  return fs::path(dir != nullptr ? dir : LOADER_TEST_LIB_DIR);
}

fs::path moduleInLibraryDir() {
  return libraryDir() / LOADER_TEST_MODULE_FILE_NAME;
}

// A fresh folder that is the current directory for the length of a test.
class InScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = fs::current_path();
    m_dir = fs::temp_directory_path() /
            ("telkoda-loader-" + std::to_string(std::random_device()()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir / "sub");
    fs::current_path(m_dir);
  }
  void TearDown() override {
    fs::current_path(m_previous);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // A copy of the product library (a valid module) under another name in the scratch folder.
  fs::path copyModule(const fs::path& relative) {
    const fs::path target = m_dir / relative;
    fs::copy_file(moduleInLibraryDir(), target, fs::copy_options::overwrite_existing);
#ifdef LOADER_TEST_MODULE_NEIGHBOUR
    // The module finds the libraries it needs beside itself, as in an install.
    fs::copy_file(libraryDir() / LOADER_TEST_MODULE_NEIGHBOUR,
                  target.parent_path() / LOADER_TEST_MODULE_NEIGHBOUR,
                  fs::copy_options::overwrite_existing);
#endif
    return target;
  }

  fs::path m_dir;
  fs::path m_previous;
};

// The error that load() raises for a name, or a failure when it loads.
OdError refusalOf(const OdString& name) {
  OdModuleLoader loader;
  try {
    loader.load(name);
  } catch (const OdError& e) {
    EXPECT_FALSE(loader.isLoaded());
    return e;
  }
  ADD_FAILURE() << "'" << utf8(name) << "' was loaded from " << utf8(loader.filePath());
  return OdError(eOk);
}
}  // namespace

TEST(ModuleFolder, IsTheFolderOfThePlatformLibrary) {
  const fs::path folder = pathOf(OdModuleLoader::moduleFolder());
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(fs::equivalent(folder, libraryDir())) << folder << " vs " << libraryDir();
}

TEST(ModuleLookup, FileNameAloneLoadsTheModuleOfTheModuleFolder) {
  OdModuleLoader loader(OdString(LOADER_TEST_MODULE_FILE_NAME));
  ASSERT_TRUE(loader.isLoaded());
  const fs::path loaded = pathOf(loader.filePath());
  EXPECT_TRUE(loaded.is_absolute()) << loaded;
  EXPECT_TRUE(fs::equivalent(loaded, moduleInLibraryDir())) << loaded;
  EXPECT_TRUE(fs::equivalent(pathOf(loader.module()->moduleFilePath()), moduleInLibraryDir()));
}

TEST_F(InScratchDirectory, FileNameAloneIsNotTakenFromTheCurrentDirectory) {
  const std::string name = std::string("cwd-only-module") + LOADER_TEST_MODULE_SUFFIX;
  copyModule(name);
  const OdError e = refusalOf(OdString(name.c_str()));
  EXPECT_EQ(e.code(), eInvalidModule);
  // The error names the file where it was looked for: in the module folder.
  const std::string text = utf8(e.description());
  const std::string expected = utf8(textOf(pathOf(OdModuleLoader::moduleFolder()) / name));
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(InScratchDirectory, ModuleFolderWinsOverAFileOfTheSameNameInTheCurrentDirectory) {
  copyModule(LOADER_TEST_MODULE_FILE_NAME);
  OdModuleLoader loader(OdString(LOADER_TEST_MODULE_FILE_NAME));
  ASSERT_TRUE(loader.isLoaded());
  EXPECT_TRUE(fs::equivalent(pathOf(loader.filePath()), moduleInLibraryDir()))
      << utf8(loader.filePath());
  EXPECT_FALSE(fs::equivalent(pathOf(loader.module()->moduleFilePath()),
                              m_dir / LOADER_TEST_MODULE_FILE_NAME));
}

TEST_F(InScratchDirectory, RelativePathsAreRefusedEvenWhenTheFileIsThere) {
  const std::string name = std::string("module") + LOADER_TEST_MODULE_SUFFIX;
  copyModule(name);
  copyModule(fs::path("sub") / name);
  std::vector<std::string> relative = {"./" + name, "sub/" + name,
                                       "../" + m_dir.filename().string() + "/" + name};
#ifdef _WIN32
  relative.push_back(".\\" + name);
  relative.push_back("sub\\" + name);
  relative.push_back("\\" + name);                        // the root of the current drive
  relative.push_back(m_dir.root_name().string() + name);  // the current folder of a drive
#endif
  for (const std::string& path : relative) {
    const OdError e = refusalOf(OdString(path.c_str()));
    EXPECT_EQ(e.code(), eInvalidModule) << path;
    const std::string text = utf8(e.description());
    EXPECT_NE(text.find("'" + path + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("relative path"), std::string::npos) << text;
  }
}

TEST_F(InScratchDirectory, FullPathLoadsThatFile) {
  const fs::path copy = copyModule(std::string("module") + LOADER_TEST_MODULE_SUFFIX);
  OdModuleLoader loader(textOf(copy));
  ASSERT_TRUE(loader.isLoaded());
  EXPECT_EQ(pathOf(loader.filePath()), copy);
  EXPECT_TRUE(fs::equivalent(pathOf(loader.module()->moduleFilePath()), copy));
}

TEST(ModuleLookup, EmptyNameIsRefused) {
  const OdError e = refusalOf(OdString());
  EXPECT_EQ(e.code(), eInvalidModule);
  EXPECT_NE(utf8(e.description()).find("no file is named"), std::string::npos);
}
