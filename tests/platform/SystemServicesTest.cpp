// SPDX-License-Identifier: Apache-2.0
#include "OdHatchPatternManager.h"
#include "RxSystemServicesImpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
// Exercises the life of the platform and the services object behind it: starting and stopping, the
// hatch pattern class registered along the way, file creation and file facts, message texts,
// identifiers and module loading. The services live on the stack of each test, so their reference
// counting does nothing. Tests that start the platform also stop it, because the start is global
// state and a second start is refused.
class StackServices : public RxSystemServicesImpl {
 public:
  void incrementReferences() override {}
  void decrementReferences() override {}
};

std::string tempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "svc-" + std::to_string(::getpid()) + "-" + name;
}

// The temporary stream is destroyed at the end of the statement, so the file is closed and
// complete when the function returns.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Twenty rounds show that a stop leaves nothing behind: the services pointer is null again before
// the next start, and the hatch pattern class comes and goes with the platform.
TEST(PlatformInitialisation, RunsAgainAfterEveryUninitialise) {
  StackServices services;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(nullptr, odrxSystemServices());
    odrxInitialize(&services);
    EXPECT_EQ(&services, odrxSystemServices());
    EXPECT_EQ(&services, odSystemServices());
    EXPECT_NE(nullptr, OdHatchPatternManager::desc());
    odrxUninitialize();
    EXPECT_EQ(nullptr, OdHatchPatternManager::desc());
  }
  odrxUninitialize();  // a second stop does nothing
  EXPECT_EQ(nullptr, odrxSystemServices());
}

TEST(PlatformInitialisation, RefusesASecondStartAndNullServices) {
  StackServices services;
  StackServices other;
  odrxInitialize(&services);
  try {
    // The refused start must leave the first services in place, which the check after the handler
    // confirms.
    odrxInitialize(&other);
    ADD_FAILURE() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(313, int(e.code()));
  }
  EXPECT_EQ(&services, odrxSystemServices());
  odrxUninitialize();
  // A null argument is refused while the platform is stopped, and it stays stopped.
  EXPECT_THROW(odrxInitialize(nullptr), OdError);
  EXPECT_EQ(nullptr, odrxSystemServices());
}

TEST(PlatformInitialisation, HatchPatternClassRegistersOnceAndAgainAfterRemoval) {
  StackServices services;
  odrxInitialize(&services);
  try {
    // The start has already registered this class, so doing it by hand is a duplicate and raises
    // an error.
    odrxRegisterHatchPatternManager();
    ADD_FAILURE() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(eAlreadyInitialized, e.code());
  }
  odrxUnregisterHatchPatternManager();
  odrxUnregisterHatchPatternManager();  // nothing left to remove
  EXPECT_EQ(nullptr, OdHatchPatternManager::desc());
  odrxRegisterHatchPatternManager();
  OdRxClass* pClass = OdHatchPatternManager::desc();
  ASSERT_NE(nullptr, pClass);
  // The created object is held by a temporary that lasts until the end of this statement, long
  // enough for pManager to take over the result of the cast.
  OdSmartPtr<OdHatchPatternManager> pManager = OdHatchPatternManager::cast(pClass->create().get());
  ASSERT_TRUE(pManager);
  EXPECT_EQ(pClass, pManager->isA());
  odrxUninitialize();
  // A manager outlives its class and still answers as an object.
  EXPECT_EQ(OdRxObject::desc(), pManager->isA());
}

// One row of the table. The expected length is 0 where the file is created or truncated and 5
// where "hello" is kept; rows that must not open never look at it.
struct DispositionCase {
  const char* name;
  Oda::FileCreationDisposition disposition;
  bool fileExists;
  bool opens;
  OdUInt64 lengthAfterOpen;  // of a 5-byte file when it existed
};

// Lets GoogleTest show the row's name instead of its raw bytes.
void PrintTo(const DispositionCase& c, std::ostream* os) {
  *os << c.name;
}

class CreateFileDisposition : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(CreateFileDisposition, FollowsTheWin32Meaning) {
  const DispositionCase& c = GetParam();
  StackServices services;
  const std::string path = tempPath(std::string("disp-") + c.name);
  // A file left by an earlier run would turn a row for a missing file into one for an existing
  // file.
  std::remove(path.c_str());
  if (c.fileExists) writeFile(path, "hello");
  // Write access is included because the Win32 rules demand it for truncating an existing file.
  const Oda::FileAccessMode access = Oda::FileAccessMode(Oda::kFileRead | Oda::kFileWrite);
  if (c.opens) {
    OdStreamBufPtr pStream =
        services.createFile(OdString(path.c_str()), access, Oda::kShareDenyNo, c.disposition);
    ASSERT_TRUE(pStream);
    EXPECT_EQ(c.lengthAfterOpen, pStream->length());
    EXPECT_EQ(OdString(path.c_str()), pStream->fileName());
  } else {
    EXPECT_THROW(
        services.createFile(OdString(path.c_str()), access, Oda::kShareDenyNo, c.disposition),
        OdError_FileException);
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Dispositions, CreateFileDisposition,
    ::testing::Values(DispositionCase{"NewOnMissing", Oda::kCreateNew, false, true, 0},
                      DispositionCase{"NewOnExisting", Oda::kCreateNew, true, false, 0},
                      DispositionCase{"AlwaysTruncates", Oda::kCreateAlways, true, true, 0},
                      DispositionCase{"ExistingKeeps", Oda::kOpenExisting, true, true, 5},
                      DispositionCase{"ExistingOnMissing", Oda::kOpenExisting, false, false, 0},
                      DispositionCase{"OpenAlwaysCreates", Oda::kOpenAlways, false, true, 0},
                      DispositionCase{"OpenAlwaysKeeps", Oda::kOpenAlways, true, true, 5},
                      DispositionCase{"TruncateExisting", Oda::kTruncateExisting, true, true, 0},
                      DispositionCase{"TruncateOnMissing", Oda::kTruncateExisting, false, false,
                                      0}),
    [](const ::testing::TestParamInfo<DispositionCase>& info) {
      // Becomes part of the test's name, so each row needs a unique name made of letters and
      // digits. The test body also builds its file name from it.
      return std::string(info.param.name);
    });

TEST(SystemServicesFiles, CreateFileWithoutNameOrOnAFolderRaisesFileException) {
  StackServices services;
  EXPECT_THROW(services.createFile(OdString()), OdError_FileException);
  // A folder exists and has a name, yet it must not open as a file.
  EXPECT_THROW(services.createFile(OdString(::testing::TempDir().c_str())), OdError_FileException);
}

TEST(SystemServicesFiles, FileFactsOfAnExistingAndAMissingFile) {
  StackServices services;
  const std::string path = tempPath("facts");
  writeFile(path, "twelve bytes");
  const OdString name(path.c_str());
  EXPECT_TRUE(services.accessFile(name, 0));
  EXPECT_TRUE(services.accessFile(name, int(Oda::kFileRead)));
  // "twelve bytes" is itself 12 characters long, and the binary write adds nothing to it.
  EXPECT_EQ(12, services.getFileSize(name));
  EXPECT_GT(services.getFileMTime(name), 0);
  EXPECT_GT(services.getFileCTime(name), 0);
  std::remove(path.c_str());
  EXPECT_FALSE(services.accessFile(name, 0));
  // Size and both times report a missing file as -1 and do not raise, so callers must test for it
  // before using the number.
  EXPECT_EQ(-1, services.getFileSize(name));
  EXPECT_EQ(-1, services.getFileMTime(name));
  EXPECT_EQ(-1, services.getFileCTime(name));
  EXPECT_FALSE(services.accessFile(OdString(), 0));
}

TEST(SystemServicesTexts, MessagesCodePageAndIdentifiers) {
  StackServices services;
  EXPECT_EQ(OdError::textOf(eFileExists), services.formatMessage(eFileExists));
  // The extra argument does not change the text of this code.
  EXPECT_EQ(OdError::textOf(eInvalidIndex), services.formatMsg(eInvalidIndex, 7));
#ifdef _WIN32
  EXPECT_EQ(CP_ANSI_1252, services.systemCodePage());
#else
  EXPECT_EQ(CP_UTF_8, services.systemCodePage());  // the 8-bit view of text is UTF-8 here
#endif

  OdString first = services.createGuid();
  OdString second = services.createGuid();
  // 32 hexadecimal digits, four hyphens and two braces make 38 characters. It is an assertion that
  // ends the test, since the indexes below rely on this length.
  ASSERT_EQ(38, first.getLength());
  EXPECT_NE(first, second);
  EXPECT_EQ(OdChar('{'), first[0]);
  // The brace takes index 0 and the first eight digits 1 to 8, so hyphens fall on 9 and 14 and the
  // version digit on 15.
  EXPECT_EQ(OdChar('-'), first[9]);
  EXPECT_EQ(OdChar('4'), first[15]);  // version 4: random
  EXPECT_EQ(OdChar('}'), first[37]);
}

TEST(SystemServicesModules, MissingModuleGivesNullWhenSilentAndRaisesOtherwise) {
  StackServices services;
  const OdString missing(tempPath("no-such-module.so").c_str());
  // The second argument chooses how a failed load is reported: true gives a null result, false
  // raises an error.
  EXPECT_FALSE(services.loadModule(missing, true));
  EXPECT_THROW(services.loadModule(missing, false), OdError);
  EXPECT_EQ(OdString(), services.findModule(missing));
  // A null module must be accepted without an error; an exception here would fail the test.
  services.unloadModule(nullptr);
  EXPECT_EQ(eNotApplicable, services.initModelerLibrary());
}
}  // namespace
