// SPDX-License-Identifier: Apache-2.0
// The module entry: the one module object of the process and its lock count, the version
// export, the platform's module loader over the built library and over small test modules, and
// that the library file exports its external interfaces and nothing else.
#include "ExRasterModule.h"
#include "OdAnsiString.h"
#include "OdModuleLoader.h"
#include "OdRxRasterServices.h"
#include "RasterImageTestSupport.h"
#include "RxDynamicModule.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

// Declared with C linkage, so the names are the same plain ones that dlsym looks up further down.
// The ModuleObjectTest cases call them directly, without the loader.
extern "C" OdRxModule* odrxCreateModuleObject(OdModuleHandle* pModuleHandle);
extern "C" void odrxGetAPIVersion(OdInt32&, OdInt32&, OdInt32&, OdInt32&);

using rastertest::Report;
using rastertest::ReportCapture;
using rastertest::TraceCapture;

namespace {
// Its static moduleObject() looks at the current object without creating one, which
// odrxCreateModuleObject would do.
typedef OdRxDynamicModuleImpl<ExRasterModule> ModuleObject;

// Makes a handle from a plain number. It belongs to no loaded file, so it may be stored, compared
// and looked up, but not closed.
OdModuleHandle fakeHandle(uintptr_t n) {
  return reinterpret_cast<OdModuleHandle>(n);
}

// Every test starts and ends without a module object of the process.
class ModuleObjectTest : public ::testing::Test {
 protected:
  // Dropping references does not end the module object, so it has to be destroyed explicitly.
  // Otherwise the next test would receive this one, with its old handle and lock count. A test
  // that left no object gives null here.
  void TearDown() override {
    if (OdRxModule* p = ModuleObject::moduleObject()) p->destroyModuleObject();
  }
};
}  // namespace

// The first call stores the handle in the new object and sets the caller's variable to null. The
// second finds the object already there and leaves its variable alone, so a variable that is still
// set tells the caller that its handle was not taken.
TEST_F(ModuleObjectTest, SecondCreationGivesTheSameObjectAndLeavesItsVariable) {
  OdModuleHandle first = fakeHandle(0x1000), second = fakeHandle(0x2000);
  OdRxModule* p1 = odrxCreateModuleObject(&first);
  OdRxModule* p2 = odrxCreateModuleObject(&second);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, fakeHandle(0x2000));
  EXPECT_EQ(p1->osModuleHandle(), fakeHandle(0x1000));
}

TEST_F(ModuleObjectTest, LockCountStartsAtZeroAndNeverEndsTheObject) {
  OdModuleHandle h = fakeHandle(0x1000);
  OdRxModule* p = odrxCreateModuleObject(&h);
  EXPECT_EQ(p->numRefs(), 0);
  p->incrementReferences();
  p->incrementReferences();
  p->decrementReferences();
  EXPECT_EQ(p->numRefs(), 1);
  {
    // The cast returns a smart pointer that holds one reference, so the count is 2 inside this
    // block and 1 again after it.
    OdRxRasterServicesPtr pServices = OdRxRasterServices::cast(p);
    ASSERT_TRUE(pServices);
    EXPECT_EQ(p->numRefs(), 2);
  }
  p->decrementReferences();  // back to 0: the object lives on
  EXPECT_EQ(p->numRefs(), 0);
  // The first call already set h to null; that does not matter here, since an existing object is
  // returned without taking a handle.
  EXPECT_EQ(odrxCreateModuleObject(&h), p);
}

// The count is not held at zero. It goes to -1 with one report and no exception, and the next
// increment brings it back to 0 without a second report.
TEST_F(ModuleObjectTest, DecrementAtZeroReportsOnceAndGoesToMinusOne) {
  OdModuleHandle h = fakeHandle(0x1000);
  OdRxModule* p = odrxCreateModuleObject(&h);
  ReportCapture reports;
  p->decrementReferences();
  EXPECT_EQ(reports.all(),
            (std::vector<Report>{{"m_nLockCount", "PrivateInterfaces/RxDynamicModule", 597}}));
  EXPECT_EQ(p->numRefs(), -1);
  p->incrementReferences();
  EXPECT_EQ(p->numRefs(), 0);
  EXPECT_EQ(reports.all().size(), 1u);
}

// destroyModuleObject ends the object even with a lock count of 1, so the count protects no one
// and p1 must not be used afterwards. The next creation starts from nothing: new handle, count 0.
TEST_F(ModuleObjectTest, AfterDestructionANewObjectTakesTheLaterHandle) {
  OdModuleHandle h1 = fakeHandle(0x1000);
  OdRxModule* p1 = odrxCreateModuleObject(&h1);
  p1->incrementReferences();
  p1->destroyModuleObject();
  EXPECT_EQ(ModuleObject::moduleObject(), nullptr);
  OdModuleHandle h2 = fakeHandle(0x3000);
  OdRxModule* p2 = odrxCreateModuleObject(&h2);
  EXPECT_EQ(p2->osModuleHandle(), fakeHandle(0x3000));
  EXPECT_EQ(p2->numRefs(), 0);
  EXPECT_EQ(h2, nullptr);
}

// A failed creation must leave no trace: no object is registered and the handle stays in the
// caller's variable. That is what lets the same call succeed on the last line with the same h.
TEST_F(ModuleObjectTest, FailedAllocationRaisesBadAllocationAndStoresNothing) {
  OdModuleHandle h = fakeHandle(0x1000);
  odrxSetAllocFailure(1);
  try {
    odrxCreateModuleObject(&h);
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const std::bad_alloc& e) {
    odrxSetAllocFailure(0);
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_EQ(ModuleObject::moduleObject(), nullptr);
  EXPECT_EQ(h, fakeHandle(0x1000));
  EXPECT_NE(odrxCreateModuleObject(&h), nullptr);
}

// A null handle is accepted. Of the two calls below, initApp writes the one line and exitApp
// writes none.
TEST_F(ModuleObjectTest, ObjectIsTheRasterServicesAndInitAppWritesOneTraceLine) {
  OdModuleHandle h = nullptr;
  OdRxModule* p = odrxCreateModuleObject(&h);
  EXPECT_EQ(p->isA(), OdRxRasterServices::desc());
  EXPECT_TRUE(p->isKindOf(OdRxModule::desc()));
  TraceCapture traces;
  p->initApp();
  p->exitApp();
  EXPECT_EQ(TraceCapture::lines(),
            std::vector<std::u16string>{u"ExRasterModule::initApp() called\n"});
}

// The path is looked up by the stored handle, and an unknown handle gives an empty string instead
// of an error.
TEST_F(ModuleObjectTest, ModuleFilePathIsEmptyWhenTheSystemKnowsNoSuchModule) {
  OdModuleHandle h = fakeHandle(0x1000);  // no module is loaded there
  EXPECT_TRUE(odrxCreateModuleObject(&h)->moduleFilePath().isEmpty());
}

TEST(ModuleEntryTest, ApiVersionIsFourThreeTwoZero) {
  // Filled with -7 so that an output left unwritten is noticed, in particular the last one, whose
  // right answer is 0.
  OdInt32 v[4] = {-7, -7, -7, -7};
  for (int round = 0; round < 2; ++round) {
    odrxGetAPIVersion(v[0], v[1], v[2], v[3]);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], 3);
    EXPECT_EQ(v[2], 2);
    EXPECT_EQ(v[3], 0);
  }
}

// The loader over module files, and the file's exports: the dynamic loader's side of it. (The
// Windows build checks its DLL's export table in its own tests.)
#ifndef _WIN32
namespace {
// The environment variable wins over the directory compiled into the test, so the same test
// program can be pointed at another build of the library.
std::string libraryDir() {
  const char* dir = std::getenv("TELKODA_LIB_DIR");
  return dir != nullptr ? dir : TELKODA_TEST_LIB_DIR;
}
std::string libraryPath() {
  return libraryDir() + "/libTELKODALib" + RASTER_TEST_LIBRARY_SUFFIX;
}
// Builds the path of a test module from its short name: "Traced" becomes the file TracedModule
// plus the platform suffix in the module directory.
std::string testModulePath(const std::string& name) {
  return std::string(RASTER_TEST_MODULE_DIR) + "/" + name + "Module" + RASTER_TEST_MODULE_SUFFIX;
}
OdString wide(const std::string& s) {
  return OdString(s.c_str());
}
// True while the file is mapped into the process.
bool isFileLoaded(const std::string& path) {
  // RTLD_NOLOAD never loads the file; it gives a handle only if the file is already mapped. That
  // handle counts as one more use, so it has to be closed again, or this check would itself keep
  // the file loaded and falsify later ones.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

}  // namespace

TEST(ModuleLoaderTest, LoadsTheLibraryAsAModuleAndRunsInitAppOnce) {
  TraceCapture traces;
  OdModuleLoader loader(wide(libraryPath()));
  ASSERT_TRUE(loader.isLoaded());
  EXPECT_EQ(TraceCapture::lines(),
            std::vector<std::u16string>{u"ExRasterModule::initApp() called\n"});
  OdRxModule* pModule = loader.module();
  EXPECT_EQ(pModule->osModuleHandle(), loader.fileHandle());
  // The loader holds the module without raising its lock count.
  EXPECT_EQ(pModule->numRefs(), 0);
  const std::string canonical = std::filesystem::canonical(libraryPath()).string();
  // The module reports the absolute path as it was given, with symbolic links left in place. The
  // canonical path is printed on failure to show whether a link explains the difference.
  EXPECT_EQ(pModule->moduleFilePath(), wide(std::filesystem::absolute(libraryPath()).string()))
      << canonical;
  OdRxRasterServicesPtr pServices = OdRxRasterServices::cast(pModule);
  ASSERT_TRUE(pServices);
  EXPECT_EQ(pServices->supportedImageTypes(), OdUInt32Array().append(OdRxRasterServices::kBMP));
  // The reference has to go before the unload. Releasing it afterwards would call into an object
  // and code that are no longer there.
  pServices = nullptr;
  loader.unload();
  EXPECT_FALSE(loader.isLoaded());
  // Loaded again, the file gives a fresh object.
  loader.load(wide(libraryPath()));
  EXPECT_EQ(loader.module()->numRefs(), 0);
}

TEST(ModuleLoaderTest, LibraryExportsThePlainNamesThatAnswerAsDescribed) {
  void* h = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // dlsym gives an untyped address and checks no signature, so the pointer types used here must
  // match the exported functions exactly.
  auto version = reinterpret_cast<OdrxGetAPIVersionFunc>(dlsym(h, "odrxGetAPIVersion"));
  auto create = reinterpret_cast<OdrxCreateModuleObjectFunc>(dlsym(h, "odrxCreateModuleObject"));
  auto marker = reinterpret_cast<int (*)()>(dlsym(h, "VORDANE_HALVIRE_QUBA2_INTERNAL_TELKODALib"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(marker, nullptr);
  OdInt32 v[4] = {0, 0, 0, 0};
  version(v[0], v[1], v[2], v[3]);
  EXPECT_EQ((std::vector<OdInt32>{v[0], v[1], v[2], v[3]}), (std::vector<OdInt32>{4, 3, 2, 0}));
  EXPECT_EQ(marker(), 1);
  // The three pointers lead into the library's code, so the file is closed after the last call
  // through them.
  dlclose(h);
}

namespace {
// Gives the readable form of a C++ symbol. Names that are not mangled, such as _init, make the
// call fail and are returned unchanged. The text is allocated with malloc, hence std::free, which
// also accepts null.
std::string demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text != nullptr ? text : name;
  std::free(text);
  return result;
}

// Symbols of the standard library and the vtables and type data of platform classes, which
// their headers give default visibility wherever they are instantiated.
bool isForeignVagueSymbol(const std::string& name) {
  // The mangled beginnings of functions, members and const members in std, then of its vtables,
  // type data and type names. Calling rfind with position 0 tests for a prefix without searching
  // the rest of the name.
  for (const char* prefix : {"_ZSt", "_ZNSt", "_ZNKSt", "_ZTVSt", "_ZTISt", "_ZTSSt"})
    if (name.rfind(prefix, 0) == 0) return true;  // in namespace std
  const std::string d = demangled(name);
  // Compared in readable form, where the class name follows directly. Classes whose names start
  // with Od are tolerated, while "vtable for ExRasterModule" would still count as unexpected.
  for (const char* prefix : {"vtable for Od", "typeinfo for Od", "typeinfo name for Od"})
    if (d.rfind(prefix, 0) == 0) return true;
  return false;
}
}  // namespace

// With the exports map linked in, nothing but the external interfaces may be exported; without
// it, instances of standard and platform templates are tolerated, but no symbol of the library's
// own beyond its external interfaces.
TEST(ModuleLoaderTest, LibraryExportsNothingButItsExternalInterfaces) {
  // Lists the dynamic symbol table without the imported names. The path is quoted so that spaces
  // in it survive the shell. Error text is thrown away, so a failing nm shows only in the status
  // that pclose returns.
  const std::string command = "nm -D --defined-only '" + libraryPath() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> unexpected;
  int symbols = 0;
  char line[4096];
  // These class names may stand anywhere in a symbol, which lets their mangled members and vtables
  // through. The names in the next list must match the whole symbol.
  const char* allowed[] = {"TELKODServices", "TELKExHostAppServices", "OdWinNTCrypt"};
  const char* plain[] = {"odrxCreateModuleObject",
                         "odrxGetAPIVersion",
                         "VORDANE_HALVIRE_QUBA2_INTERNAL_TELKODALib",
                         "_init",
                         "_fini",
                         "_edata",
                         "_end",
                         "__bss_start"};
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    // A line holds address, type letter and name, so the name is what follows the last space.
    // Without a space, rfind gives npos, and npos + 1 is 0, which keeps the whole line.
    name = name.substr(name.rfind(' ') + 1);
    ++symbols;
    bool ok = false;
    for (const char* p : plain) ok = ok || name == p;
    for (const char* c : allowed) ok = ok || name.find(c) != std::string::npos;
    // Strict mode, for a library linked with the exports map, skips this allowance.
    if (!RASTER_TEST_STRICT_EXPORTS) ok = ok || isForeignVagueSymbol(name);
    if (!ok) unexpected.push_back(demangled(name));
  }
  ASSERT_EQ(pclose(pipe), 0) << "nm failed on " << libraryPath();
  // An empty listing would otherwise pass as "nothing unexpected". The three plain exports looked
  // up in the test above are the least there can be.
  EXPECT_GE(symbols, 3);
  EXPECT_TRUE(unexpected.empty()) << "first unexpected export: "
                                  << (unexpected.empty() ? "" : unexpected.front()) << " ("
                                  << unexpected.size() << " in all)";
}

TEST(ModuleLoaderTest, ModuleFilePathIsCutTo259Characters) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's directories.
  fs::path dir = fs::temp_directory_path() / ("telkoda-modpath-" + std::to_string(getpid()));
  // Each step of the loop adds 41 characters, a separator and forty letters. The path grows past
  // 300 while every single name stays short enough for the file system.
  fs::path deep = dir;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const fs::path copy = deep / "libTELKODALib.so";
  fs::copy_file(libraryPath(), copy, fs::copy_options::overwrite_existing);
  {
    // The loader lives in its own block, so it is gone before the directory with the loaded copy
    // is removed. The path handed back is the first 259 characters, so it no longer names the
    // file.
    OdModuleLoader loader(wide(copy.string()));
    const OdString path = loader.module()->moduleFilePath();
    EXPECT_EQ(path.getLength(), 259);
    EXPECT_EQ(path, wide(copy.string().substr(0, 259)));
  }
  fs::remove_all(dir);
}

// One module file with the error code it must give and a piece of text that the error's
// description must contain.
struct RefusedModuleCase {
  const char* module;
  OdResult code;
  const char* reasonPart;
};

void PrintTo(const RefusedModuleCase& c, std::ostream* os) {
  *os << c.module;
}

class ModuleLoaderRefusalTest : public ::testing::TestWithParam<RefusedModuleCase> {};

// A refusal has to undo whatever was done before it: the error names the file and the reason, the
// loader counts as empty, and the file is no longer mapped into the process.
TEST_P(ModuleLoaderRefusalTest, RefusesTheFileNamingItAndKeepsNothingLoaded) {
  const std::string path = testModulePath(GetParam().module);
  OdModuleLoader loader;
  try {
    loader.load(wide(path));
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), GetParam().code);
    const OdAnsiString text(e.description());
    const std::string all = text.c_str();
    EXPECT_NE(all.find(path), std::string::npos) << all;
    EXPECT_NE(all.find(GetParam().reasonPart), std::string::npos) << all;
  }
  EXPECT_FALSE(loader.isLoaded());
  EXPECT_FALSE(isFileLoaded(path));
}

// A wrong version has an error code of its own. The other three share eInvalidModule, so only the
// reason text tells them apart. The version text names the major and minor numbers, 4.2 against
// 4.3.
INSTANTIATE_TEST_SUITE_P(
    Files, ModuleLoaderRefusalTest,
    ::testing::Values(RefusedModuleCase{"WrongVersion", eWrongModuleVersion, "4.2, not 4.3"},
                      RefusedModuleCase{"NoEntry", eInvalidModule, "not a platform module"},
                      RefusedModuleCase{"NullObject", eInvalidModule, "no module object"},
                      RefusedModuleCase{"Missing", eInvalidModule, "cannot be loaded"}));

// The order matters: exitApp needs the live object, and destroying the object needs its code, so
// the file is closed last.
TEST(ModuleLoaderTest, UnloadRunsExitAppThenDestroysThenClosesTheFile) {
  const std::string path = testModulePath("Traced");
  // Declared before the loader and so destroyed after it; the capture is still there when the
  // loader ends.
  TraceCapture traces;
  OdModuleLoader loader(wide(path));
  EXPECT_EQ(TraceCapture::lines(),
            (std::vector<std::u16string>{u"odrxCreateModuleObject", u"initApp"}));
  EXPECT_TRUE(isFileLoaded(path));
  // Drops the lines of the load, so the next comparison sees just those of the unload.
  TraceCapture::lines().clear();
  loader.unload();
  EXPECT_EQ(TraceCapture::lines(),
            (std::vector<std::u16string>{u"exitApp", u"destroyModuleObject"}));
  EXPECT_FALSE(isFileLoaded(path));
  loader.unload();  // nothing loaded: nothing happens
  EXPECT_EQ(TraceCapture::lines().size(), 2u);
}

// When initApp fails, exitApp is not called, because the module never finished starting. The
// object is still destroyed and the file closed before the error reaches the caller.
TEST(ModuleLoaderTest, FailedInitAppDestroysTheObjectAndClosesTheFile) {
  const std::string path = testModulePath("Traced");
  TraceCapture traces;
  setenv("TELKODA_TEST_MODULE_FAIL_INIT", "1", 1);
  OdModuleLoader loader;
  EXPECT_THROW(loader.load(wide(path)), OdError);
  // Cleared at once, since other tests load the same module and would fail with it set.
  // EXPECT_THROW carries on after a failure, so this line is reached either way.
  unsetenv("TELKODA_TEST_MODULE_FAIL_INIT");
  EXPECT_EQ(
      TraceCapture::lines(),
      (std::vector<std::u16string>{u"odrxCreateModuleObject", u"initApp", u"destroyModuleObject"}));
  EXPECT_FALSE(loader.isLoaded());
  EXPECT_FALSE(isFileLoaded(path));
}

#endif  // _WIN32
