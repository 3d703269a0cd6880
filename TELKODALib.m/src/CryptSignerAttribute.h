// SPDX-License-Identifier: Apache-2.0
// The signer's attribute text: the first value of the first unauthenticated attribute of the
// first signer, an octet string whose bytes are UTF-16LE text of the form
//   <count N> <one separator character> <N characters of time stamp> <trailing text>
// Every byte of it comes from the signature and is checked before it is read.
#ifndef CRYPT_SIGNER_ATTRIBUTE_H
#define CRYPT_SIGNER_ATTRIBUTE_H

#include "OdArray.h"
#include "OdString.h"

class CryptSignerAttribute {
 public:
  // Reads the attribute of a detached signature. Outputs stay untouched when the signature has
  // no such attribute or cannot be decoded; otherwise `bytes` receives all the decoded bytes and
  // the texts what parseText finds in them.
  static void read(const OdBinaryData& signature, OdString& timeStampText, OdString& trailingText,
                   OdBinaryData& bytes);

  // Splits the decoded bytes into the time-stamp text and the trailing text. The text ends at
  // the first zero code unit or at the last whole code unit (an odd last byte is not text); a
  // count larger than what follows takes what there is. Outputs are written only when found.
  static void parseText(const OdUInt8* pBytes, OdUInt32 count, OdString& timeStampText,
                        OdString& trailingText);
};

#endif  // CRYPT_SIGNER_ATTRIBUTE_H
