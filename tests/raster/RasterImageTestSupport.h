// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the raster image, writer, services and module tests: report capture and a
// configurable image that stands for images made outside the library.
#ifndef RASTER_IMAGE_TEST_SUPPORT_H
#define RASTER_IMAGE_TEST_SUPPORT_H

#include "OdArray.h"
#include "OdDiagnostics.h"
#include "OdGiRasterImage.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <cstring>
#include <string>
#include <vector>

namespace rastertest {

struct Report {
  std::string expression;
  std::string source;
  int line;
  bool operator==(const Report& o) const {
    return expression == o.expression && source == o.source && line == o.line;
  }
};

// Collects the assertion reports made while it lives.
class ReportCapture {
 public:
  ReportCapture() {
    m_previous = odSetAssertFunc(&ReportCapture::record);
    reports().clear();
  }
  ~ReportCapture() { odSetAssertFunc(m_previous); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  const std::vector<Report>& all() const { return reports(); }
  static std::vector<Report>& reports() {
    static std::vector<Report> s_reports;
    return s_reports;
  }

 private:
  static void record(const char* expression, const char* source, int line) {
    reports().push_back({expression, source, line});
  }
  OdAssertFuncPtr m_previous;
};

// Collects the trace lines written while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    m_previous = odSetTraceFunc(&TraceCapture::record);
    lines().clear();
  }
  ~TraceCapture() { odSetTraceFunc(m_previous); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  static std::vector<std::u16string>& lines() {
    static std::vector<std::u16string> s_lines;
    return s_lines;
  }

 private:
  static void record(const OdChar* text) {
    lines().push_back(std::u16string(reinterpret_cast<const char16_t*>(text)));
  }
  OdTraceFuncPtr m_previous;
};

// An image of any layout, with the rows and palette that a test gives it. It records which rows
// were asked for, one copyScanLines call at a time.
class FakeImage : public OdGiRasterImage {
 public:
  OdUInt32 width = 0, height = 0, depth = 24;
  PixelLayout layout;
  OdBinaryData rows;                // height rows of scanLineSize() bytes, row 0 first
  std::vector<ODCOLORREF> palette;  // colour values
  bool directAccess = true;
  OdUInt32 rowLengthOverride = 0;   // when not 0, what scanLineSize() reports
  OdUInt32 colorCountOverride = 0;  // when not 0, what paletteColorCount() reports
  mutable std::vector<std::pair<OdUInt32, OdUInt32>> requests;  // (first row, count)
  mutable int layoutAsks = 0;                                   // describePixelFormat calls

  OdUInt32 imageWidth() const override { return width; }
  OdUInt32 imageHeight() const override { return height; }
  Units defaultResolution(double& x, double& y) const override {
    x = 2834.0;
    y = 2835.9;
    return kMeter;
  }
  OdUInt32 colorDepth() const override { return depth; }
  OdUInt32 paletteColorCount() const override {
    return colorCountOverride != 0 ? colorCountOverride : OdUInt32(palette.size());
  }
  ODCOLORREF paletteColor(OdUInt32 index) const override { return palette.at(index); }
  OdUInt32 paletteByteSize() const override { return OdUInt32(palette.size() * 4); }
  void copyPaletteBytes(OdUInt8* p) const override {
    for (ODCOLORREF c : palette) {
      *p++ = OdUInt8(c >> 16);
      *p++ = OdUInt8(c >> 8);
      *p++ = OdUInt8(c);
      *p++ = OdUInt8(c >> 24);
    }
  }
  void copyScanLines(OdUInt8* p, OdUInt32 first, OdUInt32 count) const override {
    requests.emplace_back(first, count);
    std::memcpy(p, rows.getPtr() + size_t(first) * scanLineSize(), size_t(count) * scanLineSize());
  }
  OdUInt32 scanLineSize() const override {
    return rowLengthOverride != 0 ? rowLengthOverride : OdGiRasterImage::scanLineSize();
  }
  const OdUInt8* scanLineData() const override { return directAccess ? rows.getPtr() : nullptr; }
  PixelLayout& describePixelFormat(PixelLayout& l) const override {
    ++layoutAsks;
    l = layout;
    return l;
  }
};
typedef OdSmartPtr<FakeImage> FakeImagePtr;

// A memory stream that records the size of every write request; it can fail after a number of
// bytes, as a full disk does.
class RecordingStream : public OdStreamBuf {
 public:
  OdMemoryStreamPtr inner = OdMemoryStream::createNew();
  std::vector<OdUInt32> writes;
  OdUInt64 failAfter = ~OdUInt64(0);

  OdUInt64 tell() override { return inner->tell(); }
  OdUInt64 length() override { return inner->length(); }
  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    return inner->seek(offset, from);
  }
  void getBytes(void* buffer, OdUInt32 n) override { inner->getBytes(buffer, n); }
  void putBytes(const void* buffer, OdUInt32 n) override {
    writes.push_back(n);
    if (inner->size() + n > failAfter) throw OdError_FileException(eFileWriteError, OD_T("disk"));
    inner->putBytes(buffer, n);
  }
  std::vector<OdUInt8> bytes() const {
    return std::vector<OdUInt8>(inner->data(), inner->data() + inner->size());
  }
};
typedef OdSmartPtr<RecordingStream> RecordingStreamPtr;
inline RecordingStreamPtr makeRecordingStream() {
  return RxObjectImpl<RecordingStream>::createObject();
}

inline FakeImagePtr makeFakeImage(OdUInt32 width, OdUInt32 height, OdUInt32 depth,
                                  const std::vector<OdUInt8>& bytes) {
  FakeImagePtr p = RxObjectImpl<FakeImage>::createObject();
  p->width = width;
  p->height = height;
  p->depth = depth;
  p->rows.resize(OdUInt32(bytes.size()));
  if (!bytes.empty()) std::memcpy(p->rows.asArrayPtr(), bytes.data(), bytes.size());
  return p;
}

inline std::vector<OdUInt8> bytesOf(const OdBinaryData& data) {
  return std::vector<OdUInt8>(data.getPtr(), data.getPtr() + data.size());
}

inline std::vector<OdUInt8> layoutBytes(const PixelLayout& l) {
  return {l.redShift,  l.redWidth,   l.greenShift, l.greenWidth, l.blueShift,
          l.blueWidth, l.alphaShift, l.alphaWidth, l.pixelBits};
}

}  // namespace rastertest

#endif  // RASTER_IMAGE_TEST_SUPPORT_H
