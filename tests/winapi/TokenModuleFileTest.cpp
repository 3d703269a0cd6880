// SPDX-License-Identifier: Apache-2.0
// The PKCS #11 module file is checked before anything loads it: a relative path, a file or
// folder that others may change, a file of another user, or a link to any of these is refused
// with its reason, and the file's code never runs. The tests' marker object shows whether it ran.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "TokenModuleFile.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// Sets an environment variable for the test's span, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer getenv gives may no longer
    // be valid once the variable changes. had_ keeps a variable that was set to "" apart from one
    // that was not set at all.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name has to outlive the object; the string literals used here
  // do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// What a case puts in its folder: the marker object at some place, with some rights. It gives
// the path the module is named by.
struct ModuleCase;
// GoogleTest finds this overload by argument-dependent lookup when it prints a case. Without it a
// failure would show the bytes of the struct instead of the case's name.
void PrintTo(const ModuleCase& c, std::ostream* os);

struct ModuleCase {
  const char* name;
  // Builds the files below dir and returns the module's name just as it will be given, which may
  // be relative. It returns an empty string when the setup failed.
  std::function<std::string(const fs::path& dir)> prepare;
  bool inUri;          // named by the URI's module-path, else by TELKODA_PKCS11_MODULE
  bool needsRoot;      // another user's file takes root to make
  const char* reason;  // "" when the file may be loaded
};

// The rights are set by chmod after the copy, so the umask has no say in them: under a umask of
// 022, a file created with 0775 would end up as 0755 and the group-writable case would test
// nothing.
fs::path markerCopy(const fs::path& file, mode_t mode) {
  fs::create_directories(file.parent_path());
  fs::copy_file(TELKODA_TEST_MARKER_MODULE, file, fs::copy_options::overwrite_existing);
  chmod(file.c_str(), mode);
  return file;
}

class TokenModuleFiles : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(TokenModuleFiles, AreLoadedOnlyWhenNobodyElseCanChangeThem) {
  const ModuleCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "a file of another user takes root to make";
  TempDir dir;
  // The marker lies in the case's own folder, so an earlier case cannot have left it there. Its
  // existence is the proof that the object's code ran.
  const fs::path marker = dir.path() / "marker";
  ScopedEnv markerEnv("TELKODA_TEST_MARKER", marker.string());
  // Run from the case's folder, so that a relative name would find the object there.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // This has to come before the module setting below, which takes its value from the returned
  // name.
  const std::string named = c.prepare(dir.path());
  std::string uri = "pkcs11:token=Jane%20Card";
  // When the URI names the module, the setting points at a file that does not exist. A lookup that
  // preferred the setting would then miss the expected reason, or leave no marker in the case that
  // should load.
  ScopedEnv module("TELKODA_PKCS11_MODULE", c.inUri ? std::string("/nonexistent/unused.so") : named);
  if (c.inUri) uri += "?module-path=" + named;
  HCERTSTORE found = TelkodaOpenTokenCertificates(uri.c_str());
  // The text and the error code are taken at once, before later calls can replace them.
  const std::string text = TelkodaCertStoreLastError();
  const DWORD error = GetLastError();
  // The process leaves the case's folder before the checks, and before dir goes out of scope.
  fs::current_path(before);
  // This holds for refused and loaded files alike, so a null store alone does not tell the two
  // outcomes apart; the marker and the error text do.
  EXPECT_EQ(found, nullptr) << "the marker object is no PKCS #11 module";
  if (found != nullptr) CertCloseStore(found, 0);
  if (c.reason[0] == '\0') {
    EXPECT_TRUE(fs::exists(marker)) << "a module that passes the check is loaded: " << text;
    // Even an accepted file ends in an error, since the marker object offers no PKCS #11
    // functions. The wording shows that the failure came from loading and not from the check.
    EXPECT_NE(text.find("cannot be loaded"), std::string::npos) << text;
  } else {
    EXPECT_FALSE(fs::exists(marker)) << "the refused file was loaded and its code ran";
    // A relative module-path makes the URI itself wrong; any other refusal is the module's.
    const bool uriRefused = c.inUri && named[0] != '/';
    // So "./rel.so" gives NTE_BAD_KEYSET_PARAM when it stands in the URI, but
    // NTE_PROVIDER_DLL_FAIL when it comes from the setting.
    EXPECT_EQ(error, static_cast<DWORD>(uriRefused ? NTE_BAD_KEYSET_PARAM : NTE_PROVIDER_DLL_FAIL))
        << std::hex << error;
    // Reasons are matched as fragments, because the full text may hold the path of the temporary
    // folder, which differs from run to run.
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

// Each refused case has one thing wrong and is otherwise acceptable, so the reason found belongs
// to that flaw. The last lambda turns the case's name into the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenModuleFiles,
    ::testing::Values(
        ModuleCase{"RelativeInTheUri",
                   [](const fs::path& d) {
                     // The object is really there with harmless rights, and the test runs from
                     // this folder, so only the relative name can be the ground for refusal.
                     markerCopy(d / "rel.so", 0755);
                     return std::string("./rel.so");
                   },
                   true, false,
                   "attribute 'module-path' is './rel.so': a module is named by its absolute path"},
        ModuleCase{"RelativeSetting",
                   [](const fs::path& d) {
                     markerCopy(d / "rel.so", 0755);
                     return std::string("./rel.so");
                   },
                   false, false,
                   "the PKCS #11 module './rel.so' (TELKODA_PKCS11_MODULE) is refused: a module is "
                   "named by its absolute path, never relative to the current folder"},
        ModuleCase{"BareNameSetting",
                   [](const fs::path& d) {
                     // A name without a slash is a case of its own: dlopen looks such a name up in
                     // the library search path and not in the current folder.
                     markerCopy(d / "rel.so", 0755);
                     return std::string("rel.so");
                   },
                   false, false, "'rel.so' (TELKODA_PKCS11_MODULE) is refused: a module is named"},
        ModuleCase{"GroupWritable",
                   [](const fs::path& d) { return markerCopy(d / "m.so", 0775).string(); }, false,
                   false, "is refused: its group or others may write to it (mode 0775)"},
        ModuleCase{"OthersWritable",
                   [](const fs::path& d) { return markerCopy(d / "m.so", 0757).string(); }, true,
                   false, "is refused: its group or others may write to it (mode 0757)"},
        ModuleCase{"OwnedByAnotherUser",
                   [](const fs::path& d) {
                     const fs::path f = markerCopy(d / "m.so", 0755);
                     // If chown fails, the empty name keeps the case from going on with a file
                     // that still belongs to root. The expected reason spells out uid 65534, so
                     // unprivilegedUid() has to return that number.
                     if (chown(f.c_str(), unprivilegedUid(), unprivilegedGid()) != 0) return std::string();
                     return f.string();
                   },
                   false, true, "is refused: it belongs to uid 65534, neither to root nor"},
        ModuleCase{"InAFolderOthersMayChange",
                   [](const fs::path& d) {
                     const fs::path f = markerCopy(d / "open" / "m.so", 0755);
                     // The file keeps 0755 and only its folder is opened up: whoever may write to
                     // a folder can replace the files in it. The chmod is needed because the umask
                     // limits the rights of a newly created folder.
                     chmod((d / "open").c_str(), 0777);
                     return f.string();
                   },
                   false, false, "/open: its group or others may change it (mode 0777)"},
        ModuleCase{"LinkToAGroupWritableFile",
                   [](const fs::path& d) {
                     const fs::path f = markerCopy(d / "real" / "m.so", 0775);
                     // The link is named but the rights of its target count, so the message has to
                     // give the target's mode and also say where the link leads.
                     fs::create_symlink(f, d / "link.so");
                     return (d / "link.so").string();
                   },
                   false, false, "(mode 0775) (the link leads to "},
        ModuleCase{"NotARegularFile",
                   [](const fs::path& d) {
                     fs::create_directory(d / "m.so");
                     return (d / "m.so").string();
                   },
                   false, false, "is refused: not a regular file"},
        ModuleCase{"Missing",
                   [](const fs::path& d) { return (d / "none.so").string(); }, false, false,
                   "is refused: it cannot be found: No such file or directory"},
        ModuleCase{"LinkToASafeFileIsLoaded",
                   [](const fs::path& d) {
                     // The counterpart of the refused link: the target has 0755, so being a link
                     // is no ground for refusal by itself.
                     const fs::path f = markerCopy(d / "real" / "m.so", 0755);
                     fs::create_symlink(f, d / "link.so");
                     return (d / "link.so").string();
                   },
                   true, false, ""},
        ModuleCase{"StickyFolderOfAllIsLoaded",
                   [](const fs::path& d) {
                     const fs::path f = markerCopy(d / "shared" / "m.so", 0755);
                     // With the sticky bit, others may add files to the folder but cannot rename
                     // or delete one they do not own. That is what sets 01777 apart from the
                     // refused 0777.
                     chmod((d / "shared").c_str(), 01777);
                     return f.string();
                   },
                   false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenModuleFile, SystemModulesPassTheCheckThroughTheirLinks) {
  for (const char* system : {"/usr/lib/softhsm/libsofthsm2.so", TELKODA_TEST_P11KIT_PROXY}) {
    // A module that is not installed on this machine is passed over.
    if (!fs::exists(system)) continue;
    std::string resolved, reason;
    EXPECT_TRUE(telkoda::winapi::checkTokenModuleFile(system, "a test", resolved, reason))
        << reason;
    // The check has to hand back the path with every link followed, so that the caller can load
    // the very file that was examined.
    EXPECT_EQ(resolved, fs::canonical(system).string());
  }
}

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace
