// SPDX-License-Identifier: Apache-2.0
// The crypt service over 256 MiB in 64 KiB chunks, each operation reported as a ratio to
// OpenSSL's own primitive over the same bytes, measured in the same loop:
//   encryptData           against RC4 (EVP, in place) with a key of the same length;
//   signData              against SHA-256, the digest of the certificate's sha256RSA;
//   verifyDataSignature   against SHA-256.
// "x_openssl" is the operation's total time divided by the baseline's. The signing and
// verifying side includes making the object and appending every chunk, so a copy of the
// chunks (instead of a reference) would show. Targets: <= 1.1 each.
//
// With TELKODA_BENCH_QUICK set (as CI runs every benchmark once), 4 MiB and one iteration: a
// check that the program still works, not a measurement.
#include "CryptTestSupport.h"
#include "WinNTCrypt.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {
typedef std::chrono::steady_clock Clock;

const OdUInt32 kChunkSize = 64 * 1024;

bool quick() {
  static const bool s_quick = std::getenv("TELKODA_BENCH_QUICK") != nullptr;
  return s_quick;
}

// 256 MiB, or 4 MiB in the quick run.
OdUInt32 chunkCount() {
  return quick() ? 64 : 4096;
}

int iterations() {
  return quick() ? 1 : 6;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void fillNoise(OdUInt8* p, size_t n, OdUInt32 seed) {
  OdUInt32 state = seed;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = OdUInt8(state >> 24);
  }
}

// The chunks as the platform hands them over: separate buffers.
std::vector<OdBinaryData>& chunks() {
  static std::vector<OdBinaryData> s_chunks = [] {
    std::vector<OdBinaryData> out(chunkCount());
    for (OdUInt32 i = 0; i < chunkCount(); ++i) {
      out[i].resize(kChunkSize);
      fillNoise(out[i].asArrayPtr(), kChunkSize, 0x9E3779B9u * (i + 1));
    }
    return out;
  }();
  return s_chunks;
}

// A signing certificate in a temporary personal store, for the life of the process.
struct SigningSetup {
  cryptest::TempStores stores;
  SigningSetup() {
    const cryptest::Identity root =
        cryptest::makeIdentity(cryptest::CertSpec{"Bench Root", {0x01}, -1, 365, true, 0});
    const cryptest::Identity signer = cryptest::makeIdentity(
        cryptest::CertSpec{"Bench Signer", {0x0b, 0xe7}, -1, 365, false, 1}, &root);
    stores.add("Root", root, false);
    stores.add("MY", signer, true);
    OdWinNTCrypt::rxInit();
  }
  static OdSecurityParams params() {
    OdSecurityParams p;
    p.nFlags = OdSecurityParams::kSignData;
    p.sCertSubject = OD_T("Bench Signer");
    p.sCertIssuer = OD_T("Bench Root");
    p.sCertSerialNum = OD_T("0be7");
    return p;
  }
};
SigningSetup& setup() {
  static SigningSetup s_setup;
  return s_setup;
}

OdWinNTCryptPtr cryptOverChunks() {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  for (const OdBinaryData& c : chunks()) pCrypt->appendDataToProcessSignature(c);
  return pCrypt;
}

double sha256OverChunks() {
  const Clock::time_point start = Clock::now();
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const OdBinaryData& c : chunks()) EVP_DigestUpdate(ctx.get(), c.getPtr(), c.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  benchmark::DoNotOptimize(digest);
  return secondsSince(start);
}

void report(benchmark::State& state, double library, double baseline) {
  state.counters["x_openssl"] = library / baseline;
  state.counters["MiB_per_s"] =
      double(state.iterations()) * chunkCount() * kChunkSize / (1024.0 * 1024.0) / library;
}

// Runs the operation and its baseline once per iteration, taking turns at going first, after an
// untimed round of each.
template <class Library, class Baseline>
void compare(benchmark::State& state, Library library, Baseline baseline) {
  chunks();   // made before the first timed pass
  library();  // one untimed round of each, so that neither pays for first use
  baseline();
  double libraryTotal = 0, baselineTotal = 0;
  bool libraryFirst = true;
  for (auto _ : state) {
    double t = 0;
    if (libraryFirst) {
      t = library();
      baselineTotal += baseline();
    } else {
      baselineTotal += baseline();
      t = library();
    }
    libraryFirst = !libraryFirst;
    libraryTotal += t;
    state.SetIterationTime(t);
  }
  report(state, libraryTotal, baselineTotal);
}

void BM_EncryptData(benchmark::State& state) {
  setup();
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER*)> rc4(EVP_CIPHER_fetch(nullptr, "RC4", nullptr),
                                                         EVP_CIPHER_free);
  if (!rc4) throw std::runtime_error("no RC4 in OpenSSL");
  OdSecurityParams p;
  p.nFlags = OdSecurityParams::kEncryptData;
  p.password = OD_T("bench password");
  p.nProvType = 1;
  p.provName = OD_T("Microsoft Enhanced Cryptographic Provider v1.0");
  p.nAlgId = 0x6801;
  p.nKeyLength = 128;
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  compare(
      state,
      [&] {
        const Clock::time_point start = Clock::now();
        OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
        pCrypt->initialize(p);
        for (OdBinaryData& c : chunks())
          if (!pCrypt->encryptData(c.asArrayPtr(), c.size())) state.SkipWithError("encryptData");
        return secondsSince(start);
      },
      [&] {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
        EVP_EncryptInit_ex2(ctx.get(), rc4.get(), key, nullptr, nullptr);
        for (OdBinaryData& c : chunks()) {
          int n = 0;
          OdUInt8* bytes = c.asArrayPtr();
          EVP_EncryptUpdate(ctx.get(), bytes, &n, bytes, int(c.size()));
        }
        return secondsSince(start);
      });
}

void BM_SignData(benchmark::State& state) {
  setup();
  compare(
      state,
      [&] {
        const Clock::time_point start = Clock::now();
        OdWinNTCryptPtr pCrypt = cryptOverChunks();
        OdBinaryData signature;
        if (!pCrypt->signData(SigningSetup::params(), signature)) state.SkipWithError("signData");
        return secondsSince(start);
      },
      sha256OverChunks);
}

void BM_VerifyDataSignature(benchmark::State& state) {
  setup();
  OdBinaryData signature;
  if (!cryptOverChunks()->signData(SigningSetup::params(), signature)) {
    state.SkipWithError("signData");
    return;
  }
  const OdString valid(OD_T("The digital signature is valid."));
  compare(
      state,
      [&] {
        const Clock::time_point start = Clock::now();
        OdWinNTCryptPtr pCrypt = cryptOverChunks();
        OdString verdict;
        pCrypt->verifyDataSignature(signature, verdict, nullptr);
        if (verdict != valid) state.SkipWithError("verdict");
        return secondsSince(start);
      },
      sha256OverChunks);
}

BENCHMARK(BM_EncryptData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_SignData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations());
BENCHMARK(BM_VerifyDataSignature)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations());

}  // namespace
