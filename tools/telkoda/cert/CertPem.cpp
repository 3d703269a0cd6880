// SPDX-License-Identifier: Apache-2.0
#include "CertPem.h"

#include <wincrypt.h>

namespace certcli {

// Cuts PEM text into its blocks and decodes a block's base64 body to bytes. pemBlocks looks for an
// END line with the same label as the BEGIN line and goes on after it, so text between blocks is
// skipped. pemToDer takes one such block, header lines included.
std::vector<PemBlock> pemBlocks(const std::string& text) {
  static const std::string kBegin = "-----BEGIN ";
  std::vector<PemBlock> blocks;
  std::size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string::npos) {
    const std::size_t labelEnd = text.find("-----", at + kBegin.size());
    const std::size_t lineEnd = text.find('\n', at);
    // The label has to close on its own line. On a last line without a newline, lineEnd is npos
    // and substr stops at the end of the text.
    if (labelEnd == std::string::npos || labelEnd > lineEnd) {
      blocks.push_back({text.substr(at + kBegin.size(), lineEnd - at - kBegin.size()), "", false});
      break;
    }
    const std::string label = text.substr(at + kBegin.size(), labelEnd - at - kBegin.size());
    const std::string endLine = "-----END " + label + "-----";
    const std::size_t end = text.find(endLine, labelEnd);
    if (end == std::string::npos) {
      blocks.push_back({label, text.substr(at), false});
      break;
    }
    blocks.push_back({label, text.substr(at, end + endLine.size() - at), true});
    at = end + endLine.size();
  }
  return blocks;
}

bool pemToDer(const PemBlock& block, std::vector<BYTE>& der) {
  // The file's size was checked against DWORD before it came here.
  const auto length = static_cast<DWORD>(block.text.size());
  DWORD size = 0;
  if (!CryptStringToBinaryA(block.text.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return false;
  }
  der.resize(size);
  if (!CryptStringToBinaryA(block.text.c_str(), length, CRYPT_STRING_BASE64HEADER, der.data(),
                            &size, nullptr, nullptr)) {
    return false;
  }
  // Cuts the buffer to the bytes really written.
  der.resize(size);
  return true;
}

}  // namespace certcli
