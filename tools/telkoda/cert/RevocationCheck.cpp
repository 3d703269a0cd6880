// SPDX-License-Identifier: Apache-2.0
// The revocation check of `telkoda verify`, on the chain engine's revocation flags.
#include "RevocationCheck.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "CertHandles.h"
#include "CertText.h"
#include "Cli.h"
#include "CrlFiles.h"
#include "TerminalText.h"

namespace certcli {
namespace {

// Indexed by the reason code of a CRL entry, so the order is fixed; code 7 is unassigned and holds
// its place to keep 8 to 10 aligned.
const char* const kReasons[] = {"unspecified",          "keyCompromise",
                                "cACompromise",         "affiliationChanged",
                                "superseded",           "cessationOfOperation",
                                "certificateHold",      "(reason 7)",
                                "removeFromCRL",        "privilegeWithdrawn",
                                "aACompromise"};

// invalidityDate (RFC 5280 section 5.3.2), which not every wincrypt.h names.
const char kInvalidityDateOid[] = "2.5.29.24";

// Gives the first extension with this identifier, or null. The pointer leads into the entry and is
// good only as long as the CRL that holds it.
const CERT_EXTENSION* extensionOf(const CRL_ENTRY& entry, const char* oid) {
  for (DWORD i = 0; i < entry.cExtension; ++i)
    if (entry.rgExtension[i].pszObjId != nullptr &&
        std::strcmp(entry.rgExtension[i].pszObjId, oid) == 0)
      return &entry.rgExtension[i];
  return nullptr;
}

// Once a character is no digit, `ok` stays false through later calls, so a caller can read several
// fields and test it once. The value means nothing when `ok` is false.
unsigned digits(const BYTE* p, int n, bool& ok) {
  unsigned value = 0;
  for (int i = 0; i < n; ++i) {
    ok = ok && p[i] >= '0' && p[i] <= '9';
    value = value * 10 + static_cast<unsigned>(p[i] - '0');
  }
  return value;
}

// A GeneralizedTime "YYYYMMDDHHMMSSZ" in DER, as RFC 5280 has it; false for anything else.
bool generalizedTime(const CRYPT_OBJID_BLOB& value, FILETIME& out) {
  // Tag, length and 15 characters make 17 bytes: the digits fill offsets 2 to 15 and the Z sits at
  // 16. With the exact size checked first, the fixed offsets below stay inside the value.
  if (value.cbData != 17 || value.pbData == nullptr || value.pbData[0] != 0x18 ||
      value.pbData[1] != 15 || value.pbData[16] != 'Z')
    return false;
  const BYTE* p = value.pbData + 2;
  bool ok = true;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(digits(p, 4, ok));
  st.wMonth = static_cast<WORD>(digits(p + 4, 2, ok));
  st.wDay = static_cast<WORD>(digits(p + 6, 2, ok));
  st.wHour = static_cast<WORD>(digits(p + 8, 2, ok));
  st.wMinute = static_cast<WORD>(digits(p + 10, 2, ok));
  st.wSecond = static_cast<WORD>(digits(p + 12, 2, ok));
  // The conversion also turns down digits that make no real date, such as month 13 or 30 February.
  return ok && SystemTimeToFileTime(&st, &out) != FALSE;
}

// The two halves become one count of 100-nanosecond steps, so that times compare as plain numbers.
ULONGLONG ticksOf(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Whether the certificate names where its revocation state is told: a CRL distribution point
// extension, or an authority information access that names an OCSP responder (its access
// method's DER, 1.3.6.1.5.5.7.48.1, found in the extension's bytes). For a chain engine that
// flags the state unknown without saying why (Wine's does, for a certificate that names none).
bool namesRevocationSource(PCCERT_CONTEXT c) {
  static const BYTE kOcsp[] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};
  const CERT_INFO* info = c->pCertInfo;
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& e = info->rgExtension[i];
    if (e.pszObjId == nullptr) continue;
    if (std::strcmp(e.pszObjId, "2.5.29.31") == 0) return true;
    // A search for the encoded access method stands in for parsing the extension. An extension
    // that lists only where to fetch the issuer's certificate has no match and does not count as a
    // source.
    if (std::strcmp(e.pszObjId, "1.3.6.1.5.5.7.1.1") == 0 && e.Value.pbData != nullptr &&
        std::search(e.Value.pbData, e.Value.pbData + e.Value.cbData, std::begin(kOcsp),
                    std::end(kOcsp)) != e.Value.pbData + e.Value.cbData)
      return true;
  }
  return false;
}

std::string wideText(LPCWSTR text) { return text != nullptr ? narrow(text) : std::string(); }

// The signature's certificates and CRLs, with those of the --crl files: the chain's own store.
// A file that cannot be read is a refusal.
bool gatherStore(PCCERT_CONTEXT signer, const RevocationOptions& options, HCERTSTORE store,
                 RevocationFindings& found) {
  HCERTSTORE carried = signer->hCertStore;
  if (carried != nullptr) {
    // Each enumeration call frees the context passed to it, so the loop must run to its end or
    // free the current one itself. The same holds for the CRLs below.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(carried, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(carried, c))
      CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
    for (PCCRL_CONTEXT c = CertEnumCRLsInStore(carried, nullptr); c != nullptr;
         c = CertEnumCRLsInStore(carried, c))
      CertAddCRLContextToStore(store, c, CERT_STORE_ADD_ALWAYS, nullptr);
  }
  // A failed read and a failed parse both leave `crl` empty with the reason set, so one branch
  // serves both. The first bad file ends the gathering, and revocationFindings then returns
  // without building a chain.
  for (const std::string& file : options.crlFiles) {
    std::vector<unsigned char> bytes;
    std::string reason;
    CrlRef crl;
    if (cli::readFile(file, kCrlFileLimit, bytes, reason)) crl = crlOfBytes(bytes, reason);
    if (!crl) {
      found.refusals.push_back(file + ": " + reason);
      return false;
    }
    CertAddCRLContextToStore(store, crl.get(), CERT_STORE_ADD_ALWAYS, nullptr);
  }
  return true;
}

}  // namespace

// An invalidity date can only move the time back. An entry revoked on day 20 with the key invalid
// since day 5 gives day 5, so a signature of day 10 is refused; a later or malformed invalidity
// date leaves the revocation date as it is.
FILETIME revocationTime(const CRL_ENTRY& entry) {
  FILETIME when = entry.RevocationDate;
  FILETIME invalid{};
  const CERT_EXTENSION* e = extensionOf(entry, kInvalidityDateOid);
  if (e != nullptr && generalizedTime(e->Value, invalid) && ticksOf(invalid) < ticksOf(when))
    when = invalid;
  return when;
}

std::string revocationReason(const CRL_ENTRY& entry) {
  const CERT_EXTENSION* e = extensionOf(entry, szOID_CRL_REASON_CODE);
  // ENUMERATED, one content byte.
  if (e == nullptr || e->Value.cbData != 3 || e->Value.pbData == nullptr ||
      e->Value.pbData[0] != 0x0A || e->Value.pbData[1] != 1)
    return kReasons[0];
  const BYTE code = e->Value.pbData[2];
  // Code 1 gives "keyCompromise"; a code past the table, such as 12, gives "(reason 12)" instead
  // of reading beyond it.
  return code < sizeof kReasons / sizeof kReasons[0] ? kReasons[code]
                                                     : "(reason " + std::to_string(code) + ")";
}

// Gathers the certificates and CRLs, has the chain engine judge them, then sorts each element's
// state into refusals, warnings or lines. An early return carries a refusal that says why no chain
// was judged.
RevocationFindings revocationFindings(PCCERT_CONTEXT signer, const FILETIME& signedAt,
                                      const RevocationOptions& options) {
  RevocationFindings found;
  // A store in memory, so what the signature and the files bring reaches the chain engine without
  // being written to the user's stores.
  StoreRef store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (store.get() == nullptr) {
    found.refusals.push_back("the revocation state of the signer's chain cannot be had" +
                             becauseOfLastError());
    return found;
  }
  if (!gatherStore(signer, options, store.get(), found)) return found;
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;  // the size that the library's rules give, as the crypt service fills it
  // The root is left out because no issuer above it could revoke it. The offline flag limits the
  // engine to revocation data already cached, besides what the stores hold.
  DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  if (options.offline) flags |= CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The null time means now: the engine tells whether a certificate is revoked today, and the
  // comparison with `signedAt` below decides whether that matters for this signature.
  if (!CertGetCertificateChain(nullptr, signer, nullptr, store.get(), &para, flags, nullptr,
                               &chain) ||
      chain == nullptr || chain->cChain == 0) {
    // The reason is put into words before the chain is freed, as freeing could change the last
    // error.
    found.refusals.push_back("the revocation state of the signer's chain cannot be had" +
                             becauseOfLastError());
    if (chain != nullptr) CertFreeCertificateChain(chain);
    return found;
  }
  std::string notChecked;
  // Element 0 is the signer and the following ones are its issuers in turn, so the findings come
  // out in that order.
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
    const DWORD status = e->TrustStatus.dwErrorStatus;
    const CERT_REVOCATION_INFO* info = e->pRevocationInfo;
    const std::string name = nameText(e->pCertContext, 0);
    // Without an account there is no date to set against the signing time, so a revoked
    // certificate is refused outright. An unknown state is only noted as not checked when the
    // certificate names no source; otherwise `acceptUnknown` chooses between warning and refusal.
    // With neither bit set, nothing is reported.
    if (info == nullptr) {
      // A chain engine that gives the bits without its account: revoked or unknown all the same.
      if ((status & CERT_TRUST_IS_REVOKED) != 0)
        found.refusals.push_back("certificate " + name + " is revoked (the chain engine gives "
                                 "no date or reason)");
      else if ((status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) != 0 &&
               !namesRevocationSource(e->pCertContext))
        notChecked += (notChecked.empty() ? "" : ", ") + name;
      else if ((status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) != 0)
        (options.acceptUnknown ? found.warnings : found.refusals)
            .push_back("the revocation state of certificate " + name +
                       " is unknown: the chain engine gives no reason" +
                       (options.acceptUnknown ? "; accepted under --accept-unknown-revocation"
                                              : "; --accept-unknown-revocation accepts it"));
      continue;
    }
    // Revocation is tested before the unknown bit, so a certificate with both set counts as
    // revoked and `acceptUnknown` cannot let it pass.
    if ((status & CERT_TRUST_IS_REVOKED) != 0) {
      const CRL_ENTRY* entry = info->pCrlInfo != nullptr ? info->pCrlInfo->pCrlEntry : nullptr;
      const FILETIME when = entry != nullptr ? revocationTime(*entry) : FILETIME{};
      const std::string what = "certificate " + name + " was revoked on " + timeText(when) +
                               " (reason: " +
                               (entry != nullptr ? revocationReason(*entry) : "unknown") + ")";
      // Equal times count as revoked. For a signature at tick 100, a revocation at 100 or 90
      // refuses, while one at 130 only adds a line. Without a CRL entry the time is not known, so
      // the certificate is refused.
      if (entry == nullptr || ticksOf(when) <= ticksOf(signedAt))
        found.refusals.push_back(what + ", by the time the signature was made");
      else
        found.lines.push_back("Revoked after signing: " + cli::escaped(what) +
                              ", after the signature was made (" + timeText(signedAt) + ")");
    } else if ((status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) == 0 && info->pCrlInfo != nullptr &&
               info->pCrlInfo->pBaseCrlContext != nullptr) {
      // This line is written only when there is a CRL to name as evidence; a good state without
      // one adds nothing to the findings.
      const PCCRL_CONTEXT crl = info->pCrlInfo->pBaseCrlContext;
      found.lines.push_back("Not revoked: " + cli::escaped(name) + ", by the CRL of " +
                            cli::escaped(crlIssuerText(crl)) + " issued " +
                            timeText(crl->pCrlInfo->ThisUpdate));
    } else if ((status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) != 0) {
      // This result counts as not checked rather than unknown, so it does not refuse the signature
      // even without `acceptUnknown`. The names are joined by commas for a single line after the
      // loop.
      if (info->dwRevocationResult == static_cast<DWORD>(CRYPT_E_NO_REVOCATION_CHECK)) {
        notChecked += (notChecked.empty() ? "" : ", ") + name;
        continue;
      }
      // The engine's own explanation is preferred, and the text of the result code fills in when
      // it gives none.
      std::string reason = wideText(e->pwszExtendedErrorInfo);
      if (reason.empty()) reason = errorText(info->dwRevocationResult);
      if (options.offline) reason += " (offline: no distribution point was asked)";
      const std::string what =
          "the revocation state of certificate " + name + " is unknown: " + reason;
      if (options.acceptUnknown)
        found.warnings.push_back(what + "; accepted under --accept-unknown-revocation");
      else
        found.refusals.push_back(what + "; --accept-unknown-revocation accepts it");
    }
  }
  // The CRL entries and contexts read in the loop belong to the chain, so this must come after it.
  // The findings hold only strings of their own.
  CertFreeCertificateChain(chain);
  // The names were collected raw and are escaped once here, because `lines` must be ready for
  // output.
  if (!notChecked.empty())
    found.lines.push_back("Revocation not checked: " + cli::escaped(notChecked) +
                          " names no CRL distribution point or OCSP responder");
  return found;
}

}  // namespace certcli
