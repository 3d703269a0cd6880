// SPDX-License-Identifier: Apache-2.0
#include "CryptVerdict.h"

namespace {
const OdChar kValid[] = OD_T("The digital signature is valid.");
const OdChar kCertificateProblem[] = OD_T("Problem with one of the certificates in the path!");
const OdChar kError[] = OD_T("Error during verification!");

struct ErrorVerdict {
  OdUInt32 code;
  const OdChar* text;
};
const ErrorVerdict kErrorVerdicts[] = {
    {0x80070057u, OD_T("Invalid message and certificate encoding types.")},  // E_INVALIDARG
    {0x80090006u, OD_T("Bad signature!")},                                   // NTE_BAD_SIGNATURE
    {0x80090008u, OD_T("The message was hashed and signed by using an unknown or unsupported "
                       "algorithm.")},                           // NTE_BAD_ALGID
    {0x8009200Au, OD_T("Not a signed cryptographic message.")},  // UNEXPECTED_MSG_TYPE
    {0x8009200Eu, OD_T("No signer.")},                           // CRYPT_E_NO_SIGNER
};
}  // namespace

OdString CryptVerdict::ofChain(bool chainBuilt, OdUInt32 errorStatus) {
  // Tested first, since errorStatus has a meaning only for a chain that was built.
  if (!chainBuilt) return OdString(kError);
  return OdString(errorStatus == 0 ? kValid : kCertificateProblem);
}

OdString CryptVerdict::ofError(OdUInt32 errorCode) {
  // Codes are compared whole: 0x80070057 finds its text, while a bare 0x57 matches no row and gets
  // the general error text.
  for (const ErrorVerdict& v : kErrorVerdicts)
    if (v.code == errorCode) return OdString(v.text);
  return OdString(kError);
}
