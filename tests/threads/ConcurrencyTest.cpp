// SPDX-License-Identifier: Apache-2.0
// Many threads of one application at once, as the library allows them (docs/library.md): each
// thread with crypt objects of its own, encrypting, signing and verifying; threads that read and
// write BMP through the one raster module of the process; store readers beside a writer that
// adds certificates. Run under ThreadSanitizer by the tsan preset, which fails on any report.
#include "AppServices.h"
#include "BmpFixtures.h"
#include "CryptTestSupport.h"
#include "OdModuleLoader.h"
#include "OdRxRasterServices.h"
#include "OdRxSystemServices.h"
#include "OdStreamBuf.h"
#include "TELKODALibVersion.h"
#include "WinNTCrypt.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using cryptest::CertSpec;
using cryptest::Identity;

constexpr int kThreads = 8;
constexpr int kRounds = 6;

const char kValid[] = "The digital signature is valid.";

// Runs the body in n threads that start together; gives once all have ended.
void inThreads(int n, const std::function<void(int)>& body) {
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      body(i);
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();
}

std::string narrow(const OdString& text) {
  std::string s;
  for (int i = 0; i < text.getLength(); ++i) s += char(text[i] & 0x7F);
  return s;
}

// The platform set up for the process, as an application does it.
class PlatformForThreads : public ::testing::Test {
 protected:
  void SetUp() override { odrxInitialize(&m_services); }
  void TearDown() override { odrxUninitialize(); }

 private:
  AppServices m_services;
};

// ---------------------------------------------------------------------------------------------
// Crypt objects, one set per thread

class CryptThreads : public PlatformForThreads {
 protected:
  void SetUp() override {
    PlatformForThreads::SetUp();
    m_root = cryptest::makeIdentity(CertSpec{"Thread Root", {0x30}, -30, 3650, true, 0});
    m_signer = cryptest::makeIdentity(CertSpec{"Thread Signer", {0x31}, -1, 365, false, 1}, &m_root);
    m_stores.add("Root", m_root, false);
    m_stores.add("MY", m_signer, true);
    OdWinNTCrypt::rxInit();
  }
  void TearDown() override {
    OdWinNTCrypt::rxUninit();
    PlatformForThreads::TearDown();
  }

  cryptest::TempStores m_stores;
  Identity m_root, m_signer;
};

// Each round: the thread's own bytes encrypted with an RC4 key of its password and decrypted by
// a second object, signed with the store's certificate and verified, and verified again over
// changed bytes. The first round of all threads is also the first use of every algorithm.
TEST_F(CryptThreads, EachWithObjectsOfItsOwnEncryptsSignsAndVerifies) {
  std::atomic<int> done{0};
  std::vector<std::string> problems(kThreads);
  inThreads(kThreads, [&](int t) {
    for (int round = 0; round < kRounds && problems[t].empty(); ++round) {
      OdBinaryData bytes;
      bytes.resize(OdUInt32(1000 + 37 * t + round));
      for (OdUInt32 i = 0; i < bytes.size(); ++i) bytes[i] = OdUInt8(i * 7 + t);

      OdSecurityParams key;
      key.nFlags = OdSecurityParams::kEncryptData;
      key.password = OdString(("password " + std::to_string(t)).c_str());
      key.nProvType = 1;
      key.provName = OD_T("Microsoft Enhanced Cryptographic Provider v1.0");
      key.nAlgId = 0x6801;
      key.nKeyLength = 128;
      OdBinaryData data = bytes;
      OdWinNTCryptPtr pEncrypt = OdWinNTCrypt::createObject();
      OdWinNTCryptPtr pDecrypt = OdWinNTCrypt::createObject();
      if (!pEncrypt->initialize(key) || !pEncrypt->encryptData(data.asArrayPtr(), data.size()) ||
          data == bytes || !pDecrypt->initialize(key) ||
          !pDecrypt->decryptData(data.asArrayPtr(), data.size()) || data != bytes) {
        problems[t] = "encryption";
        break;
      }

      OdSecurityParams sign;
      sign.nFlags = OdSecurityParams::kSignData;
      sign.sCertSubject = OD_T("Thread Signer");
      sign.sCertIssuer = OD_T("Thread Root");
      sign.sCertSerialNum = OD_T("31");
      OdWinNTCryptPtr pSigner = OdWinNTCrypt::createObject();
      OdBinaryData signature;
      if (!pSigner->initialize(sign) || !pSigner->digitalSignatureModeLaunched()) {
        problems[t] = "no signing certificate";
        break;
      }
      pSigner->appendDataToProcessSignature(bytes);
      if (!pSigner->signData(sign, signature)) {
        problems[t] = "signing";
        break;
      }
      OdString verdict;
      OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
      pVerifier->appendDataToProcessSignature(bytes);
      OdSignatureDescriptionData description;
      pVerifier->verifyDataSignature(signature, verdict, &description);
      if (narrow(verdict) != kValid || narrow(description.sCertSubject) != "Thread Signer") {
        problems[t] = "verification: " + narrow(verdict);
        break;
      }
      OdBinaryData changed = bytes;
      changed[0] = OdUInt8(changed[0] ^ 1);
      OdWinNTCryptPtr pOther = OdWinNTCrypt::createObject();
      pOther->appendDataToProcessSignature(changed);
      pOther->verifyDataSignature(signature, verdict, nullptr);
      if (narrow(verdict) == kValid) {
        problems[t] = "changed bytes verified";
        break;
      }
      ++done;
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  EXPECT_EQ(done.load(), kThreads * kRounds);
}

// ---------------------------------------------------------------------------------------------
// One raster module, many threads

class RasterThreads : public PlatformForThreads {
 protected:
  void SetUp() override {
    PlatformForThreads::SetUp();
    m_folder = std::filesystem::temp_directory_path() /
               ("telkoda-threads-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    PlatformForThreads::TearDown();
  }

  std::filesystem::path m_folder;
};

// A 24-bit BMP of the thread's own size and pixels, as the writer writes one (no palette).
bmpfix::Bytes threadBmp(int t, int round) {
  const OdInt32 width = 3 + t, height = 2 + round;
  const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
  bmpfix::Bytes pixels(stride * std::size_t(height), 0);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    if (i % stride < std::size_t(width) * 3) pixels[i] = OdUInt8(i * 13 + t);
  return bmpfix::sized(40, width, height, 24, 0, pixels).bytes();
}

// Each round: a BMP read from memory and written to memory again, byte for byte, and written
// to a file of the thread's own and read back, all through the one module of the process, of
// which each thread holds a reference (released before the module is unloaded).
TEST_F(RasterThreads, ReadAndWriteBmpThroughOneModule) {
  OdModuleLoader module(OdString(TELKODALIB_MODULE_FILE_NAME));
  ASSERT_TRUE(module.isLoaded());
  ASSERT_FALSE(OdRxRasterServices::cast(module.module()).isNull());
  std::vector<std::string> problems(kThreads);
  std::atomic<int> done{0};
  inThreads(kThreads, [&](int t) {
    // A reference of the thread's own to the module object, as the platform hands it out.
    OdRxRasterServicesPtr pMine = OdRxRasterServices::cast(module.module());
    OdRxRasterServices* pRaster = pMine.get();
    for (int round = 0; round < kRounds && problems[t].empty(); ++round) {
      const bmpfix::Bytes bytes = threadBmp(t, round);
      OdMemoryStreamPtr in = OdMemoryStream::createFrom(bytes.data(), bytes.size());
      OdGiRasterImagePtr pImage = pRaster->readImageFromStream(in.get());
      if (pImage.isNull()) {
        problems[t] = "not read";
        break;
      }
      OdMemoryStreamPtr out = OdMemoryStream::createNew();
      if (!pRaster->writeImageToStream(pImage.get(), OdRxRasterServices::kBMP, out.get())) {
        problems[t] = "not written";
        break;
      }
      const bmpfix::Bytes written(out->data(), out->data() + out->size());
      if (written != bytes) {
        problems[t] = "written otherwise";
        break;
      }
      const std::filesystem::path file =
          m_folder / ("t" + std::to_string(t) + "-" + std::to_string(round) + ".bmp");
      const OdString name(file.string().c_str());
      if (!pRaster->writeImageToFile(pImage.get(), name, OdRxRasterServices::kBMP)) {
        problems[t] = "file not written";
        break;
      }
      OdGiRasterImagePtr pCopy = pRaster->readImageFromFile(name);
      if (pCopy.isNull() || pCopy->imageWidth() != pImage->imageWidth() ||
          pCopy->imageHeight() != pImage->imageHeight() ||
          pRaster->detectFileFormat(name) != OdRxRasterServices::kBMP) {
        problems[t] = "file read back otherwise";
        break;
      }
      ++done;
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  EXPECT_EQ(done.load(), kThreads * kRounds);
}

// ---------------------------------------------------------------------------------------------
// Store readers beside a writer

int countCertificates(HCERTSTORE store) {
  int n = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    ++n;
  }
  return n;
}

HCERTSTORE openMy() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
}

// Readers open the personal store again and again, count and search it, while a writer adds
// certificates one by one; each reader sees the store grow, never shrink or lose one, and at
// the end it holds every certificate once.
TEST(StoreThreads, ReadersBesideAWriterThatAddsCertificates) {
  cryptest::TempStores stores;
  constexpr int kCertificates = 24;
  std::vector<Identity> ids;
  for (int i = 0; i < kCertificates; ++i) {
    ids.push_back(cryptest::makeIdentity(CertSpec{"Store Entry " + std::to_string(i),
                                                  {0x40, OdUInt8(i)}, -1, 365, false, 2}));
  }
  HCERTSTORE first = openMy();  // made before the threads start
  ASSERT_NE(first, nullptr);
  CertCloseStore(first, 0);

  std::atomic<bool> writing{true};
  std::vector<std::string> problems(kThreads);
  inThreads(kThreads, [&](int t) {
    if (t == 0) {
      HCERTSTORE store = openMy();
      for (const Identity& id : ids) {
        if (store == nullptr ||
            !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, id.certDer.data(),
                                              DWORD(id.certDer.size()), CERT_STORE_ADD_NEW,
                                              nullptr)) {
          problems[t] = "add failed";
          break;
        }
      }
      if (store != nullptr) CertCloseStore(store, 0);
      writing = false;
      return;
    }
    int seen = 0;
    bool last = false;
    while (problems[t].empty() && !last) {
      last = !writing;  // one more look once the writer is done
      HCERTSTORE store = openMy();
      if (store == nullptr) {
        problems[t] = "open failed";
        break;
      }
      const int n = countCertificates(store);
      if (n < seen) problems[t] = "the store shrank";
      seen = n;
      PCCERT_CONTEXT found = CertFindCertificateInStore(
          store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, u"Store Entry 0", nullptr);
      if (n > 0 && found == nullptr) problems[t] = "the first certificate not found";
      if (found != nullptr) {
        WCHAR name[64];
        if (CertGetNameStringW(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64) <= 1)
          problems[t] = "no name";
        CertFreeCertificateContext(found);
      }
      CertCloseStore(store, 0);
    }
    if (problems[t].empty() && seen != kCertificates) {
      problems[t] = "saw " + std::to_string(seen) + " certificates at the end";
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

}  // namespace
