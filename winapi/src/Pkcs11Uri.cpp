// SPDX-License-Identifier: Apache-2.0
#include "Pkcs11Uri.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace telkoda::winapi {
namespace {

// Turns a "pkcs11:" URI into its decoded attributes, and encodes a text for use in one.
// parsePkcs11Uri cuts the text into path and query and runs attributes over both; a part is split
// at its first '=', checked for a repeated name, decoded, and handed to pathAttribute or
// queryAttribute, which checks it and stores what the caller needs. The first refusal ends the
// parse, with its wording in the one `reason` string passed through the steps. Splitting comes
// before decoding, so an encoded separator such as %3B stays part of its value.
constexpr char kScheme[] = "pkcs11:";

// Gives 0 to 15 for a digit of either case, and -1 otherwise, which decode takes as a refusal: 'c'
// is 'c' - 'a' + 10 = 12.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These range tests do not depend on the locale, as isalnum would. percentEncoded and decode share
// them, so what the one leaves plain the other accepts.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters a value may hold as they are, beside the unreserved ones and %XX (RFC 7512's
// p11-path-res-avail and p11-query-res-avail): never a separator (';', '&') or '%' itself.
bool allowedInValue(unsigned char c, bool query) {
  if (unreserved(c)) return true;
  // strchr also finds the NUL that ends its list, so without the first test a NUL byte would count
  // as allowed.
  if (c != '\0' && std::strchr(":[]@!$'()*+,=", c) != nullptr) return true;
  // A module path can therefore be written with plain slashes in the query, while a '/' in a path
  // attribute has to be %2F.
  return query && (c == '/' || c == '?' || c == '|');
}

// The bytes of a percent-encoded value; false with the reason.
bool decode(const std::string& name, const std::string& raw, bool query, std::string& out,
            std::string& reason) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      // Both digits must lie inside the value: in "a%4" the '%' is at 1 and 1 + 2 equals the size
      // 3, so they count as missing. "%4A" gives 4 * 16 + 10 = 74, the letter J.
      const int h = i + 2 < raw.size() ? hexDigit(raw[i + 1]) : -1;
      const int l = i + 2 < raw.size() ? hexDigit(raw[i + 2]) : -1;
      if (h < 0 || l < 0) {
        reason = "attribute '" + name + "': '%' is not followed by two hex digits";
        return false;
      }
      out.push_back(static_cast<char>(h * 16 + l));
      // Passes the two digits; the loop's own step passes the '%'. A decoded byte is not examined
      // again, so "%2541" becomes the text "%41", not "A".
      i += 2;
    } else if (allowedInValue(c, query)) {
      out.push_back(static_cast<char>(c));
    } else {
      reason = "attribute '" + name + "': the character '" + std::string(1, raw[i]) +
               "' must be percent-encoded";
      return false;
    }
  }
  return true;
}

// A text attribute holds no NUL: a label is compared as a C string.
bool text(const std::string& name, const std::string& value, std::optional<std::string>& field,
          std::string& reason) {
  // Tested on the decoded value, because %00 is how a NUL gets this far. An empty value passes:
  // "token=" sets an empty string, which is not the same as a field left unset.
  if (value.find('\0') != std::string::npos) {
    reason = "attribute '" + name + "' holds a NUL byte";
    return false;
  }
  field = value;
  return true;
}

bool pathAttribute(const std::string& name, const std::string& value, Pkcs11Uri& uri,
                   std::string& reason) {
  if (name == "token") return text(name, value, uri.token, reason);
  if (name == "manufacturer") return text(name, value, uri.manufacturer, reason);
  if (name == "model") return text(name, value, uri.model, reason);
  if (name == "serial") return text(name, value, uri.serial, reason);
  if (name == "object") return text(name, value, uri.object, reason);
  if (name == "slot-description") return text(name, value, uri.slotDescription, reason);
  if (name == "slot-manufacturer") return text(name, value, uri.slotManufacturer, reason);
  if (name == "library-manufacturer") return text(name, value, uri.libraryManufacturer, reason);
  if (name == "library-description") return text(name, value, uri.libraryDescription, reason);
  if (name == "id") {
    // An id is raw bytes, not text, so it may hold a NUL and skips the test in text().
    uri.id = std::vector<unsigned char>(value.begin(), value.end());
    return true;
  }
  if (name == "type") {
    if (value == "private") return true;
    reason = "attribute 'type' is '" + value + "': a signing key is of type private";
    return false;
  }
  if (name == "slot-id") {
    unsigned long n = 0;
    // Nineteen digits at most: 9999999999999999999 is still below 2^64, so n cannot wrap where
    // unsigned long has 64 bits. After the first bad character `digits` stays false and n stops
    // growing.
    bool digits = !value.empty() && value.size() <= 19;
    for (char c : value) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits) {
      reason = "attribute 'slot-id' is not a decimal number";
      return false;
    }
    uri.slotId = n;
    return true;
  }
  if (name == "library-version") {
    reason = "attribute 'library-version' is not supported";
    return false;
  }
  reason = "unknown attribute '" + name + "'";
  return false;
}

bool queryAttribute(const std::string& name, const std::string& value, Pkcs11Uri& uri,
                    std::string& reason) {
  if (name == "module-path") {
    if (value.empty() || value.find('\0') != std::string::npos) {
      reason = "attribute 'module-path' is empty or holds a NUL byte";
      return false;
    }
    // A relative path would load whatever the folder of the moment holds, and run its code.
    if (value[0] != '/') {
      reason = "attribute 'module-path' is '" + value +
               "': a module is named by its absolute path, never relative to the current folder";
      return false;
    }
    uri.modulePath = value;
    return true;
  }
  if (name == "pin-value" || name == "pin-source") {
    // A PIN written down beside the certificate would be a PIN in the clear.
    reason = "attribute '" + name + "' is refused: the PIN is asked for when it is needed";
    return false;
  }
  if (name == "module-name") {
    reason = "attribute 'module-name' is not supported: give module-path";
    return false;
  }
  reason = "unknown attribute '" + name + "' in the query";
  return false;
}

// Splits "name=value" parts at `separator` and hands each to `take`.
template <class Take>
bool attributes(const std::string& part, char separator, bool query, std::vector<std::string>& seen,
                std::string& reason, Take take) {
  // An empty path or query is valid, so "pkcs11:" alone parses with no field set.
  if (part.empty()) return true;
  std::size_t at = 0;
  while (true) {
    // After the last separator find gives npos, which min turns into the size, and that ends the
    // loop. A trailing separator is refused: "token=a;" leaves an empty last item without '='.
    const std::size_t end = std::min(part.find(separator, at), part.size());
    const std::string item = part.substr(at, end - at);
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) {
      reason = "'" + item + "' is not name=value";
      return false;
    }
    const std::string name = item.substr(0, equals);
    for (const std::string& other : seen) {
      if (other == name) {
        reason = "attribute '" + name + "' is given twice";
        return false;
      }
    }
    seen.push_back(name);
    std::string value;
    if (!decode(name, item.substr(equals + 1), query, value, reason) || !take(name, value))
      return false;
    if (end == part.size()) return true;
    at = end + 1;
  }
}

}  // namespace

bool parsePkcs11Uri(const std::string& text, Pkcs11Uri& uri, std::string& reason) {
  // Drops what an earlier call left. After a refusal uri may hold the attributes read before it,
  // so use it only when the result is true.
  uri = Pkcs11Uri();
  const std::size_t schemeLength = sizeof kScheme - 1;
  // The scheme matches in any case, "PKCS11:" too; attribute names must match exactly.
  if (text.size() < schemeLength || strncasecmp(text.c_str(), kScheme, schemeLength) != 0) {
    reason = "does not begin with pkcs11:";
    return false;
  }
  const std::size_t fragment = text.find('#');
  if (fragment != std::string::npos) {
    reason = "a pkcs11: URI has no '#' part";
    return false;
  }
  // Only the first '?' divides the URI; a later one belongs to a query value, where decode allows
  // it.
  const std::size_t question = text.find('?', schemeLength);
  const std::string path = text.substr(schemeLength, question == std::string::npos
                                                         ? std::string::npos
                                                         : question - schemeLength);
  const std::string query = question == std::string::npos ? std::string() : text.substr(question + 1);
  std::vector<std::string> seen;
  if (!attributes(path, ';', false, seen, reason,
                  [&](const std::string& n, const std::string& v) {
                    return pathAttribute(n, v, uri, reason);
                  }))
    return false;
  // Repeats are looked for in the path and in the query separately.
  seen.clear();
  return attributes(query, '&', true, seen, reason,
                    [&](const std::string& n, const std::string& v) {
                      return queryAttribute(n, v, uri, reason);
                    });
}

std::string percentEncoded(const std::string& value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : value) {
    // Where char is signed, a byte from 0x80 up would give a negative index below. As unsigned,
    // 0xC3 gives the digits 12 and 3, so "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

}  // namespace telkoda::winapi
