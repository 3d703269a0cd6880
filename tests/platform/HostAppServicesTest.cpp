// SPDX-License-Identifier: Apache-2.0
#include "OdAnsiString.h"
#include "OdDbHostAppServices.h"
#include "RxObjectImpl.h"
#include "RxSystemServicesImpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Runs host services through stream reads, file reads, file lookups and warnings, and checks what
// a caller can observe: byte counts, error codes, trace text and the calls made on a progress
// meter. The fixture starts the platform before a test body and stops it afterwards. Services and
// host are plain members of the fixture, so their reference counting does nothing and a release
// cannot delete them. The host lends one recording meter and counts loans; the read tests that
// check the count expect it back at zero, after a success and after an error alike.
class StackServices : public RxSystemServicesImpl {
 public:
  void incrementReferences() override {}
  void decrementReferences() override {}
};

// Writes down every call of a meter run.
class RecordingMeter : public OdDbHostAppProgressMeter {
 public:
  void start(const OdString& text) override {
    calls.push_back("start " + std::string(OdAnsiString(text).c_str()));
  }
  void stop() override { calls.push_back("stop"); }
  // Steps are counted apart from the call list, so that list stays at three entries however many
  // blocks a read has.
  void meterProgress() override { ++steps; }
  void setLimit(int max) override { calls.push_back("limit " + std::to_string(max)); }

  std::vector<std::string> calls;
  int steps = 0;
};

// Host services that hand out the recording meter and note when it comes back.
class RecordingHost : public OdDbHostAppServices {
 public:
  void incrementReferences() override {}
  void decrementReferences() override {}
  OdDbHostAppProgressMeter* newProgressMeter() override {
    ++lent;
    return &meter;
  }
  // Only the address of the lent meter lowers the count; any other pointer leaves lent above zero
  // and the loan checks fail.
  void releaseProgressMeter(OdDbHostAppProgressMeter* pMeter) override {
    if (pMeter == &meter) --lent;
  }
  RecordingMeter meter;
  int lent = 0;
};

// TearDown runs before the members are destroyed, so the platform has let go of m_system while
// that object still exists.
class HostAppServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { odrxInitialize(&m_system); }
  void TearDown() override { odrxUninitialize(); }
  StackServices m_system;
  RecordingHost m_host;
};

// The block count is the byte count divided by 65536 and rounded up: 5 * 65536 + 3 is 327683
// bytes, five full blocks and one of 3 bytes, hence 6.
struct BlockCase {
  OdUInt32 bytes;
  int blocks;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// messages; it must stay in the namespace of BlockCase.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.bytes << " bytes in " << c.blocks << " blocks";
}

class StreamReadBlocks : public HostAppServicesTest,
                         public ::testing::WithParamInterface<BlockCase> {};

TEST_P(StreamReadBlocks, DrivesOneMeterRunWithOneStepPerBlock) {
  std::vector<OdUInt8> bytes(GetParam().bytes, 0x5A);
  OdStreamBufPtr pStream = OdMemoryStream::createFrom(bytes.data(), bytes.size());
  OdDbDatabasePtr pDb = m_host.readFile(pStream.get());
  ASSERT_TRUE(pDb);
  EXPECT_EQ(OdUInt64(GetParam().bytes), pDb->numBytesRead());
  EXPECT_EQ(pStream->length(), pStream->tell());
  // Comparing whole lists fixes the order as well as the texts: start, then the limit, then stop.
  // For 65537 bytes the middle entry is "limit 2" and two steps must follow.
  const std::vector<std::string> expected = {
      "start Loading " + std::string(OdAnsiString(pStream->fileName()).c_str()),
      "limit " + std::to_string(GetParam().blocks), "stop"};
  EXPECT_EQ(expected, m_host.meter.calls);
  EXPECT_EQ(GetParam().blocks, m_host.meter.steps);
  EXPECT_EQ(0, m_host.lent);
  EXPECT_FALSE(pDb->isPartiallyOpened());
  EXPECT_FALSE(pDb->sourceStream());
  EXPECT_EQ(static_cast<OdDbBaseHostAppServices*>(&m_host), pDb->appServices());
}

// The sizes sit around the block boundary. An empty stream makes no step yet still starts and
// stops the meter, 65536 bytes fill exactly one block, and one byte more needs a second.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamReadBlocks,
                         ::testing::Values(BlockCase{0, 0}, BlockCase{1, 1}, BlockCase{65536, 1},
                                           BlockCase{65537, 2}, BlockCase{5 * 65536 + 3, 6}));

TEST_F(HostAppServicesTest, ReadStartsAtTheStreamPosition) {
  std::vector<OdUInt8> bytes(100, 1);
  OdStreamBufPtr pStream = OdMemoryStream::createFrom(bytes.data(), bytes.size());
  // The read covers what lies after the current position: 100 - 40 = 60 bytes.
  pStream->seek(40, OdDb::kSeekFromStart);
  EXPECT_EQ(OdUInt64(60), m_host.readFile(pStream.get())->numBytesRead());
}

TEST_F(HostAppServicesTest, ShortReadStopsTheMeterGivesItBackAndPassesTheError) {
  // The promised 200000 bytes need four blocks of up to 65536, but the second getBytes call
  // throws, so the read breaks off after one complete block.
  class LyingStream : public OdStreamBuf {
   public:
    OdUInt64 length() override { return 200000; }
    OdUInt64 tell() override { return 0; }
    void getBytes(void*, OdUInt32) override {
      if (++m_reads == 2) throw OdError_FileException(eEndOfFile, OD_T("lying"));
    }

   private:
    int m_reads = 0;
  };
  OdStreamBufPtr pStream = RxObjectImpl<LyingStream, OdStreamBuf>::createObject();
  try {
    m_host.readFile(pStream.get());
    FAIL() << "no error";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eEndOfFile, e.code());
  }
  ASSERT_FALSE(m_host.meter.calls.empty());
  EXPECT_EQ("stop", m_host.meter.calls.back());
  // The first block was delivered and counted; the second threw before its step.
  EXPECT_EQ(1, m_host.meter.steps);
  EXPECT_EQ(0, m_host.lent);
}

TEST_F(HostAppServicesTest, NullStreamRaisesNullPointer) {
  try {
    // The cast selects the stream overload, since readFile also accepts a file name.
    m_host.readFile(static_cast<OdStreamBuf*>(nullptr));
    FAIL() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(eNullPtr, e.code());
  }
}

// Every allocation of the read that fails becomes the standard allocation failure or the
// out-of-memory error; once the failures are past, the read succeeds.
TEST_F(HostAppServicesTest, EachFailedAllocationOfTheReadGivesTheExpectedError) {
  std::vector<OdUInt8> bytes(70000, 3);
  OdStreamBufPtr pStream = OdMemoryStream::createFrom(bytes.data(), bytes.size());
  bool succeeded = false;
  int failures = 0;
  // Each round makes a later allocation fail, until nth lies beyond the last one and the read gets
  // through. The bound of ten ends the loop if that never happens, and succeeded then stays false.
  for (long nth = 1; nth <= 10 && !succeeded; ++nth) {
    // A failed round may already have moved the stream; without the rewind the next one could read
    // fewer than 70000 bytes.
    pStream->seek(0, OdDb::kSeekFromStart);
    odrxSetAllocFailure(nth);
    try {
      OdDbDatabasePtr pDb = m_host.readFile(pStream.get());
      // Disarmed before anything else runs, here and in both handlers, so a pending failure cannot
      // strike code outside the read.
      odrxSetAllocFailure(0);
      EXPECT_EQ(OdUInt64(70000), pDb->numBytesRead());
      succeeded = true;
    } catch (const std::bad_alloc& e) {
      odrxSetAllocFailure(0);
      EXPECT_STREQ("bad allocation", e.what()) << "allocation " << nth;
      ++failures;
    } catch (const OdError& e) {
      odrxSetAllocFailure(0);
      EXPECT_EQ(eOutOfMemory, e.code()) << "allocation " << nth;
      ++failures;
    }
    EXPECT_EQ(0, m_host.lent);
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GE(failures, 2);  // the database object and the block buffer
}

TEST_F(HostAppServicesTest, FileReadWithoutStartedPlatformRaisesNotInitialised) {
  odrxUninitialize();
  try {
    m_host.readFile(OdString("any"));
    FAIL() << "no error";
  } catch (const OdError& e) {
    EXPECT_EQ(eNotInitializedYet, e.code());
  }
  // Restores the started state that the fixture set up, so TearDown meets what it expects.
  odrxInitialize(&m_system);
}

TEST_F(HostAppServicesTest, FindFileLooksBesideTheDatabaseSource) {
  const std::string folder = std::string(::testing::TempDir());
  const std::string name = "find-" + std::to_string(::getpid()) + ".shx";
  const std::string drawing = folder + "find-" + std::to_string(::getpid()) + ".drw";
  std::ofstream(folder + name) << "s";
  std::ofstream(drawing) << "d";
  OdDbDatabasePtr pDb = m_host.readFile(OdString(drawing.c_str()));
  // Cuts off the four characters of ".shx", so the lookup has to supply the font extension itself
  // as well as the folder.
  const std::string bare = name.substr(0, name.size() - 4);
  EXPECT_EQ(OdString((folder + name).c_str()),
            m_host.findFile(OdString(bare.c_str()), pDb.get(), OdDbBaseHostAppServices::kFontFile));
  // Without a database there is no source folder to look beside, so the same name gives an empty
  // result.
  EXPECT_EQ(OdString(),
            m_host.findFile(OdString(bare.c_str()), nullptr, OdDbBaseHostAppServices::kFontFile));
  std::remove((folder + name).c_str());
  std::remove(drawing.c_str());
}

TEST_F(HostAppServicesTest, FindFileGivesADrawingWithoutExtensionTheDrawingExtension) {
  const std::string folder = std::string(::testing::TempDir());
  const std::string bare = folder + "xref-" + std::to_string(::getpid());
  std::ofstream(bare + ".drw") << "d";
  EXPECT_EQ(OdString((bare + ".drw").c_str()),
            m_host.findFile(OdString(bare.c_str()), nullptr, OdDbBaseHostAppServices::kXRefDrawing));
  std::remove((bare + ".drw").c_str());
}

// The trace hook is a plain function without a context argument, so its lines have to be collected
// in a variable outside the test.
std::vector<std::string> g_traces;
void captureTrace(const OdChar* text) {
  g_traces.push_back(OdAnsiString(OdString(text)).c_str());
}

TEST_F(HostAppServicesTest, PlatformWarningsGoToTheTraceWithTheirTexts) {
  g_traces.clear();
  OdTraceFuncPtr previous = odSetTraceFunc(&captureTrace);
  m_host.warning("grp", OdString("plain"));
  m_host.warning(OdError(eInvalidInput));
  // The object id is printed in hexadecimal, so 0x2A must show up as "object 2A".
  m_host.warning(eKeyNotFound, OdDbObjectId(0x2A));
  odSetTraceFunc(previous);
  const std::vector<std::string> expected = {"Warning (grp): plain\n",
                                             "Warning (): Invalid input\n",
                                             "Warning (): Key not found (object 2A)\n"};
  EXPECT_EQ(expected, g_traces);
}
}  // namespace
