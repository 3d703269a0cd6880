// SPDX-License-Identifier: Apache-2.0
// The blocks of a PEM file ("-----BEGIN <label>-----" ... "-----END <label>-----").
#ifndef TELKODA_CERTPEM_H
#define TELKODA_CERTPEM_H

#include <windows.h>

#include <string>
#include <vector>

namespace certcli {

struct PemBlock {
  std::string label;
  std::string text;      // the whole block, header lines included
  bool complete = true;  // false for a block cut short: no END line follows
};

// Every block in the order of the text; a block without its END line comes last, incomplete.
std::vector<PemBlock> pemBlocks(const std::string& text);
// The bytes of a block's base64 body; false when it is not valid base64.
bool pemToDer(const PemBlock& block, std::vector<BYTE>& der);

}  // namespace certcli

#endif  // TELKODA_CERTPEM_H
