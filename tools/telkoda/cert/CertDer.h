// SPDX-License-Identifier: Apache-2.0
// The little DER that the host reads itself: elements of a certificate's extensions and the
// outer length of a signature file. Everything read is hostile: every length is checked against
// the bytes that are there.
#ifndef TELKODA_CERTDER_H
#define TELKODA_CERTDER_H

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <string>
#include <vector>

namespace certcli {

// The DER element of the given tag at the start of [p, p + size): its content and the size of
// the whole element. False for another tag, an indefinite or over-long length, or content past
// the end.
bool derElement(const BYTE* p, std::size_t size, BYTE tag, const BYTE*& content,
                std::size_t& length, std::size_t* whole = nullptr);

// The dotted text of an OBJECT IDENTIFIER's content; empty when it is not well formed.
std::string oidText(const BYTE* content, std::size_t length);

// The dotted identifiers that an extended key usage extension's value names, in their order;
// false when the value cannot be read (an identifier that is not well formed included).
bool extendedKeyUsageOids(const CRYPT_OBJID_BLOB& value, std::vector<std::string>& oids);

// The certificate's extension with this identifier, or null.
const CERT_EXTENSION* extensionOf(PCCERT_CONTEXT c, const char* oid);

// The number of bytes that the first element of [p, p + size) takes, BER's indefinite lengths
// included (followed to their end-of-contents); 0 when no whole element is there.
std::size_t encodedElementSize(const BYTE* p, std::size_t size);

}  // namespace certcli

#endif  // TELKODA_CERTDER_H
