// SPDX-License-Identifier: Apache-2.0
// Ordinal string comparison with optional simple case folding. The locale is
// only checked for validity: the library compares file extensions, where a
// code-point order is what it needs.
#include <windows.h>

#include "CaseFolding.h"
#include "Locale.h"

namespace {

constexpr DWORD kKnownCompareFlags =
    NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | SORT_DIGITSASNUMBERS |
    LINGUISTIC_IGNORECASE | LINGUISTIC_IGNOREDIACRITIC | SORT_STRINGSORT | NORM_IGNOREKANATYPE |
    NORM_IGNOREWIDTH | NORM_LINGUISTIC_CASING;

// Code-point order for UTF-16 units: surrogates sort after the rest of the BMP.
std::uint32_t orderKey(char16_t unit) {
  if (unit >= 0xE000) return unit - 0x800u;
  if (unit >= 0xD800) return unit + 0x2000u;
  return unit;
}

int countOf(PCNZWCH text, int count) {
  if (count >= 0) return count;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, PCNZWCH lpString1, int cchCount1,
                          PCNZWCH lpString2, int cchCount2) {
  if (lpString1 == nullptr || lpString2 == nullptr || cchCount1 < -1 || cchCount2 < -1 ||
      !telkoda::winapi::isValidLocale(Locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwCmpFlags & ~kKnownCompareFlags) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool ignoreCase = (dwCmpFlags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) != 0;
  const int n1 = countOf(lpString1, cchCount1);
  const int n2 = countOf(lpString2, cchCount2);
  const int common = n1 < n2 ? n1 : n2;
  for (int i = 0; i < common; ++i) {
    char16_t a = lpString1[i];
    char16_t b = lpString2[i];
    if (ignoreCase) {
      a = telkoda::winapi::foldCase(a);
      b = telkoda::winapi::foldCase(b);
    }
    if (a != b) return orderKey(a) < orderKey(b) ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (n1 == n2) return CSTR_EQUAL;
  return n1 < n2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

LPWSTR WINAPI CharNextW(LPCWSTR lpsz) {
  // At the terminating zero the pointer stays where it is.
  if (lpsz == nullptr) return nullptr;
  return const_cast<LPWSTR>(*lpsz != 0 ? lpsz + 1 : lpsz);
}

int WINAPI lstrlenW(LPCWSTR lpString) {
  if (lpString == nullptr) return 0;
  int n = 0;
  while (lpString[n] != 0) ++n;
  return n;
}

namespace telkoda::winapi {

bool isValidLocale(LCID locale) {
  if ((locale >> 16) != 0) return false;  // no sort identifiers or reserved bits
  switch (locale) {
    case LOCALE_NEUTRAL:
    case LOCALE_INVARIANT:
    case LOCALE_USER_DEFAULT:
    case LOCALE_SYSTEM_DEFAULT:
    case 0x0C00:  // custom default
    case 0x1000:  // custom unspecified
    case 0x1400:  // custom UI default
      return true;
    default:
      return (locale & 0x3FF) != 0;  // a primary language is named
  }
}

}  // namespace telkoda::winapi
