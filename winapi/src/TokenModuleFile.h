// SPDX-License-Identifier: Apache-2.0
// The PKCS #11 module file that a key on a token is reached through, checked before anything
// loads it: loading a module runs its code in this process. The path must be absolute (a
// relative one would load whatever the current folder holds). It is resolved through its links,
// and the loader is given the resolved path, so the file checked is the file loaded: a regular
// file owned by root or this user that neither its group nor others may write to, in folders of
// root or this user that neither group nor others may change (a folder with the sticky bit, such
// as /tmp, may be writable by all: others cannot move an entry of root's or this user's there).
// So nobody else can swap the file between the check and the load.
#ifndef TELKODA_WINAPI_TOKENMODULEFILE_H
#define TELKODA_WINAPI_TOKENMODULEFILE_H

#include <string>

namespace telkoda::winapi {

// `path` as named by `source` ("TELKODA_PKCS11_MODULE", ...): true with `resolved` set when it
// may be loaded, else false with the reason, one line that names the file.
bool checkTokenModuleFile(const std::string& path, const std::string& source,
                          std::string& resolved, std::string& reason);

}  // namespace telkoda::winapi

#endif
