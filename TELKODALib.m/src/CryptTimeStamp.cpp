// SPDX-License-Identifier: Apache-2.0
#include "CryptTimeStamp.h"

#include <string>

OdArray<OdString> CryptTimeStamp::splitString(const OdString& text, const OdString& delimiter) {
  OdArray<OdString> fields;
  const std::basic_string<OdChar> all(text.c_str(), size_t(text.getLength()));
  const std::basic_string<OdChar> delim(delimiter.c_str(), size_t(delimiter.getLength()));
  if (delim.empty()) {
    fields.append(text);
    return fields;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = all.find(delim, start);
    if (at == std::basic_string<OdChar>::npos) {
      fields.append(OdString(all.data() + start, int(all.size() - start)));
      return fields;
    }
    fields.append(OdString(all.data() + start, int(at - start)));
    start = at + delim.size();
  }
}

bool CryptTimeStamp::parse(const OdString& text, OdString& timeStamp, OdString& seventh) {
  const OdArray<OdString> f = splitString(text, OdString(OD_T("/")));
  // Fields are not checked as numbers: "a/b/c/d/e/f/g" gives "a/b/c d:e:f" and "g".
  if (f.size() != 7) return false;
  timeStamp.format(OD_T("%ls/%ls/%ls %ls:%ls:%ls"), f[0].c_str(), f[1].c_str(), f[2].c_str(),
                   f[3].c_str(), f[4].c_str(), f[5].c_str());
  seventh = f[6];
  return true;
}
