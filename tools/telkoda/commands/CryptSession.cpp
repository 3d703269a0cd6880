// SPDX-License-Identifier: Apache-2.0
#include "CryptSession.h"

#include "InputFile.h"
#include "UsageError.h"
#include "WideText.h"

#include <stdexcept>

namespace cli {

const char kValidVerdict[] = "The digital signature is valid.";
const char kDefaultProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

bool parseNumber(const std::string& text, int base, OdUInt32& value) {
  // Digits only: no sign, no space, no leading zero (which other tools read as octal); 0x and
  // hexadecimal digits where hexadecimal is taken.
  const bool hex =
      base == 0 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  if (text.size() == from || (!hex && text.size() > 1 && text[0] == '0')) return false;
  unsigned long long v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A' + 10);
    else
      return false;
    v = v * (hex ? 16 : 10) + digit;
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<OdUInt32>(v);
  return true;
}

namespace {

const OdUInt32 kLeastChunkBytes = 4096;

// The most bytes that one chunk takes: its length is 32 bits. TELKODA_CHUNK_BYTES lowers it, so
// that inputs of several chunks can be tried on small files; a value that is no such number is
// refused rather than passed over, and so is a chunk below 4 KiB, which would only make a large
// file into millions of chunks (and their bookkeeping).
OdUInt64 chunkLimit() {
  OdUInt32 limit = 0;
  std::string knob;
  if (!environmentValue("TELKODA_CHUNK_BYTES", knob)) return 0xFFFFFFFFu;
  if (!parseNumber(knob, 10, limit) || limit < kLeastChunkBytes)
    throw UsageError(
        "TELKODA_CHUNK_BYTES is not a number of bytes from 4096 to 4294967295");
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

OdUInt64 bytesOf(const std::vector<OdBinaryData>& chunks) {
  OdUInt64 total = 0;
  for (const OdBinaryData& c : chunks) total += c.size();
  return total;
}

}  // namespace cli
