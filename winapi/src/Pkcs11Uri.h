// SPDX-License-Identifier: Apache-2.0
// A key on a PKCS #11 token named by a "pkcs11:" URI (RFC 7512): the path attributes that find
// the token and the key on it, and the module to load. Values are percent-decoded; an attribute
// that is not known here, or one given twice, makes the whole URI refused, with its name.
#ifndef TELKODA_WINAPI_PKCS11URI_H
#define TELKODA_WINAPI_PKCS11URI_H

#include <optional>
#include <string>
#include <vector>

namespace telkoda::winapi {

struct Pkcs11Uri {
  // The token: its label, manufacturer, model and serial number (CK_TOKEN_INFO).
  std::optional<std::string> token, manufacturer, model, serial;
  // The slot (CK_SLOT_INFO, CK_SLOT_ID) and the module (CK_INFO).
  std::optional<std::string> slotDescription, slotManufacturer;
  std::optional<unsigned long> slotId;
  std::optional<std::string> libraryManufacturer, libraryDescription;
  // The key: its CKA_LABEL and CKA_ID. "type" may only say "private" (the default).
  std::optional<std::string> object;
  std::optional<std::vector<unsigned char>> id;
  // The module file ("module-path" of the query), an absolute path.
  std::optional<std::string> modulePath;
};

// Parses `text`; false with the reason ("unknown attribute 'foo'", ...) when it is refused.
bool parsePkcs11Uri(const std::string& text, Pkcs11Uri& uri, std::string& reason);

// A text as a URI value: unreserved characters as they are, every other byte as %XX.
std::string percentEncoded(const std::string& value);

}  // namespace telkoda::winapi

#endif
