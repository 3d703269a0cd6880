// SPDX-License-Identifier: Apache-2.0
// Texts of the cert commands: UTF-8 from the command line as the CryptoAPI's UTF-16 and back,
// hexadecimal, and the fields of a certificate as the commands show them. Only Win32 and
// CryptoAPI calls, so that the same source builds against Windows.
#ifndef TELKODA_CERTTEXT_H
#define TELKODA_CERTTEXT_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace certcli {

// UTF-16 text in WCHAR units: char16_t here, wchar_t on Windows.
using WideString = std::basic_string<WCHAR>;

// UTF-8 as UTF-16; false for anything that is not UTF-8 (a stray or missing continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF), with `out` unspecified.
bool widenUtf8(const std::string& text, WideString& out);
// Text this program makes itself (ASCII names, hex): valid UTF-8 by construction.
WideString widen(const std::string& text);
std::string narrow(const WCHAR* text);

std::string hexOf(const BYTE* data, DWORD size, bool reversed);
// Hex text (most significant byte first, an odd digit count read as a leading 0) to bytes;
// false on anything else or on nothing.
bool parseHex(std::string text, std::vector<BYTE>& bytes);
// A serial or thumbprint as a user gives it (with or without 0x, digits of either case) as
// lower-case hex digits; false for anything that is not hexadecimal.
bool hexFromUser(const std::string& text, std::string& hex);
// Whether two serials in hex are the same number: leading zero digits say nothing.
bool sameSerial(const std::string& a, const std::string& b);

// The X.500 text of a certificate's subject (or, with CERT_NAME_ISSUER_FLAG, its issuer).
std::string nameText(PCCERT_CONTEXT c, DWORD flags);
// The simple display name of the subject (or, with CERT_NAME_ISSUER_FLAG, the issuer): the
// common name, mostly. WideString as the library's lookup compares it: at most 255 units.
WideString simpleName(PCCERT_CONTEXT c, DWORD flags);
// Whether the text names the certificate's issuer: as `cert list` prints it (nameText, such as
// "CN=Jane Root, O=Firm") or as its simple display name ("Jane Root"), the letters A to Z
// matching their lower case, everything else exactly.
bool issuerMatches(PCCERT_CONTEXT c, const std::string& text);
// Subject, issuer, serial and thumbprint, one "label: value" line each as `cert list` shows
// them, the names escaped for the terminal.
std::string identityLines(PCCERT_CONTEXT c);
// Lower-case hex SHA-1 of the certificate; empty when it cannot be had.
std::string thumbprint(PCCERT_CONTEXT c);
// The serial number as lower-case hex, most significant byte first.
std::string serialText(PCCERT_CONTEXT c);
std::string timeText(const FILETIME& ft);
// "error 0x...": an error code, and the last one. A message gives it only after its reason in
// words, in parentheses.
std::string errorText(DWORD code);
std::string lastErrorText();
// Words for an error code that the store and key calls give ("the password is wrong or the file
// is damaged"); "" for a code without words here (on Windows, the system's message then).
std::string errorMeaning(DWORD code);
// The end of a message after what failed: ": <words> (error 0x...)", or " (error 0x...)" for a
// code without words, or "" for no code at all.
std::string becauseOf(DWORD code);
std::string becauseOfLastError();
// The clock as 16 hex digits, for names that must not repeat.
std::string ticksText();

}  // namespace certcli

#endif  // TELKODA_CERTTEXT_H
