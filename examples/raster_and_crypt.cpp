// SPDX-License-Identifier: Apache-2.0
// Reads a BMP file through the raster module and writes it again, then protects the written
// file's bytes with the crypt service: encrypted and decrypted with a key derived from a
// password, signed with a certificate of the user's personal store and verified.
//
//   raster_and_crypt IN.bmp OUT.bmp PASSWORD-FILE SUBJECT ISSUER SERIAL
//
// PASSWORD-FILE holds the password in its first line. SUBJECT, ISSUER and SERIAL name the
// signing certificate (serial in lower-case hex, most significant byte first). Exit status 0
// when every step worked and the signature verified as valid, 1 otherwise, 2 on bad usage.
#include "AppServices.h"
#include "OdAnsiString.h"
#include "OdModuleLoader.h"
#include "OdRxRasterServices.h"
#include "OdRxSystemServices.h"
#include "TELKODALibVersion.h"
#include "WinNTCrypt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {
// A step that did not work; the text names the file or the step and the reason.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string utf8(const OdString& text) {
  return OdAnsiString(text).c_str();
}

OdBinaryData readBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::string bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad() || !in.eof()) throw Failure(fileName + ": cannot be read");
  if (bytes.size() > 0x7FFFFFFF) throw Failure(fileName + ": too large for one chunk");
  OdBinaryData data;
  data.resizeForOverwrite(static_cast<OdUInt32>(bytes.size()));
  if (!bytes.empty()) std::memcpy(data.asArrayPtr(), bytes.data(), bytes.size());
  return data;
}

std::string firstLine(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) throw Failure(fileName + ": no password in its first line");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads IN, writes it to OUT as BMP, reads OUT back and checks that it shows the same image.
void copyImage(OdRxRasterServices& raster, const std::string& in, const std::string& out) {
  // A file that is not there is told as such, not as a file that holds no image.
  if (std::FILE* pFile = std::fopen(in.c_str(), "rb"))
    std::fclose(pFile);
  else
    throw Failure(in + ": " + std::strerror(errno));
  OdGiRasterImagePtr pImage = raster.readImageFromFile(OdString(in.c_str()));
  if (pImage.isNull()) throw Failure(in + ": not an image that the raster module reads");
  if (!raster.writeImageToFile(pImage.get(), OdString(out.c_str()), OdRxRasterServices::kBMP))
    throw Failure(out + ": the image could not be written");
  OdGiRasterImagePtr pCopy = raster.readImageFromFile(OdString(out.c_str()));
  if (pCopy.isNull() || pCopy->imageWidth() != pImage->imageWidth() ||
      pCopy->imageHeight() != pImage->imageHeight() || pCopy->colorDepth() != pImage->colorDepth())
    throw Failure(out + ": read back, it is not the image that was written");
  std::printf("raster: %s (%u x %u, %u bits) written to %s and read back alike\n", in.c_str(),
              pImage->imageWidth(), pImage->imageHeight(), pImage->colorDepth(), out.c_str());
}

// Encrypts a copy of the bytes in place and decrypts it again with a second object.
void passwordRoundTrip(const OdBinaryData& bytes, const std::string& passwordFile) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kEncryptData;
  params.password = OdString(firstLine(passwordFile).c_str());
  params.nProvType = 1;  // PROV_RSA_FULL
  params.provName = OdString("Microsoft Enhanced Cryptographic Provider v1.0");
  params.nAlgId = 0x6801;  // CALG_RC4
  params.nKeyLength = 128;
  OdBinaryData data = bytes;
  OdUInt8* pData = data.asArrayPtr();
  const OdUInt32 n = data.size();
  OdWinNTCryptPtr pEncrypt = OdWinNTCrypt::createObject();
  if (!pEncrypt->initialize(params) || !pEncrypt->encryptData(pData, n))
    throw Failure("encryption: no key from the password (provider or algorithm not available)");
  OdWinNTCryptPtr pDecrypt = OdWinNTCrypt::createObject();
  if (!pDecrypt->initialize(params) || !pDecrypt->decryptData(pData, n))
    throw Failure("decryption: no key from the password");
  if (data != bytes) throw Failure("decryption: the bytes are not restored");
  std::printf("crypt: %u bytes encrypted with the password key (RC4, 128 bits) and restored\n", n);
}

std::string verify(const OdBinaryData& signature, const OdBinaryData& bytes,
                   OdSignatureDescriptionData* pDescription) {
  OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
  pVerifier->appendDataToProcessSignature(bytes);
  OdString verdict;
  pVerifier->verifyDataSignature(signature, verdict, pDescription);
  return utf8(verdict);
}

// Signs the bytes with the named certificate, verifies the signature over them and over the
// bytes changed.
void signAndVerify(const OdBinaryData& bytes, const char* subject, const char* issuer,
                   const char* serial) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  params.sCertSubject = OdString(subject);
  params.sCertIssuer = OdString(issuer);
  params.sCertSerialNum = OdString(serial);
  OdWinNTCryptPtr pSigner = OdWinNTCrypt::createObject();
  pSigner->initialize(params);
  if (!pSigner->digitalSignatureModeLaunched())
    throw Failure(std::string("signing: no certificate '") + subject + "' with a good chain");
  pSigner->appendDataToProcessSignature(bytes);
  OdBinaryData signature;
  if (!pSigner->signData(params, signature)) throw Failure("signing: no signature made");

  OdSignatureDescriptionData description;
  const std::string verdict = verify(signature, bytes, &description);
  std::printf("crypt: signed, %u bytes of signature; verified: %s (signer %s, serial %s)\n",
              signature.size(), verdict.c_str(), utf8(description.sCertSubject).c_str(),
              utf8(description.sCertSerialNum).c_str());
  if (verdict != "The digital signature is valid.") throw Failure("verification: " + verdict);

  OdBinaryData changed = bytes;
  changed.append(OdUInt8(0));
  const std::string changedVerdict = verify(signature, changed, nullptr);
  std::printf("crypt: over changed bytes: %s\n", changedVerdict.c_str());
  if (changedVerdict == verdict) throw Failure("verification: changed bytes pass as signed");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: raster_and_crypt IN.bmp OUT.bmp PASSWORD-FILE SUBJECT ISSUER SERIAL\n");
    return 2;
  }
  AppServices services;
  odrxInitialize(&services);
  int status = 0;
  try {
    // The library of this version by its file name alone: the platform's loader takes it from
    // its module folder.
    OdModuleLoader module(OdString(TELKODALIB_MODULE_FILE_NAME));
    OdRxRasterServicesPtr pRaster = OdRxRasterServices::cast(module.module());
    if (pRaster.isNull()) throw Failure(utf8(module.filePath()) + ": no raster services");
    copyImage(*pRaster, argv[1], argv[2]);
    pRaster = nullptr;  // before the module is unloaded

    OdWinNTCrypt::rxInit();
    try {
      const OdBinaryData bytes = readBytes(argv[2]);
      passwordRoundTrip(bytes, argv[3]);
      signAndVerify(bytes, argv[4], argv[5], argv[6]);
    } catch (...) {
      OdWinNTCrypt::rxUninit();
      throw;
    }
    OdWinNTCrypt::rxUninit();
  } catch (const OdError& e) {
    std::fprintf(stderr, "raster_and_crypt: %s\n", utf8(e.description()).c_str());
    status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "raster_and_crypt: %s\n", e.what());
    status = 1;
  }
  odrxUninitialize();
  return status;
}
