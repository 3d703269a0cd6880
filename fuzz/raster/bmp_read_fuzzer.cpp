// Reads arbitrary bytes as a BMP and, when an image comes back, reads every pixel and palette
// byte it offers, so that a byte outside its buffers shows (AddressSanitizer), or one never
// written (MemorySanitizer builds). The image must also hold exactly the rows it claims.
#include "BmpReader.h"
#include "ExGiRasterImage.h"
#include "OdDiagnostics.h"
#include "OdStreamBuf.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

// Under MemorySanitizer every byte handed out is checked to have been written; a branch on a
// checksum would not do, as the sanitizer may prove an equality false from the written bits alone.
#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#include <sanitizer/msan_interface.h>
#define CHECK_WRITTEN(p, n) __msan_check_mem_is_initialized((p), (n))
#endif
#endif
#ifndef CHECK_WRITTEN
#define CHECK_WRITTEN(p, n) ((void)0)
#endif

namespace {
// The reader's consistency reports are expected for hostile input; keep the output quiet.
void ignoreReport(const char*, const char*, int) {}

OdUInt32 sumBytes(const OdUInt8* p, OdUInt64 count) {
  CHECK_WRITTEN(p, count);
  OdUInt32 sum = 0;
  for (OdUInt64 i = 0; i < count; ++i) sum = sum * 31 + p[i];
  return sum;
}

void touchImage(const OdGiRasterImage& image) {
  const ExGiRasterImage* pImage = dynamic_cast<const ExGiRasterImage*>(&image);
  if (pImage == nullptr) std::abort();
  const OdUInt64 claimed = OdUInt64(image.scanLineSize()) * image.imageHeight();
  if (claimed != pImage->m_pixelData.size()) std::abort();
  OdUInt32 sum = sumBytes(image.scanLineData(), claimed);

  std::vector<OdUInt8> palette(image.paletteByteSize());
  if (!palette.empty()) image.copyPaletteBytes(palette.data());
  sum += sumBytes(palette.data(), palette.size());
  for (OdUInt32 i = 0; i < image.paletteColorCount(); ++i) sum += image.paletteColor(i);

  // Keeps the reads from being optimised away.
  if (sum == 0x9E3779B9u) {
    volatile int sink = 0;
    sink = sink + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (odSetAssertFunc(&ignoreReport), true);
  (void)quiet;
  OdStreamBufPtr stream(OdMemoryStream::createReadOnly(data, size).get());
  try {
    OdGiRasterImagePtr image = readBmpImage(stream.get(), 0xFFFFFFFFu);
    if (image) touchImage(*image);
  } catch (const OdError&) {
    // Stream errors pass to the caller by design.
  }
  return 0;
}
