// SPDX-License-Identifier: Apache-2.0
#include "CertText.h"

#include "Cli.h"

#include <cstdio>

#include "TerminalText.h"
#include "WideText.h"

namespace certcli {
namespace {

// Converts text between UTF-8 and UTF-16, turns bytes into hex and back, and words certificate
// fields, times and error codes for messages. widenUtf8 takes its input through decodeOne and
// appendUtf16 one code point at a time; narrow goes the other way and also serves the name and
// system message texts. becauseOf joins the words of errorMeaning, which searches kMeanings first,
// to the code from errorText. No state is kept here, but lastErrorText and becauseOfLastError read
// the thread's last error, so they must run before another call replaces it.
void appendUtf16(char32_t cp, WideString& out) {
  if (cp >= 0x10000) {
    // A value above 0xFFFF becomes a surrogate pair of 10 bits each: U+1F600 less 0x10000 is
    // 0xF600, whose upper bits 0x3D give D83D and whose lower bits 0x200 give DE00.
    cp -= 0x10000;
    out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<WCHAR>(cp));
  }
}

// One UTF-8 sequence at text[i]: its code point and length, or false.
bool decodeOne(const std::string& text, std::size_t i, char32_t& cp, std::size_t& length) {
  // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and fall in the
  // wrong range below.
  const auto lead = static_cast<unsigned char>(text[i]);
  // The smallest value each length may carry: anything less is an overlong form.
  static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // 80 to BF cannot lead a sequence, C0 and C1 could only begin overlong forms, and F5 and above
  // would pass U+10FFFF; these all get length 0.
  length = lead < 0x80                    ? 1
           : lead >= 0xC2 && lead <= 0xDF ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
  // Checked before any continuation byte is read. The subtraction cannot wrap, since the caller
  // keeps i below the size.
  if (length == 0 || text.size() - i < length) return false;
  // The mask strips the length marker from the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  // The lead byte alone does not settle these: E0 80 80 decodes to 0 (overlong), ED A0 80 to the
  // surrogate D800, and F4 90 80 80 to 0x110000.
  return cp >= kMinimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

}  // namespace

bool widenUtf8(const std::string& text, WideString& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t length = 0;
    if (!decodeOne(text, i, cp, length)) return false;
    appendUtf16(cp, out);
    // After a success the length is at least 1, so the loop always moves on and ends.
    i += length;
  }
  return true;
}

WideString widen(const std::string& text) {
  WideString out;
  // One bad byte replaces the whole text, not just the bad spot, by a single U+FFFD.
  if (!widenUtf8(text, out)) out.assign(1, static_cast<WCHAR>(0xFFFD));
  return out;
}

std::string narrow(const WCHAR* text) {
  std::string out;
  // The text must not be null and must end in a 0 unit, which is the only end the loop knows.
  for (; *text != 0; ++text) {
    char32_t cp = *text;
    // At the last character text[1] is the closing 0, which fails the range test, so a high
    // surrogate there counts as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      // The reverse of appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of `text` passes over the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // an unpaired surrogate
    }
    cli::appendUtf8(cp, out);
  }
  return out;
}

std::string hexOf(const BYTE* data, DWORD size, bool reversed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    // The CryptoAPI holds integers such as serials least significant byte first, so those are read
    // from the end; hashes are read as they lie.
    const BYTE b = reversed ? data[size - 1 - i] : data[i];
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

bool parseHex(std::string text, std::vector<BYTE>& bytes) {
  // "abc" becomes "0abc" and so the bytes 0A BC. With an even count assured, the inner loop below
  // never reads past the end.
  if (text.size() % 2 == 1) text.insert(text.begin(), '0');
  if (text.empty()) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      const int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      // The bytes before the bad digit are already in `bytes`, so a caller must not use it after
      // false.
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<BYTE>(value));
  }
  return true;
}

bool hexFromUser(const std::string& text, std::string& hex) {
  // A bare "0x" is too short to count as prefixed; it is then refused below because of its x.
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  hex = prefixed ? text.substr(2) : text;
  for (char& c : hex) {
    // Lowered before the test, so that the result can be compared directly with the lower-case
    // digits that hexOf makes.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return !hex.empty();
}

bool sameSerial(const std::string& a, const std::string& b) {
  // "00a1" and "a1" both come down to "a1", and a serial of zeros only comes down to nothing, so
  // "0" equals "00". Letters are compared exactly, so both sides must be in the same case.
  const std::size_t fromA = a.find_first_not_of('0'), fromB = b.find_first_not_of('0');
  return (fromA == std::string::npos ? std::string() : a.substr(fromA)) ==
         (fromB == std::string::npos ? std::string() : b.substr(fromB));
}

std::string nameText(PCCERT_CONTEXT c, DWORD flags) {
  DWORD type = CERT_X500_NAME_STR;
  WCHAR buffer[512];
  // Leaves an empty text for narrow should the call write nothing. The 512 units include the
  // closing 0.
  buffer[0] = 0;
  CertGetNameStringW(c, CERT_NAME_RDN_TYPE, flags, &type, buffer, 512);
  return narrow(buffer);
}

WideString simpleName(PCCERT_CONTEXT c, DWORD flags) {
  WCHAR buffer[256];
  buffer[0] = 0;
  CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buffer, 256);
  // Makes sure that the text ends within the buffer, at 255 units or fewer.
  buffer[255] = 0;
  return WideString(buffer);
}

bool issuerMatches(PCCERT_CONTEXT c, const std::string& text) {
  return cli::sameIgnoringAsciiCase(nameText(c, CERT_NAME_ISSUER_FLAG), text) ||
         cli::sameIgnoringAsciiCase(narrow(simpleName(c, CERT_NAME_ISSUER_FLAG).c_str()), text);
}

std::string identityLines(PCCERT_CONTEXT c) {
  // Only the names can hold arbitrary characters and need escaping; serial and thumbprint are hex
  // digits made here.
  return "subject:    " + cli::escaped(nameText(c, 0)) +
         "\nissuer:     " + cli::escaped(nameText(c, CERT_NAME_ISSUER_FLAG)) +
         "\nserial:     " + serialText(c) + "\nthumbprint: " + thumbprint(c) + "\n";
}

std::string thumbprint(PCCERT_CONTEXT c) {
  BYTE sha1[20];
  // Goes in as the room in `sha1`, the 20 bytes of a SHA-1 hash, and comes back as the size
  // written.
  DWORD size = sizeof sha1;
  if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size)) return {};
  return hexOf(sha1, size, false);
}

std::string serialText(PCCERT_CONTEXT c) {
  // Reversed, so that stored bytes 01 02 read "0201". Zero bytes at the top stay in the text,
  // which is why serials are compared with sameSerial.
  return hexOf(c->pCertInfo->SerialNumber.pbData, c->pCertInfo->SerialNumber.cbData, true);
}

std::string timeText(const FILETIME& ft) {
  SYSTEMTIME st{};
  // No time zone is applied, so a FILETIME in UTC stays in UTC, as the text says. A value that
  // cannot be converted shows as "?".
  if (!FileTimeToSystemTime(&ft, &st)) return "?";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth,
                st.wDay, st.wHour, st.wMinute, st.wSecond);
  return buffer;
}

std::string errorText(DWORD code) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "error 0x%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string lastErrorText() {
  return errorText(GetLastError());
}

namespace {

// Words for the codes that the store, key and certificate calls give the commands.
const struct {
  DWORD code;
  const char* words;
} kMeanings[] = {
    {0x00000002, "not found"},                                   // ERROR_FILE_NOT_FOUND
    {0x00000003, "not found"},                                   // ERROR_PATH_NOT_FOUND
    {0x00000005, "access denied"},                               // ERROR_ACCESS_DENIED
    {0x0000000D, "the data is not valid"},                       // ERROR_INVALID_DATA
    {0x00000056, "the password is wrong or the file is damaged"},  // ERROR_INVALID_PASSWORD
    {0x00000057, "a value was not accepted"},                    // ERROR_INVALID_PARAMETER
    {0x00000070, "no space left on the disk"},                   // ERROR_DISK_FULL
    {0x00000570, "the store is damaged"},                        // ERROR_FILE_CORRUPT
    {0x80070002, "not found"},                                   // the HRESULT of the above
    {0x80070005, "access denied"},                               // E_ACCESSDENIED
    {0x8007000E, "out of memory"},                               // E_OUTOFMEMORY
    {0x80070057, "a value was not accepted"},                    // E_INVALIDARG
    {0x80090003, "the key is damaged or of a kind not supported"},  // NTE_BAD_KEY
    {0x80090005, "the data is not valid"},                       // NTE_BAD_DATA
    {0x80090008, "an algorithm that is not supported"},          // NTE_BAD_ALGID
    {0x8009000D, "there is no such key"},                        // NTE_NO_KEY
    {0x8009000E, "out of memory"},                               // NTE_NO_MEMORY
    {0x8009000F, "the key container exists already"},            // NTE_EXISTS
    {0x80090016, "the key container does not exist"},            // NTE_BAD_KEYSET
    {0x80090019, "the provider is not known"},                   // NTE_KEYSET_NOT_DEF
    {0x80092002, "the encoding is damaged"},                     // CRYPT_E_BAD_ENCODE
    {0x80092003, "a file of the store cannot be read or written"},  // CRYPT_E_FILE_ERROR
    {0x80092004, "not found"},                                   // CRYPT_E_NOT_FOUND
    {0x80092005, "it is in the store already"},                  // CRYPT_E_EXISTS
    {0x8009200B, "no private key goes with the certificate"},    // CRYPT_E_NO_KEY_PROPERTY
    {0x80093100, "the DER encoding is damaged"},                 // CRYPT_E_ASN1_ERROR
    {0x80093102, "the DER encoding ends too soon"},              // CRYPT_E_ASN1_EOD
    {0x80093103, "the DER encoding is damaged"},                 // CRYPT_E_ASN1_CORRUPT
    {0x80093104, "a DER value is too large"},                    // CRYPT_E_ASN1_LARGE
    {0x8009310B, "not the DER encoding expected"},              // CRYPT_E_ASN1_BADTAG
};

#ifdef _WIN32
std::string systemMessage(DWORD code) {
  WCHAR buffer[512];
  // No arguments are passed for placeholders such as %1, so the call must leave them alone.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, 512, nullptr);
  if (n == 0) return std::string();
  std::string text = narrow(buffer);
  // System messages end in a full stop and a line break; without this trim, becauseOf would put
  // its code on a line of its own.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  return text;
}
#endif

}  // namespace

std::string errorMeaning(DWORD code) {
  // The table comes before the system's message, so a code listed here has the same words on every
  // platform.
  for (const auto& m : kMeanings)
    if (m.code == code) return m.words;
#ifdef _WIN32
  return systemMessage(code);
#else
  return std::string();
#endif
}

std::string becauseOf(DWORD code) {
  // 5 gives ": access denied (error 0x00000005)", while 0 means that no call failed and adds
  // nothing.
  if (code == 0) return std::string();
  const std::string words = errorMeaning(code);
  return (words.empty() ? std::string() : ": " + words) + " (" + errorText(code) + ")";
}

std::string becauseOfLastError() {
  return becauseOf(GetLastError());
}

std::string ticksText() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  char buffer[24];
  // High half first and both halves padded to 8 digits, so the length is fixed and the texts sort
  // in order of time.
  std::snprintf(buffer, sizeof buffer, "%08x%08x", static_cast<unsigned>(now.dwHighDateTime),
                static_cast<unsigned>(now.dwLowDateTime));
  return buffer;
}

}  // namespace certcli
