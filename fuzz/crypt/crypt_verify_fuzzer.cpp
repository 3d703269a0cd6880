// SPDX-License-Identifier: Apache-2.0
// libFuzzer over verifyDataSignature: every input is a signature, checked against a few fixed
// chunks by one long-lived object, so that a list left changed by one input would show in the
// next. The certificate stores are an empty temporary folder, removed when the fuzzer exits.
#include "CryptFuzzChunks.h"
#include "OdDiagnostics.h"
#include "WinNTCrypt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {
void quietAssert(const char*, const char*, int) {}

OdWinNTCrypt* g_pCrypt = nullptr;
OdUInt32 g_nChunks = 0;
char g_folder[] = "/tmp/telkoda-crypt-fuzz-XXXXXX";

// libFuzzer ends a run that found nothing with exit(), so this runs after every such run.
void removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(g_folder) == nullptr) std::abort();
  std::atexit(removeFolder);
  setenv("TELKODA_CERT_STORES", g_folder, 1);
  odSetAssertFunc(&quietAssert);
  OdWinNTCrypt::rxInit();
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  for (const std::string& chunk : cryptFuzzChunks()) {
    OdBinaryData data;
    data.resize(OdUInt32(chunk.size()));
    if (!chunk.empty()) std::memcpy(data.asArrayPtr(), chunk.data(), chunk.size());
    pCrypt->appendDataToProcessSignature(data);
  }
  g_nChunks = pCrypt->signatureData().size();
  g_pCrypt = pCrypt.detach();  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  OdBinaryData signature;
  signature.resize(OdUInt32(size));
  if (size != 0) std::memcpy(signature.asArrayPtr(), data, size);
  OdString verdict;
  OdSignatureDescriptionData description;
  g_pCrypt->verifyDataSignature(signature, verdict, &description);
  // Every path sets a verdict and leaves the chunk list as it was.
  if (verdict.isEmpty() || g_pCrypt->signatureData().size() != g_nChunks) __builtin_trap();
  return 0;
}
