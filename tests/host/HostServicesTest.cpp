// SPDX-License-Identifier: Apache-2.0
#include "HostTestServices.h"
#include "StdoutCapture.h"

#include "OdAnsiString.h"
#include "OdDiagnostics.h"
#include "RxObjectImpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Runs the host services against a started platform and checks reading by name, the progress
// meter, warnings, font lookup and file search. The readFile that takes a name calls createFile
// and then the readFile that takes a stream; WatchedServices counts both steps, records the open
// arguments and can hand out a stream of the test's own. Tests that need the platform declare the
// services before the PlatformSession, so that the platform stops while its services object still
// exists.
std::string tempPath(const std::string& name) {
  // The process id keeps test processes that run at the same time apart; within one process the
  // same name gives the same path.
  return std::string(::testing::TempDir()) + "host-" + std::to_string(::getpid()) + "-" + name;
}

// A file for the life of the object.
class TempFile {
 public:
  TempFile(const std::string& name, size_t bytes) : m_path(tempPath(name)) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(m_path, std::ios::binary) << std::string(bytes, 'x');
  }
  // Runs on an early return from a failed ASSERT too, so no file stays behind.
  ~TempFile() { std::remove(m_path.c_str()); }
  const std::string& path() const { return m_path; }
  OdString name() const { return OdString(m_path.c_str()); }

 private:
  std::string m_path;
};

// Services whose createFile and stream readFile can be watched and replaced.
class WatchedServices : public TestServices {
 public:
  OdStreamBufPtr createFile(const OdString& fileName, Oda::FileAccessMode accessMode,
                            Oda::FileShareMode shareMode,
                            Oda::FileCreationDisposition disposition) override {
    // Counted and recorded before either way of returning, so a call answered with pGivenStream
    // shows up as well.
    ++createFileCalls;
    lastAccess = accessMode;
    lastShare = shareMode;
    lastDisposition = disposition;
    // With a stream given, the file name is not looked at, so tests can pass names such as "mem"
    // that exist nowhere.
    if (pGivenStream) return pGivenStream;
    return TestServices::createFile(fileName, accessMode, shareMode, disposition);
  }
  // Counts and forwards. The count tells an error raised while opening from one raised while
  // reading. This override would hide the overload that takes a file name, hence the using
  // declaration after it.
  OdDbDatabasePtr readFile(OdStreamBuf* pStream, bool allowCPConversion, bool partialLoad,
                           const OdString& password) override {
    ++streamReadCalls;
    return TestServices::readFile(pStream, allowCPConversion, partialLoad, password);
  }
  using TestServices::readFile;

  int createFileCalls = 0;
  int streamReadCalls = 0;
  OdUInt32 lastAccess = 0;
  OdUInt32 lastShare = 0;
  OdUInt32 lastDisposition = 0;
  // Holds a reference of its own, so a test sets it to null before it checks the stream's count.
  OdStreamBufPtr pGivenStream;
};

// Services whose createFile raises a given error.
class RefusingServices : public WatchedServices {
 public:
  OdStreamBufPtr createFile(const OdString&, Oda::FileAccessMode, Oda::FileShareMode,
                            Oda::FileCreationDisposition) override {
    ++createFileCalls;
    // Thrown before any stream exists, so the stream overload must not be reached.
    throw OdError(eFileSharingViolation, OdString("locked by another program"));
  }
};

// Global because the trace hook is a plain function pointer and can carry no state; a test clears
// it before use.
std::vector<std::string> g_traces;
void captureTrace(const OdChar* text) {
  g_traces.push_back(OdAnsiString(OdString(text)).c_str());
}

TEST(HostServicesReadFile, MissingFileRaisesTheOpenErrorAndNeverReadsAStream) {
  WatchedServices services;
  PlatformSession session(&services);
  const std::string path = tempPath("missing");
  try {
    services.readFile(OdString(path.c_str()));
    // FAIL returns from the test without throwing, so the handlers below do not see it and the
    // checks after them are skipped.
    FAIL() << "no error";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eCantOpenFile, e.code());
    EXPECT_EQ(OdString(path.c_str()), e.fileName());
  }
  EXPECT_EQ(1, services.createFileCalls);
  EXPECT_EQ(0, services.streamReadCalls);
}

TEST(HostServicesReadFile, ErrorOfCreateFilePassesUnchanged) {
  RefusingServices services;
  PlatformSession session(&services);
  try {
    services.readFile(OdString("any.drw"));
    FAIL() << "no error";
  } catch (const OdError& e) {
    // Both code and description must match, which shows that readFile neither wraps nor replaces
    // the error.
    EXPECT_EQ(eFileSharingViolation, e.code());
    EXPECT_EQ(OdString("locked by another program"), e.description());
  }
  EXPECT_EQ(0, services.streamReadCalls);
}

TEST(HostServicesReadFile, OpensForReadingAnExistingFileWithTheShareMode) {
  WatchedServices services;
  PlatformSession session(&services);
  TempFile file("share", 10);
  services.readFile(file.name(), false, false, Oda::kShareDenyWrite);
  // Access and disposition are compared with plain numbers, so a changed enumerator value fails
  // here too.
  EXPECT_EQ(OdUInt32(0x80000000u), services.lastAccess);
  EXPECT_EQ(OdUInt32(Oda::kShareDenyWrite), services.lastShare);
  EXPECT_EQ(3u, services.lastDisposition);
  EXPECT_EQ(1, services.streamReadCalls);
}

TEST(HostServicesReadFile, ReadsTheFileWithTheMeterLines) {
  WatchedServices services;
  services.setPrefix(OdString("> "));
  services.disableOutput(false);
  PlatformSession session(&services);
  // 196,613 bytes are three blocks of 65,536 and a rest of 5. The rest counts as a step of its
  // own, so the limit is 4 and each step adds 25%.
  TempFile file("read", 3 * 65536 + 5);
  StdoutCapture out(StdoutCapture::kFile);
  OdDbDatabasePtr pDb = services.readFile(file.name());
  std::string text = out.finish();
  ASSERT_TRUE(pDb);
  EXPECT_EQ(OdUInt64(3 * 65536 + 5), pDb->numBytesRead());
  EXPECT_EQ(file.name(), pDb->sourceName());
  EXPECT_EQ("> ------- Started Loading " + file.path() +
                "\n> Meter Limit: 4\n> Progress: 25.00%\n> Progress: 50.00%\n"
                "> Progress: 75.00%\n> Progress: 100.00%\n> ------- Stopped\n",
            text);
}

struct StreamReferenceCase {
  bool partialLoad;
  OdInt32 refsAfter;  // the test's own reference, and the database's for a partial load
};

void PrintTo(const StreamReferenceCase& c, std::ostream* os) {
  *os << (c.partialLoad ? "partial load" : "full load");
}

class HostServicesStreamReference : public ::testing::TestWithParam<StreamReferenceCase> {};

TEST_P(HostServicesStreamReference, ReadFileReleasesItsStreamReference) {
  WatchedServices services;
  PlatformSession session(&services);
  const char bytes[] = "0123456789";
  OdStreamBufPtr pStream = OdMemoryStream::createFrom(bytes, 10);
  services.pGivenStream = pStream;
  // The database must stay alive until the count is checked, since after a partial load it holds
  // the second reference.
  OdDbDatabasePtr pDb = services.readFile(OdString("mem"), false, GetParam().partialLoad);
  // Drops the services' reference. What remains is the test's own, 1 after a full load, or 2 with
  // the one the partly loaded database keeps.
  services.pGivenStream = nullptr;
  EXPECT_EQ(GetParam().refsAfter, pStream->numRefs());
  EXPECT_EQ(GetParam().partialLoad, pDb->isPartiallyOpened());
}

INSTANTIATE_TEST_SUITE_P(Loads, HostServicesStreamReference,
                         ::testing::Values(StreamReferenceCase{false, 1},
                                           StreamReferenceCase{true, 2}));

TEST(HostServicesReadFile, ShortReadPassesAfterTheStreamIsReleased) {
  // A stream that claims more bytes than it has.
  class LyingStream : public OdStreamBuf {
   public:
    // Promises 100 bytes from position 0, so the reader asks for data and meets the error in
    // getBytes.
    OdUInt64 length() override { return 100; }
    OdUInt64 tell() override { return 0; }
    void getBytes(void*, OdUInt32) override { throw OdError_FileException(eEndOfFile, OD_T("l")); }
  };
  WatchedServices services;
  PlatformSession session(&services);
  OdStreamBufPtr pStream = RxObjectImpl<LyingStream, OdStreamBuf>::createObject();
  services.pGivenStream = pStream;
  try {
    services.readFile(OdString("lying"));
    FAIL() << "no error";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eEndOfFile, e.code());
  }
  services.pGivenStream = nullptr;
  // Only the test's reference is left, so the one taken for reading was given back while the error
  // passed through.
  EXPECT_EQ(1, pStream->numRefs());
}

TEST(HostServicesReadFile, WithoutRunningPlatformRaisesNotInitialised) {
  // No PlatformSession here on purpose: the call has to fail because the platform was not started.
  WatchedServices services;
  try {
    services.readFile(OdString("x"));
    FAIL() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(eNotInitializedYet, e.code());
  }
}

TEST(HostServicesMeter, NewProgressMeterIsTheObjectItselfAndReleaseKeepsIt) {
  TestServices services;
  OdDbHostAppProgressMeter* pMeter = services.newProgressMeter();
  // The meter is a base of the services object, so the cast makes sure that addresses of the same
  // base are compared.
  EXPECT_EQ(static_cast<OdDbHostAppProgressMeter*>(&services), pMeter);
  services.releaseProgressMeter(pMeter);
  EXPECT_EQ(pMeter, services.newProgressMeter());
  // Still the initial count of 1: asking for the meter and releasing it leave the object's
  // references as they were.
  EXPECT_EQ(1, services.numRefs());
  StdoutCapture out(StdoutCapture::kFile);
  pMeter->start(OdString("x"));
  pMeter->setLimit(1);
  pMeter->meterProgress();
  pMeter->stop();
  // A new services object has its output disabled, so a full run of the meter writes nothing.
  EXPECT_EQ("", out.finish());
}

TEST(HostServicesWarning, EveryFormIsSilentWithOutputEnabled) {
  TestServices services;
  // Output is enabled so that the silence comes from the warning methods and not from the output
  // switch.
  services.disableOutput(false);
  PlatformSession session(&services);
  g_traces.clear();
  OdTraceFuncPtr previous = odSetTraceFunc(&captureTrace);
  // Calls through the base reference reach the overloads the base declares; the last call below
  // uses the object's own type.
  OdDbHostAppServices& host = services;
  StdoutCapture out(StdoutCapture::kFile);
  host.warning("group", OdString("message"));
  host.warning(OdString("message"));
  host.warning("group", eInvalidInput);
  host.warning(eInvalidInput);
  host.warning("group", OdError(eInvalidInput));
  host.warning(OdError(eInvalidInput));
  host.warning("group", eInvalidInput, OdDbObjectId(0x1F));
  host.warning(eInvalidInput, OdDbObjectId(0x1F));
  services.warning("group", OdString("direct"));
  std::string text = out.finish();
  // The earlier hook is put back before the checks, so a failing check cannot leave captureTrace
  // installed.
  odSetTraceFunc(previous);
  EXPECT_EQ("", text);
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(g_traces.empty()) << g_traces.front();
}

TEST(HostServicesFonts, TtfFileNameByDescriptorIsFalseAndLeavesTheName) {
  TestServices services;
  PlatformSession session(&services);
  // The font file exists, so the false result below cannot come from a missing file.
  TempFile font("font.ttf", 4);
  OdString name("kept");
  EXPECT_FALSE(services.ttfFileNameByDescriptor(OdTtfDescriptor(OD_T("Face"), font.name()), name));
  EXPECT_EQ(OdString("kept"), name);

  // The platform's own search, which the host services leave alone, finds the same file.
  TestHostOnlyServices hostOnly;
  EXPECT_TRUE(hostOnly.ttfFileNameByDescriptor(OdTtfDescriptor(OD_T("Face"), font.name()), name));
  EXPECT_EQ(font.name(), name);
}

TEST(HostServicesFiles, FindFileGivesThePlatformsSearchResult) {
  TestServices services;
  PlatformSession session(&services);
  TempFile pattern("hatch.pat", 1);
  // Cuts the four characters of ".pat"; the search for a pattern file has to add them again to
  // find it.
  std::string noExtension = pattern.path().substr(0, pattern.path().size() - 4);
  EXPECT_EQ(pattern.name(), services.findFile(pattern.name()));
  EXPECT_EQ(pattern.name(), services.findFile(OdString(noExtension.c_str()), nullptr,
                                              OdDbBaseHostAppServices::kPatternFile));
  // A file that is not found gives an empty string, not an error.
  EXPECT_EQ(OdString(), services.findFile(OdString(tempPath("absent").c_str())));
}
}  // namespace
