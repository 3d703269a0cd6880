// SPDX-License-Identifier: Apache-2.0
// Base64 with and without PEM headers, as CryptStringToBinaryA and
// CryptBinaryToStringA give and take it.
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Its false converts to FALSE, so a BOOL function can set the last error and leave in one return
// statement.
bool fail(DWORD code) {
  SetLastError(code);
  return false;
}

// Gives the 6-bit value of a base64 character, or -1 for any other. '=' also gives -1, so
// decodeBase64 has to deal with padding before it calls this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes base64, skipping white space; false on any other character.
bool decodeBase64(const char* text, std::size_t size, std::vector<BYTE>& out) {
  // Holds bits not yet written out, newest lowest. Fewer than 8 are pending between characters, so
  // what the shift pushes off the top has already been output.
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = sextet(c);
    // Once an '=' has been seen, only white space and further '=' may follow.
    if (v < 0 || padding != 0) return false;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // "TWE=" brings 18 bits: W completes the byte 0x4D, E completes 0x61, and the last 2 bits are
    // dropped. Bytes are appended as they complete, so a failed decode can leave some in out;
    // callers clear it before each try.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<BYTE>((buffer >> bits) & 0xFF));
    }
  }
  return padding <= 2;
}

// The base64 between the first "-----BEGIN ...-----" line and its END line.
bool findPemBody(const std::string& text, std::size_t& bodyStart, std::size_t& bodyEnd,
                 std::size_t& skip) {
  // Text before the BEGIN line is allowed, and skip reports its length. The label may be anything
  // and is not compared with the one on the END line. The 11 and the 5 step over "-----BEGIN " and
  // the closing dashes.
  const std::size_t begin = text.find("-----BEGIN ");
  if (begin == std::string::npos) return false;
  const std::size_t lineEnd = text.find("-----", begin + 11);
  if (lineEnd == std::string::npos) return false;
  bodyStart = lineEnd + 5;
  bodyEnd = text.find("-----END ", bodyStart);
  if (bodyEnd == std::string::npos) return false;
  skip = begin;
  return true;
}

}  // namespace

namespace {

struct Decoded {
  std::vector<BYTE> bytes;
  DWORD format = 0;
  DWORD skip = 0;
};

// Sets format and skip only on success, so a failed try leaves both as they were for the next
// format.
bool decodeWithHeader(const std::string& text, Decoded& out) {
  std::size_t start = 0, end = 0, at = 0;
  out.bytes.clear();
  if (!findPemBody(text, start, end, at) ||
      !decodeBase64(text.data() + start, end - start, out.bytes)) {
    return false;
  }
  out.skip = static_cast<DWORD>(at);
  out.format = CRYPT_STRING_BASE64HEADER;
  return true;
}

bool decodePlain(const std::string& text, Decoded& out) {
  out.bytes.clear();
  if (!decodeBase64(text.data(), text.size(), out.bytes)) return false;
  out.format = CRYPT_STRING_BASE64;
  return true;
}

void takeBinary(const std::string& text, Decoded& out) {
  out.bytes.assign(text.begin(), text.end());
  out.format = CRYPT_STRING_BINARY;
}

// Decodes in the format the flags name; ERROR_INVALID_PARAMETER for a format
// not offered, ERROR_INVALID_DATA for text that is not in it.
DWORD decodeText(const std::string& text, DWORD format, Decoded& out) {
  switch (format) {
    case CRYPT_STRING_BASE64HEADER:
    case CRYPT_STRING_BASE64REQUESTHEADER:
    case CRYPT_STRING_BASE64X509CRLHEADER:
      return decodeWithHeader(text, out) ? 0 : ERROR_INVALID_DATA;
    case CRYPT_STRING_BASE64:
      return decodePlain(text, out) ? 0 : ERROR_INVALID_DATA;
    case CRYPT_STRING_BINARY:
      takeBinary(text, out);
      return 0;
    case CRYPT_STRING_BASE64_ANY:
      // The header form goes first because '-' is not a base64 character: plain decoding would
      // reject PEM text.
      return decodeWithHeader(text, out) || decodePlain(text, out) ? 0 : ERROR_INVALID_DATA;
    case CRYPT_STRING_ANY:
      // Binary accepts any text, so it must come last.
      if (!decodeWithHeader(text, out) && !decodePlain(text, out)) takeBinary(text, out);
      return 0;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

BOOL WINAPI CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                 DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags) {
  if (pszString == nullptr || pcbBinary == nullptr) {
    return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A zero cchString means the text is null-terminated.
  const std::string text(pszString, cchString != 0 ? cchString : std::strlen(pszString));
  Decoded decoded;
  // The mask drops the modifier bits above the format number, such as CRYPT_STRING_NOCRLF.
  if (const DWORD error = decodeText(text, dwFlags & 0xFFFF, decoded); error != 0)
    return fail(error);
  // Skip and format are set before the buffer is looked at, so a size query or a too small buffer
  // still reports them.
  if (pdwSkip != nullptr) *pdwSkip = decoded.skip;
  if (pdwFlags != nullptr) *pdwFlags = decoded.format;
  const std::vector<BYTE>& out = decoded.bytes;
  if (pbBinary == nullptr) {
    *pcbBinary = static_cast<DWORD>(out.size());
    return TRUE;
  }
  if (*pcbBinary < out.size()) {
    *pcbBinary = static_cast<DWORD>(out.size());
    return fail(static_cast<DWORD>(ERROR_MORE_DATA));
  }
  if (!out.empty()) std::memcpy(pbBinary, out.data(), out.size());
  *pcbBinary = static_cast<DWORD>(out.size());
  return TRUE;
}

BOOL WINAPI CryptBinaryToStringA(CONST BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags,
                                 LPSTR pszString, DWORD* pcchString) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const DWORD kind = dwFlags & 0xFFFF;
  // A null pbBinary is accepted only with a zero length.
  if (pcchString == nullptr || (pbBinary == nullptr && cbBinary != 0) ||
      (kind != CRYPT_STRING_BASE64 && kind != CRYPT_STRING_BASE64HEADER)) {
    return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // CRYPT_STRING_NOCRLF wins if both line-end flags are given.
  const char* eol = (dwFlags & CRYPT_STRING_NOCRLF) ? ""
                    : (dwFlags & CRYPT_STRING_NOCR) ? "\n"
                                                    : "\r\n";
  std::string out;
  if (kind == CRYPT_STRING_BASE64HEADER) out += std::string("-----BEGIN CERTIFICATE-----") + eol;
  std::size_t lineChars = 0;
  for (DWORD i = 0; i < cbBinary; i += 3) {
    // Missing bytes count as zero and their characters become '='. For 4D 61, b is 0x4D6100, whose
    // sextets 19, 22 and 4 give "TWE=".
    const std::uint32_t b =
        (static_cast<std::uint32_t>(pbBinary[i]) << 16) |
        (i + 1 < cbBinary ? static_cast<std::uint32_t>(pbBinary[i + 1]) << 8 : 0) |
        (i + 2 < cbBinary ? pbBinary[i + 2] : 0);
    out += kAlphabet[(b >> 18) & 63];
    out += kAlphabet[(b >> 12) & 63];
    out += i + 1 < cbBinary ? kAlphabet[(b >> 6) & 63] : '=';
    out += i + 2 < cbBinary ? kAlphabet[b & 63] : '=';
    lineChars += 4;
    // Breaks after 64 characters, or 48 bytes, but only when more follow. The line end after the
    // loop closes the last line, so 48 bytes do not produce an empty one.
    if (lineChars == 64 && i + 3 < cbBinary) {
      out += eol;
      lineChars = 0;
    }
  }
  if (cbBinary != 0) out += eol;
  if (kind == CRYPT_STRING_BASE64HEADER) out += std::string("-----END CERTIFICATE-----") + eol;
  // The size asked for counts the terminator, the size reported on success does not: 3 bytes with
  // "\r\n" need 7 and then report 6.
  const auto needed = static_cast<DWORD>(out.size() + 1);
  if (pszString == nullptr) {
    *pcchString = needed;
    return TRUE;
  }
  if (*pcchString < needed) {
    *pcchString = needed;
    return fail(static_cast<DWORD>(ERROR_MORE_DATA));
  }
  std::memcpy(pszString, out.c_str(), needed);
  *pcchString = needed - 1;
  return TRUE;
}
