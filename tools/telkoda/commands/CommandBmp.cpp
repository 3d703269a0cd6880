// SPDX-License-Identifier: Apache-2.0
// telkoda bmp info|copy|detect: reads, writes and recognises BMP files through the library's
// raster module, loaded as the platform loads it.
#include "Cli.h"
#include "Commands.h"
#include "FileError.h"
#include "Host.h"
#include "InputFile.h"
#include "OutputTarget.h"
#include "ProgressLine.h"
#include "PathFacts.h"
#include "StandardOutput.h"
#include "TerminalText.h"
#include "WideText.h"
#include "WindowsFileName.h"

#include "OdModuleLoader.h"
#include "OdRxRasterServices.h"
#include "RxObjectImpl.h"
#include "TELKODALibVersion.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {
void printBmpHelp() {
  cli::printOut(
      "Usage: telkoda bmp info FILE\n"
      "       telkoda bmp copy [--quiet] [--accept-cut] IN OUT\n"
      "       telkoda bmp detect FILE\n\n"
      "Reads, writes and recognises BMP files through the library's raster module,\n"
      "which is loaded as the platform loads it (from the platform library's folder, or\n"
      "from the file that TELKODA_MODULE names with its full path).\n\n"
      "Commands:\n"
      "  info FILE      one 'key: value' line for each value of the image read\n"
      "  copy IN OUT    reads IN and writes it to OUT as an uncompressed BMP; OUT may\n"
      "                 be - for standard output, and an existing OUT is replaced only\n"
      "                 once the new file is completely written (IN may be OUT); at a\n"
      "                 terminal, a copy of more than half a second shows its progress\n"
      "                 on standard error, unless --quiet is given; a file that ends\n"
      "                 inside its pixel rows is refused, naming how much is missing,\n"
      "                 unless --accept-cut is given: then what is there is copied,\n"
      "                 the missing bytes as 0, and the summary line says so\n"
      "  detect FILE    the type that the first bytes show ('BMP ') or 'unknown'\n\n"
      "FILE and IN may be - for standard input. Exit status 1 when a file gives no\n"
      "image, changed while it was read, is cut short (copy), or cannot be written.\n"
      "info tells a cut in a 'cut short' line.\n");
}

// The module file cannot be loaded; the text names the file and the reason.
class ModuleUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The module file that the host loads: the library of this version by its file name alone, which
// the platform's loader takes from its module folder (the platform library's own folder).
// TELKODA_MODULE names another; it is taken as any input is: a name that leads to a named pipe,
// a folder or a device is refused rather than handed to the system's loader, which would wait
// on a pipe for a writer.
std::string moduleFile() {
  std::string named;
  if (!cli::environmentValue("TELKODA_MODULE", named)) return TELKODALIB_MODULE_FILE_NAME;
  const cli::PathKind kind = cli::examinePath(named).kind;
  if (kind != cli::PathKind::kRegular && kind != cli::PathKind::kMissing)
    throw ModuleUnavailable(cli::escaped(named) +
                            " (TELKODA_MODULE): " + cli::unreadableKindReason(kind));
  return named;
}

OdModuleLoader loadModuleFile() {
  try {
    return OdModuleLoader(cli::odText(moduleFile()));
  } catch (const OdError& e) {
    throw ModuleUnavailable(toUtf8(e.description()));
  }
}

// The raster module loaded for one command; unloaded when it ends.
class RasterModule {
 public:
  RasterModule() : m_loader(loadModuleFile()) {
    m_pServices = OdRxRasterServices::cast(m_loader.module());
    if (m_pServices.isNull())
      throw OdError(eInvalidModule, OdString("the module gives no raster services"));
  }
  ~RasterModule() { m_pServices = nullptr; }
  OdRxRasterServices* operator->() const { return m_pServices.get(); }

 private:
  OdModuleLoader m_loader;
  OdRxRasterServicesPtr m_pServices;
};

std::string typeText(OdUInt32 type) {
  if (type == OdRxRasterServices::kUnknown) return "unknown";
  std::string text;
  for (int i = 0; i < 4; ++i) text += char((type >> (8 * i)) & 0xFF);
  return text;
}

// The compression field's meaning depends on the header family: OS/2 2.x headers (16 to 64
// bytes, but for the Windows lengths 40, 52 and 56) give 3 and 4 other meanings.
std::string compressionText(OdUInt32 value, bool os2) {
  static const char* const kWindows[] = {
      "none", "RLE8", "RLE4", "bit fields", "JPEG", "PNG", "bit fields with alpha"};
  static const char* const kOs2[] = {"none", "RLE8", "RLE4", "Huffman 1D", "RLE24"};
  const OdUInt32 count = os2 ? 5 : 7;
  const char* const* names = os2 ? kOs2 : kWindows;
  return std::to_string(value) + (value < count ? std::string(" (") + names[value] + ")" : "");
}

OdUInt32 readUInt32(OdStreamBuf& stream, OdUInt64 position) {
  OdUInt8 b[4] = {0, 0, 0, 0};
  stream.seek(OdInt64(position), OdDb::kSeekFromStart);
  stream.getBytes(b, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | OdUInt32(b[3]) << 24;
}

// The compression field of the file's information header; a core header has none, nor has an
// OS/2 header too short to hold it.
std::string fileCompression(OdStreamBuf& stream) {
  const OdUInt32 headerLength = readUInt32(stream, 14);
  if (headerLength == 12) return "0 (none: core header)";
  const bool os2 = headerLength >= 16 && headerLength <= 64 && headerLength != 40 &&
                   headerLength != 52 && headerLength != 56;
  if (os2 && headerLength < 20) return compressionText(0, true);
  return compressionText(readUInt32(stream, 30), os2);
}

std::string unitsText(OdGiRasterImage::Units units) {
  static const char* const kNames[] = {"none", "millimetre", "centimetre", "metre",
                                       "inch", "foot",       "kilometre",  "micrometre"};
  const int u = int(units);
  return std::to_string(u) + (u >= 0 && u < 8 ? std::string(" (") + kNames[u] + ")" : "");
}

std::string transparencyText(OdGiRasterImage::TransparencyMode mode) {
  switch (mode) {
    case OdGiRasterImage::kTransparencyDef:
      return "-1 (default)";
    case OdGiRasterImage::kTransparencyOff:
      return "0 (off)";
    case OdGiRasterImage::kTransparency1Bit:
      return "1 (1-bit)";
    case OdGiRasterImage::kTransparency8Bit:
      return "2 (8-bit alpha)";
  }
  return std::to_string(int(mode));
}

// As a stream prints a double by default: six significant digits, the shorter notation.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The pixel data's offset in the file: the header's pixel data offset, or where the header
// fields end when it is 0 (the pixel rows follow them), as the module reads a file.
OdUInt64 pixelDataStart(OdStreamBuf& stream) {
  const OdUInt32 offset = readUInt32(stream, 10);
  if (offset != 0) return offset;
  const OdUInt32 headerLength = readUInt32(stream, 14);
  if (headerLength == 12) return 26;
  if (headerLength == 40 || headerLength == 56) return 54;  // 56: the masks count as colours
  return 14 + OdUInt64(headerLength);                       // read whole
}

// An image with what its file lacks of its pixel rows; 0 missing for a whole file.
struct ReadImage {
  OdGiRasterImagePtr image;
  OdUInt64 missing = 0;     // bytes of pixel rows that the file does not hold
  OdUInt64 pixelBytes = 0;  // bytes of pixel rows that the image has
};

// "18 of the 24 bytes of its pixel rows are missing (2 of its 2 rows are not whole)".
std::string cutText(const ReadImage& read) {
  const OdUInt64 row = read.image->scanLineSize();
  const OdUInt64 notWhole = row == 0 ? 0 : (read.missing + row - 1) / row;
  return std::to_string(read.missing) + " of the " + std::to_string(read.pixelBytes) +
         " bytes of its pixel rows are missing (" + std::to_string(notWhole) + " of its " +
         std::to_string(read.image->imageHeight()) + " rows are not whole)";
}

void printInfo(const ReadImage& read, const std::string& compression) {
  const OdGiRasterImage& image = *read.image;
  double x = 0, y = 0;
  const OdGiRasterImage::Units units = image.defaultResolution(x, y);
  const auto line = [](const char* key, const std::string& value) {
    cli::printOut(std::string(key) + ": " + value + "\n");
  };
  line("width", std::to_string(image.imageWidth()));
  line("height", std::to_string(image.imageHeight()));
  line("bits", std::to_string(image.colorDepth()));
  line("compression", compression);
  line("palette colours", std::to_string(image.paletteColorCount()));
  line("palette bytes", std::to_string(image.paletteByteSize()));
  line("x resolution", number(x));
  line("y resolution", number(y));
  line("units", unitsText(units));
  line("transparency mode", transparencyText(image.transparencyMode()));
  if (read.missing != 0) line("cut short", cutText(read));
  cli::flushOut();
}

// The image of an input, or null after one line on standard error. The module reads the stream
// of the file opened here, so that a BMP is read by its content whatever its name ends in, as
// detect recognises it. A file that ends inside its pixel rows gives an image all the same (the
// module keeps the rows read before the end and leaves the rest 0); the host learns of the cut
// from its own stream, which raised the end of the data to the module, and counts what is
// missing from where the pixel data starts.
ReadImage readImage(RasterModule& module, const cli::InputFile& in) {
  ReadImage read;
  OdStreamBufPtr pStream = in.stream();
  read.image = in.checkedRead([&] { return module->readImageFromStream(pStream.get()); });
  if (read.image.isNull()) {
    cli::fileError(in.name(), "gives no BMP image");
    return read;
  }
  if (!cli::readPastTheEnd(*pStream)) return read;
  read.pixelBytes = OdUInt64(read.image->scanLineSize()) * read.image->imageHeight();
  const OdUInt64 end = in.checkedRead([&] { return pixelDataStart(*pStream); }) + read.pixelBytes;
  const OdUInt64 size = pStream->length();
  read.missing = end > size ? end - size : 0;
  if (read.missing > read.pixelBytes) read.missing = read.pixelBytes;
  return read;
}

int infoCommand(const std::string& file) {
  RasterModule module;
  cli::InputFile in(file);
  const ReadImage read = readImage(module, in);
  if (read.image.isNull()) return cli::kFailed;
  const std::string compression = in.checkedRead([&] { return fileCompression(*in.stream()); });
  printInfo(read, compression);
  return cli::kOk;
}

// Standard output gets the BMP that the module writes into memory.
void writeToStandardOutput(RasterModule& module, const OdGiRasterImage& image,
                           cli::OutputTarget& target) {
  OdMemoryStreamPtr pMemory = OdMemoryStream::createNew();
  if (!module->writeImageToStream(&image, OdRxRasterServices::kBMP, pMemory.get()))
    throw cli::FileError(target.name(), "the image cannot be written as BMP");
  target.write(pMemory->data(), pMemory->size());
}

// The colour depths that BMP readers read: 1, 4, 8, 16, 24 and 32 bits, and 2, which the module
// reads and writes too. The module writes any depth that an image reports, so a file whose bit
// count gives another depth (0, 7, 64, ...) would be copied into a file that no program reads.
bool isReadableDepth(OdUInt32 depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 ||
         depth == 32;
}

int copyCommand(const std::string& in, const std::string& out, bool quiet, bool acceptCut) {
  RasterModule module;
  cli::OutputTarget target(out);
  cli::InputFile input(in);
  cli::ProgressLine progress("bmp copy", quiet);
  progress.counted("reading", input.isStandardInput() ? 0 : input.size());
  const ReadImage read = readImage(module, input);
  const OdGiRasterImagePtr& pImage = read.image;
  if (pImage.isNull()) return cli::kFailed;
  if (read.missing != 0 && !acceptCut) {
    cli::fileError(input.name(), "is cut short: " + cutText(read) +
                                     "; nothing is written (--accept-cut copies what is there)");
    return cli::kFailed;
  }
  if (!isReadableDepth(pImage->colorDepth())) {
    cli::fileError(in, "has a colour depth of " + std::to_string(pImage->colorDepth()) +
                           " bits, which BMP readers do not read (1, 2, 4, 8, 16, 24, 32)");
    return cli::kFailed;
  }
  progress.opaque("writing", OdUInt64(pImage->scanLineSize()) * pImage->imageHeight());
  if (out == "-") {
    writeToStandardOutput(module, *pImage, target);
  } else {
    target.writeWith([&](const std::string& file) {
      if (!module->writeImageToFile(pImage.get(), cli::odFileName(file), OdRxRasterServices::kBMP))
        throw OdError(eNotApplicable, OdString("the module does not write BMP"));
    });
  }
  cli::ProgressLine::stopCurrent();
  const std::string summary =
      "Copied " + cli::escaped(input.name()) + " to " + cli::escaped(target.shownName()) + " (" +
      std::to_string(pImage->imageWidth()) + " x " + std::to_string(pImage->imageHeight()) + ", " +
      std::to_string(pImage->colorDepth()) + " bits)" +
      (read.missing != 0 ? ", cut short: " + cutText(read) + ", written as 0" : "");
  target.isStandardOutput() ? cli::printErrLine(summary) : cli::printOutLine(summary);
  return cli::kOk;
}

int detectCommand(const std::string& file) {
  RasterModule module;
  cli::InputFile in(file);
  LentInput lent(in);
  OdUInt32 type = OdRxRasterServices::kUnknown;
  try {
    type = in.checkedRead([&] { return module->detectFileFormat(cli::odFileName(file)); });
  } catch (const OdError& e) {
    // A file of fewer than two bytes holds no signature: it is not BMP like any other such file.
    if (e.code() != eEndOfFile) throw;
  }
  cli::printOutLine(typeText(type));
  return cli::kOk;
}

int runSubcommand(const std::vector<std::string>& operands, bool quiet, bool acceptCut) {
  const std::string& what = operands[0];
  const size_t wanted = what == "copy" ? 3 : 2;
  if (what != "info" && what != "copy" && what != "detect")
    return cli::unknownCommand("bmp", what);
  if (operands.size() != wanted)
    return cli::usage("bmp " + what + ": expects " + (wanted == 3 ? "IN OUT" : "FILE"));
  HostSession session("[bmp] ");
  if (what == "info") return infoCommand(operands[1]);
  if (what == "copy") return copyCommand(operands[1], operands[2], quiet, acceptCut);
  return detectCommand(operands[1]);
}
}  // namespace

int runBmpCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {}, {"--quiet", "--accept-cut"}, parsed, problem)) return cli::usage("bmp: " + problem);
  if (parsed.help) {
    printBmpHelp();
    return cli::kOk;
  }
  if (parsed.operands.empty()) return cli::usage("bmp: expects info, copy or detect");
  try {
    return runSubcommand(parsed.operands, parsed.has("--quiet"), parsed.has("--accept-cut"));
  } catch (const ModuleUnavailable& e) {
    cli::error(e.what());
  } catch (const OdError& e) {
    const std::string file =
        parsed.operands.size() > 1 ? cli::InputFile::nameOf(parsed.operands[1]) : "bmp";
    cli::fileError(file, reasonOf(e, file));
  } catch (const std::bad_alloc&) {
    cli::error("bmp: out of memory");
  }
  return cli::kFailed;
}

// ---------------------------------------------------------------------------------------------
// The demo's BMP step.

namespace {
// A red-first 24-bit picture made by the host: the module writes it through its swap view.
class DemoImage : public OdGiRasterImage {
 public:
  static const OdUInt32 kWidth = 5, kHeight = 3;
  DemoImage() {
    m_rows.resize(kHeight * scanLineSize());
    for (OdUInt32 y = 0; y < kHeight; ++y)
      for (OdUInt32 x = 0; x < kWidth; ++x) {
        OdUInt8* p = m_rows.asArrayPtr() + y * scanLineSize() + 3 * x;
        p[0] = OdUInt8(50 * x);        // red
        p[1] = OdUInt8(100 * y);       // green
        p[2] = OdUInt8(255 - 40 * x);  // blue
      }
  }
  OdUInt32 imageWidth() const override { return kWidth; }
  OdUInt32 imageHeight() const override { return kHeight; }
  Units defaultResolution(double& x, double& y) const override {
    x = y = 2835.0;
    return kMeter;
  }
  OdUInt32 colorDepth() const override { return 24; }
  OdUInt32 paletteColorCount() const override { return 0; }
  ODCOLORREF paletteColor(OdUInt32) const override { return 0; }
  OdUInt32 paletteByteSize() const override { return 0; }
  void copyPaletteBytes(OdUInt8*) const override {}
  void copyScanLines(OdUInt8* p, OdUInt32 first, OdUInt32 count) const override {
    if (OdUInt64(first) + count > kHeight) throw OdError_InvalidIndex();
    std::copy(m_rows.begin() + first * scanLineSize(),
              m_rows.begin() + (first + count) * scanLineSize(), p);
  }
  const OdUInt8* scanLineData() const override { return m_rows.getPtr(); }
  PixelLayout& describePixelFormat(PixelLayout& layout) const override {
    layout.setRGB();
    return layout;
  }
  // The red, green and blue of one pixel.
  const OdUInt8* pixel(OdUInt32 x, OdUInt32 y) const {
    return m_rows.getPtr() + y * scanLineSize() + 3 * x;
  }

 private:
  OdBinaryData m_rows;
};

// True when every pixel of the image read back has the colours of the picture, blue first.
bool samePixels(const DemoImage& made, const OdGiRasterImage& read) {
  if (read.imageWidth() != DemoImage::kWidth || read.imageHeight() != DemoImage::kHeight ||
      read.colorDepth() != 24 || read.scanLineData() == nullptr)
    return false;
  for (OdUInt32 y = 0; y < DemoImage::kHeight; ++y)
    for (OdUInt32 x = 0; x < DemoImage::kWidth; ++x) {
      const OdUInt8* rgb = made.pixel(x, y);
      const OdUInt8* bgr = read.scanLineData() + y * read.scanLineSize() + 3 * x;
      if (bgr[0] != rgb[2] || bgr[1] != rgb[1] || bgr[2] != rgb[0]) return false;
    }
  return true;
}
}  // namespace

bool runDemoBmpStep(const std::string& folder) {
  const std::string file = (fs::u8path(folder) / "picture.bmp").u8string();
  HostSession session("[bmp] ");
  std::unique_ptr<RasterModule> pModule;
  try {
    pModule.reset(new RasterModule);
  } catch (const ModuleUnavailable& e) {
    cli::error(std::string("demo: bmp: ") + e.what());
    return false;
  }
  RasterModule& module = *pModule;
  OdSmartPtr<DemoImage> pMade = RxObjectImpl<DemoImage>::createObject();
  if (!module->writeImageToFile(pMade.get(), cli::odText(file), OdRxRasterServices::kBMP))
    return false;
  cli::printOutLine("bmp: wrote a red-first " + std::to_string(DemoImage::kWidth) + " x " +
                    std::to_string(DemoImage::kHeight) + " picture to " + cli::escaped(file) +
                    " (" + std::to_string(fs::file_size(fs::u8path(file))) +
                    " bytes, blue first as BMP stores it)");
  const OdUInt32 type = module->detectFileFormat(cli::odText(file));
  OdGiRasterImagePtr pRead = module->readImageFromFile(cli::odText(file));
  if (pRead.isNull()) {
    cli::fileError(file, "gives no BMP image");
    return false;
  }
  const bool same = samePixels(*pMade, *pRead);
  cli::printOutLine("bmp: detected as '" + typeText(type) +
                    "', read back: " + std::to_string(pRead->imageWidth()) + " x " +
                    std::to_string(pRead->imageHeight()) + ", " +
                    std::to_string(pRead->colorDepth()) + " bits, pixels " +
                    (same ? "match" : "DIFFER"));
  return same && type == OdRxRasterServices::kBMP;
}
