// SPDX-License-Identifier: Apache-2.0
// The time-stamp text of a signer's attribute: seven fields separated by "/", the first six a
// date and a time, the seventh one more item.
#ifndef CRYPT_TIME_STAMP_H
#define CRYPT_TIME_STAMP_H

#include "OdArray.h"
#include "OdString.h"

class CryptTimeStamp {
 public:
  // The fields of text between the delimiters, empty ones included: "" gives one empty field,
  // "a//b" gives "a", "", "b", "a/" gives "a", "".
  static OdArray<OdString> splitString(const OdString& text, const OdString& delimiter);

  // With exactly seven fields, writes "f1/f2/f3 f4:f5:f6" to timeStamp and f7 to seventh and
  // gives true; otherwise writes nothing and gives false.
  static bool parse(const OdString& text, OdString& timeStamp, OdString& seventh);
};

#endif  // CRYPT_TIME_STAMP_H
