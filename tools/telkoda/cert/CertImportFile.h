// SPDX-License-Identifier: Apache-2.0
// What a file for `cert import` brings: its certificates, each with the private key that
// belongs to it when the file holds one. Every item is read and checked before the store is
// touched; a reader that fails has told why, in one line naming the file.
#ifndef TELKODA_CERTIMPORTFILE_H
#define TELKODA_CERTIMPORTFILE_H

#include <string>
#include <vector>

#include "CertHandles.h"
#include "CertKeys.h"

namespace certcli {

struct ImportItem {
  CertRef cert;  // outside any store; linked to its key when withKey
  bool withKey = false;
};
using ImportItems = std::vector<ImportItem>;

// PEM: certificates, and unencrypted PKCS #8 keys that go with the certificate whose public
// key they carry. Any other block, a block cut short or a key of no certificate fails.
bool readPemItems(const std::string& file, const std::string& text, ImportItems& items,
                  CertKeyContainers& containers);
// PKCS #12 with the password in the first line of the password file (none: empty).
bool readPfxItems(const std::string& file, std::vector<BYTE>& bytes,
                  const std::string& passwordFile, ImportItems& items,
                  CertKeyContainers& containers);

}  // namespace certcli

#endif  // TELKODA_CERTIMPORTFILE_H
