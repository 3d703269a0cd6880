// SPDX-License-Identifier: Apache-2.0
// The raster services of the module object: reading by file name and stream, parameter lists,
// writing by type and extension (through the swap view for red-first images), format detection,
// extensions and filters with their once-per-process report, and the platform's own operations.
#include "BmpWriter.h"
#include "ExGiRasterImage.h"
#include "ExRasterModule.h"
#include "RasterImageTestSupport.h"
#include "RxDynamicModule.h"
#include "RxSystemServicesImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>

using rastertest::FakeImagePtr;
using rastertest::makeFakeImage;
using rastertest::makeRecordingStream;
using rastertest::RecordingStreamPtr;
using rastertest::Report;
using rastertest::ReportCapture;

namespace fs = std::filesystem;

namespace {
const OdUInt32 kBMP = OdRxRasterServices::kBMP;
const OdUInt32 kJPEG = OdRxRasterServices::kJPEG;
// As a result this stands for no recognised type; as the value of a kFMT pair in a parameter list
// it lets any type through.
const OdUInt32 kNone = OdRxRasterServices::kUnknown;
// A key in parameter lists, not an image type: the value after it names the type that the caller
// wants.
const OdUInt32 kFMT = OdRxRasterServices::kFormat;

// System services that count the files they are asked to open, and can fail to open them with an
// error that is not the platform's.
class CountingServices : public RxSystemServicesImpl {
 public:
  // Counts calls of createFile, failed ones included, so a test can tell a name refused early from
  // a file that could not be opened.
  int opened = 0;
  bool outOfMemory = false;  // createFile raises the standard allocation failure
  OdStreamBufPtr createFile(const OdString& name, Oda::FileAccessMode access,
                            Oda::FileShareMode share,
                            Oda::FileCreationDisposition disposition) override {
    // Counted before anything can throw, so an attempt that ends in an error still shows in the
    // total.
    ++opened;
    if (outOfMemory) throw std::bad_alloc();
    return RxSystemServicesImpl::createFile(name, access, share, disposition);
  }
};

// Appends the low bytes of value, least significant first, as BMP stores its numbers: put(v, 54,
// 4) adds 54, 0, 0, 0.
void put(std::vector<OdUInt8>& v, OdUInt32 value, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(OdUInt8(value >> (8 * i)));
}

// A bottom-up 24-bit BMP with a 40-byte header whose optional fields are not 0.
std::vector<OdUInt8> bmp24(OdUInt32 w, OdUInt32 h) {
  // Rows are padded to a multiple of four bytes: a width of 2 needs 6 bytes and takes 8, a width
  // of 3 needs 9 and takes 12.
  const OdUInt32 row = (w * 3 + 3) / 4 * 4;
  std::vector<OdUInt8> v = {'B', 'M'};
  // The file size is the 54 bytes of both headers plus the rows: 54 + 8 * 2 = 70 for a 2 x 2
  // image.
  put(v, 54 + row * h, 4);
  put(v, 0, 4);
  put(v, 54, 4);
  put(v, 40, 4);
  put(v, w, 4);
  put(v, h, 4);
  put(v, 1, 2);
  put(v, 24, 2);
  put(v, 0, 4);
  put(v, row * h, 4);  // image size
  put(v, 2835, 4);
  put(v, 1417, 4);
  // This and the important colours are deliberately not 0, so that a round trip can show which
  // optional fields the writer resets.
  put(v, 7, 4);  // colours used
  put(v, 3, 4);  // important colours
  // The pattern runs through the padding bytes as well, so a comparison of whole rows also notices
  // a change in the padding.
  for (OdUInt32 i = 0; i < row * h; ++i) v.push_back(OdUInt8(i * 5 + 3));
  return v;
}

// Gives an empty vector when the file cannot be opened, so callers check the size before they
// index into the result.
std::vector<OdUInt8> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<OdUInt8>(std::istreambuf_iterator<char>(in), {});
}
// Replaces an existing file. It writes through the standard library and not through the system
// services, so files prepared by a test do not raise the opened count.
void writeBytes(const fs::path& p, const std::vector<OdUInt8>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// The inverse of put: reads a little-endian number of up to four bytes. The at() call throws when
// the field runs past the end, so a truncated output fails the test instead of reading outside the
// vector.
OdUInt32 field(const std::vector<OdUInt8>& v, size_t at, int bytes) {
  OdUInt32 x = 0;
  for (int i = 0; i < bytes; ++i) x |= OdUInt32(v.at(at + i)) << (8 * i);
  return x;
}
OdString wide(const fs::path& p) {
  return OdString(p.string().c_str());
}

// Gives each test an initialised platform with counting services, a fresh module object and a
// folder made on demand. Tests call the module, then look at its result, the opened count and the
// bytes on disk or in a stream.
class RasterServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services must be in place before the module is made. The member keeps its own reference,
    // so the count can be read throughout the test.
    m_pServices = RxObjectImpl<CountingServices>::createObject();
    odrxInitialize(m_pServices.get());
    OdModuleHandle h = nullptr;
    m_pModule =
        static_cast<ExRasterModule*>(OdRxDynamicModuleImpl<ExRasterModule>::createModuleObject(&h));
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the module goes while the platform is still initialised, and the
    // folder is removed last.
    m_pModule->destroyModuleObject();
    odrxUninitialize();
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }
  // The test's own folder, made on first use: a test that makes no file (or the child process of
  // a death test, which ends without TearDown) leaves none behind.
  const fs::path& dir() {
    if (m_dir.empty()) {
      // Parameterised test names hold a '/': one folder level, not two, so that removing the
      // folder removes all that the test made.
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::replace(name.begin(), name.end(), '/', '-');
      // The random number keeps two runs of the same test apart when they share the temporary
      // folder; the test name shows where a leftover folder came from.
      m_dir = fs::temp_directory_path() /
              ("telkoda-raster-" + std::to_string(std::random_device()()) + "-" + name);
      fs::remove_all(m_dir);
      fs::create_directories(m_dir);
    }
    return m_dir;
  }
  // The name is free of any link to the content, which lets tests give a BMP a foreign extension
  // or put other bytes behind .bmp.
  fs::path file(const std::string& name, const std::vector<OdUInt8>& bytes) {
    const fs::path p = dir() / name;
    writeBytes(p, bytes);
    return p;
  }
  OdMemoryStreamPtr stream(const std::vector<OdUInt8>& bytes) {
    return OdMemoryStream::createFrom(bytes.data(), bytes.size());
  }
  // A red-first 24-bit image of 2 x 2 pixels (1,2,3) (4,5,6) / (7,8,9) (10,11,12).
  FakeImagePtr redFirstImage() {
    // Each row has 6 pixel bytes and 2 padding bytes. The padding is 0xEE so that a test can see
    // whether it is copied or written as zeros.
    FakeImagePtr p =
        makeFakeImage(2, 2, 24, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE});
    p->layout.setRGB();
    return p;
  }

  OdSmartPtr<CountingServices> m_pServices;
  // A plain pointer, because the module is released by the destroyModuleObject call in TearDown
  // and not by a smart pointer.
  ExRasterModule* m_pModule = nullptr;  // destroyed through destroyModuleObject
  fs::path m_dir;
};
}  // namespace

struct TypeNameCase {
  const OdChar* name;
  OdUInt32 expected;
};

// Without a PrintTo, gtest shows a parameter as raw bytes. OdChar text is not plain char text, so
// gtest's own printer formats it here.
void PrintTo(const TypeNameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.name);
}

class TypeForFileNameTest : public ::testing::TestWithParam<TypeNameCase> {};

// Works without the RasterServicesTest fixture: the lookup needs only the name, so neither
// services nor files are set up.
TEST_P(TypeForFileNameTest, LastFourCharactersAreComparedWithDotBmpIgnoringCase) {
  OdModuleHandle h = nullptr;
  OdRxModule* pModule = OdRxDynamicModuleImpl<ExRasterModule>::createModuleObject(&h);
  // An EXPECT and not an ASSERT: a failed comparison must still reach the call that destroys the
  // module.
  EXPECT_EQ(static_cast<ExRasterModule*>(pModule)->typeForFileName(GetParam().name),
            GetParam().expected);
  pModule->destroyModuleObject();
}

// The bare name "bmp" counts as a match although it has no dot and fewer than four characters,
// while "abmp" does not: its last four characters are compared with ".bmp" and differ at the
// first.
INSTANTIATE_TEST_SUITE_P(
    Names, TypeForFileNameTest,
    ::testing::Values(TypeNameCase{OD_T("bmp"), kBMP}, TypeNameCase{OD_T(".BMP"), kBMP},
                      TypeNameCase{OD_T("C:\\pictures\\y.Bmp"), kBMP},
                      TypeNameCase{OD_T("picture.BMP"), kBMP}, TypeNameCase{OD_T("abmp"), kNone},
                      TypeNameCase{OD_T(""), kNone}, TypeNameCase{OD_T("x.dib"), kNone},
                      TypeNameCase{OD_T("a.bmpx"), kNone}, TypeNameCase{OD_T("x.b.bmp"), kBMP}));

struct ReadNameCase {
  const char* name;
  bool read;
  // The expected number of createFile calls: 0 means that the name was refused before any attempt
  // to open the file.
  int opened;
};

void PrintTo(const ReadNameCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadByNameTest : public RasterServicesTest,
                       public ::testing::WithParamInterface<ReadNameCase> {};

// The content is a valid 2 x 2 BMP in every case, so the name alone decides the outcome.
TEST_P(ReadByNameTest, ReadsFilesEndingInBmpDibOrRleAndOpensNothingElse) {
  const fs::path p = file(GetParam().name, bmp24(2, 2));
  OdGiRasterImagePtr pImage = m_pModule->readImageFromFile(wide(p));
  EXPECT_EQ(bool(pImage), GetParam().read);
  EXPECT_EQ(m_pServices->opened, GetParam().opened);
  if (pImage) {
    EXPECT_EQ(pImage->imageWidth(), 2u);
    EXPECT_EQ(pImage->imageSource(), OdGiRasterImage::kFromFile);
    EXPECT_EQ(pImage->sourceFileName(), wide(p));
    // The returned pointer must hold the sole reference; a higher count would mean that the module
    // still keeps the image.
    EXPECT_EQ(pImage->numRefs(), 1);
  }
}

// Reading looks at the last three letters without asking for a dot: "nodotbmp" is read here, while
// typeForFileName gives no type for "abmp".
INSTANTIATE_TEST_SUITE_P(
    Names, ReadByNameTest,
    ::testing::Values(ReadNameCase{"scan.RLE", true, 1}, ReadNameCase{"scan.DIB", true, 1},
                      ReadNameCase{"picture.BMP", true, 1}, ReadNameCase{"nodotbmp", true, 1},
                      ReadNameCase{"scan.bmpx", false, 0}, ReadNameCase{"scan.png", false, 0}));

TEST_F(RasterServicesTest, ReadByNameOfShortOrMissingNamesGivesNull) {
  // Two characters are fewer than the shortest ending, so the name is refused without a call to
  // createFile.
  EXPECT_FALSE(m_pModule->readImageFromFile(OD_T("mp")));
  EXPECT_EQ(m_pServices->opened, 0);
  EXPECT_FALSE(m_pModule->readImageFromFile(wide(dir() / "missing.bmp")));
  // The missing file has an accepted ending, so one attempt is made; its failure comes back as
  // null and not as an exception.
  EXPECT_EQ(m_pServices->opened, 1);
}

struct ParamCase {
  const char* name;
  // Pairs of key and value, ended by a pair whose key is 0.
  std::vector<OdUInt32> params;  // empty: no list
  bool read;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadParamsTest : public RasterServicesTest,
                       public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ReadParamsTest, FirstFormatPairBeforeTheEndDecides) {
  const ParamCase& c = GetParam();
  // An empty vector may give a data pointer that is not null, so the case without a list passes
  // nullptr explicitly.
  const OdUInt32* pParams = c.params.empty() ? nullptr : c.params.data();
  const fs::path p = file("in.bmp", bmp24(1, 1));
  EXPECT_EQ(bool(m_pModule->readImageFromFile(wide(p), pParams)), c.read) << c.name;
  // A list that rules out BMP is judged before the file is opened, hence no call at all for the
  // refused cases.
  EXPECT_EQ(m_pServices->opened, c.read ? 1 : 0) << c.name;
  OdMemoryStreamPtr s = stream(bmp24(1, 1));
  EXPECT_EQ(bool(m_pModule->readImageFromStream(s.get(), pParams)), c.read) << c.name;
}

// In "other keys first" the pair 1234, 5 is skipped and the JPEG pair after it refuses the read.
// In "after the end" the key 0 stops the search, so the same JPEG pair has no effect.
INSTANTIATE_TEST_SUITE_P(
    Lists, ReadParamsTest,
    ::testing::Values(ParamCase{"no list", {}, true}, ParamCase{"empty list", {0, 0}, true},
                      ParamCase{"any type", {kFMT, kNone, 0, 0}, true},
                      ParamCase{"BMP", {kFMT, kBMP, 0, 0}, true},
                      ParamCase{"JPEG", {kFMT, kJPEG, 0, 0}, false},
                      ParamCase{"second FMT ignored", {kFMT, kBMP, kFMT, kJPEG, 0, 0}, true},
                      ParamCase{"other keys first", {1234, 5, kFMT, kJPEG, 0, 0}, false},
                      ParamCase{"after the end", {0, 0, kFMT, kJPEG, 0, 0}, true}));

TEST_F(RasterServicesTest, ReadFromStreamWithoutSignatureGivesNull) {
  std::vector<OdUInt8> bytes = bmp24(1, 1);
  // One wrong byte in the two-byte signature is enough; the rest of the file stays valid.
  bytes[1] = 'X';
  OdMemoryStreamPtr s = stream(bytes);
  EXPECT_FALSE(m_pModule->readImageFromStream(s.get()));
  EXPECT_FALSE(m_pModule->readImageFromStream(nullptr));
}

TEST_F(RasterServicesTest, DetectStreamFormatKeepsThePosition) {
  // The signature starts at offset 3, which shows that detection works from the current position
  // and not from the start of the stream.
  std::vector<OdUInt8> bytes = {'x', 'y', 'z', 'B', 'M', 0, 0};
  OdMemoryStreamPtr s = stream(bytes);
  s->seek(3, OdDb::kSeekFromStart);
  EXPECT_EQ(m_pModule->detectStreamFormat(s.get()), kBMP);
  EXPECT_EQ(s->tell(), 3u);
  s->seek(1, OdDb::kSeekFromStart);
  EXPECT_EQ(m_pModule->detectStreamFormat(s.get()), kNone);
  EXPECT_EQ(s->tell(), 1u);
  s->seek(6, OdDb::kSeekFromStart);  // one byte left: the stream's error passes
  EXPECT_THROW(m_pModule->detectStreamFormat(s.get()), OdError_FileException);
  // The position must hold after the exception too, so that a caller can go on using the stream.
  EXPECT_EQ(s->tell(), 6u);
}

// The first bytes decide and not the extension: a BMP named .dat is recognised, other bytes named
// .bmp are not. A file that cannot be opened gives kNone, but one too short for the signature lets
// the read error through.
TEST_F(RasterServicesTest, DetectFileFormatOpensTheFileAndKnowsBmpOnly) {
  EXPECT_EQ(m_pModule->detectFileFormat(wide(file("a.dat", bmp24(1, 1)))), kBMP);
  EXPECT_EQ(m_pModule->detectFileFormat(wide(file("b.bmp", {'G', 'I', 'F', '8'}))), kNone);
  EXPECT_EQ(m_pModule->detectFileFormat(wide(dir() / "missing.bmp")), kNone);
  EXPECT_THROW(m_pModule->detectFileFormat(wide(file("short.bmp", {'B'}))), OdError);
}

// A std::bad_alloc from createFile must be absorbed as well, so handling only the platform's own
// error type around the opening would not be enough. The count of 2 proves that both calls got as
// far as createFile.
TEST_F(RasterServicesTest, AnyErrorWhileOpeningGivesNullAndNoType) {
  const fs::path p = file("a.bmp", bmp24(1, 1));
  m_pServices->outOfMemory = true;
  EXPECT_TRUE(m_pModule->readImageFromFile(wide(p)).isNull());
  EXPECT_EQ(m_pModule->detectFileFormat(wide(p)), kNone);
  EXPECT_EQ(m_pServices->opened, 2);
}

// ---- How often the write operations ask an image for its layout ----

struct LayoutAskCase {
  const char* name;
  OdUInt32 type;
  bool written;
};

void PrintTo(const LayoutAskCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteLayoutAskTest : public RasterServicesTest,
                           public ::testing::WithParamInterface<LayoutAskCase> {
 protected:
  // Runs both write operations on the image; gives the reports of each.
  std::vector<std::vector<Report>> writeBoth(const OdGiRasterImage& image) {
    std::vector<std::vector<Report>> reports;
    {
      // A capture for each write: its constructor clears the shared list, so the reports of the
      // first write do not show up in the second.
      ReportCapture capture;
      const fs::path p = dir() / "out.bmp";
      // The name ends in .bmp for every type, so a refusal can come only from the type argument.
      EXPECT_EQ(GetParam().written, m_pModule->writeImageToFile(&image, wide(p), GetParam().type));
      // The reports are copied here, because all() refers to the static list that the next capture
      // clears.
      reports.push_back(capture.all());
    }
    {
      ReportCapture capture;
      OdMemoryStreamPtr s = OdMemoryStream::createNew();
      EXPECT_EQ(GetParam().written,
                m_pModule->writeImageToStream(&image, GetParam().type, s.get()));
      // A refused type must leave the stream empty, and a written image must not.
      EXPECT_EQ(GetParam().written, s->size() != 0);
      reports.push_back(capture.all());
    }
    return reports;
  }
};

// Each write operation asks once for the 24-bit test and, when that fails, once more for the
// 32-bit test, before the type decides: for every type.
TEST_P(WriteLayoutAskTest, AsksForTheTwentyFourBitTestThenTheThirtyTwoBitTestWhateverTheType) {
  struct Kind {
    const char* name;
    int bitCount;
    void (PixelLayout::*set)();
    // Layout requests made by one write before any row is copied: 1 when the 24-bit test succeeds,
    // 2 when the 32-bit test has to follow.
    int asks;
    bool redFirst;
  };
  for (const Kind& k : {Kind{"red-first 24", 24, &PixelLayout::setRGB, 1, true},
                        Kind{"red-first 32", 32, &PixelLayout::setRGBA, 2, true},
                        Kind{"blue-first 24", 24, &PixelLayout::setBGR, 2, false}}) {
    // Four bytes make one complete row at either depth: 3 bytes padded to 4 for 24 bits, and 4 for
    // 32 bits.
    FakeImagePtr pImage = makeFakeImage(1, 1, OdUInt32(k.bitCount), std::vector<OdUInt8>(4, 7));
    (pImage->layout.*k.set)();
    for (const std::vector<Report>& reports : writeBoth(*pImage)) EXPECT_TRUE(reports.empty());
    // A BMP of a red-first image is written through the swap view, whose one row asks twice.
    const int viewAsks = GetParam().written && k.redFirst ? 2 : 0;
    // The factor 2 stands for the file and the stream write. For BMP this gives 2 * (1 + 2) = 6
    // for red-first 24, 2 * (2 + 2) = 8 for red-first 32 and 2 * 2 = 4 for blue-first; for the
    // refused types it gives 2, 4 and 4.
    EXPECT_EQ(2 * (k.asks + viewAsks), pImage->layoutAsks) << k.name;
  }
  // An 8-bit image without a palette reports each ask.
  ExGiRasterImagePtr pEightBit = newRasterImage();
  pEightBit->m_nWidth = 2;
  pEightBit->m_nHeight = 1;
  pEightBit->m_nColorDepth = 8;
  // Two 8-bit pixels, padded to a row of four bytes.
  pEightBit->m_pixelData.resize(4);
  const Report invalid{"Invalid Execution.", "src/ExGiRasterImage", 1432};
  // Two identical reports for each write, one for each test of the layout. The missing palette
  // does not stop the BMP from being written.
  for (const std::vector<Report>& reports : writeBoth(*pEightBit))
    EXPECT_EQ(std::vector<Report>({invalid, invalid}), reports);
}

INSTANTIATE_TEST_SUITE_P(EveryType, WriteLayoutAskTest,
                         ::testing::Values(LayoutAskCase{"Bmp", OdRxRasterServices::kBMP, true},
                                           LayoutAskCase{"Jpeg", OdRxRasterServices::kJPEG, false},
                                           LayoutAskCase{"Png", OdRxRasterServices::kPNG, false},
                                           LayoutAskCase{"Tiff", OdRxRasterServices::kTIFF, false},
                                           LayoutAskCase{"NotInTheTable", 0x12345678u, false}),
                         [](const ::testing::TestParamInfo<LayoutAskCase>& info) {
                           // gtest builds the test name from this text, so the names in the table
                           // must be unique and hold only letters, digits or underscores.
                           return info.param.name;
                         });

TEST_F(RasterServicesTest, WriteToFileOfOtherTypeFailsAndLeavesTheFileUntouched) {
  const fs::path p = file("out.png", {1, 2, 3});
  FakeImagePtr pImage = redFirstImage();
  EXPECT_FALSE(m_pModule->writeImageToFile(pImage.get(), wide(p), OdRxRasterServices::kPNG));
  EXPECT_EQ(readBytes(p), (std::vector<OdUInt8>{1, 2, 3}));
  // The type is refused before createFile is called, which is why the old content survives.
  EXPECT_EQ(m_pServices->opened, 0);
  EXPECT_FALSE(m_pModule->writeImageToFile(nullptr, wide(p), kBMP));
}

TEST_F(RasterServicesTest, WriteToFileReplacesAnExistingFileWithTheBlueFirstBmp) {
  // The old file is longer than the new one, so bytes left over from it would show in the size.
  const fs::path p = file("out.bmp", std::vector<OdUInt8>(500, 0x55));
  FakeImagePtr pImage = redFirstImage();
  ASSERT_TRUE(m_pModule->writeImageToFile(pImage.get(), wide(p), kBMP));
  const std::vector<OdUInt8> bytes = readBytes(p);
  ASSERT_EQ(bytes.size(), 70u);
  EXPECT_EQ(field(bytes, 2, 4), 70u);
  // Each pixel is reversed, 1,2,3 becoming 3,2,1, and the 0xEE padding of the source comes out as
  // zeros.
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 54, bytes.end()),
            (std::vector<OdUInt8>{3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}));
  // Rows are fetched singly and in order, so writing does not need a swapped copy of the entire
  // image.
  EXPECT_EQ(pImage->requests, (std::vector<std::pair<OdUInt32, OdUInt32>>{{0, 1}, {1, 1}}));
}

TEST_F(RasterServicesTest, WriteToStreamGivesTheSameBytesAsWriteToFile) {
  for (bool alpha : {false, true}) {
    FakeImagePtr pImage =
        alpha ? makeFakeImage(2, 1, 32, {1, 2, 3, 0x80, 4, 5, 6, 0x81}) : redFirstImage();
    // With alpha, red and blue change places and the fourth byte stays: 1,2,3,0x80 becomes
    // 3,2,1,0x80.
    alpha ? pImage->layout.setRGBA() : pImage->layout.setRGB();
    const fs::path p = dir() / "same.bmp";
    ASSERT_TRUE(m_pModule->writeImageToFile(pImage.get(), wide(p), kBMP));
    OdMemoryStreamPtr s = OdMemoryStream::createNew();
    ASSERT_TRUE(m_pModule->writeImageToStream(pImage.get(), kBMP, s.get()));
    const std::vector<OdUInt8> fromStream(s->data(), s->data() + s->size());
    EXPECT_EQ(fromStream, readBytes(p));
    if (alpha) {
      EXPECT_EQ(std::vector<OdUInt8>(fromStream.begin() + 54, fromStream.end()),
                (std::vector<OdUInt8>{3, 2, 1, 0x80, 6, 5, 4, 0x81}));
    }
  }
}

// The first and third bytes differ, so an unwanted swap would turn 1,0,3 into 3,0,1 and be seen.
TEST_F(RasterServicesTest, BlueFirstImagesAreWrittenUnchanged) {
  ExGiRasterImagePtr pImage = newRasterImage();
  pImage->m_nWidth = 1;
  pImage->m_nHeight = 1;
  pImage->m_nColorDepth = 24;
  pImage->m_pixelData.resize(4);
  pImage->m_pixelData[0] = 1;
  pImage->m_pixelData[2] = 3;
  OdMemoryStreamPtr s = OdMemoryStream::createNew();
  ASSERT_TRUE(m_pModule->writeImageToStream(pImage.get(), kBMP, s.get()));
  EXPECT_EQ(std::vector<OdUInt8>(s->data() + 54, s->data() + s->size()),
            (std::vector<OdUInt8>{1, 0, 3, 0}));
}

TEST_F(RasterServicesTest, WriteToStreamOfOtherTypesWritesNothing) {
  FakeImagePtr pImage = redFirstImage();
  for (OdUInt32 type : {kJPEG, OdUInt32(OdRxRasterServices::kPNG), kNone}) {
    RecordingStreamPtr s = makeRecordingStream();
    EXPECT_FALSE(m_pModule->writeImageToStream(pImage.get(), type, s.get()));
    // The recorder notes each request, even one of zero bytes, so this is stricter than checking
    // that the stream is empty.
    EXPECT_TRUE(s->writes.empty());
  }
}

TEST_F(RasterServicesTest, WriteToStreamTurnsErrorsIntoFalseAndKeepsWhatWasWritten) {
  FakeImagePtr pImage = redFirstImage();
  RecordingStreamPtr s = makeRecordingStream();
  // The 54 header bytes fit below the limit. The first row of 8 bytes would bring the total to 62,
  // so that request throws before any of it is stored.
  s->failAfter = 60;
  EXPECT_FALSE(m_pModule->writeImageToStream(pImage.get(), kBMP, s.get()));
  EXPECT_EQ(s->bytes().size(), 54u);
}

// 0x10000 x 0x10000 pixels of 4 bytes are 2^34 bytes, more than a 32-bit size field can hold. The
// file write lets the error through while the stream write turns it into false; in both cases
// nothing is written. The image needs no rows because none are read.
TEST_F(RasterServicesTest, ImageTooLargeForBmpIsRefusedBeforeTheFileIsTouched) {
  FakeImagePtr pHuge = makeFakeImage(0x10000, 0x10000, 32, {});
  const fs::path p = file("keep.bmp", {9, 9});
  EXPECT_THROW(m_pModule->writeImageToFile(pHuge.get(), wide(p), kBMP), OdError);
  EXPECT_EQ(readBytes(p), (std::vector<OdUInt8>{9, 9}));
  EXPECT_EQ(m_pServices->opened, 0);
  RecordingStreamPtr s = makeRecordingStream();
  EXPECT_FALSE(m_pModule->writeImageToStream(pHuge.get(), kBMP, s.get()));
  EXPECT_TRUE(s->writes.empty());
}

TEST_F(RasterServicesTest, WriteByExtensionNeedsDotBmpInAnyCase) {
  FakeImagePtr pImage = redFirstImage();
  const fs::path txt = dir() / "out.txt";
  EXPECT_FALSE(m_pModule->writeImageByExtension(pImage.get(), wide(txt)));
  EXPECT_FALSE(fs::exists(txt));
  EXPECT_EQ(m_pServices->opened, 0);
  const fs::path bmp = dir() / "out.BmP";
  EXPECT_TRUE(m_pModule->writeImageByExtension(pImage.get(), wide(bmp)));
  EXPECT_EQ(readBytes(bmp).size(), 70u);
  // Writing by extension insists on the dot, unlike reading, which accepts a name such as
  // "nodotbmp".
  EXPECT_FALSE(m_pModule->writeImageByExtension(pImage.get(), wide(dir() / "outbmp")));
}

TEST_F(RasterServicesTest, ReadImageWrittenBackKeepsHeaderFieldsPaletteAndPixels) {
  const std::vector<OdUInt8> original = bmp24(3, 2);
  const fs::path in = file("in.bmp", original), out = dir() / "out.bmp";
  OdGiRasterImagePtr pImage = m_pModule->readImageFromFile(wide(in));
  ASSERT_TRUE(pImage);
  ASSERT_TRUE(m_pModule->writeImageToFile(pImage.get(), wide(out), kBMP));
  const std::vector<OdUInt8> written = readBytes(out);
  ASSERT_EQ(written.size(), original.size());
  // Offsets of the fields that must survive, such as the width at 18 and the height at 22. Two
  // bytes of each are compared, which suffices for the small values that bmp24 writes.
  for (size_t at : {0u, 10u, 14u, 18u, 22u, 26u, 28u, 30u, 38u, 42u})
    EXPECT_EQ(field(written, at, 2), field(original, at, 2)) << "field at " << at;
  EXPECT_EQ(field(written, 2, 4), OdUInt32(written.size()));
  // The source holds 24, 7 and 3 in these three fields; the writer puts 0 in each instead of
  // carrying them over.
  EXPECT_EQ(field(written, 34, 4), 0u);  // image size
  EXPECT_EQ(field(written, 46, 4), 0u);  // colours used
  EXPECT_EQ(field(written, 50, 4), 0u);  // important colours
  // The rows are 12 bytes with 9 in use, so this also requires the padding bytes to come back as
  // they were read.
  EXPECT_EQ(std::vector<OdUInt8>(written.begin() + 54, written.end()),
            std::vector<OdUInt8>(original.begin() + 54, original.end()));
}

// The input has 14 + 56 = 70 bytes before its pixel, with the masks in the last 16. The output has
// a 40-byte header and the same 16 bytes after it, so the pixel data starts at 70 in both.
TEST_F(RasterServicesTest, MasksOfA56ByteHeaderAreWrittenAsTheColourTable) {
  std::vector<OdUInt8> v = {'B', 'M'};
  put(v, 70 + 16 + 4, 4);
  put(v, 0, 4);
  put(v, 70, 4);
  put(v, 56, 4);
  put(v, 1, 4);
  put(v, 1, 4);
  put(v, 1, 2);
  put(v, 24, 2);
  // Six zero fields complete the first 40 bytes of the header, and the four masks after them bring
  // it to 56.
  for (int i = 0; i < 6; ++i) put(v, 0, 4);
  for (OdUInt32 mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put(v, mask, 4);
  put(v, 0x00332211, 4);
  OdMemoryStreamPtr s = stream(v);
  OdGiRasterImagePtr pImage = m_pModule->readImageFromStream(s.get());
  ASSERT_TRUE(pImage);
  OdMemoryStreamPtr out = OdMemoryStream::createNew();
  ASSERT_TRUE(m_pModule->writeImageToStream(pImage.get(), kBMP, out.get()));
  const std::vector<OdUInt8> w(out->data(), out->data() + out->size());
  ASSERT_EQ(w.size(), 54u + 16u + 4u);
  EXPECT_EQ(field(w, 14, 4), 40u);
  EXPECT_EQ(field(w, 10, 4), 70u);
  EXPECT_EQ(std::vector<OdUInt8>(w.begin() + 54, w.end()),
            std::vector<OdUInt8>(v.begin() + 54, v.end()));
}

struct FormatCase {
  OdUInt32 type;
  const OdChar* extension;
  const OdChar* filter;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.extension);
}

class TypeExtensionTest : public RasterServicesTest,
                          public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TypeExtensionTest, TableGivesExtensionAndFilterWithoutReport) {
  ReportCapture reports;
  // Starts with text so that the test sees the filter being replaced, not merely left empty.
  OdString filter(OD_T("old"));
  EXPECT_EQ(m_pModule->typeExtensionAndFilter(GetParam().type, &filter),
            OdString(GetParam().extension));
  EXPECT_EQ(filter, OdString(GetParam().filter));
  // The filter argument is optional; leaving it out must not change the extension.
  EXPECT_EQ(m_pModule->typeExtensionAndFilter(GetParam().type), OdString(GetParam().extension));
  EXPECT_TRUE(reports.all().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TypeExtensionTest,
    ::testing::Values(FormatCase{kBMP, OD_T(".bmp"), OD_T("Bitmap (*.bmp)")},
                      FormatCase{OdRxRasterServices::kICO, OD_T(".ico"), OD_T("ICO (*.ico)")},
                      FormatCase{kJPEG, OD_T(".jpg"), OD_T("JPEG (*.jpg;*.jpeg)")},
                      FormatCase{OdRxRasterServices::kPNG, OD_T(".png"), OD_T("PNG (*.png)")},
                      FormatCase{OdRxRasterServices::kTGA, OD_T(".tga"), OD_T("Targa (*.tga)")},
                      FormatCase{OdRxRasterServices::kTIFF, OD_T(".tif"),
                                 OD_T("TIFF (*.tif;*tiff)")},
                      FormatCase{OdRxRasterServices::kGIF, OD_T(".gif"), OD_T("GIF (*.gif)")}));

namespace {
// Three lookups of codes outside the table: empty texts each time, one report in all.
bool unknownTypesReportOnce(ExRasterModule* pModule) {
  ReportCapture reports;
  OdString filter(OD_T("old"));
  // The first lookup supplies the extension that is checked; the filter is checked after the
  // second lookup has written to it too.
  const OdString ext = pModule->typeExtensionAndFilter(0x12345678u, &filter);
  pModule->typeExtensionAndFilter(kNone, &filter);
  pModule->typeExtensionAndFilter(0x1u);
  return ext.isEmpty() && filter.isEmpty() &&
         reports.all() == std::vector<Report>{{"!sExt.isEmpty()", "src/ExGiRasterImage", 2255}};
}
}  // namespace

TEST_F(RasterServicesTest, UnknownTypeIsReportedOnTheFirstLookupOfTheProcessOnly) {
  // The report is once a process: the check runs in a fresh process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child hands its verdict back as the exit code, since an expectation that fails there would
  // not reach the parent's results.
  EXPECT_EXIT(std::exit(unknownTypesReportOnce(m_pModule) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

// Support is narrower than the table of extensions: JPEG and PNG have a name and a filter there
// but cannot be read or written.
TEST_F(RasterServicesTest, SupportedTypesAreBmpOnly) {
  EXPECT_EQ(m_pModule->supportedImageTypes(), OdUInt32Array().append(kBMP));
  EXPECT_TRUE(m_pModule->isRasterImageTypeSupported(kBMP));
  EXPECT_FALSE(m_pModule->isRasterImageTypeSupported(kJPEG));
  EXPECT_FALSE(
      m_pModule->unsupportedOperation(OD_T("a.bmp"), OD_T("b.png"), OdRxRasterServices::kPNG));
}

struct BlankCase {
  OdUInt32 width, height, depth;
  bool made;
  // Expected colour count, compared only when an image is made.
  OdUInt32 paletteColors;
};

void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << c.width << " x " << c.height << " at " << c.depth << " bits";
}

class CreateRasterImageTest : public RasterServicesTest,
                              public ::testing::WithParamInterface<BlankCase> {};

TEST_P(CreateRasterImageTest, MakesBlankImagesOfTheFormatsDepths) {
  const BlankCase& c = GetParam();
  OdGiRasterImagePtr p = m_pModule->createRasterImage(c.width, c.height, c.depth);
  ASSERT_EQ(bool(p), c.made);
  // The refused sizes end here, since there is no image to look at.
  if (!p) return;
  EXPECT_EQ(p->imageWidth(), c.width);
  EXPECT_EQ(p->colorDepth(), c.depth);
  EXPECT_EQ(p->paletteColorCount(), c.paletteColors);
  const OdUInt32 bytes = p->scanLineSize() * c.height;
  // A new image must have zeros in its rows, padding included: 12 * 2 = 24 bytes for the 3 x 2
  // image at 24 bits.
  EXPECT_EQ(std::vector<OdUInt8>(p->scanLineData(), p->scanLineData() + bytes),
            std::vector<OdUInt8>(bytes, 0));
  PixelLayout layout;
  p->describePixelFormat(layout);
  // Blank images of each depth must count as blue-first, so that the write operations pass them on
  // without the swap view.
  EXPECT_FALSE(ExRasterModule::isRedFirst(*p));
}

// Depths 1 and 8 come with a full palette of 2 and 256 colours. The last two cases overflow 32
// bits in different places: 0x40000000 pixels of 4 bytes make a single row of 2^32 bytes, while
// 0x10000 x 0x10000 has a row that fits but a total of 2^34.
INSTANTIATE_TEST_SUITE_P(
    Depths, CreateRasterImageTest,
    ::testing::Values(BlankCase{3, 2, 24, true, 0}, BlankCase{5, 3, 8, true, 256},
                      BlankCase{9, 1, 1, true, 2}, BlankCase{2, 2, 32, true, 0},
                      BlankCase{2, 2, 16, true, 0}, BlankCase{2, 2, 7, false, 0},
                      BlankCase{0x40000000u, 2, 32, false, 0},
                      BlankCase{0x10000, 0x10000, 32, false, 0}));
