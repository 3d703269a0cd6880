// SPDX-License-Identifier: Apache-2.0
#include "ChainAdvice.h"

#include <cstring>

#include "CertDer.h"
#include "CertIssuerRights.h"
#include "CertText.h"
#include "CertUserStore.h"

namespace certcli {
namespace {

// The record sizes that every CryptoAPI since Windows 7 accepts, as the crypt service uses.
const DWORD kChainParaSize = 32;

// The identifier of the X.509 name constraints extension, by which nameConstraintAdvice finds the
// CA to name.
const char* const kNameConstraints = "2.5.29.30";
// Any of these leads to nameConstraintAdvice. Excluded and not permitted have their own words
// there; the other three share the text that the constraints cannot be checked.
const DWORD kNameConstraintBits =
    CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
    CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT | CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT |
    CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;

// Element 0 is the certificate the chain was built for and the last is its top. The context
// belongs to the chain: it must not be freed, nor used after the chain is gone.
PCCERT_CONTEXT elementAt(const CERT_SIMPLE_CHAIN* chain, DWORD i) {
  return chain->rgpElement[i]->pCertContext;
}

// A CA above the signer whose path length constraint the chain breaks: more CA certificates
// below it (the signer not counted) than it allows. Empty when there is none.
std::string pathLengthAdvice(const CERT_SIMPLE_CHAIN* chain) {
  // Element i has the CAs 1 to i - 1 below it, which makes i - 1. Element 1 has none and can break
  // no limit, so the search starts at 2, where a limit of 0 is already broken by one CA.
  for (DWORD i = 2; i < chain->cElement; ++i) {
    unsigned long limit = 0;
    if (pathLengthLimit(elementAt(chain, i), limit) && i - 1 > limit)
      return "certificate " + nameText(elementAt(chain, i), 0) + " allows at most " +
             std::to_string(limit) + " CA certificate(s) below it (its path length constraint), " +
             "and the chain has " + std::to_string(i - 1) +
             ": issue the signer from a CA that the constraint allows";
  }
  return std::string();
}

// The name-constraint fault of the certificate at `i`: named with the CA whose constraints it
// breaks, the nearest above it that has any.
std::string nameConstraintAdvice(const CERT_SIMPLE_CHAIN* chain, DWORD i, DWORD bits) {
  const std::string name = nameText(elementAt(chain, i), 0);
  // Stays when no certificate above carries the extension, so that the sentence still reads.
  std::string constrainer = "an issuer";
  // Starts above `i`, since constraints bind the certificates below the CA that sets them.
  for (DWORD k = i + 1; k < chain->cElement; ++k) {
    if (extensionOf(elementAt(chain, k), kNameConstraints) != nullptr) {
      constrainer = nameText(elementAt(chain, k), 0);
      break;
    }
  }
  // With both bits set, the exclusion is the one told.
  if (bits & CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT)
    return "certificate " + name + " has a name that the name constraints of " + constrainer +
           " exclude: sign with a certificate whose names its issuers allow";
  if (bits & CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT)
    return "certificate " + name + " has a name outside those that the name constraints of " +
           constrainer + " permit: sign with a certificate whose names its issuers allow";
  return "the name constraints of " + constrainer + " cannot be checked for certificate " + name +
         " (a form of name or constraint that is not supported): sign with a certificate from "
         "another issuer";
}

// Gives one piece of advice even when several bits are set: the first test that matches wins, so
// the order of the tests is their rank. A certificate both revoked and expired is told as revoked.
std::string adviceFor(const CERT_SIMPLE_CHAIN* chain, DWORD i, DWORD bits) {
  PCCERT_CONTEXT c = elementAt(chain, i);
  const bool isLast = i + 1 == chain->cElement;
  const std::string name = nameText(c, 0);
  if (bits & CERT_TRUST_IS_REVOKED)
    return "certificate " + name + " is revoked: do not trust what it signed";
  if (bits & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    return "the signature on certificate " + name +
           " does not verify or is too weak: sign with a certificate from a sound issuer";
  if (bits & CERT_TRUST_IS_NOT_TIME_VALID)
    return "certificate " + name + " is not valid now (valid " + timeText(c->pCertInfo->NotBefore) +
           " to " + timeText(c->pCertInfo->NotAfter) +
           "): sign with a certificate that is valid now";
  if (bits & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return "certificate " + name +
           " may not be used for signing: sign with a certificate whose key usage allows it";
  if (bits & kNameConstraintBits) return nameConstraintAdvice(chain, i, bits);
  if (bits & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) {
    // The whole chain is searched, not just element `i`, because the CA whose limit is broken may
    // be another one. With no such CA, the next test words the same bit as an issuer that is no
    // CA.
    const std::string pathLength = pathLengthAdvice(chain);
    if (!pathLength.empty()) return pathLength;
  }
  if (bits & CERT_TRUST_INVALID_BASIC_CONSTRAINTS)
    return "certificate " + name +
           " issued a certificate but is no CA: issue from a certificate made with "
           "`telkoda cert new --ca`";
  // Here the missing certificate is the issuer's, so it is the issuer name of element `i` that
  // tells the user what to look for.
  if (bits & CERT_TRUST_IS_PARTIAL_CHAIN)
    return "the issuer " + nameText(c, CERT_NAME_ISSUER_FLAG) + " of certificate " + name +
           " is in no store here: add its certificate with `telkoda cert import --store CA "
           "FILE`, or `--store Root FILE` for a root you trust";
  // Only the top of the chain can sensibly go into Root; an element below it gets the plain
  // sentence that follows.
  if ((bits & CERT_TRUST_IS_UNTRUSTED_ROOT) && isLast)
    return "the root certificate " + name +
           " is not trusted here; if you trust it: telkoda cert import --store Root FILE";
  if (bits & CERT_TRUST_IS_UNTRUSTED_ROOT) return "certificate " + name + " is not trusted here";
  // Bits without words of their own are shown as the raw status in hex.
  return "certificate " + name + " has chain errors (" + errorText(bits) +
         "): see `telkoda cert list` for its store";
}

}  // namespace

// True means that there is a first chain with at least one element, which lets the callers use
// rgpChain[0] and cElement - 1 unchecked. It does not mean that the chain is trusted: the errors
// are in its TrustStatus.
bool buildChain(PCCERT_CONTEXT c, HCERTSTORE extra, ChainRef& chain, bool* storeDamaged) {
  CERT_CHAIN_PARA para{};
  para.cbSize = kChainParaSize;
  // The list of usages stays empty from the zeroed record, so no particular usage is asked for.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  // A call that succeeds need not reset the last error; without this, a code left from earlier
  // could be read below as a damaged store.
  SetLastError(ERROR_SUCCESS);
  const bool built =
      CertGetCertificateChain(nullptr, c, nullptr, extra, &para, 0, nullptr, chain.out()) != FALSE;
  // Must follow the chain call directly, as it judges the last error that the call left. It is set
  // only for a chain that was built in spite of the damage.
  if (storeDamaged != nullptr) *storeDamaged = built && lastStoreCallFoundDamage();
  return built && chain.get() != nullptr && chain.get()->cChain != 0 &&
         chain.get()->rgpChain[0]->cElement != 0;
}

// An empty text means that the chain has no error; otherwise the result is one sentence for the
// first fault found.
std::string chainAdvice(PCCERT_CONTEXT c, HCERTSTORE extra) {
  ChainRef chain;
  bool storeDamaged = false;
  if (!buildChain(c, extra, chain, &storeDamaged))
    return "the chain of certificate " + nameText(c, 0) + " cannot be built (" + lastErrorText() +
           ")";
  if (chain.get()->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR) return std::string();
  // A store that the chain could not look into is named, not an issuer as missing from it.
  if (storeDamaged) {
    // When none of the stores proves damaged on its own, the ordinary advice below still applies.
    const std::string damaged = damagedChainStore();
    if (!damaged.empty()) return damaged;
  }
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  // From the signer upwards, so the fault nearest to it is told first.
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
    if (e->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
      return adviceFor(simple, i, e->TrustStatus.dwErrorStatus);
  }
  // No element carries an error but the chain as a whole does, so its bits are told of the top
  // certificate.
  return adviceFor(simple, simple->cElement - 1, chain.get()->TrustStatus.dwErrorStatus);
}

// Names the top of an error-free chain when the current user's Root store does not hold it. Empty
// means that Root holds it, but also that the chain could not be built or has errors, so it is no
// proof of trust.
std::string rootOutsideRootStore(PCCERT_CONTEXT c, HCERTSTORE extra) {
  ChainRef chain;
  if (!buildChain(c, extra, chain) || chain.get()->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
    return std::string();
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  PCCERT_CONTEXT top = elementAt(simple, simple->cElement - 1);
  const CertUserStore root("Root", CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  bool inRoot = false;
  // A Root store that cannot be opened counts as not holding the certificate, and the name is
  // returned.
  if (root.get() != nullptr) {
    // Each call frees the context passed to it, so a full walk leaves nothing to free.
    for (PCCERT_CONTEXT r = CertEnumCertificatesInStore(root.get(), nullptr); r != nullptr;
         r = CertEnumCertificatesInStore(root.get(), r)) {
      // Compares the whole encodings, so another certificate of the same name does not match.
      // Lengths come first, which keeps memcmp within both buffers.
      inRoot = r->cbCertEncoded == top->cbCertEncoded &&
               std::memcmp(r->pbCertEncoded, top->pbCertEncoded, top->cbCertEncoded) == 0;
      if (inRoot) {
        // Leaving early skips the enumeration call that would have freed this context.
        CertFreeCertificateContext(r);
        break;
      }
    }
  }
  return inRoot ? std::string() : nameText(top, 0);
}

}  // namespace certcli
