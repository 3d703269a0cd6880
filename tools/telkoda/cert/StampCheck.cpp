// SPDX-License-Identifier: Apache-2.0
#include "StampCheck.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "CertDer.h"
#include "CertHandles.h"
#include "CertText.h"
#include "SignatureStamp.h"
#include "SignerFitness.h"
#include "TerminalText.h"
#include "TimeStampCalls.h"
#include "TsaRequest.h"

namespace certcli {

namespace {

// Checks the time-stamp token in a signature and then judges the signer's chain by the time it
// proves. checkTimeStamp goes from the token count through the token's own verification, its
// digest, and the TSA's usage and chain to a range of time, and the first failure ends it with a
// reason. That range, the stamped time less and plus the accuracy, is what the later functions
// take from the StampCheck. chainProblemAt builds a chain for a given moment and words its first
// error, for the TSA and the signer alike.
const DWORD kChainParaSize = 32;  // the size the CryptoAPI knows, not this header's sizeof
const char kExtendedKeyUsage[] = "2.5.29.37";
const char kTimeStampingUsage[] = "1.3.6.1.5.5.7.3.8";
// A FILETIME counts steps of 100 nanoseconds.
constexpr unsigned long long kTicksPerMicrosecond = 10;

// Frees the chain on every return. out() hands the CryptoAPI the place to write to; fill it once
// per object, since only the last pointer written is freed.
class ChainOwner {
 public:
  ChainOwner() = default;
  ~ChainOwner() {
    if (chain_ != nullptr) CertFreeCertificateChain(chain_);
  }
  ChainOwner(const ChainOwner&) = delete;
  ChainOwner& operator=(const ChainOwner&) = delete;
  PCCERT_CHAIN_CONTEXT get() const { return chain_; }
  PCCERT_CHAIN_CONTEXT* out() { return &chain_; }

 private:
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

// Joins the two halves into one number, so that times can be compared and an accuracy added or
// taken away.
unsigned long long ticksOf(const FILETIME& f) {
  return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}
FILETIME fileTimeOf(unsigned long long ticks) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return f;
}

// "1.5001 s": seconds with the fraction that the accuracy gives, no trailing zeros.
std::string accuracyText(const CRYPT_TIMESTAMP_ACCURACY* a, unsigned long long& ticks) {
  // Without an accuracy the range shrinks to the stamped moment itself.
  if (a == nullptr) {
    ticks = 0;
    return "0 s, no accuracy given";
  }
  // The remainders keep the sum below one million, so it fits the six digits printed. For 1 s, 500
  // ms and 100 µs it is 500100, which gives 15001000 ticks and the text "1.5001 s".
  const unsigned long long micros = static_cast<unsigned long long>(a->dwMillis % 1000) * 1000 +
                                    a->dwMicros % 1000;
  ticks = static_cast<unsigned long long>(a->dwSeconds) * 10000000ULL + micros * kTicksPerMicrosecond;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lu.%06llu", static_cast<unsigned long>(a->dwSeconds), micros);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  // The point stops the trimming of zeros, so 10 s goes from "10.000000" to "10." and then "10",
  // not "1".
  if (text.back() == '.') text.pop_back();
  return text + " s";
}

// Empty when the certificate's extended key usage is timeStamping alone, and critical.
std::string usageProblem(PCCERT_CONTEXT tsa) {
  const CERT_EXTENSION* e = extensionOf(tsa, kExtendedKeyUsage);
  if (e == nullptr) return "it has no extended key usage, which must be timeStamping alone";
  std::vector<std::string> named;
  if (!extendedKeyUsageOids(e->Value, named)) return "its extended key usage cannot be read";
  // The count is tested first, so an empty list never reaches named[0].
  if (named.size() != 1 || named[0] != kTimeStampingUsage)
    return "its extended key usage names more than timeStamping, or something else";
  if (!e->fCritical) return "its extended key usage timeStamping is not marked critical";
  return std::string();
}

// The first certificate with an error in the chain at `at`, named with the error; empty for a
// chain without error.
std::string chainProblemAt(PCCERT_CONTEXT c, HCERTSTORE extra, const FILETIME& at,
                           const char* whose) {
  CERT_CHAIN_PARA para;
  std::memset(&para, 0, sizeof para);
  para.cbSize = kChainParaSize;
  // No usage identifiers are set, so the chain is asked for no particular usage; usageProblem
  // judges the TSA's by itself.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  FILETIME when = at;
  ChainOwner chain;
  // Flags 0 ask for no revocation check, so an empty answer says nothing about revocation.
  if (!CertGetCertificateChain(nullptr, c, &when, extra, &para, 0, nullptr, chain.out()) ||
      chain.get() == nullptr || chain.get()->cChain == 0 || chain.get()->rgpChain[0]->cElement == 0)
    return std::string("the chain of ") + whose + " " + nameText(c, 0) + " cannot be built (" +
           lastErrorText() + ")";
  if (chain.get()->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR) return std::string();
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  // Elements run from the certificate itself, at 0, towards the root. With several errors on one
  // certificate, the first test below decides the wording: one both out of its validity and under
  // an untrusted root is told as not valid at that time.
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
    const DWORD bits = e->TrustStatus.dwErrorStatus;
    if (bits == CERT_TRUST_NO_ERROR && i + 1 < simple->cElement) continue;
    PCCERT_CONTEXT x = e->pCertContext;
    const std::string name = "certificate " + nameText(x, 0) + (i == 0 ? std::string(", ") + whose + "," : "");
    if (bits & CERT_TRUST_IS_NOT_TIME_VALID)
      return name + " was not valid at " + timeText(at) + " (valid " + timeText(x->pCertInfo->NotBefore) +
             " to " + timeText(x->pCertInfo->NotAfter) + ")";
    if (bits & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
      return name + " does not lead to a root of the Root store or of the system's CA set";
    if (bits & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
      return "the signature on " + name + " does not verify or is too weak";
    if (bits != CERT_TRUST_NO_ERROR)
      return name + " has chain errors at " + timeText(at) + " (" + errorText(bits) + ")";
  }
  // Reached when the chain as a whole has an error that no element of its first simple chain
  // shows.
  return std::string("the chain of ") + whose + " " + nameText(c, 0) + " has errors at " +
         timeText(at) + " (" + errorText(chain.get()->TrustStatus.dwErrorStatus) + ")";
}

StampCheck refused(const std::string& reason) {
  StampCheck s;
  s.state = StampCheck::State::Refused;
  s.reason = reason;
  return s;
}

}  // namespace

StampCheck checkTimeStamp(const OdBinaryData& signature) {
  const std::vector<std::vector<BYTE>> tokens = timeStampTokens(signature);
  if (tokens.empty()) return StampCheck();
  // With more than one token there is no rule for which time counts, so none is read.
  if (tokens.size() > 1)
    return refused("the signer carries " + std::to_string(tokens.size()) +
                   " time-stamp tokens, where one is read");
  if (!timeStampCallsAvailable()) return refused(timeStampErrorText(ERROR_PROC_NOT_FOUND));
  std::vector<BYTE> value;
  if (!signatureValue(signature, value)) return refused("the signer's value cannot be read");
  const std::vector<BYTE>& token = tokens[0];
  TimeStampContextRef context;
  PCCERT_CONTEXT signer = nullptr;
  HCERTSTORE store = nullptr;
  // The token is checked against the signer's signature value, the bytes the stamp was made over,
  // not against the signed files.
  if (!verifyTimeStampSignature(token.data(), static_cast<DWORD>(token.size()), value.data(),
                                static_cast<DWORD>(value.size()), nullptr, context.out(), &signer,
                                &store))
    return refused(timeStampErrorText(GetLastError()));
  const CertRef tsa(signer);
  const StoreRef tsaStore(store);
  // Points into the token's context, which has to live until the last use of `info`.
  const CRYPT_TIMESTAMP_INFO* info = context.get()->pTimeStamp;
  bool broken = false;
  const char* weak = weakDigestName(info->HashAlgorithm.pszObjId ? info->HashAlgorithm.pszObjId : "", broken);
  // Only a broken digest refuses the stamp. SHA-1 is in the table as weak but not broken, so it
  // passes here.
  if (weak != nullptr && broken)
    return refused(std::string("its imprint is made with ") + weak + ", which is broken");
  if (const std::string usage = usageProblem(tsa.get()); !usage.empty())
    return refused("the TSA's certificate " + nameText(tsa.get(), 0) + " may not stamp: " + usage);
  // The TSA's chain is judged at the stamped time, not now, so a TSA certificate that has expired
  // since does not spoil the stamp.
  if (const std::string chain = chainProblemAt(tsa.get(), tsaStore.get(), info->ftTime, "the TSA's");
      !chain.empty())
    return refused(chain);
  StampCheck s;
  s.state = StampCheck::State::Good;
  s.time = info->ftTime;
  unsigned long long accuracy = 0;
  const std::string accuracyWords = accuracyText(info->pvAccuracy, accuracy);
  const unsigned long long t = ticksOf(info->ftTime);
  // The times are unsigned, so an accuracy larger than the time itself would wrap round to a far
  // future; the range starts at 0 instead.
  s.earliest = fileTimeOf(t > accuracy ? t - accuracy : 0);
  s.latest = fileTimeOf(t + accuracy);
  s.line = "Time stamp: " + timeText(info->ftTime) + " (\xC2\xB1 " + accuracyWords + ") by " +
           cli::escaped(nameText(tsa.get(), 0));
  return s;
}

// Without a good stamp, nothing shows that the signature is older than this moment, so the bound
// is the present.
FILETIME latestSigningTime(const StampCheck& stamp) {
  if (stamp.state == StampCheck::State::Good) return stamp.latest;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return now;
}

// Tests both ends of the range, since the signing time may lie anywhere up to the latest one. A
// certificate that expires within the accuracy passes at the earliest time and fails at the
// latest. Only a good stamp has both ends filled in by checkTimeStamp.
std::string chainProblemAtStamp(PCCERT_CONTEXT signer, HCERTSTORE extra, const StampCheck& stamp) {
  std::string problem = chainProblemAt(signer, extra, stamp.earliest, "the signer's");
  if (problem.empty()) problem = chainProblemAt(signer, extra, stamp.latest, "the signer's");
  return problem;
}

// Pass an empty `note`: text already in it is kept, and the result follows from whether it holds
// text at the end. It may also be filled when the answer is false, so read it only after true.
bool expiredSinceTheStamp(PCCERT_CONTEXT signer, HCERTSTORE extra, const StampCheck& stamp,
                          std::string& note) {
  if (stamp.state != StampCheck::State::Good) return false;
  CERT_CHAIN_PARA para;
  std::memset(&para, 0, sizeof para);
  para.cbSize = kChainParaSize;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  ChainOwner chain;
  // The null time asks for the chain as it stands now.
  if (!CertGetCertificateChain(nullptr, signer, nullptr, extra, &para, 0, nullptr, chain.out()) ||
      chain.get() == nullptr || chain.get()->cChain == 0)
    return false;
  // Compared as a whole, not as a bit: expiry together with another error, such as an untrusted
  // root, is not put down to age alone.
  if (chain.get()->TrustStatus.dwErrorStatus != CERT_TRUST_IS_NOT_TIME_VALID) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
    if ((e->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) == 0) continue;
    const FILETIME& notAfter = e->pCertContext->pCertInfo->NotAfter;
    // Expired, after the stamp's range: not a certificate that is not valid yet.
    if (ticksOf(notAfter) >= ticksOf(now) || ticksOf(notAfter) < ticksOf(stamp.latest)) return false;
    // The first expired certificate is the one named. The loop still goes on, because a later one
    // outside the allowed range turns the answer to false.
    if (note.empty())
      note = "Expired: certificate " + cli::escaped(nameText(e->pCertContext, 0)) +
             (i == 0 ? ", the signer's," : "") + " expired on " + timeText(notAfter) +
             ", after the time stamp";
  }
  return !note.empty();
}

}  // namespace certcli
