// SPDX-License-Identifier: Apache-2.0
// telkoda cert import of a CRL file: the list into a store, in place of an older one of the same
// issuer.
#ifndef TELKODA_CRLIMPORT_H
#define TELKODA_CRLIMPORT_H

#include <string>
#include <vector>

namespace certcli {

// Adds the CRL of the file's bytes to the store; one line says what became of it. The status of
// the job.
int importCrl(const std::string& file, const std::vector<unsigned char>& bytes,
              const std::string& storeName);

}  // namespace certcli

#endif  // TELKODA_CRLIMPORT_H
