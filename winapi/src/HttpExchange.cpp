// SPDX-License-Identifier: Apache-2.0
#include "HttpExchange.h"

#include "OpenSsl.h"  // first of OpenSSL's: it settles the X509_NAME clash

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>

#include <cctype>
#include <cstring>

#include "SigpipeHold.h"

namespace telkoda::winapi {

namespace {

// Runs one HTTP request through OpenSSL's client and gathers the answer in the caller's vector.
// exchange() checks the scheme, splits the URL, wraps any body in a memory BIO and starts the
// transfer; it then reads the returned BIO or, if there is none, boils the OpenSSL error queue
// down to one code. UrlParts and the Ossl holders own what the C calls allocate, so every early
// return frees it. The answer is empty after a failure, and error is written only then.
struct UrlParts {
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  ~UrlParts() {
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    OPENSSL_free(query);
  }
};

// Only the text is lowered, so the prefix must be given in lower case. The cast keeps bytes above
// 0x7F from reaching tolower as negative values, which it does not accept.
bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// What went wrong, from the reasons that OpenSSL's HTTP client left on the queue (taken off
// it; the caller of exchange() has set its own errors aside): a timeout or an answer past the cap wins over the failures that follow from it.
DWORD errorFromQueue() {
  DWORD code = 0;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    const int lib = ERR_GET_LIB(e), reason = ERR_GET_REASON(e);
    DWORD now = 0;
    if ((lib == ERR_LIB_HTTP && reason == HTTP_R_RETRY_TIMEOUT) ||
        (lib == ERR_LIB_BIO && reason == BIO_R_TRANSFER_TIMEOUT))
      now = kInternetTimeout;
    else if (lib == ERR_LIB_HTTP && (reason == HTTP_R_MAX_RESP_LEN_EXCEEDED ||
                                     reason == HTTP_R_ASN1_LEN_EXCEEDS_MAX_RESP_LEN))
      now = kHttpAnswerTooLarge;
    else if ((lib == ERR_LIB_HTTP && reason == HTTP_R_CONNECT_FAILURE) || lib == ERR_LIB_SYS || (lib == ERR_LIB_BIO && (reason == BIO_R_CONNECT_ERROR || reason == BIO_R_CONNECT_TIMEOUT)))
      now = kInternetCannotConnect;
    else
      now = kHttpInvalidServerResponse;
    // The first reason sets the code and later ones replace it only if they are a timeout or an
    // oversized answer. A connect error followed by a retry timeout goes from 12029 to 12002; an
    // oversized answer followed by a parse failure stays 223.
    if (code == 0 || now == kInternetTimeout || now == kHttpAnswerTooLarge) code = now;
    if (code == kInternetTimeout) break;
  }
  return code == 0 ? kInternetCannotConnect : code;
}

}  // namespace

bool exchange(const HttpExchange& request, std::vector<unsigned char>& answer, DWORD& error) {
  answer.clear();
  if (!startsWithIgnoringCase(request.url, "http://")) {
    error = kInternetUnrecognizedScheme;
    return false;
  }
  int ssl = 0;
  UrlParts parts;
  if (OSSL_HTTP_parse_url(request.url.c_str(), &ssl, nullptr, &parts.host, &parts.port, nullptr,
                          &parts.path, &parts.query, nullptr) != 1 ||
      ssl != 0) {
    error = static_cast<DWORD>(E_INVALIDARG);
    return false;
  }
  // The parser returns the query without its question mark, so "/a" and "x=1" are joined again as
  // "/a?x=1". The fragment is not asked for and so is not sent.
  std::string path = parts.path != nullptr ? parts.path : "/";
  if (parts.query != nullptr && *parts.query != '\0') path += std::string("?") + parts.query;
  Ossl<BIO> body;
  if (!request.body.empty()) {
    // The BIO reads the vector in place without copying it, so request.body must stay unchanged
    // until the transfer is over.
    body.reset(BIO_new_mem_buf(request.body.data(), static_cast<int>(request.body.size())));
    if (!body) {
      error = static_cast<DWORD>(NTE_NO_MEMORY);
      return false;
    }
  }
  BIO* received = nullptr;
  {
    const SigpipeHold hold;
    // The null BIOs make the client open its own connection, and the final 0 asks for no
    // keep-alive. The 1 after the expected type says that the answer must be an ASN.1 value.
    received = OSSL_HTTP_transfer(
        nullptr, parts.host, parts.port, path.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, 0, nullptr, request.body.empty() ? nullptr : request.contentType.c_str(),
        body.get(), request.expectedType.empty() ? nullptr : request.expectedType.c_str(), 1,
        request.maxAnswerBytes, request.timeoutSeconds, 0);
  }
  Ossl<BIO> owned(received);
  if (!owned) {
    error = errorFromQueue();
    return false;
  }
  char block[16384];
  for (;;) {
    const int n = BIO_read(owned.get(), block, sizeof block);
    if (n <= 0) break;
    // Tested before the insert, so the vector never grows past the cap. A cap of 0 refuses any
    // answer that has bytes.
    if (answer.size() + static_cast<std::size_t>(n) > request.maxAnswerBytes) {
      answer.clear();
      error = kHttpAnswerTooLarge;
      return false;
    }
    answer.insert(answer.end(), block, block + n);
  }
  return true;
}

}  // namespace telkoda::winapi
