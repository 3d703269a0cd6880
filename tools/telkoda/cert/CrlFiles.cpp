// SPDX-License-Identifier: Apache-2.0
// CRL files and the texts that name a CRL.
#include "CrlFiles.h"

#include <cstring>

#include "CertText.h"
#include "Cli.h"
#include "TerminalText.h"

namespace certcli {
namespace {

const char kPemCrl[] = "-----BEGIN X509 CRL-----";

bool holdsPemCrl(const std::vector<unsigned char>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  return text.find(kPemCrl) != std::string::npos;
}

}  // namespace

CrlRef crlOfBytes(const std::vector<unsigned char>& bytes, std::string& reason) {
  std::vector<BYTE> der;
  if (holdsPemCrl(bytes)) {
    const std::string text(bytes.begin(), bytes.end());
    // Text in front of the marker is skipped. The search cannot fail here, since holdsPemCrl has
    // just found the same marker.
    const std::size_t start = text.find(kPemCrl);
    DWORD size = 0;
    // The call without a buffer only asks for the decoded size; the second call fills the buffer
    // and sets the size to what it wrote, to which the buffer is then cut.
    if (!CryptStringToBinaryA(text.c_str() + start, static_cast<DWORD>(text.size() - start),
                              CRYPT_STRING_BASE64X509CRLHEADER, nullptr, &size, nullptr,
                              nullptr) ||
        size == 0) {
      reason = "holds a PEM CRL that does not decode";
      return CrlRef();
    }
    der.resize(size);
    if (!CryptStringToBinaryA(text.c_str() + start, static_cast<DWORD>(text.size() - start),
                              CRYPT_STRING_BASE64X509CRLHEADER, der.data(), &size, nullptr,
                              nullptr)) {
      reason = "holds a PEM CRL that does not decode";
      return CrlRef();
    }
    der.resize(size);
  } else {
    der.assign(bytes.begin(), bytes.end());
  }
  // The context keeps its own copy of the encoded list, so the local buffer may go when the
  // function returns.
  CrlRef crl(der.empty() ? nullptr
                         : CertCreateCRLContext(X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size())));
  if (!crl) reason = "is not a CRL (PEM or DER)" + becauseOfLastError();
  return crl;
}

bool isCrlFile(const std::vector<unsigned char>& bytes) {
  // The marker alone decides, even when the armour is damaged or the file is over the limit:
  // importCrl can then say what is wrong with the list.
  if (holdsPemCrl(bytes)) return true;
  // Without a marker the only test is a full parse, so the size is checked first: 1048576 bytes
  // are still parsed, one more is not.
  if (bytes.empty() || bytes.size() > kCrlFileLimit.bytes) return false;
  std::string reason;
  return static_cast<bool>(crlOfBytes(bytes, reason));
}

std::string crlIssuerText(PCCRL_CONTEXT crl) {
  WCHAR buffer[512];
  buffer[0] = 0;
  // At most 511 characters and the terminator fit; a longer name is cut.
  CertNameToStrW(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer, CERT_X500_NAME_STR, buffer, 512);
  buffer[511] = 0;
  return narrow(buffer);
}

std::string crlLines(PCCRL_CONTEXT crl) {
  const CRL_INFO* info = crl->pCrlInfo;
  // The next update is optional in a CRL, and an absent one reads as a time with both halves zero.
  const bool hasNext = info->NextUpdate.dwLowDateTime != 0 || info->NextUpdate.dwHighDateTime != 0;
  return "issuer:      " + cli::escaped(crlIssuerText(crl)) +
         "\nthis update: " + timeText(info->ThisUpdate) +
         "\nnext update: " + (hasNext ? timeText(info->NextUpdate) : std::string("none")) +
         "\nentries:     " + std::to_string(info->cCRLEntry) + "\n";
}

}  // namespace certcli
