// SPDX-License-Identifier: Apache-2.0
// The raster module's writes to files when the file system fails: every failed system call of
// the file stream, also the last one, which only the writer's flush brings to light, reaches the
// caller as the operation's error (writeImageToFile, writeImageByExtension) or as false
// (writeImageToStream). A full device gives the system's own reason.
#include "BmpWriter.h"
#include "ExRasterModule.h"
#include "OdAnsiString.h"
#include "RasterImageTestSupport.h"
#include "RxDynamicModule.h"
#include "RxSystemServicesImpl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

using rastertest::FakeImagePtr;
using rastertest::makeFakeImage;

namespace fs = std::filesystem;

namespace {
const OdUInt32 kBMP = OdRxRasterServices::kBMP;

class StackServices : public RxSystemServicesImpl {
 public:
  void incrementReferences() override {}
  void decrementReferences() override {}
};

std::vector<OdUInt8> pattern(size_t n) {
  std::vector<OdUInt8> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = OdUInt8(i * 31 + 7);
  return bytes;
}

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The BMP bytes of an image, as the writer gives them to memory.
std::string bmpBytesOf(const OdGiRasterImage& image) {
  OdMemoryStreamPtr pMemory = OdMemoryStream::createNew();
  writeBmpStream(image, *pMemory);
  return std::string(reinterpret_cast<const char*>(pMemory->data()), size_t(pMemory->size()));
}

struct ImageCase {
  const char* what;
  OdUInt32 width, height;
  bool directRows;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.what;
}

// Small enough that the stream gathers every byte until the flush; rows in one large request;
// rows copied one at a time.
const ImageCase kImages[] = {{"all gathered", 4, 3, true},
                             {"one large request", 300, 200, true},
                             {"row by row", 30, 4000, false}};

class RasterWriteFailure : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    odrxInitialize(&m_services);
    OdModuleHandle h = nullptr;
    m_pModule =
        static_cast<ExRasterModule*>(OdRxDynamicModuleImpl<ExRasterModule>::createModuleObject(&h));
    m_dir = fs::temp_directory_path() /
            ("telkoda-write-failure-" + std::to_string(std::random_device()()));
    fs::create_directories(m_dir);
    const ImageCase& c = GetParam();
    m_pImage =
        makeFakeImage(c.width, c.height, 24, pattern(size_t((c.width * 3 + 3) / 4 * 4) * c.height));
    m_pImage->directAccess = c.directRows;
  }
  void TearDown() override {
    odrxSetFileWriteFailure(0, 0);
    m_pModule->destroyModuleObject();
    odrxUninitialize();
    fs::remove_all(m_dir);
  }

  // Runs write with the n-th system call failing, for n = 1, 2, ... until the write needs fewer
  // calls. write gives true for success and false for failure, and fills `error` with the text of
  // the error it met (empty when it only knows that it failed). Each failure must be seen; the
  // run without failure must leave the whole BMP in the file.
  template <class Write>
  void sweep(const fs::path& file, Write write) {
    const std::string expected = bmpBytesOf(*m_pImage);
    for (long n = 1;; ++n) {
      SCOPED_TRACE("failing system call " + std::to_string(n));
      std::string error;
      odrxSetFileWriteFailure(n, ENOSPC);
      const bool ok = write(error);
      if (odrxSetFileWriteFailure(0, 0) > 0) {
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(expected, contentOf(file));
        return;
      }
      EXPECT_FALSE(ok) << "success reported although a system call failed";
      if (!error.empty()) {
        EXPECT_NE(std::string::npos, error.find(file.string())) << error;
        EXPECT_NE(std::string::npos, error.find(std::strerror(ENOSPC))) << error;
      }
    }
  }

  StackServices m_services;
  ExRasterModule* m_pModule = nullptr;  // destroyed through destroyModuleObject
  FakeImagePtr m_pImage;
  fs::path m_dir;
};

TEST_P(RasterWriteFailure, WriteImageToFilePassesEveryFailureOn) {
  const fs::path file = m_dir / "out.bmp";
  sweep(file, [&](std::string& error) {
    try {
      return m_pModule->writeImageToFile(m_pImage.get(), OdString(file.string().c_str()), kBMP);
    } catch (const OdError_FileException& e) {
      error = OdAnsiString(e.description()).c_str();
      return false;
    }
  });
}

TEST_P(RasterWriteFailure, WriteImageByExtensionPassesEveryFailureOn) {
  const fs::path file = m_dir / "out.BMP";
  sweep(file, [&](std::string& error) {
    try {
      return m_pModule->writeImageByExtension(m_pImage.get(), OdString(file.string().c_str()));
    } catch (const OdError_FileException& e) {
      error = OdAnsiString(e.description()).c_str();
      return false;
    }
  });
}

TEST_P(RasterWriteFailure, WriteImageToAFileStreamGivesFalseForEveryFailure) {
  const fs::path file = m_dir / "stream.bmp";
  sweep(file, [&](std::string&) {
    OdStreamBufPtr pFile = OdFileStreamBuf::open(OdString(file.string().c_str()), Oda::kFileWrite,
                                                 Oda::kShareDenyNo, Oda::kCreateAlways);
    return m_pModule->writeImageToStream(m_pImage.get(), kBMP, pFile.get());
  });
}

INSTANTIATE_TEST_SUITE_P(Images, RasterWriteFailure, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

#ifndef _WIN32
TEST(RasterWriteToFullDevice, FileWritesRaiseTheSystemsReasonAndStreamWritesGiveFalse) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  StackServices services;
  odrxInitialize(&services);
  OdModuleHandle h = nullptr;
  ExRasterModule* pModule =
      static_cast<ExRasterModule*>(OdRxDynamicModuleImpl<ExRasterModule>::createModuleObject(&h));
  FakeImagePtr pImage = makeFakeImage(2, 2, 24, pattern(16));  // 70 bytes: all gathered
  try {
    pModule->writeImageToFile(pImage.get(), OdString("/dev/full"), kBMP);
    ADD_FAILURE() << "writeImageToFile reported success on a full device";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eFileWriteError, e.code());
    EXPECT_EQ(OdString("/dev/full: No space left on device"), e.description());
  }
  OdStreamBufPtr pFull = OdFileStreamBuf::open(OdString("/dev/full"), Oda::kFileWrite,
                                               Oda::kShareDenyNo, Oda::kOpenExisting);
  EXPECT_FALSE(pModule->writeImageToStream(pImage.get(), kBMP, pFull.get()));
  pFull.release();
  pModule->destroyModuleObject();
  odrxUninitialize();
}
#endif  // _WIN32
}  // namespace
