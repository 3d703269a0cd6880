// SPDX-License-Identifier: Apache-2.0
#ifndef TELKODA_WINAPI_LOCALE_H
#define TELKODA_WINAPI_LOCALE_H

#include <windows.h>

namespace telkoda::winapi {

// Whether an LCID is one Windows accepts: a language identifier or one of the
// default locales, without sort identifier or reserved bits.
bool isValidLocale(LCID locale);

}  // namespace telkoda::winapi

#endif
