// SPDX-License-Identifier: Apache-2.0
// A signature file read by its content, whatever its name: DER as it stands, the same in PEM
// armour ("-----BEGIN PKCS7-----" or "-----BEGIN CMS-----", as openssl writes it), or an S/MIME
// message, which holds a signature but is not one.
#ifndef TELKODA_SIGNATUREARMOUR_H
#define TELKODA_SIGNATUREARMOUR_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace certcli {

struct SignatureForm {
  enum Kind {
    Der,          // the bytes as they are: DER, or something that the verdict names
    Pem,          // `der` holds what the armour holds; `trailing` counts the text after it
    BadPem,       // PEM armour around text that is not base64, or without its end line
    Smime,        // a MIME message; `mimeType` is its content type, as the file gives it
  };
  Kind kind = Der;
  std::vector<BYTE> der;
  std::size_t trailing = 0;  // bytes after the armour's end line, white space aside
  std::string label;         // PKCS7 or CMS
  std::string mimeType;
};

// Tells the form of a signature file's bytes by their start.
SignatureForm signatureFormOf(const BYTE* data, std::size_t size);

}  // namespace certcli

#endif  // TELKODA_SIGNATUREARMOUR_H
