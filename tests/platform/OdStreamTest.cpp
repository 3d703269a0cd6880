// SPDX-License-Identifier: Apache-2.0
#include "OdAnsiString.h"
#include "OdDiagnostics.h"
#include "OdStreamBuf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Writes and reads real files, memory, a full device and pipes through the platform streams, and
// checks that data arrives intact and that failures surface as errors with the file's name and the
// system's reason. Expected content is compared with what the standard library reads back, or with
// a second stream. The write tests rest on two tools: an injected failure of the nth system call,
// and a capture of trace lines for losses met only when a stream is destroyed. File names carry
// the process id, which keeps parallel runs apart.
std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::getpid());
}

TEST(OdStreams, ShortReadRaisesEndOfFileAfterDeliveringWhatIsThere) {
  const char bytes[] = "abcdef";
  std::string path = tempPath("short");
  { std::ofstream(path, std::ios::binary).write(bytes, 6); }
  // Both kinds of stream go through the same checks, so they must agree on position, end and error
  // after a short read.
  OdStreamBufPtr streams[] = {OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileRead,
                                                    Oda::kShareDenyNo, Oda::kOpenExisting),
                              OdMemoryStream::createFrom(bytes, 6)};
  for (OdStreamBufPtr& s : streams) {
    // Ten zeroed bytes leave a terminator behind the six that arrive, which lets the buffer be
    // compared as a string.
    char out[10] = {0};
    s->getBytes(out, 2);
    try {
      // Eight bytes are asked for with four left: those four must be copied before the error is
      // raised, leaving the position at 6.
      s->getBytes(out + 2, 8);
      FAIL() << "no error";
    } catch (const OdError_FileException& e) {
      EXPECT_EQ(eEndOfFile, e.code());
    }
    EXPECT_STREQ("abcdef", out);
    EXPECT_EQ(6u, s->tell());
    EXPECT_TRUE(s->isEof());
  }
  std::remove(path.c_str());
}

TEST(OdStreams, FileRoundTripWithLargeAndSmallWritesAndSeeks) {
  std::string path = tempPath("rt");
  std::vector<OdUInt8> big(300000);
  // The pattern repeats after 256 bytes, so a stretch lost or shifted by anything but a multiple
  // of 256 shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = OdUInt8(i * 7);
  {
    OdStreamBufPtr w = OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileWrite,
                                             Oda::kShareDenyNo, Oda::kCreateAlways);
    w->putBytes("BM", 2);
    w->putBytes(big.data(), OdUInt32(big.size()));
    w->putByte(0x42);
    // 2 + 300000 + 1 bytes were put without a flush, so the length must count them whether or not
    // they have reached the file.
    EXPECT_EQ(big.size() + 3, w->length());
  }
  OdStreamBufPtr r = OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileRead,
                                           Oda::kShareDenyNo, Oda::kOpenExisting);
  EXPECT_EQ(big.size() + 3, r->length());
  EXPECT_EQ('B', r->getByte());
  EXPECT_EQ('M', r->getByte());
  std::vector<OdUInt8> back(big.size());
  r->getBytes(back.data(), OdUInt32(back.size()));
  EXPECT_EQ(big, back);
  EXPECT_EQ(0x42, r->getByte());
  r->seek(1, OdDb::kSeekFromStart);
  EXPECT_EQ('M', r->getByte());
  EXPECT_THROW(r->seek(-1, OdDb::kSeekFromStart), OdError_FileException);
  std::remove(path.c_str());
}

TEST(OdStreams, OpenFailuresNameTheFileAndTheReason) {
  std::string path = tempPath("missing");
  try {
    OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileRead, Oda::kShareDenyNo,
                          Oda::kOpenExisting);
    FAIL() << "no error";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eCantOpenFile, e.code());
    EXPECT_NE(-1, e.description().find(OdString(path.c_str()).c_str()));
    EXPECT_NE(-1, e.description().find(OD_T("No such file")));
  }
  { std::ofstream(path) << "x"; }
  // The file exists by now, and kCreateNew must refuse it instead of overwriting.
  EXPECT_THROW(OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileWrite, Oda::kShareDenyNo,
                                     Oda::kCreateNew),
               OdError_FileException);
  std::remove(path.c_str());
}
}  // namespace

namespace {
// Goes through the standard library, so a mistake in the platform's reading cannot hide one in its
// writing.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

OdStreamBufPtr openForWriting(const std::string& path, OdUInt32 disposition = Oda::kCreateAlways) {
  return OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileWrite, Oda::kShareDenyNo,
                               disposition);
}

// Collects the platform's trace lines while it lives.
class TraceLines {
 public:
  // The hook is installed by the member initialiser and the shared text is emptied afterwards, so
  // lines of an earlier capture do not leak into this one.
  TraceLines() : m_previous(odSetTraceFunc(&TraceLines::record)) { text().clear(); }
  ~TraceLines() { odSetTraceFunc(m_previous); }
  static std::string& text() {
    static std::string s_text;
    return s_text;
  }

 private:
  static void record(const OdChar* line) { text() += OdAnsiString(OdString(line)).c_str(); }
  OdTraceFuncPtr m_previous;
};

// What a run of writes met: whether any call raised, the first error, and whether the closing
// flush raised.
struct WriteRun {
  bool raised = false;
  OdResult firstCode = eOk;
  std::string firstText;
  bool flushRaised = false;
};

// Small gathered writes, a large direct one, a seek back and an overwrite, then a flush. Each
// step runs even after an earlier one raised, as a careless caller would go on.
WriteRun writeEveryWay(OdStreamBuf& s, const std::vector<OdUInt8>& big) {
  WriteRun run;
  // Runs one call and tells whether it raised. Only the first error is kept, because later ones
  // may merely follow from it.
  auto step = [&](auto&& call) {
    try {
      call();
      return false;
    } catch (const OdError& e) {
      if (!run.raised) {
        run.firstCode = e.code();
        run.firstText = OdAnsiString(e.description()).c_str();
      }
      run.raised = true;
      return true;
    }
  };
  step([&] { s.putBytes("head", 4); });
  step([&] { s.putBytes(big.data(), OdUInt32(big.size())); });
  step([&] { s.putByte('!'); });
  step([&] { s.seek(1, OdDb::kSeekFromStart); });
  step([&] { s.putBytes("EA", 2); });
  run.flushRaised = step([&] { s.flush(); });
  return run;
}
}  // namespace

TEST(OdFileStreamWrites, EveryFailedSystemCallIsRaisedAndLostBytesNeverEndInSuccess) {
  const std::string path = tempPath("sweep");
  std::vector<OdUInt8> big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = OdUInt8(i * 13 + 5);
  const std::string expected =
      "hEAd" + std::string(big.begin(), big.end()) + "!";  // the overwrite lands at offset 1
  long n = 1;
  // Fails the first system call, then the second and so on, each time with a freshly created file,
  // until a run ends before its failure is due.
  for (;; ++n) {
    SCOPED_TRACE("failing system call " + std::to_string(n));
    WriteRun run;
    long left = 0;
    {
      OdStreamBufPtr s = openForWriting(path);
      odrxSetFileWriteFailure(n, ENOSPC);
      run = writeEveryWay(*s, big);
      // Returns what is left of the countdown: above zero means the failure never struck. It is
      // disarmed while the stream still lives, so the destructor runs without an injected failure.
      left = odrxSetFileWriteFailure(0, 0);
    }
    if (left > 0) {  // the run needed fewer calls: nothing failed, and all of it is there
      EXPECT_FALSE(run.raised) << run.firstText;
      EXPECT_EQ(expected, contentOf(path));
      break;
    }
    ASSERT_TRUE(run.raised) << "a failed call was dropped";
    EXPECT_NE(std::string::npos, run.firstText.find(path)) << run.firstText;
    EXPECT_NE(std::string::npos, run.firstText.find(std::strerror(ENOSPC))) << run.firstText;
    // A lost write makes the closing flush fail too; a refused seek loses nothing.
    if (run.firstCode == eFileWriteError) {
      EXPECT_TRUE(run.flushRaised);
    }
  }
  // The loop ends at the first n that is not reached, so n is one more than the calls a clean run
  // makes.
  EXPECT_GE(n, 5) << "the run made fewer system calls than it has paths";
  std::remove(path.c_str());
}

#ifndef _WIN32
// The device /dev/full can be opened but refuses writes with "no space left". The error has to
// come out in three places: at an explicit flush, at a large write, and in the trace when a stream
// with gathered bytes is dropped.
TEST(OdFileStreamWrites, FullDeviceIsReportedByWriteOrFlushAndAtTheEndByTheTrace) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  {
    OdStreamBufPtr s = openForWriting("/dev/full", Oda::kOpenExisting);
    s->putBytes("small", 5);  // gathered: nothing has failed yet
    try {
      s->flush();
      FAIL() << "flush reported success";
    } catch (const OdError_FileException& e) {
      EXPECT_EQ(eFileWriteError, e.code());
      EXPECT_EQ(OdString("/dev/full: No space left on device"), e.description());
    }
    // Four bytes would normally just be gathered, but after the failed flush the stream must go on
    // refusing writes.
    EXPECT_THROW(s->putBytes("more", 4), OdError_FileException);
  }
  {
    std::vector<OdUInt8> big(100000, 1);
    OdStreamBufPtr s = openForWriting("/dev/full", Oda::kOpenExisting);
    // A write this large raises by itself, with no flush needed.
    EXPECT_THROW(s->putBytes(big.data(), OdUInt32(big.size())), OdError_FileException);
  }
  // Capturing starts only here, so lines traced by the two streams above cannot satisfy the check
  // below.
  TraceLines trace;
  {
    OdStreamBufPtr s = openForWriting("/dev/full", Oda::kOpenExisting);
    s->putBytes("never flushed", 13);
  }
  EXPECT_NE(std::string::npos, trace.text().find("/dev/full: No space left on device"))
      << trace.text();
}

TEST(OdFileStreamWrites, PipesAreWrittenAndReadInOrderAndRefuseToSeek) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  // The /dev/fd names give the pipe ends a path, which is what the stream's open function takes.
  const std::string writeEnd = "/dev/fd/" + std::to_string(fds[1]);
  const std::string readEnd = "/dev/fd/" + std::to_string(fds[0]);
  {
    OdStreamBufPtr out = openForWriting(writeEnd, Oda::kOpenExisting);
    // Fourteen bytes fit into the pipe's own buffer, so one thread can write them before reading.
    // A text larger than that buffer would block here, as nobody is reading yet.
    out->putBytes("through a pipe", 14);
    out->flush();
    try {
      out->seek(0, OdDb::kSeekFromStart);  // already there: nothing to ask
      out->seek(3, OdDb::kSeekFromStart);
      FAIL() << "a pipe moved";
    } catch (const OdError_FileException& e) {
      // ESPIPE is the system's answer to a seek on a pipe, and its text must reach the
      // description.
      EXPECT_EQ(eFileSeekError, e.code());
      EXPECT_NE(-1, e.description().find(OdString(std::strerror(ESPIPE)).c_str()));
    }
  }
  ::close(fds[1]);
  OdStreamBufPtr in = OdFileStreamBuf::open(OdString(readEnd.c_str()), Oda::kFileRead,
                                            Oda::kShareDenyNo, Oda::kOpenExisting);
  char back[15] = {0};
  in->getBytes(back, 14);
  EXPECT_STREQ("through a pipe", back);
  in.release();
  ::close(fds[0]);
}
#endif  // _WIN32
