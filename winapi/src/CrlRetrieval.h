// SPDX-License-Identifier: Apache-2.0
// The CRLs of a certificate's distribution points, as the chain engine's network retrieval gets
// them: each http URL fetched by the stand-in's one HTTP exchange (HttpExchange.h: a GET, no
// redirect followed, content type application/pkix-crl, at most kMaxStoreFile bytes, one timeout
// over the whole transfer, SIGPIPE held back),
// and kept in the retrieval's cache, the folder ".revocation-cache" of the store root (one file
// per URL, the SHA-256 of the URL its name). With `cacheOnly` no connection is opened and the
// cache alone answers. Nothing fetched is trusted for being fetched: the chain checks each CRL.
#ifndef TELKODA_WINAPI_CRLRETRIEVAL_H
#define TELKODA_WINAPI_CRLRETRIEVAL_H

#include "CrlInternals.h"

#include <string>
#include <vector>

namespace telkoda::winapi {

struct RetrievedCrls {
  RetrievedCrls() = default;
  ~RetrievedCrls();
  RetrievedCrls(const RetrievedCrls&) = delete;
  RetrievedCrls& operator=(const RetrievedCrls&) = delete;
  RetrievedCrls(RetrievedCrls&& other) noexcept : crls(std::move(other.crls)), problems(std::move(other.problems)) {}

  std::vector<PCCRL_CONTEXT> crls;  // each a reference of this object's own
  std::string problems;             // "<url>: <reason>" of each that failed, "; " between
};

RetrievedCrls retrieveCrls(X509* certificate, bool cacheOnly);

// The seconds that one retrieval may take (TELKODA_RETRIEVAL_TIMEOUT, 1 to 120; else 15).
int retrievalTimeoutSeconds();

}  // namespace telkoda::winapi

#endif
