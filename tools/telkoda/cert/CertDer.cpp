// SPDX-License-Identifier: Apache-2.0
#include "CertDer.h"

#include <cstdint>
#include <cstring>

namespace certcli {
namespace {

// Nesting beyond this is no signature that anyone makes; it ends the walk rather than the stack.
const int kMostDepth = 64;

// Tag and length of the element at p: the header's size, and the content length or, for an
// indefinite length, `indefinite` set. False when the header is not whole or not well formed.
bool header(const BYTE* p, std::size_t size, std::size_t& headerSize, std::uint64_t& length,
            bool& indefinite) {
  indefinite = false;
  if (size < 2 || (p[0] & 0x1F) == 0x1F) return false;  // high tag numbers: not in our messages
  headerSize = 2;
  length = p[1];
  if (p[1] == 0x80) {
    indefinite = (p[0] & 0x20) != 0;  // only a constructed element may have one
    return indefinite;
  }
  // In the long form the low seven bits of the second byte count the length bytes that follow: 82
  // 01 0A gives count 2, length 266 and a header of 4 bytes. Four length bytes at most, and the
  // size test comes before they are read.
  if (p[1] > 0x80) {
    const std::size_t count = p[1] & 0x7F;
    if (count > 4 || size < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | p[2 + i];
    headerSize += count;
  }
  return true;
}

std::size_t elementSize(const BYTE* p, std::size_t size, int depth) {
  std::size_t headerSize = 0;
  std::uint64_t length = 0;
  bool indefinite = false;
  if (depth > kMostDepth || !header(p, size, headerSize, length, indefinite)) return 0;
  // A definite length is only measured, its content not walked. A header that was read fits in
  // size, so the subtraction cannot wrap, and comparing with the remainder avoids a sum that could
  // overflow.
  if (!indefinite) return length > size - headerSize ? 0 : headerSize + std::size_t(length);
  std::size_t at = headerSize;
  while (true) {
    // Tested before the child, because 00 00 would also read as an empty element and the walk
    // would run past its end. For 30 80 05 00 00 00 the child takes 2 bytes, at becomes 4, and the
    // result is 6.
    if (size - at >= 2 && p[at] == 0 && p[at + 1] == 0) return at + 2;  // end-of-contents
    const std::size_t child = elementSize(p + at, size - at, depth + 1);
    // A whole child takes at least two bytes, so the loop moves on; when the bytes run out without
    // an end-of-contents, header fails and the 0 passes up through every level.
    if (child == 0) return 0;
    at += child;
  }
}

}  // namespace

bool derElement(const BYTE* p, std::size_t size, BYTE tag, const BYTE*& content,
                std::size_t& length, std::size_t* whole) {
  std::size_t headerSize = 0;
  std::uint64_t contentLength = 0;
  bool indefinite = false;
  // The size test stands before p[0] is read. On failure content, length and whole keep the values
  // the caller gave them.
  if (p == nullptr || size < 2 || p[0] != tag ||
      !header(p, size, headerSize, contentLength, indefinite) || indefinite ||
      contentLength > size - headerSize)
    return false;
  content = p + headerSize;
  length = std::size_t(contentLength);
  if (whole != nullptr) *whole = headerSize + length;
  return true;
}

std::string oidText(const BYTE* content, std::size_t length) {
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  for (std::size_t i = 0; i < length; ++i) {
    // Refuses a number whose next shift by seven would push bits out of 64.
    if (value > (UINT64_MAX >> 7)) return std::string();
    value = (value << 7) | (content[i] & 0x7F);
    if (content[i] & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * top + second, and top 2 takes everything from 80
      // up: 42 gives "1.2", 85 gives "2.5". Later numbers are plain base 128, so 86 48 gives 6 *
      // 128 + 72 = 840.
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  // A last byte with its high bit set announces another that is not there, so the text gathered so
  // far is dropped.
  return length == 0 || (content[length - 1] & 0x80) ? std::string() : text;
}

bool extendedKeyUsageOids(const CRYPT_OBJID_BLOB& value, std::vector<std::string>& oids) {
  oids.clear();
  const BYTE* list = nullptr;
  std::size_t length = 0;
  if (!derElement(value.pbData, value.cbData, 0x30, list, length)) return false;
  for (std::size_t at = 0; at < length;) {
    const BYTE* oid = nullptr;
    std::size_t oidLength = 0, whole = 0;
    if (!derElement(list + at, length - at, 0x06, oid, oidLength, &whole)) return false;
    oids.push_back(oidText(oid, oidLength));
    // On this failure oids still holds the entries read so far and the empty one; use the list
    // only after true. An empty SEQUENCE gives true and no entries.
    if (oids.back().empty()) return false;
    at += whole;
  }
  return true;
}

// The first match wins. The pointer leads into the certificate's own data, so it is good only
// while c is held.
const CERT_EXTENSION* extensionOf(PCCERT_CONTEXT c, const char* oid) {
  if (c == nullptr || c->pCertInfo == nullptr) return nullptr;
  const CERT_INFO* info = c->pCertInfo;
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& e = info->rgExtension[i];
    if (e.pszObjId != nullptr && std::strcmp(e.pszObjId, oid) == 0) return &e;
  }
  return nullptr;
}

std::size_t encodedElementSize(const BYTE* p, std::size_t size) {
  return p == nullptr ? 0 : elementSize(p, size, 0);
}

}  // namespace certcli
