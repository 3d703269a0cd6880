// SPDX-License-Identifier: Apache-2.0
// An application with its own global operator new and delete, as large applications have (pools,
// memory trackers, leak checkers): its operator delete aborts on any pointer that its operator
// new did not make, so that memory made inside a library and freed by the application's inline
// code (or the other way round) stops the program at once. It runs what the examples run and the
// error paths, and keeps every text, error and description that the libraries hand out, copies,
// changes and drops them in its own code.
//
//   foreign_allocator IN.bmp OUT.bmp PASSWORD-FILE SUBJECT ISSUER SERIAL STRANGER.p7s CONTENT
//
// STRANGER.p7s is a detached signature over CONTENT by a signer whose root the stores do not
// trust: its verdict is not valid, and it describes the signer.
// Exit status 0 when every step worked, 1 when one did not; an abort is the fault looked for.
#include "OdAnsiString.h"
#include "OdModuleLoader.h"
#include "OdRxRasterServices.h"
#include "OdRxSystemServices.h"
#include "TELKODALibVersion.h"
#include "TELKODServices.h"
#include "WinNTCrypt.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// ---- the application's allocator --------------------------------------------------------------
namespace {
// Each block carries this tag just before the caller's bytes, and where its allocation began.
const std::uint64_t kMadeHere = 0x666f726569676e21ULL;
// Sits immediately before the address handed to the caller, which is why pStart is needed: that
// address is seldom the one malloc returned, and free needs the latter. The alignas keeps the size
// a multiple of 16, so stepping back one header from a 16-byte boundary lands on another one.
struct alignas(16) BlockHeader {
  std::uint64_t tag;
  void* pStart;
};
// Constant-initialized, so operator new can count blocks that static constructors ask for before
// main.
std::atomic<unsigned long> g_nMade{0};
std::atomic<unsigned long> g_nFreed{0};

// Returns nullptr when the size would overflow or malloc fails; makeOrThrow turns that into
// bad_alloc. An alignment of 0 stands for the default and is raised to 16, the header's own. A
// size of 0 still gives a block of its own, since room for the header is allocated in any case.
void* make(std::size_t size, std::size_t alignment) {
  if (alignment < alignof(BlockHeader)) alignment = alignof(BlockHeader);
  // Compared by subtraction, because the sum in the malloc call below could wrap round to a small
  // number and give a block shorter than asked for.
  if (size > SIZE_MAX - alignment - sizeof(BlockHeader)) return nullptr;
  void* pStart = std::malloc(size + alignment + sizeof(BlockHeader));
  if (pStart == nullptr) return nullptr;
  // Leaves room for the header, then rounds up to the alignment, which must be a power of two for
  // the mask to work. With a 16-byte header, pStart 0x1010 and alignment 64, 0x1010 + 16 + 63 =
  // 0x105F is masked to 0x1040, and the header lies at 0x1030. The address moves at most 16 + 63
  // bytes past pStart, so the caller's bytes still fit in the size + 64 + 16 allocated.
  const std::uintptr_t at =
      (reinterpret_cast<std::uintptr_t>(pStart) + sizeof(BlockHeader) + alignment - 1) &
      ~(std::uintptr_t(alignment) - 1);
  BlockHeader* pHeader = reinterpret_cast<BlockHeader*>(at) - 1;
  pHeader->tag = kMadeHere;
  pHeader->pStart = pStart;
  // Relaxed order is enough: the counters guard no other data and are read only for the last line
  // of main.
  g_nMade.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(at);
}

void* makeOrThrow(std::size_t size, std::size_t alignment) {
  void* p = make(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The one way back for each form of operator delete below. It reads the header just before p, so p
// must be the very address that make returned. Null is ignored, as the language requires of
// operator delete.
void giveBack(void* p) noexcept {
  if (p == nullptr) return;
  BlockHeader* pHeader = static_cast<BlockHeader*>(p) - 1;
  if (pHeader->tag != kMadeHere) {
    std::fprintf(stderr,
                 "foreign_allocator: operator delete of %p, which this program's operator new "
                 "did not make (or freed already)\n",
                 p);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
  // The header is part of the block being freed, so it has to be cleared, and pStart read from it,
  // before free is called.
  pHeader->tag = 0;
  g_nFreed.fetch_add(1, std::memory_order_relaxed);
  std::free(pHeader->pStart);
}
}  // namespace

// This and the forms that follow replace the global ones for the program. They share make and
// giveBack, so a block made by one form has the same header as a block made by another, and the
// forms of delete need not tell them apart.
void* operator new(std::size_t size) {
  return makeOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
  return makeOrThrow(size, 0);
}
// The nothrow forms call make directly: a failure comes back as nullptr instead of an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return make(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return make(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return makeOrThrow(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return makeOrThrow(size, std::size_t(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return make(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return make(size, std::size_t(alignment));
}
void operator delete(void* p) noexcept {
  giveBack(p);
}
void operator delete[](void* p) noexcept {
  giveBack(p);
}
// The size, like the alignment in the forms below, is not needed: the header already tells where
// the allocation began.
void operator delete(void* p, std::size_t) noexcept {
  giveBack(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  giveBack(p);
}
// A nothrow delete is what the language calls when a constructor throws after the matching nothrow
// new.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  giveBack(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  giveBack(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  giveBack(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  giveBack(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  giveBack(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  giveBack(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  giveBack(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  giveBack(p);
}

// ---- the application --------------------------------------------------------------------------
namespace {
// Counts references without ever deleting itself, because the object lives on the stack of main.
// The count starts at 1 for that owner.
class AppServices : public TELKODServices {
 public:
  void incrementReferences() override { ++m_nRefs; }
  void decrementReferences() override { --m_nRefs; }
  OdInt32 numRefs() const override { return m_nRefs; }

 private:
  std::atomic<OdInt32> m_nRefs{1};
};

// A step that did not work.
struct Failure {
  std::string text;
};

std::string utf8(const OdString& text) {
  const OdAnsiString bytes(text);
  return std::string(bytes.c_str(), std::size_t(bytes.getLength()));
}

void passed(const std::string& what) {
  std::printf("ok: %s\n", what.c_str());
}

// Ends the run of steps by throwing Failure, which main reports. The text is built even when the
// condition holds, so its expression must be valid in both cases.
void require(bool condition, const std::string& what) {
  if (!condition) throw Failure{what};
}

// The text kept by the application: copied, moved, changed and compared in its own code, so
// that each of those frees and makes blocks on this side of the boundary.
OdString keep(const OdString& text) {
  OdString copy(text);
  OdString moved(static_cast<OdString&&>(copy));
  moved += OD_T(" ");
  moved += OdString(OD_T("(kept)"));
  OdString assigned;
  assigned = moved;
  // Cuts off the 7 characters added above: "abc" became "abc (kept)", and left(3) makes it "abc"
  // again, in yet another string.
  assigned = assigned.left(text.getLength());
  require(assigned == text, "a text kept by the application is the text it was given");
  return assigned;
}

OdBinaryData readBytes(const std::string& fileName) {
  std::FILE* pFile = std::fopen(fileName.c_str(), "rb");
  require(pFile != nullptr, fileName + ": cannot be opened");
  OdBinaryData data;
  unsigned char block[65536];
  std::size_t n;
  // fread gives 0 at the end of the file and on an error alike, so ferror has to tell them apart
  // afterwards. An empty file is no failure and gives empty data.
  while ((n = std::fread(block, 1, sizeof block, pFile)) > 0)
    for (std::size_t i = 0; i < n; ++i) data.append(block[i]);
  const bool failed = std::ferror(pFile) != 0;
  std::fclose(pFile);
  // Checked only after fclose, since require throws and would otherwise leave the file open.
  require(!failed, fileName + ": cannot be read");
  return data;
}

std::string firstLine(const std::string& fileName) {
  const OdBinaryData bytes = readBytes(fileName);
  std::string line;
  // Stops at either line ending character, so a file holding "secret\r\n" gives "secret".
  for (OdUInt32 i = 0; i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r'; ++i)
    line += char(bytes[i]);
  require(!line.empty(), fileName + ": no password in its first line");
  return line;
}

void hostServices(AppServices& services, const std::string& in, const std::string& missing) {
  services.setPrefix(OdString("[app] "));
  services.disableOutput(false);
  {
    // The database pointer is confined to this block, so it is released before output is turned
    // off again.
    OdDbDatabasePtr pDb = services.readFile(OdString(in.c_str()));
    require(!pDb.isNull() && pDb->numBytesRead() > 0, in + ": read with the progress meter");
  }
  passed("a file read through the host services, with the progress meter");
  services.disableOutput(true);

  try {
    services.readFile(OdString(missing.c_str()));
    // Not caught below, where only OdError is handled, so it reaches main as a failed step.
    throw Failure{missing + ": read, though it is not there"};
  } catch (const OdError& e) {
    const OdString description = keep(e.description());
    // The code is read from a copy, so the copy constructor and destructor of the error run in
    // this program too.
    OdError copy(e);
    const OdString code = keep(OdError::textOf(copy.code()));
    require(utf8(description).find(missing) != std::string::npos,
            "the missing file's error names it: " + utf8(description));
    passed("a missing file's error and its description: " + utf8(description) + " (" + utf8(code) +
           ")");
  }
}

void raster(const std::string& in, const std::string& out) {
  OdModuleLoader module(OdString(TELKODALIB_MODULE_FILE_NAME));
  // Kept in a string of the application, as it is still printed after the module is unloaded.
  const OdString path = keep(module.filePath());
  {
    // The inner block matters: the raster services and images come from the module, and their
    // pointers must be released before unload takes its code away.
    OdRxRasterServicesPtr pRaster = OdRxRasterServices::cast(module.module());
    require(!pRaster.isNull(), utf8(path) + ": no raster services");
    OdString filter;
    const OdString extension =
        keep(pRaster->typeExtensionAndFilter(OdRxRasterServices::kBMP, &filter));
    // The result is dropped on purpose; the copying and comparing inside keep is the step wanted.
    keep(filter);
    const OdUInt32Array types = pRaster->supportedImageTypes();
    require(types.size() > 0, "the raster module names the types it supports");

    OdGiRasterImagePtr pImage = pRaster->readImageFromFile(OdString(in.c_str()));
    require(!pImage.isNull(), in + ": not read as an image");
    const OdString name = keep(pImage->sourceFileName());
    require(name == OdString(in.c_str()), "the image's file name is " + utf8(name));
    require(
        pRaster->writeImageToFile(pImage.get(), OdString(out.c_str()), OdRxRasterServices::kBMP),
        out + ": not written");
    OdGiRasterImagePtr pCopy = pRaster->readImageFromFile(OdString(out.c_str()));
    require(!pCopy.isNull() && pCopy->imageWidth() == pImage->imageWidth(),
            out + ": not read back");
    passed("a raster image read, its file name (" + utf8(name) + "), written as " +
           utf8(extension) + " and read back");
  }
  module.unload();
  require(!module.isLoaded(), "the module is unloaded");
  passed("the module " + utf8(path) + " loaded and unloaded");
}

void passwordRoundTrip(const OdBinaryData& bytes, const std::string& passwordFile) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kEncryptData;
  params.password = OdString(firstLine(passwordFile).c_str());
  params.nProvType = 1;  // PROV_RSA_FULL
  params.provName = OdString("Microsoft Enhanced Cryptographic Provider v1.0");
  params.nAlgId = 0x6801;  // CALG_RC4
  params.nKeyLength = 128;
  // Encryption uses the copy and decryption the original, so the round trip also shows that a
  // copied set of parameters leads to the same key.
  const OdSecurityParams copy = params;
  // Both calls work in place on data, whose size stays the same, while bytes remains the reference
  // for the comparison at the end.
  OdBinaryData data = bytes;
  OdWinNTCryptPtr pEncrypt = OdWinNTCrypt::createObject();
  require(pEncrypt->initialize(copy) && pEncrypt->encryptData(data.asArrayPtr(), data.size()),
          "encryption with the password key");
  OdWinNTCryptPtr pDecrypt = OdWinNTCrypt::createObject();
  require(pDecrypt->initialize(params) && pDecrypt->decryptData(data.asArrayPtr(), data.size()),
          "decryption with the password key");
  require(data == bytes, "decryption restores the bytes");
  passed("encrypted and decrypted with a password key");
}

// Checks a detached signature: the content is appended first, then the signature is verified
// against it. Callers judge the outcome by the verdict text returned, and the signer's details
// arrive in description.
OdString verify(const OdBinaryData& signature, const OdBinaryData& bytes,
                OdSignatureDescriptionData& description) {
  OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
  pVerifier->appendDataToProcessSignature(bytes);
  OdString verdict;
  pVerifier->verifyDataSignature(signature, verdict, &description);
  return keep(verdict);
}

void signAndVerify(const OdBinaryData& bytes, const char* subject, const char* issuer,
                   const char* serial) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  params.sCertSubject = OdString(subject);
  params.sCertIssuer = OdString(issuer);
  params.sCertSerialNum = OdString(serial);
  OdWinNTCryptPtr pSigner = OdWinNTCrypt::createObject();
  pSigner->initialize(params);
  // The result of initialize is not looked at; whether a usable certificate was found is asked
  // here, before any data is handed over.
  require(pSigner->digitalSignatureModeLaunched(),
          std::string("no certificate '") + subject + "' with a good chain");
  pSigner->appendDataToProcessSignature(bytes);
  OdBinaryData signature;
  require(pSigner->signData(params, signature), "no signature made");

  OdSignatureDescriptionData description;
  const OdString verdict = verify(signature, bytes, description);
  const OdSignatureDescriptionData kept = description;
  keep(kept.sCertSubject);
  keep(kept.sCertValidFrom);
  require(verdict == OdString(OD_T("The digital signature is valid.")),
          "verdict: " + utf8(verdict));
  passed("signed and verified: " + utf8(verdict) + " (signer " + utf8(kept.sCertSubject) + ")");

  OdBinaryData changed = bytes;
  // One extra zero byte is enough: a signature over N bytes is now checked against N + 1, and the
  // verdict must differ from the earlier one.
  changed.append(OdUInt8(0));
  OdSignatureDescriptionData changedDescription;
  const OdString failed = verify(signature, changed, changedDescription);
  require(failed != verdict, "changed bytes pass as signed");
  keep(changedDescription.sCertSubject);
  passed("a verification over changed bytes: " + utf8(failed));
}
// A signature whose signer is not trusted: a verdict that is not valid, with the signer described.
void strangerSignature(const std::string& signatureFile, const std::string& contentFile) {
  OdSignatureDescriptionData description;
  const OdString verdict = verify(readBytes(signatureFile), readBytes(contentFile), description);
  const OdSignatureDescriptionData kept = description;
  require(verdict != OdString(OD_T("The digital signature is valid.")),
          signatureFile + ": valid, though its signer is not trusted");
  // The signer has to be described even though the verdict is not valid; an empty subject fails
  // the step.
  require(!kept.sCertSubject.isEmpty(), signatureFile + ": its signer is not described");
  passed("a failed verification's verdict and the signer's description: " + utf8(verdict) +
         " (signer " + utf8(keep(kept.sCertSubject)) + ", issuer " + utf8(keep(kept.sCertIssuer)) +
         ", serial " + utf8(keep(kept.sCertSerialNum)) + ", valid to " +
         utf8(keep(kept.sCertValidTo)) + ")");
}
}  // namespace

int main(int argc, char** argv) {
  // The program name and eight arguments make 9. A wrong call exits with 2, apart from the 1 of a
  // failed step.
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: foreign_allocator IN.bmp OUT.bmp PASSWORD-FILE SUBJECT ISSUER SERIAL "
                 "STRANGER.p7s CONTENT\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  int status = 0;
  {
    // Declared before odrxInitialize and destroyed after odrxUninitialize, so the services outlive
    // the library's use of them.
    AppServices services;
    odrxInitialize(&services);
    try {
      hostServices(services, in, out + ".missing");
      // Has to come before the signing steps, which read the image written here as their content.
      raster(in, out);
      OdWinNTCrypt::rxInit();
      try {
        const OdBinaryData bytes = readBytes(out);
        passwordRoundTrip(bytes, argv[3]);
        signAndVerify(bytes, argv[4], argv[5], argv[6]);
        strangerSignature(argv[7], argv[8]);
      } catch (...) {
        // Keeps rxInit and rxUninit paired when a step throws. A Failure from signAndVerify, for
        // example, passes here, is thrown on to the outer handler that prints it and sets status
        // 1, and odrxUninitialize still follows.
        OdWinNTCrypt::rxUninit();
        throw;
      }
      OdWinNTCrypt::rxUninit();
    } catch (const Failure& f) {
      std::fprintf(stderr, "foreign_allocator: %s\n", f.text.c_str());
      status = 1;
    } catch (const OdError& e) {
      std::fprintf(stderr, "foreign_allocator: %s\n", utf8(e.description()).c_str());
      status = 1;
    }
    odrxUninitialize();
  }
  // Reaching this point means giveBack met no foreign block, or it would have aborted. The two
  // counts may differ, as blocks still alive here, such as long file names held by in and out, are
  // made but not yet given back.
  if (status == 0)
    std::printf(
        "foreign_allocator: every step passed; %lu blocks of this program's operator new, "
        "%lu given back to it, none of another's\n",
        g_nMade.load(), g_nFreed.load());
  return status;
}
