// Reading and writing a 64-megapixel BMP, each reported as a ratio to memcpy of the same bytes.
//
// The baseline is fair to the code measured: every iteration copies the image's pixel byte count
// with memcpy into a freshly allocated block (odrxAlloc, so it pays the same page faults as the
// reader's new image or the writer's new stream), then frees it. The source of the copy is warm
// memory, as the reader's input and the writer's image are. Both sides run in the same loop,
// one after the other, so they see the same machine state; "x_memcpy" is the measured operation's
// total time divided by the baseline's. The operation's time includes making and releasing its
// result (the image, or the output stream).
//
// For scale, "x_warm_memcpy" divides the same time by a memcpy into a destination that is already
// mapped and touched (no page faults): the cost of a fresh result is then part of the ratio.
//
// Targets (on x_memcpy): 24-bit bottom-up read <= 1.2, top-down read <= 1.5, swap-view write <= 3.
#include "BmpFormat.h"
#include "BmpReader.h"
#include "OdAlloc.h"
#include "OdRxModule.h"
#include "OdRxRasterServices.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

extern "C" OdRxModule* odrxCreateModuleObject(OdModuleHandle* pModuleHandle);

namespace {
typedef std::vector<OdUInt8> Bytes;
typedef std::chrono::steady_clock Clock;

const OdUInt32 kSide = 8192;  // 8192 x 8192 = 64 megapixels

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Deterministic bytes that do not compress to a pattern the hardware could shortcut.
void fillNoise(OdUInt8* p, size_t n) {
  OdUInt32 state = 0x12345678u;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = OdUInt8(state >> 24);
  }
}

void put(Bytes& out, OdUInt32 value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(OdUInt8(value >> (8 * i)));
}

Bytes bmpHeader(OdInt32 height, OdUInt16 bitCount, OdUInt32 compression, const Bytes& table,
                OdUInt64 dataSize) {
  Bytes out = {'B', 'M'};
  put(out, OdUInt32(54 + table.size() + dataSize), 4);
  put(out, 0, 4);
  put(out, OdUInt32(54 + table.size()), 4);
  put(out, 40, 4);
  put(out, kSide, 4);
  put(out, OdUInt32(height), 4);
  put(out, 1, 2);
  put(out, bitCount, 2);
  put(out, compression, 4);
  for (int i = 0; i < 5; ++i) put(out, i == 1 || i == 2 ? 2835 : 0, 4);
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

Bytes uncompressed24(bool topDown) {
  const size_t data = size_t(kSide) * kSide * 3;
  Bytes out = bmpHeader(topDown ? -OdInt32(kSide) : OdInt32(kSide), 24, 0, {}, data);
  const size_t at = out.size();
  out.resize(at + data);
  fillNoise(out.data() + at, data);
  return out;
}

// Each row: runs of 64 equal pixels alternating with absolute runs of 64 literal pixels.
Bytes runLength8() {
  Bytes table(1024), pixels, literal(64);
  fillNoise(table.data(), table.size());
  for (OdUInt32 y = 0; y < kSide; ++y) {
    for (OdUInt32 x = 0; x < kSide; x += 128) {
      pixels.push_back(64);
      pixels.push_back(OdUInt8(x + y));
      pixels.push_back(0);
      pixels.push_back(64);
      fillNoise(literal.data(), literal.size());
      literal[0] = OdUInt8(y);
      pixels.insert(pixels.end(), literal.begin(), literal.end());
    }
    pixels.insert(pixels.end(), {0, 0});
  }
  pixels.insert(pixels.end(), {0, 1});
  Bytes out = bmpHeader(OdInt32(kSide), 8, 1, table, pixels.size());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes bitfields565() {
  Bytes masks;
  for (OdUInt32 m : {0xF800u, 0x07E0u, 0x001Fu}) put(masks, m, 4);
  const size_t data = size_t(kSide) * kSide * 2;
  Bytes out = bmpHeader(OdInt32(kSide), 16, 3, masks, data);
  const size_t at = out.size();
  out.resize(at + data);
  fillNoise(out.data() + at, data);
  return out;
}

// The baseline: byteCount bytes from warm memory into a fresh block.
double freshMemcpy(const OdUInt8* pSource, size_t byteCount) {
  const Clock::time_point start = Clock::now();
  void* pDest = odrxAlloc(byteCount);
  std::memcpy(pDest, pSource, byteCount);
  benchmark::DoNotOptimize(pDest);
  benchmark::ClobberMemory();
  odrxFree(pDest);
  return secondsSince(start);
}

// The same copy into a destination that is already mapped.
double warmMemcpy(OdUInt8* pDest, const OdUInt8* pSource, size_t byteCount) {
  const Clock::time_point start = Clock::now();
  std::memcpy(pDest, pSource, byteCount);
  benchmark::DoNotOptimize(pDest);
  benchmark::ClobberMemory();
  return secondsSince(start);
}

template <class Operation>
void againstMemcpy(benchmark::State& state, size_t byteCount, Operation operation) {
  static Bytes warmSource, warmDest;
  if (warmSource.size() < byteCount) {
    warmSource.resize(byteCount);
    fillNoise(warmSource.data(), byteCount);
    warmDest.assign(byteCount, 0);
  }
  double baseline = 0, warm = 0, measured = 0;
  for (auto _ : state) {
    baseline += freshMemcpy(warmSource.data(), byteCount);
    warm += warmMemcpy(warmDest.data(), warmSource.data(), byteCount);
    const Clock::time_point start = Clock::now();
    operation();
    const double seconds = secondsSince(start);
    measured += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["x_memcpy"] = measured / baseline;
  state.counters["x_warm_memcpy"] = measured / warm;
  state.counters["memcpy_ms"] = 1e3 * baseline / double(state.iterations());
  state.SetBytesProcessed(OdInt64(byteCount) * OdInt64(state.iterations()));
}

void readAgainstMemcpy(benchmark::State& state, const Bytes& file) {
  OdUInt64 pixelBytes = 0;
  auto read = [&file, &pixelBytes] {
    OdStreamBufPtr stream(OdMemoryStream::createReadOnly(file.data(), file.size()).get());
    OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
    if (!image) throw OdError(eInvalidInput);
    pixelBytes = OdUInt64(image->scanLineSize()) * image->imageHeight();
    benchmark::DoNotOptimize(image->scanLineData());
  };
  read();  // the image's byte count for the baseline, and a warm-up
  againstMemcpy(state, size_t(pixelBytes), read);
}

void BM_Read24BottomUp(benchmark::State& state) {
  static const Bytes file = uncompressed24(false);
  readAgainstMemcpy(state, file);
}
void BM_Read24TopDown(benchmark::State& state) {
  static const Bytes file = uncompressed24(true);
  readAgainstMemcpy(state, file);
}
void BM_ReadRle8(benchmark::State& state) {
  static const Bytes file = runLength8();
  readAgainstMemcpy(state, file);
}
void BM_ReadBitfields16(benchmark::State& state) {
  static const Bytes file = bitfields565();
  readAgainstMemcpy(state, file);
}

// A 24-bit image whose pixels lie red first, so the module writes it through the swap view.
class RedFirstImage : public OdGiRasterImage {
 public:
  OdBinaryData rows;

  OdUInt32 imageWidth() const override { return kSide; }
  OdUInt32 imageHeight() const override { return kSide; }
  Units defaultResolution(double& x, double& y) const override {
    x = y = 2835.0;
    return kMeter;
  }
  OdUInt32 colorDepth() const override { return 24; }
  OdUInt32 paletteColorCount() const override { return 0; }
  ODCOLORREF paletteColor(OdUInt32) const override { return 0; }
  OdUInt32 paletteByteSize() const override { return 0; }
  void copyPaletteBytes(OdUInt8*) const override {}
  void copyScanLines(OdUInt8* pBuffer, OdUInt32 first, OdUInt32 count) const override {
    const size_t row = scanLineSize();
    std::memcpy(pBuffer, rows.getPtr() + first * row, count * row);
  }
  const OdUInt8* scanLineData() const override { return rows.getPtr(); }
  PixelLayout& describePixelFormat(PixelLayout& layout) const override {
    layout.setRGB();
    return layout;
  }
};

void BM_WriteRedFirst24ThroughSwapView(benchmark::State& state) {
  static OdSmartPtr<RedFirstImage> image;
  if (!image) {
    image = RxObjectImpl<RedFirstImage>::createObject();
    image->rows.resizeForOverwrite(kSide * kSide * 3);
    fillNoise(image->rows.asArrayPtr(), image->rows.size());
  }
  OdModuleHandle handle = nullptr;
  OdRxRasterServicesPtr services(odrxCreateModuleObject(&handle));
  const size_t pixelBytes = image->rows.size();
  againstMemcpy(state, pixelBytes, [&] {
    OdMemoryStreamPtr out = OdMemoryStream::createNew(pixelBytes + 54);
    if (!services->writeImageToStream(image.get(), OdRxRasterServices::kBMP, out.get()))
      throw OdError(eFileWriteError);
    benchmark::DoNotOptimize(out->data());
  });
}

BENCHMARK(BM_Read24BottomUp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Read24TopDown)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadRle8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadBitfields16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteRedFirst24ThroughSwapView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
}  // namespace
