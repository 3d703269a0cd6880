// SPDX-License-Identifier: Apache-2.0
// Reading and writing a 64-megapixel BMP, each reported as a ratio to memcpy of the same bytes,
// and the reader's peak memory as a ratio to the image it makes.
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
// The forward-only cases read the same files through a stream whose length() and seek() raise
// and through the memory stream, in the same loop: "x_memory_stream" is the first's time over the
// second's.
//
// Top-down rows are also read through the platform's file stream, from a file of the same pixels
// stored bottom-up and one stored top-down, in the same loop: "x_bottom_up" is the top-down
// file's time over the bottom-up file's.
//
// Peak memory is measured in a fresh child process per case (POSIX): the child resets its peak
// resident size, reads the image (or, for the baseline, copies the image's byte count into fresh
// memory) and reports how far the peak grew. "x_image" is that growth over the finished image's
// byte count, "x_memcpy_peak" over the baseline's growth. The input file lies in memory that the
// child shares with its parent, so it is not counted.
//
// Targets: x_memcpy of the 24-bit bottom-up read <= 1.2, of the top-down read <= 1.5, of the
// 16-bit bit-field read <= 1.3, of RLE8 with runs of 1 to 40 pixels <= 1.3, of the swap-view write
// <= 3; x_bottom_up of the file-stream top-down read <= 1.05; x_image of the 16-bit bit-field
// read <= 1.15. The forward-only cases have no target: their x_memory_stream says what a stream
// without length or seek costs. Run with --benchmark_min_time=2 --benchmark_repetitions=5 (or more)
// for figures and take the medians; the shortest setting gives one iteration a case.
#include "BmpFormat.h"
#include "BmpReader.h"
#include "OdAlloc.h"
#include "OdRxModule.h"
#include "OdRxRasterServices.h"
#include "OdStreamBuf.h"
#include "ResidentMemory.h"
#include "RxObjectImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

extern "C" OdRxModule* odrxCreateModuleObject(OdModuleHandle* pModuleHandle);

namespace {
typedef std::vector<OdUInt8> Bytes;
typedef std::chrono::steady_clock Clock;

// 8192 x 8192 = 64 megapixels; 1024 x 1024 with TELKODA_BENCH_QUICK set (as CI runs every
// benchmark once, to see that it still works).
const OdUInt32 kSide = std::getenv("TELKODA_BENCH_QUICK") != nullptr ? 1024 : 8192;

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

// Runs of 1 to 40 pixels, as scanned drawings and icons have: encoded runs of 1 to 40 equal
// pixels and absolute runs of 3 to 40 literal pixels in random order and length.
Bytes runLength8ShortRuns() {
  Bytes table(1024), pixels;
  fillNoise(table.data(), table.size());
  std::mt19937 random(8192);
  for (OdUInt32 y = 0; y < kSide; ++y) {
    for (OdUInt32 x = 0; x < kSide;) {
      const OdUInt32 left = kSide - x;
      if (random() % 2 != 0 || left < 3) {
        const OdUInt32 n = std::min<OdUInt32>(1 + random() % 40, left);
        pixels.push_back(OdUInt8(n));
        pixels.push_back(OdUInt8(random()));
        x += n;
      } else {
        const OdUInt32 n = std::min<OdUInt32>(3 + random() % 38, left);
        pixels.push_back(0);
        pixels.push_back(OdUInt8(n));
        for (OdUInt32 k = 0; k < n + (n & 1); ++k) pixels.push_back(OdUInt8(random()));
        x += n;
      }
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
void BM_ReadRle8ShortRuns(benchmark::State& state) {
  static const Bytes file = runLength8ShortRuns();
  readAgainstMemcpy(state, file);
}
void BM_ReadBitfields16(benchmark::State& state) {
  static const Bytes file = bitfields565();
  readAgainstMemcpy(state, file);
}

// ---- Top-down and bottom-up rows through the platform's file stream ----

// A file of the bench's folder for temporary data, removed with the object.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& name, const Bytes& bytes)
      : m_path(std::filesystem::temp_directory_path() /
               ("bmp_bench_" + std::to_string(std::random_device()()) + "_" + name)) {
    std::FILE* out = std::fopen(m_path.string().c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0)
      throw OdError(eFileWriteError);
  }
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  OdString name() const { return OdString(m_path.string().c_str()); }

 private:
  std::filesystem::path m_path;
};

double readFileSeconds(const TemporaryFile& file) {
  const Clock::time_point start = Clock::now();
  OdStreamBufPtr stream =
      OdFileStreamBuf::open(file.name(), Oda::kFileRead, Oda::kShareDenyNo, Oda::kOpenExisting);
  OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
  if (!image) throw OdError(eInvalidInput);
  benchmark::DoNotOptimize(image->scanLineData());
  image.release();
  return secondsSince(start);
}

void BM_ReadFileStreamTopDownVsBottomUp(benchmark::State& state) {
  // Made once a run (the case is entered more than once) and removed when the program ends.
  static const TemporaryFile bottomUp("bottom_up.bmp", uncompressed24(false));
  static const TemporaryFile topDown("top_down.bmp", uncompressed24(true));
  readFileSeconds(bottomUp);  // both files into the page cache
  readFileSeconds(topDown);
  double bottomUpSeconds = 0, topDownSeconds = 0;
  for (auto _ : state) {
    bottomUpSeconds += readFileSeconds(bottomUp);
    const double seconds = readFileSeconds(topDown);
    topDownSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["x_bottom_up"] = topDownSeconds / bottomUpSeconds;
  state.counters["bottom_up_ms"] = 1e3 * bottomUpSeconds / double(state.iterations());
}

// ---- Streams without length or seek ----

// A read-only stream over bytes in memory that offers only its position, reads of n bytes and
// of one byte: length() and seek() raise, as they may for a host's network or pipe stream.
class ForwardOnlyStream : public OdStreamBuf {
 public:
  const OdUInt8* data = nullptr;
  OdUInt64 size = 0;

  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override { throw OdError(eNotImplementedYet); }
  OdUInt64 seek(OdInt64, OdDb::FilerSeekType) override { throw OdError(eNotImplementedYet); }
  OdUInt8 getByte() override {
    if (m_pos >= size) throw OdError_FileException(eEndOfFile, OD_T("forward-only"));
    return data[m_pos++];
  }
  void getBytes(void* buffer, OdUInt32 count) override {
    if (count > size - m_pos) throw OdError_FileException(eEndOfFile, OD_T("forward-only"));
    std::memcpy(buffer, data + m_pos, count);
    m_pos += count;
  }

 private:
  OdUInt64 m_pos = 0;
};

double readStreamSeconds(OdStreamBuf* pStream) {
  const Clock::time_point start = Clock::now();
  OdGiRasterImagePtr image = readBmpImage(pStream, bmp::kTypeAny);
  if (!image) throw OdError(eInvalidInput);
  benchmark::DoNotOptimize(image->scanLineData());
  image.release();
  return secondsSince(start);
}

// The same file through the platform's memory stream and through a forward-only stream, in the
// same loop: "x_memory_stream" is the forward-only read's time over the memory stream's.
void forwardOnlyAgainstMemory(benchmark::State& state, const Bytes& file) {
  double memorySeconds = 0, forwardSeconds = 0;
  for (auto _ : state) {
    OdStreamBufPtr memory(OdMemoryStream::createReadOnly(file.data(), file.size()).get());
    memorySeconds += readStreamSeconds(memory.get());
    OdSmartPtr<ForwardOnlyStream> forward = RxObjectImpl<ForwardOnlyStream>::createObject();
    forward->data = file.data();
    forward->size = file.size();
    const double seconds = readStreamSeconds(forward.get());
    forwardSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["x_memory_stream"] = forwardSeconds / memorySeconds;
  state.counters["memory_stream_ms"] = 1e3 * memorySeconds / double(state.iterations());
}

void BM_ForwardOnly24BottomUp(benchmark::State& state) {
  static const Bytes file = uncompressed24(false);
  forwardOnlyAgainstMemory(state, file);
}
void BM_ForwardOnly24TopDown(benchmark::State& state) {
  static const Bytes file = uncompressed24(true);
  forwardOnlyAgainstMemory(state, file);
}
void BM_ForwardOnlyRle8ShortRuns(benchmark::State& state) {
  static const Bytes file = runLength8ShortRuns();
  forwardOnlyAgainstMemory(state, file);
}
void BM_ForwardOnlyBitfields16(benchmark::State& state) {
  static const Bytes file = bitfields565();
  forwardOnlyAgainstMemory(state, file);
}

// ---- Peak memory ----

#ifndef _WIN32
// Runs the operation in a child process and gives how far its peak resident size grew, in bytes.
template <class Operation>
double peakGrowthInChild(Operation operation) {
  int channel[2];
  if (pipe(channel) != 0) throw OdError(eNotApplicable);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const rastertest::ResidentMemory memory;  // the peak starts from the current size
    operation();
    const double growth = 1024.0 * double(memory.peakGrowthKiB());
    const ssize_t written = write(channel[1], &growth, sizeof growth);
    _exit(written == ssize_t(sizeof growth) ? 0 : 1);
  }
  close(channel[1]);
  double growth = -1;
  const ssize_t got = read(channel[0], &growth, sizeof growth);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != ssize_t(sizeof growth) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw OdError(eNotApplicable);
  return growth;
}

void peakAgainstImage(benchmark::State& state, const Bytes& file) {
  OdStreamBufPtr probeStream(OdMemoryStream::createReadOnly(file.data(), file.size()).get());
  OdGiRasterImagePtr probe = readBmpImage(probeStream.get(), bmp::kTypeAny);
  const size_t imageBytes = size_t(probe->scanLineSize()) * probe->imageHeight();
  probe.release();
  static Bytes warmSource;
  if (warmSource.size() < imageBytes) {
    warmSource.resize(imageBytes);
    fillNoise(warmSource.data(), imageBytes);
  }
  double read = 0, copy = 0;
  for (auto _ : state) {
    copy = peakGrowthInChild([imageBytes] {
      void* pDest = odrxAlloc(imageBytes);
      std::memcpy(pDest, warmSource.data(), imageBytes);
      benchmark::DoNotOptimize(pDest);
      benchmark::ClobberMemory();
    });
    read = peakGrowthInChild([&file] {
      OdStreamBufPtr stream(OdMemoryStream::createReadOnly(file.data(), file.size()).get());
      OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
      benchmark::DoNotOptimize(image->scanLineData());
    });
  }
  state.counters["x_image"] = read / double(imageBytes);
  state.counters["x_memcpy_peak"] = read / copy;
  state.counters["peak_MiB"] = read / double(1 << 20);
}

void BM_PeakMemoryBitfields16(benchmark::State& state) {
  static const Bytes file = bitfields565();
  peakAgainstImage(state, file);
}
#endif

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

BENCHMARK(BM_Read24BottomUp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read24TopDown)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileStreamTopDownVsBottomUp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRle8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRle8ShortRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBitfields16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardOnly24BottomUp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardOnly24TopDown)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardOnlyRle8ShortRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardOnlyBitfields16)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_PeakMemoryBitfields16)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_WriteRedFirst24ThroughSwapView)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace
