// SPDX-License-Identifier: Apache-2.0
// Network retrieval of CRLs from a certificate's distribution points, with its cache.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/err.h>
#include <openssl/bioerr.h>
#include <openssl/http.h>
#include <openssl/httperr.h>
#include <openssl/sha.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "CrlRetrieval.h"
#include "StoreError.h"
#include "StoreFolder.h"

namespace fs = std::filesystem;

namespace telkoda::winapi {
namespace {

constexpr std::size_t kMaxUrl = 2048;
constexpr int kDefaultTimeout = 15;
constexpr int kMostPoints = 2;  // distribution point URLs tried per certificate

// The http and https URLs of the certificate's distribution points (full names only), at most
// kMostPoints; others are named in `problems`.
std::vector<std::string> distributionUrls(X509* certificate, std::string& problems) {
  std::vector<std::string> urls;
  auto* points = static_cast<STACK_OF(DIST_POINT)*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; points != nullptr && i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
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
      for (unsigned char ch : url) plain = plain && ch > 0x20 && ch < 0x7F;
      if (!plain) {
        problems += std::string(problems.empty() ? "" : "; ") +
                    "a distribution point URL that is not plain text was not fetched";
        continue;
      }
      if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) continue;
      if (urls.size() < static_cast<std::size_t>(kMostPoints)) urls.push_back(url);
    }
  }
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  return urls;
}

// Why the transfer failed, from the reasons that OpenSSL's HTTP client put on the queue. They are
// read (and taken off) only when the queue held nothing of the caller's before: else the
// newest alone is named, and the caller's entries stay.
std::string transferFailure(bool queueWasEmpty) {
  if (!queueWasEmpty) {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason != nullptr ? reason : "no answer";
  }
  std::string why;
  int rank = 0;  // the most telling reason wins
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    const int lib = ERR_GET_LIB(e);
    const int reason = ERR_GET_REASON(e);
    std::string text;
    int now = 1;
    if (lib == ERR_LIB_HTTP && (reason == HTTP_R_MAX_RESP_LEN_EXCEEDED ||
                                reason == HTTP_R_ASN1_LEN_EXCEEDS_MAX_RESP_LEN)) {
      text = "the answer is larger than " + std::to_string(kMaxStoreFile) + " bytes";
      now = 3;
    } else if ((lib == ERR_LIB_HTTP && reason == HTTP_R_RETRY_TIMEOUT) ||
               (lib == ERR_LIB_BIO && reason == BIO_R_TRANSFER_TIMEOUT)) {
      text = "no whole answer within " + std::to_string(retrievalTimeoutSeconds()) + " seconds";
      now = 3;
    } else if (lib == ERR_LIB_HTTP && reason == HTTP_R_REDIRECTION_NOT_ENABLED) {
      text = "the server redirects, and a redirect is not followed";
      now = 3;
    } else if (lib == ERR_LIB_HTTP && reason == HTTP_R_UNEXPECTED_CONTENT_TYPE) {
      text = "the answer is not of type application/pkix-crl";
      now = 3;
    } else if (lib == ERR_LIB_HTTP && reason == HTTP_R_RECEIVED_ERROR) {
      text = "the server answered with an error status";
      now = 3;
    } else if ((lib == ERR_LIB_HTTP && reason == HTTP_R_CONNECT_FAILURE) ||
               (lib == ERR_LIB_BIO && (reason == BIO_R_CONNECT_ERROR ||
                                       reason == BIO_R_CONNECT_TIMEOUT))) {
      text = "cannot connect";
      now = 2;
    } else if (const char* r = ERR_reason_error_string(e)) {
      text = r;
    }
    if (!text.empty() && now > rank) {
      why = text;
      rank = now;
    }
  }
  return why.empty() ? "no answer" : why;
}

// A write to a connection that the server closed raises SIGPIPE, whose default ends the process:
// the signal is held back in this thread while the transfer runs, and one raised meanwhile is
// taken off before it is let through again. The process's handlers stay as they are.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
  }
  ~SigpipeHeld() {
    if (!held_) return;
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const struct timespec none {};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
  bool held_ = false;
  bool wasPending_ = false;
};

// One GET; the body, or "" with the reason.
std::string fetch(const std::string& url, std::string& reason) {
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  int useTls = 0;
  if (OSSL_HTTP_parse_url(url.c_str(), &useTls, nullptr, &host, &port, nullptr, &path, &query,
                          nullptr) != 1) {
    reason = "not a URL that can be fetched";
    return {};
  }
  std::string body;
  if (useTls != 0) {
    reason = "https distribution points are not fetched (no TLS client here); give the CRL "
             "with --crl or import it";
  } else {
    std::string target = path != nullptr ? path : "/";
    if (query != nullptr && *query != '\0') target += std::string("?") + query;
    SigpipeHeld sigpipe;
    const bool queueWasEmpty = ERR_peek_error() == 0;
    BIO* answer = OSSL_HTTP_transfer(nullptr, host, port, target.c_str(), 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, "application/pkix-crl", 1, kMaxStoreFile,
                                     retrievalTimeoutSeconds(), 0);
    if (answer == nullptr) {
      reason = transferFailure(queueWasEmpty);
    } else {
      char* data = nullptr;
      const long n = BIO_get_mem_data(answer, &data);
      if (n > 0 && static_cast<std::size_t>(n) <= kMaxStoreFile) body.assign(data, static_cast<std::size_t>(n));
      else reason = "an empty or oversized answer";
      BIO_free_all(answer);
    }
  }
  OPENSSL_free(host);
  OPENSSL_free(port);
  OPENSSL_free(path);
  OPENSSL_free(query);
  return body;
}

fs::path cacheFolder() {
  const fs::path root = certStoreRoot();
  return root.empty() ? fs::path() : root / ".revocation-cache";
}

fs::path cacheFile(const fs::path& folder, const std::string& url) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
  return folder / (lowerHex(digest, sizeof digest) + ".crl");
}

// The cached DER of a URL, when the folder and the file are the user's own.
std::string readCached(const fs::path& folder, const std::string& url) {
  std::string der;
  std::string reason;
  if (folder.empty() || !fileExists(folder)) return der;
  if (!checkPrivateFolder(folder) || !readStoreFile(cacheFile(folder, url), der, reason)) {
    clearStoreError();
    der.clear();
  }
  return der;
}

// Puts what was fetched in place of the cached copy, whole (a hidden file renamed over it).
void keepCached(const fs::path& folder, const std::string& url, const std::string& der) {
  std::string name;
  if (folder.empty() || !makePrivateFolder(folder) || !checkPrivateFolder(folder) ||
      !writeHiddenFile(folder, ".fetch-", der, name)) {
    clearStoreError();
    return;
  }
  if (std::rename((folder / name).c_str(), cacheFile(folder, url).c_str()) != 0)
    std::remove((folder / name).c_str());
  else
    syncStoreFolder(folder);
  clearStoreError();
}

PCCRL_CONTEXT crlOf(const std::string& der) {
  if (der.empty()) return nullptr;
  return CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                              static_cast<DWORD>(der.size()));
}

}  // namespace

RetrievedCrls::~RetrievedCrls() {
  for (PCCRL_CONTEXT c : crls) CertFreeCRLContext(c);
}

int retrievalTimeoutSeconds() {
  const char* setting = std::getenv("TELKODA_RETRIEVAL_TIMEOUT");
  if (setting == nullptr) return kDefaultTimeout;
  char* end = nullptr;
  const long seconds = std::strtol(setting, &end, 10);
  return end != setting && *end == '\0' && seconds >= 1 && seconds <= 120 ? static_cast<int>(seconds)
                                                                         : kDefaultTimeout;
}

RetrievedCrls retrieveCrls(X509* certificate, bool cacheOnly) {
  RetrievedCrls out;
  ERR_set_mark();
  const std::vector<std::string> urls = distributionUrls(certificate, out.problems);
  const fs::path folder = cacheFolder();
  for (const std::string& url : urls) {
    PCCRL_CONTEXT crl = nullptr;
    if (!cacheOnly) {
      std::string reason;
      const std::string der = fetch(url, reason);
      crl = crlOf(der);
      if (crl != nullptr) {
        keepCached(folder, url, der);
      } else {
        if (reason.empty()) reason = "the answer is not a CRL";
        out.problems += (out.problems.empty() ? "" : "; ") + url + ": " + reason;
      }
    }
    if (crl == nullptr) crl = crlOf(readCached(folder, url));
    if (crl != nullptr) out.crls.push_back(crl);
  }
  ERR_pop_to_mark();
  return out;
}

}  // namespace telkoda::winapi
