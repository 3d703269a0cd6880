// SPDX-License-Identifier: Apache-2.0
#include "CryptSession.h"

#include "InputFile.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace cli {

const char kValidVerdict[] = "The digital signature is valid.";
const char kDefaultProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

bool parseNumber(const std::string& text, int base, OdUInt32& value) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<OdUInt32>(v);
  return true;
}

namespace {

// The most bytes that one chunk takes: its length is 32 bits. TELKODA_CHUNK_BYTES lowers it, so
// that inputs of several chunks can be tried on small files; a value that is no such number is
// refused rather than passed over.
OdUInt64 chunkLimit() {
  OdUInt32 limit = 0;
  const char* knob = std::getenv("TELKODA_CHUNK_BYTES");
  if (knob == nullptr) return 0xFFFFFFFFu;
  if (!parseNumber(knob, 10, limit) || limit == 0)
    throw std::runtime_error("TELKODA_CHUNK_BYTES is not a number of bytes from 1 to 4294967295");
  return limit;
}

}  // namespace

std::vector<OdBinaryData> readChunks(const std::vector<std::string>& files, size_t first) {
  const OdUInt64 limit = chunkLimit();
  std::vector<OdBinaryData> chunks;
  for (size_t i = first; i < files.size(); ++i) {
    std::vector<OdBinaryData> more = cli::InputFile(files[i]).readChunks(limit);
    for (OdBinaryData& c : more) chunks.push_back(std::move(c));
  }
  return chunks;
}

}  // namespace cli
