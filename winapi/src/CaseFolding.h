// SPDX-License-Identifier: Apache-2.0
#ifndef TELKODA_WINAPI_CASEFOLDING_H
#define TELKODA_WINAPI_CASEFOLDING_H

namespace telkoda::winapi {

// The simple case folding of one BMP code unit (surrogates are left alone).
char16_t foldCase(char16_t unit);

}  // namespace telkoda::winapi

#endif
