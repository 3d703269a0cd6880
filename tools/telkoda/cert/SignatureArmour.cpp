// SPDX-License-Identifier: Apache-2.0
#include "SignatureArmour.h"

#include <cctype>

#include "CertPem.h"

namespace certcli {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
  // The bound is tested at each step, so a text shorter than the prefix is no match. The casts
  // matter because std::tolower is undefined for negative char values.
  for (std::size_t i = 0; prefix[i] != 0; ++i, ++at)
    if (at >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[at])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The value of the Content-Type field in the header lines that start the text (up to the first
// empty line), or empty when the text does not start with MIME header lines.
bool mimeHeader(const std::string& text, std::string& contentType) {
  if (!startsWithNoCase(text, 0, "MIME-Version:") && !startsWithNoCase(text, 0, "Content-Type:"))
    return false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t lineEnd = end;
    // Both CRLF and LF endings are taken; a line holding only a carriage return is thus empty too
    // and ends the header, which keeps fields in the message body from being read.
    if (lineEnd > at && text[lineEnd - 1] == '\r') --lineEnd;
    if (lineEnd == at) break;  // the empty line that ends the header
    if (startsWithNoCase(text, at, "Content-Type:")) {
      // Skips the 13 characters of "Content-Type:". From "Content-Type: application/pkcs7-mime;
      // name=x" the result is "application/pkcs7-mime"; if the field is repeated, the last one
      // wins.
      std::size_t v = at + 13;
      while (v < lineEnd && isSpace(text[v])) ++v;
      std::size_t stop = v;
      while (stop < lineEnd && text[stop] != ';' && !isSpace(text[stop])) ++stop;
      contentType = text.substr(v, stop - v);
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

SignatureForm signatureFormOf(const BYTE* data, std::size_t size) {
  SignatureForm form;
  // 0x30 is the SEQUENCE tag that starts a DER signature. `der` stays empty for this form, so the
  // caller goes on with its own bytes.
  if (size == 0 || data[0] == 0x30) return form;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  for (const char* label : {"PKCS7", "CMS"}) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    // In a text of white space alone `start` equals the size, which compare allows: it finds no
    // match.
    if (text.compare(start, begin.size(), begin) != 0) continue;
    form.label = label;
    const std::string end = std::string("-----END ") + label + "-----";
    const std::size_t endAt = text.find(end, start + begin.size());
    // Set ahead of the checks, so that a missing end line and a body that does not decode both
    // return as BadPem with the label filled in.
    form.kind = SignatureForm::BadPem;
    if (endAt == std::string::npos) return form;
    const std::size_t after = endAt + end.size();
    PemBlock block{label, text.substr(start, after - start), true};
    if (!pemToDer(block, form.der)) return form;
    form.kind = SignatureForm::Pem;
    std::size_t rest = after;
    while (rest < text.size() && isSpace(text[rest])) ++rest;
    // Counts from the first character that is not white space to the end: "abc" and a newline
    // after the armour give 4, blank lines alone give 0.
    form.trailing = text.size() - rest;
    return form;
  }
  // Reached only when neither armour label matched; a text without MIME header lines keeps the
  // kind Der.
  if (mimeHeader(text, form.mimeType)) form.kind = SignatureForm::Smime;
  return form;
}

}  // namespace certcli
