// SPDX-License-Identifier: Apache-2.0
// Keys on PKCS #11 tokens, through libp11's C API: the token and the key that a pkcs11: URI
// names, the check of its public half against a certificate without a login, and the private
// key for signing, with a login whose PIN the application's callback gives. The key stays on
// the token: the EVP_PKEY signs through the module. Every failure sets the last error to a
// smart-card or key code and the store error text (one line).
#ifndef TELKODA_WINAPI_TOKENKEY_H
#define TELKODA_WINAPI_TOKENKEY_H

#include "OpenSsl.h"

#include <memory>
#include <string>
#include <vector>

namespace telkoda::winapi {

// The module a URI's keys are reached through: its module-path, else $TELKODA_PKCS11_MODULE,
// else p11-kit's proxy module; `source` gets which of them named it.
std::string tokenModulePath(const std::string& uri, std::string& source);
// Whether that module's file may be loaded (TokenModuleFile.h), without loading it; else false
// with the reason. Every load checks it again.
bool tokenModuleUsable(const std::string& uri, std::string& reason);
// The token label a URI names, read from the URI alone ("" when it names none).
std::string tokenLabelOf(const std::string& uri);
// A URI that the parser accepts; false with the store error set (NTE_BAD_KEYSET_PARAM).
bool checkTokenUri(const std::string& uri);

// Whether the key the URI names has the certificate's public key, seen without a login (its
// public key object, else a certificate of the same CKA_ID on the token).
bool tokenKeyMatches(const std::string& uri, X509* certificate);

// The private key the URI names, checked against the certificate. A login is made when the
// token needs one: the PIN callback is asked unless `silent` (then NTE_SILENT_CONTEXT). The
// key holds the module loaded and the token's session open until it is freed. `label` gets the
// token's label, for what a failure of the signature itself says.
std::shared_ptr<EVP_PKEY> tokenPrivateKey(const std::string& uri, X509* certificate, bool silent,
                                          std::string& label);

// After a signature with a token key failed: the smart-card code and text of what the module
// answered (a token removed meanwhile, ...), from OpenSSL's error queue.
bool tokenSignatureFailed(const std::string& label);

struct TokenCertificate {
  std::vector<unsigned char> der;
  std::string keyUri;  // the URI of the key of its CKA_ID on the same token
};
// The certificates of the token the URI names; false with the store error set.
bool tokenCertificates(const std::string& uri, std::vector<TokenCertificate>& out);

}  // namespace telkoda::winapi

#endif
