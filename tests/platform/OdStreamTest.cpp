#include "OdStreamBuf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::getpid());
}

TEST(OdStreams, ShortReadRaisesEndOfFileAfterDeliveringWhatIsThere) {
  const char bytes[] = "abcdef";
  std::string path = tempPath("short");
  { std::ofstream(path, std::ios::binary).write(bytes, 6); }
  OdStreamBufPtr streams[] = {OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileRead,
                                                    Oda::kShareDenyNo, Oda::kOpenExisting),
                              OdMemoryStream::createFrom(bytes, 6)};
  for (OdStreamBufPtr& s : streams) {
    char out[10] = {0};
    s->getBytes(out, 2);
    try {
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
  for (size_t i = 0; i < big.size(); ++i) big[i] = OdUInt8(i * 7);
  {
    OdStreamBufPtr w = OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileWrite,
                                             Oda::kShareDenyNo, Oda::kCreateAlways);
    w->putBytes("BM", 2);
    w->putBytes(big.data(), OdUInt32(big.size()));
    w->putByte(0x42);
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
  EXPECT_THROW(OdFileStreamBuf::open(OdString(path.c_str()), Oda::kFileWrite, Oda::kShareDenyNo,
                                     Oda::kCreateNew),
               OdError_FileException);
  std::remove(path.c_str());
}
}  // namespace
