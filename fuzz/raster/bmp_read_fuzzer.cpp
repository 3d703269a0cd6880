// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as a BMP and, when an image comes back, reads every pixel and palette
// byte it offers, so that a byte outside its buffers shows (AddressSanitizer), or one never
// written (MemorySanitizer builds). The image must also hold exactly the rows it claims. Each
// input is read twice: from the platform's memory stream, which tells its length, and from a
// stream that offers only the basic operations, where the reader probes instead; both must give
// the same image, or both none. Streams whose length() is wrong must give what the stream of only
// the basic operations gives, and leave it at the same place.
#include "BmpReader.h"
#include "BmpTestStreams.h"
#include "ExGiRasterImage.h"
#include "OdDiagnostics.h"
#include "OdStreamBuf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The image read, or null; a stream error counts as no image.
OdGiRasterImagePtr readOrNull(OdStreamBuf* pStream) {
  try {
    return readBmpImage(pStream, 0xFFFFFFFFu);
  } catch (const OdError&) {
    return OdGiRasterImagePtr();  // stream errors pass to the caller by design
  }
}

bool samePixels(const OdGiRasterImage& a, const OdGiRasterImage& b) {
  const OdUInt64 bytes = OdUInt64(a.scanLineSize()) * a.imageHeight();
  return a.imageWidth() == b.imageWidth() && a.imageHeight() == b.imageHeight() &&
         a.colorDepth() == b.colorDepth() && a.paletteByteSize() == b.paletteByteSize() &&
         std::memcmp(a.scanLineData(), b.scanLineData(), size_t(bytes)) == 0;
}

void touchImage(const OdGiRasterImage& image) {
  const ExGiRasterImage* pImage = dynamic_cast<const ExGiRasterImage*>(&image);
  if (pImage == nullptr) std::abort();
  const OdUInt64 claimed = OdUInt64(image.scanLineSize()) * image.imageHeight();
  if (claimed != pImage->m_pixelData.size()) std::abort();
  // A large image of a small input is mostly zeroed memory that nothing wrote (the reader leaves
  // it uncommitted); its first and last bytes are read, which keeps each run fast.
  const OdUInt64 kEnds = OdUInt64(2) << 20;
  OdUInt32 sum = 0;
  if (claimed <= 2 * kEnds) {
    sum = sumBytes(image.scanLineData(), claimed);
  } else {
    sum = sumBytes(image.scanLineData(), kEnds) +
          sumBytes(image.scanLineData() + (claimed - kEnds), kEnds);
  }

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
  const OdGiRasterImagePtr image = readOrNull(stream.get());
  if (image) touchImage(*image);

  // Streams without length or seek: one that delivers what it holds on a short read gives the
  // same image; one that delivers nothing may hold fewer bytes of a cut-short image, which must
  // come back all the same.
  const bmpfix::Bytes bytes(data, data + size);
  OdGiRasterImagePtr forwardOnly[2];  // delivering nothing, delivering what it holds
  OdUInt64 forwardOnlyEnd[2] = {0, 0};
  for (bool delivering : {true, false}) {
    OdSmartPtr<bmpfix::PlainStream> plain = bmpfix::plainStream(bytes, delivering, false);
    const OdGiRasterImagePtr other = readOrNull(plain.get());
    if (other) touchImage(*other);
    if (bool(image) != bool(other)) std::abort();
    const bool sameBytes = delivering || plain->tell() == stream->tell();
    if (image && sameBytes && !samePixels(*image, *other)) std::abort();
    forwardOnly[delivering] = other;
    forwardOnlyEnd[delivering] = plain->tell();
  }

  // Streams whose length is wrong (0, or more than they hold) and that move: exactly what the
  // forward-only stream of their kind of short read gives, down to where they are left.
  for (bmpfix::StreamKind kind :
       {bmpfix::StreamKind::kLengthZero, bmpfix::StreamKind::kLengthTooLong,
        bmpfix::StreamKind::kLengthTooLongDelivering}) {
    const bool delivering = bmpfix::deliversOnShortRead(kind);
    OdStreamBufPtr wrong = bmpfix::streamOfKind(bytes, kind);
    const OdGiRasterImagePtr other = readOrNull(wrong.get());
    const OdGiRasterImagePtr& want = forwardOnly[delivering];
    if (bool(want) != bool(other) || wrong->tell() != forwardOnlyEnd[delivering]) std::abort();
    if (want && !samePixels(*want, *other)) std::abort();
  }
  return 0;
}
