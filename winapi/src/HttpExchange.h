// SPDX-License-Identifier: Apache-2.0
// One HTTP exchange of the stand-in's network retrieval, on OpenSSL's HTTP client: a POST (or a
// GET without a body) to an http URL, with a timeout over the whole exchange, a cap on the
// answer's size and the content type it must have. No redirect is followed. A proxy is taken
// from http_proxy / no_proxy as OpenSSL's client takes it. SIGPIPE is held back on the calling
// thread while the connection is open.
#ifndef TELKODA_WINAPI_HTTPEXCHANGE_H
#define TELKODA_WINAPI_HTTPEXCHANGE_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace telkoda::winapi {

// The error codes of a failed exchange, as Windows' network retrieval gives them.
constexpr DWORD kInternetTimeout = 12002;         // no whole answer in time
constexpr DWORD kInternetUnrecognizedScheme = 12006;  // not http (https needs TLS, not built here)
constexpr DWORD kInternetCannotConnect = 12029;   // refused, or no such host
constexpr DWORD kHttpInvalidServerResponse = 12152;  // a status other than 200, a redirect, another type
constexpr DWORD kHttpAnswerTooLarge = 223;        // ERROR_FILE_TOO_LARGE: past the cap

struct HttpExchange {
  std::string url;
  std::string contentType;          // of the body; empty for a GET
  std::vector<unsigned char> body;  // empty: GET
  std::string expectedType;         // the answer's content type
  std::size_t maxAnswerBytes = 0;
  int timeoutSeconds = 0;           // > 0
};

// True with the answer's bytes; else false with one of the codes above (or E_INVALIDARG for a
// URL that does not parse).
bool exchange(const HttpExchange& request, std::vector<unsigned char>& answer, DWORD& error);

}  // namespace telkoda::winapi

#endif
