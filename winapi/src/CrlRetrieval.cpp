// SPDX-License-Identifier: Apache-2.0
// Network retrieval of CRLs from a certificate's distribution points, with its cache.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "CallerErrorQueue.h"
#include "CrlRetrieval.h"
#include "HttpExchange.h"
#include "StoreError.h"
#include "StoreFolder.h"

namespace fs = std::filesystem;

namespace telkoda::winapi {
namespace {

// In bytes; a longer URL is reported as a problem and skipped.
constexpr std::size_t kMaxUrl = 2048;
constexpr int kDefaultTimeout = 15;
constexpr int kMostPoints = 2;  // distribution point URLs tried per certificate

// The http and https URLs of the certificate's distribution points (full names only), at most
// kMostPoints; others are named in `problems`.
std::vector<std::string> distributionUrls(X509* certificate, std::string& problems) {
  std::vector<std::string> urls;
  // Null when the certificate has no such extension or it cannot be decoded; the loop is then
  // skipped and the list stays empty.
  auto* points = static_cast<STACK_OF(DIST_POINT)*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; points != nullptr && i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    // The name is a union, and `fullname` may be read only for type 0.
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, k);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      const unsigned char* data = ASN1_STRING_get0_data(uri);
      const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(uri));
      std::string url(reinterpret_cast<const char*>(data), length);
      bool plain = length > 0 && length <= kMaxUrl;
      // Spaces, control characters and bytes from 0x7F up are refused, so a line break or a NUL
      // inside the name cannot get into the request or cut the URL short.
      for (unsigned char ch : url) plain = plain && ch > 0x20 && ch < 0x7F;
      if (!plain) {
        problems += std::string(problems.empty() ? "" : "; ") +
                    "a distribution point URL that is not plain text was not fetched";
        continue;
      }
      if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) continue;
      // URLs over the limit are dropped silently, but the loop goes on and still reports those
      // that are not plain text.
      if (urls.size() < static_cast<std::size_t>(kMostPoints)) urls.push_back(url);
    }
  }
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  return urls;
}

// What a failed exchange's code means, in words.
std::string exchangeFailure(DWORD code) {
  // https URLs get through distributionUrls on purpose: the failure text for them tells the user
  // what to do instead.
  switch (code) {
    case kInternetTimeout:
      return "no whole answer within " + std::to_string(retrievalTimeoutSeconds()) + " seconds";
    case kInternetUnrecognizedScheme:
      return "https distribution points are not fetched (no TLS client here); give the CRL with "
             "--crl or import it";
    case kInternetCannotConnect:
      return "cannot connect";
    case kHttpInvalidServerResponse:
      return "the answer is not a CRL's: a status other than 200, a redirect (which is not "
             "followed) or a content type other than application/pkix-crl";
    case kHttpAnswerTooLarge:
      return "the answer is larger than " + std::to_string(kMaxStoreFile) + " bytes";
    default:
      return "not a URL that can be fetched";
  }
}

// One GET; the body, or "" with the reason.
std::string fetch(const std::string& url, std::string& reason) {
  HttpExchange request;
  request.url = url;
  request.expectedType = "application/pkix-crl";
  request.maxAnswerBytes = kMaxStoreFile;
  request.timeoutSeconds = retrievalTimeoutSeconds();
  std::vector<unsigned char> answer;
  DWORD error = 0;
  if (!exchange(request, answer, error)) {
    reason = exchangeFailure(error);
    return {};
  }
  // An empty answer looks like a failure to the caller, since both return an empty string with a
  // reason.
  if (answer.empty()) reason = "an empty answer";
  return std::string(answer.begin(), answer.end());
}

fs::path cacheFolder() {
  const fs::path root = certStoreRoot();
  // An empty path, when there is no store root, turns the cache off: readCached and keepCached
  // both return at once for it.
  return root.empty() ? fs::path() : root / ".revocation-cache";
}

// Naming the file by the URL's SHA-256 gives 64 hex digits and ".crl" whatever the URL holds, so
// slashes or great length in it do not matter.
fs::path cacheFile(const fs::path& folder, const std::string& url) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
  return folder / (lowerHex(digest, sizeof digest) + ".crl");
}

// The cached DER of a URL, when the folder and the file are the user's own.
std::string readCached(const fs::path& folder, const std::string& url) {
  std::string der;
  std::string reason;
  // A folder that does not exist yet is an ordinary miss, not an error.
  if (folder.empty() || !fileExists(folder)) return der;
  if (!checkPrivateFolder(folder) || !readStoreFile(cacheFile(folder, url), der, reason)) {
    // The cache is only an aid: its failure must not be left behind as a store error, and whatever
    // was partly read is dropped.
    clearStoreError();
    der.clear();
  }
  return der;
}

// Puts what was fetched in place of the cached copy, whole (a hidden file renamed over it).
void keepCached(const fs::path& folder, const std::string& url, const std::string& der) {
  std::string name;
  // The folder is checked even after makePrivateFolder succeeds, and nothing is written unless
  // both agree. Any failure just means no cached copy.
  if (folder.empty() || !makePrivateFolder(folder) || !checkPrivateFolder(folder) ||
      !writeHiddenFile(folder, ".fetch-", der, name)) {
    clearStoreError();
    return;
  }
  // The rename replaces the old copy in one step, so a reader sees either the old file or the new
  // one, not half of one. If it fails, the hidden file is removed and the old copy stays.
  if (std::rename((folder / name).c_str(), cacheFile(folder, url).c_str()) != 0)
    std::remove((folder / name).c_str());
  else
    syncStoreFolder(folder);
  clearStoreError();
}

// Returns a reference the caller must free, or null when the bytes are empty or are not exactly
// one CRL.
PCCRL_CONTEXT crlOf(const std::string& der) {
  if (der.empty()) return nullptr;
  return CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                              static_cast<DWORD>(der.size()));
}

}  // namespace

// Frees the reference retrieveCrls put in for each CRL; whoever needs one for longer must
// duplicate it first.
RetrievedCrls::~RetrievedCrls() {
  for (PCCRL_CONTEXT c : crls) CertFreeCRLContext(c);
}

int retrievalTimeoutSeconds() {
  const char* setting = std::getenv("TELKODA_RETRIEVAL_TIMEOUT");
  if (setting == nullptr) return kDefaultTimeout;
  char* end = nullptr;
  const long seconds = std::strtol(setting, &end, 10);
  // The whole setting must be a number from 1 to 120. "30" is taken, while "30s", an empty value,
  // 0 and 121 all give the default of 15.
  return end != setting && *end == '\0' && seconds >= 1 && seconds <= 120 ? static_cast<int>(seconds)
                                                                         : kDefaultTimeout;
}

// Tries each URL on the network first, unless `cacheOnly`, and then in the cache. One URL's
// failure does not stop the next, so the result may hold CRLs and problems together, or neither
// when the certificate names no usable URL.
RetrievedCrls retrieveCrls(X509* certificate, bool cacheOnly) {
  RetrievedCrls out;
  const CallerErrorQueue callerErrors;
  const std::vector<std::string> urls = distributionUrls(certificate, out.problems);
  const fs::path folder = cacheFolder();
  for (const std::string& url : urls) {
    PCCRL_CONTEXT crl = nullptr;
    if (!cacheOnly) {
      std::string reason;
      const std::string der = fetch(url, reason);
      crl = crlOf(der);
      if (crl != nullptr) {
        // Stored only after it parsed as a CRL, so an error page cannot replace a good cached
        // copy.
        keepCached(folder, url, der);
      } else {
        // No reason so far means that the exchange itself worked and the body did not parse.
        if (reason.empty()) reason = "the answer is not a CRL";
        out.problems += (out.problems.empty() ? "" : "; ") + url + ": " + reason;
      }
    }
    // Also the fallback after a failed fetch; the problem noted above stays in the list even when
    // the cached copy is used.
    if (crl == nullptr) crl = crlOf(readCached(folder, url));
    if (crl != nullptr) out.crls.push_back(crl);
  }
  return out;
}

}  // namespace telkoda::winapi
