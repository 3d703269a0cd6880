// SPDX-License-Identifier: Apache-2.0
#include "TsaRequest.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "CertHandles.h"
#include "CertText.h"
#include "Cli.h"
#include "SignatureStamp.h"
#include "TimeStampCalls.h"

namespace certcli {

namespace {

// The codes of the network retrieval (WinINet's numbers, as CryptRetrieveTimeStamp gives them).
constexpr DWORD kInternetTimeout = 12002;
constexpr DWORD kInternetUnrecognizedScheme = 12006;
constexpr DWORD kInternetCannotConnect = 12029;
constexpr DWORD kHttpInvalidServerResponse = 12152;
// Also the divisor behind each try's share of the time in stampSignature, so raising it shortens
// the shares.
constexpr int kTriesPerTsa = 2;
constexpr std::size_t kNonceBytes = 8;

// Failures that may pass by themselves, for which the same URL is asked again. With any other
// code, such as kInternetUnrecognizedScheme, stampSignature goes straight to the next URL.
bool retryable(DWORD code) {
  return code == kInternetTimeout || code == kInternetCannotConnect ||
         code == kHttpInvalidServerResponse;
}

// SHA-256 of the bytes and a random nonce, from a provider of the CryptoAPI that has both.
bool digestAndNonce(const std::vector<BYTE>& value, std::vector<BYTE>& digest,
                    std::vector<BYTE>& nonce) {
  ProvRef provider;
  // PROV_RSA_AES is the provider type that offers SHA-256, and CRYPT_VERIFYCONTEXT opens it
  // without a key container, since no private key is used.
  if (!CryptAcquireContextW(provider.out(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return false;
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, &hash)) return false;
  digest.assign(32, 0);
  DWORD size = static_cast<DWORD>(digest.size());
  // The outcome is kept in a variable rather than returned at once, so that the hash is destroyed
  // on failure too.
  const bool hashed = CryptHashData(hash, value.data(), static_cast<DWORD>(value.size()), 0) &&
                      CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &size, 0) && size == 32;
  CryptDestroyHash(hash);
  nonce.assign(kNonceBytes, 0);
  if (!hashed || !CryptGenRandom(provider.get(), static_cast<DWORD>(nonce.size()), nonce.data()))
    return false;
  // Little-endian: the last byte is the most significant, kept positive and not zero, so that
  // the INTEGER has all its bytes.
  nonce.back() = static_cast<BYTE>((nonce.back() & 0x7F) | 0x40);
  return true;
}

// Two little-endian integers of the CryptoAPI with the same value.
bool sameInteger(const BYTE* a, DWORD aSize, const std::vector<BYTE>& b) {
  while (aSize > 0 && a[aSize - 1] == 0) --aSize;
  // Trailing zeros are the high-order end, so 05 00 and 05 both shrink to one byte and are equal.
  // A value of zero shrinks to size 0, and memcmp is then skipped.
  std::size_t bSize = b.size();
  while (bSize > 0 && b[bSize - 1] == 0) --bSize;
  return aSize == bSize && (aSize == 0 || std::memcmp(a, b.data(), aSize) == 0);
}

// The result of one request, in one of three forms: ok with the token, a CryptoAPI error code, or
// a problem in words. The retry decision in stampSignature depends on which of the last two is
// set.
struct Attempt {
  bool ok = false;
  DWORD error = 0;
  std::string problem;  // words, for a stamp that came but is not the one asked for
  std::vector<BYTE> token;
};

Attempt askOnce(const std::string& url, DWORD timeoutMs, const std::vector<BYTE>& digest,
                const std::vector<BYTE>& nonce) {
  Attempt a;
  CRYPT_TIMESTAMP_PARA para;
  // The fields not set below stay zero, which asks for no particular policy and adds no
  // extensions.
  std::memset(&para, 0, sizeof para);
  // Asks the TSA to put its certificate in the token, so that the signature can be checked from
  // the token itself.
  para.fRequestCerts = TRUE;
  para.Nonce.cbData = static_cast<DWORD>(nonce.size());
  para.Nonce.pbData = const_cast<BYTE*>(nonce.data());
  const WideString wideUrl = widen(url);
  TimeStampContextRef context;
  PCCERT_CONTEXT signer = nullptr;
  HCERTSTORE store = nullptr;
  // TIMESTAMP_DONT_HASH_DATA says that the bytes passed are already the digest. Without it they
  // would be hashed again, and the imprint comparison below would fail.
  if (!retrieveTimeStamp(wideUrl.c_str(), TIMESTAMP_VERIFY_CONTEXT_SIGNATURE | TIMESTAMP_DONT_HASH_DATA,
                         timeoutMs, szOID_NIST_sha256, &para, digest.data(),
                         static_cast<DWORD>(digest.size()), context.out(), &signer, &store)) {
    // Read before anything else runs, because a later system call could replace the last error.
    a.error = GetLastError();
    return a;
  }
  const CertRef signerRef(signer);
  const StoreRef storeRef(store);
  const CRYPT_TIMESTAMP_INFO* info = context.get()->pTimeStamp;
  // The sizes are compared first, so memcmp reads no further than the shorter imprint holds.
  if (info == nullptr || info->HashedMessage.cbData != digest.size() ||
      std::memcmp(info->HashedMessage.pbData, digest.data(), digest.size()) != 0) {
    a.problem = "the token is over other data than the signature's value";
  } else if (!sameInteger(info->Nonce.pbData, info->Nonce.cbData, nonce)) {
    a.problem = "the answer carries another nonce than the request";
  } else {
    a.ok = true;
    // Copied out because the context, and the encoded token within it, is freed when this function
    // returns.
    a.token.assign(context.get()->pbEncoded, context.get()->pbEncoded + context.get()->cbEncoded);
  }
  return a;
}

}  // namespace

std::string timeStampErrorText(unsigned long code) {
  switch (code) {
    case kInternetTimeout:
      return "no whole answer in time";
    case kInternetUnrecognizedScheme:
      return "only http:// URLs are asked";
    case kInternetCannotConnect:
      return "the server cannot be reached";
    case kHttpInvalidServerResponse:
      return "the server did not answer with a time-stamp reply (an HTTP error, a redirect, which "
             "is not followed, or another content type)";
    case ERROR_FILE_TOO_LARGE:
      return "the answer is larger than a time-stamp reply may be";
    case ERROR_PROC_NOT_FOUND:
      return "this system's CryptoAPI has no time-stamp calls (CryptRetrieveTimeStamp)";
    // These constants are signed HRESULT values with the top bit set. The cast gives them the
    // unsigned form in which GetLastError reports them, so that they match the code.
    case static_cast<DWORD>(TRUST_E_TIME_STAMP):
      return "the TSA did not grant the time stamp";
    case static_cast<DWORD>(NTE_BAD_DATA):
      return "the answer carries another nonce than the request";
    case static_cast<DWORD>(CRYPT_E_HASH_VALUE):
      return "the token is over other data than the signature's value";
    case static_cast<DWORD>(CRYPT_E_BAD_MSG):
      return "the answer is not one time-stamp token of one signer";
    case static_cast<DWORD>(CRYPT_E_SIGNER_NOT_FOUND):
      return "the token does not carry its TSA's certificate, or its signing-certificate "
             "attribute does not name it";
    case static_cast<DWORD>(NTE_BAD_SIGNATURE):
      return "the TSA's signature on the token does not verify";
    case static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO):
      return "the token's digest is not one that is known here";
    default:
      return "the time-stamp call failed (" + errorText(static_cast<DWORD>(code)) + ")";
  }
}

bool tsaOptionsFrom(const cli::Parsed& parsed, TsaOptions& options, std::string& problem) {
  // The list is walked directly because Parsed::get gives just the first value, while --tsa-url
  // may be repeated. The order given is the order of asking.
  for (const auto& [name, value] : parsed.options)
    if (name == "--tsa-url") options.urls.push_back(value);
  if (!parsed.has("--tsa-timeout")) return true;
  const std::string text = parsed.get("--tsa-timeout");
  if (options.urls.empty()) {
    problem = "--tsa-timeout is given without --tsa-url";
    return false;
  }
  unsigned long seconds = 0;
  // At most five characters keeps the sum at 99999 or less, so it cannot overflow. "00060" is
  // taken as 60, while "100000" is refused by its length.
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) {
    // Once a character is not a digit this stays false and the number stops growing, so "12x4" is
    // refused as a whole.
    digits = digits && c >= '0' && c <= '9';
    if (digits) seconds = seconds * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits || seconds < 1 || seconds > 86400) {
    problem = "--tsa-timeout takes whole seconds from 1 to 86400, not '" + text + "'";
    return false;
  }
  options.timeoutSeconds = static_cast<unsigned>(seconds);
  return true;
}

bool stampSignature(const std::string& command, const OdBinaryData& signature,
                    const TsaOptions& options, OdBinaryData& stamped) {
  using Clock = std::chrono::steady_clock;
  std::vector<BYTE> value, digest, nonce;
  if (!timeStampCallsAvailable()) {
    std::string reasons;
    for (const std::string& url : options.urls)
      reasons += (reasons.empty() ? "" : "; ") + url + ": " + timeStampErrorText(ERROR_PROC_NOT_FOUND);
    cli::error(command + ": no time stamp: " + reasons + "; nothing was written");
    return false;
  }
  if (!signatureValue(signature, value)) {
    cli::error(command + ": no time stamp: the signature has no signer whose value could be stamped");
    return false;
  }
  // One deadline for all URLs, on the steady clock so that a change of the system time neither
  // shortens nor extends it.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  std::string reasons;
  for (std::size_t u = 0; u < options.urls.size(); ++u) {
    const std::string& url = options.urls[u];
    std::string reason;
    for (int tryNumber = 0; tryNumber < kTriesPerTsa; ++tryNumber) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Counts this try and all that may follow, so it is at least 1. With two URLs and 120 s, the
      // first try has 4 left and gets 30 s; if it fails at once, the next has 3 left and gets
      // about 40 s. Time that a try does not use passes on to the later ones.
      const long long triesLeft =
          static_cast<long long>(options.urls.size() - u) * kTriesPerTsa - tryNumber;
      // No try starts with less than a second left. The remaining URLs then come through here as
      // well, so each is still named in the message with this reason.
      if (left.count() < 1000) {
        reason = "the time for time stamps (" + std::to_string(options.timeoutSeconds) +
                 " s) was used up";
        break;
      }
      // The minimum of one second cannot pass the deadline, since at least that much is left here:
      // 1500 ms over 4 tries gives 1000 ms, not 375.
      const DWORD share = static_cast<DWORD>(std::max<long long>(1000, left.count() / triesLeft));
      // Each try has a nonce of its own.
      if (!digestAndNonce(value, digest, nonce)) {
        // A failure of this system rather than of a TSA, so the other URLs are not tried.
        cli::error(command + ": no time stamp: the CryptoAPI gives no SHA-256 or random bytes (" +
                   lastErrorText() + ")");
        return false;
      }
      const Attempt a = askOnce(url, share, digest, nonce);
      if (a.ok) {
        DWORD error = 0;
        // The token is good, so a failure to embed it ends the command instead of asking another
        // TSA.
        if (!withTimeStampToken(signature, a.token, stamped, error)) {
          cli::error(command + ": the time stamp of " + url +
                     " cannot be added to the signature (" + errorText(error) + ")");
          return false;
        }
        return true;
      }
      reason = a.problem.empty() ? timeStampErrorText(a.error) : a.problem;
      // An answer with wrong content is not asked for again; the loop moves on to the next URL.
      if (!a.problem.empty() || !retryable(a.error)) break;
    }
    // Just the last try's reason is reported for a URL.
    reasons += (reasons.empty() ? "" : "; ") + url + ": " + reason;
  }
  cli::error(command + ": no time stamp: " + reasons + "; nothing was written");
  return false;
}

}  // namespace certcli
