// SPDX-License-Identifier: Apache-2.0
// What the crypt commands and the demo's crypt steps share: the session that registers the crypt
// class for a command's span, the numbers of their options, and the files read as chunks.
#ifndef TELKODA_CRYPT_SESSION_H
#define TELKODA_CRYPT_SESSION_H

#include "Host.h"

#include "OdCrypt.h"
#include "WinNTCrypt.h"

#include <string>
#include <vector>

namespace cli {

extern const char kValidVerdict[];
extern const char kDefaultProvider[];

// Small helpers

// Runs the platform (or joins the running session) and registers the crypt class for the
// command's span; objects are made through the registered class, as the platform makes them.
class CryptSession {
 public:
  CryptSession() { OdWinNTCrypt::rxInit(); }
  ~CryptSession() { OdWinNTCrypt::rxUninit(); }
  CryptSession(const CryptSession&) = delete;
  CryptSession& operator=(const CryptSession&) = delete;

  OdCryptPtr newCrypt() const {
    OdRxClass* pClass = odrxGetClass(OD_T("OdWinNTCrypt"));
    if (pClass == nullptr) return OdCryptPtr();
    OdRxObjectPtr pObject = pClass->create();
    return OdCrypt::cast(pObject.get());
  }

 private:
  HostSession m_host;
};

// A whole unsigned 32-bit number in plain decimal digits (no sign, space or leading zero); base 0
// also takes 0x and hexadecimal digits.
bool parseNumber(const std::string& text, int base, OdUInt32& value);

// The files' bytes in order, from files[first] on, each file read straight into chunks: a
// signature over them covers the files' bytes one after the other, however they are cut.
std::vector<OdBinaryData> readChunks(const std::vector<std::string>& files, size_t first);
// The bytes of all the chunks.
OdUInt64 bytesOf(const std::vector<OdBinaryData>& chunks);

}  // namespace cli

#endif  // TELKODA_CRYPT_SESSION_H
