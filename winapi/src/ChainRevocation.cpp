// SPDX-License-Identifier: Apache-2.0
// A certificate's revocation state from its issuer's CRLs (RFC 5280 sections 3.3, 5 and 6.3).
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/err.h>

#include <cstdio>
#include <cstring>

#include "ChainRevocation.h"
#include "Utf.h"

namespace telkoda::winapi {
namespace {

// ExpiredCertsOnCRL: the list keeps the certificates that expired on or after this date.
const char kExpiredCertsOnCrlOid[] = "2.5.29.60";

// Formats a date for the reason texts; one that cannot be read becomes a phrase, so the message
// still stands. struct tm counts years from 1900 and months from 0, so 124, 0 and 5 print as
// 2024-01-05.
std::string timeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "an unreadable date";
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string nameOf(const X509_NAME* name) {
  return utf16ToUtf8(nameToString(name, CERT_X500_NAME_STR));
}

// The list's extension with this identifier, or nullptr.
X509_EXTENSION* extensionByOid(const STACK_OF(X509_EXTENSION) * list, const char* oid) {
  for (int i = 0; i < sk_X509_EXTENSION_num(list); ++i) {
    X509_EXTENSION* e = sk_X509_EXTENSION_value(list, i);
    if (oidText(X509_EXTENSION_get_object(e)) == oid) return e;
  }
  return nullptr;
}

// The scope that an issuing distribution point gives the list, when it is one this check
// understands (all certificates, or only end entities, or only CAs, for every reason).
bool understoodScope(X509_CRL* crl, X509* subject, std::string& why) {
  int critical = -1;
  auto* idp = static_cast<ISSUING_DIST_POINT*>(
      X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical, nullptr));
  if (idp == nullptr) {
    // OpenSSL sets critical to -1 only when the extension is absent. Any other value beside a null
    // result means that it is malformed or repeated, and then the list's scope is unknown.
    if (critical == -1) return true;  // none
    why = "its issuing distribution point does not decode";
    return false;
  }
  const bool ca = X509_check_ca(subject) != 0;
  bool ok = true;
  if (idp->indirectCRL || idp->onlysomereasons != nullptr || idp->onlyattr) {
    why = "it is an indirect CRL, or one of some revocation reasons only, which is not supported";
    ok = false;
  } else if ((idp->onlyuser && ca) || (idp->onlyCA && !ca)) {
    why = ca ? "it lists end-entity certificates only" : "it lists CA certificates only";
    ok = false;
  }
  // The decoded extension is owned here, so the checks above record their outcome in ok instead of
  // returning early.
  ISSUING_DIST_POINT_free(idp);
  return ok;
}

// Critical extensions of the list that the check understands.
bool knownCrlExtension(X509_EXTENSION* e) {
  // The delta CRL indicator is not among these, so a delta list, whose indicator is critical, is
  // refused and never taken for a complete one.
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(e));
  return nid == NID_crl_number || nid == NID_authority_key_identifier ||
         nid == NID_issuing_distribution_point ||
         oidText(X509_EXTENSION_get_object(e)) == kExpiredCertsOnCrlOid;
}

// The certificate issuer extension of indirect CRLs is left out, in line with understoodScope(),
// which refuses such lists.
bool knownEntryExtension(X509_EXTENSION* e) {
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(e));
  return nid == NID_crl_reason || nid == NID_invalidity_date;
}

// Extensions that are not critical may be ignored, as X.509 allows. A null list has no elements
// for OpenSSL's count, so it gives false.
bool unknownCritical(const STACK_OF(X509_EXTENSION) * list, bool (*known)(X509_EXTENSION*)) {
  for (int i = 0; i < sk_X509_EXTENSION_num(list); ++i) {
    X509_EXTENSION* e = sk_X509_EXTENSION_value(list, i);
    if (X509_EXTENSION_get_critical(e) && !known(e)) return true;
  }
  return false;
}

// Whether a list issued after the subject expired still tells its state: only when it keeps
// certificates that expired on or after a date no later than the subject's expiry.
bool keepsExpired(X509_CRL* crl, X509* subject) {
  X509_EXTENSION* e = extensionByOid(X509_CRL_get0_extensions(crl), kExpiredCertsOnCrlOid);
  if (e == nullptr) return false;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(e);
  // d2i moves the pointer it is given, so it works on this local one. A value that does not decode
  // counts as if the extension were absent. With a date of 2020-01-01, a certificate that expired
  // in 2021 is still covered, and one that expired in 2019 is not.
  const unsigned char* p = ASN1_STRING_get0_data(value);
  Ossl<ASN1_STRING> since(d2i_ASN1_GENERALIZEDTIME(nullptr, &p, ASN1_STRING_length(value)));
  return since && ASN1_TIME_compare(since.get(), X509_get0_notAfter(subject)) <= 0;
}

// Why the list cannot tell the subject's state at `at`; "" when it can.
std::string whyNotUsable(X509_CRL* crl, X509* subject, X509* issuer, std::time_t at,
                         std::time_t now) {
  const std::string issuerName = nameOf(X509_get_subject_name(issuer));
  // A failed verification leaves entries in OpenSSL's error queue. The mark and the pop remove
  // them, so that a refused list does not show up as an error of some later call.
  ERR_set_mark();
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  const bool signedByIssuer = key != nullptr && X509_CRL_verify(crl, key) == 1;
  ERR_pop_to_mark();
  if (!signedByIssuer) return "its signature is not that of " + issuerName;
  // The restriction applies only if the issuer has a key usage extension; without one, any use of
  // the key is allowed.
  if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) != 0 &&
      (X509_get_key_usage(issuer) & KU_CRL_SIGN) == 0)
    return issuerName + " may not sign CRLs (its key usage lacks cRLSign)";
  if (unknownCritical(X509_CRL_get0_extensions(crl), knownCrlExtension))
    return "it has a critical extension that is not understood (a delta CRL, say)";
  std::string scope;
  if (!understoodScope(crl, subject, scope)) return scope;
  const ASN1_TIME* thisUpdate = X509_CRL_get0_lastUpdate(crl);
  const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(crl);
  // Issue is measured against the clock and not against `at`, so a list issued after the moment
  // being checked can still serve for it.
  if (thisUpdate == nullptr || ASN1_TIME_cmp_time_t(thisUpdate, now) > 0)
    return "it was issued on " + timeText(thisUpdate) + ", which is still to come";
  if (nextUpdate == nullptr) return "it names no next update";
  // Expiry is measured against `at`. For a check as of 1 June, a next update on 8 June is in date
  // even if today is years later, while one due exactly at that moment is already too old.
  if (ASN1_TIME_cmp_time_t(nextUpdate, at) <= 0)
    return "it is out of date: its next update was due on " + timeText(nextUpdate);
  // An issuer may drop certificates from its lists once they expire. If the subject expired on 1
  // May and the list dates from 1 June, its absence from the list proves nothing unless the list
  // says that it keeps such entries.
  if (ASN1_TIME_compare(thisUpdate, X509_get0_notAfter(subject)) > 0 &&
      !keepsExpired(crl, subject))
    return "it was issued on " + timeText(thisUpdate) + ", after " +
           nameOf(X509_get_subject_name(subject)) + " expired on " +
           timeText(X509_get0_notAfter(subject)) +
           ", and does not keep expired certificates (ExpiredCertsOnCRL), so it need not list it";
  return {};
}

}  // namespace

// Lets revocationFromCrls() tell a certificate that offers no way to check it from one whose
// source could not be used. Authority information access counts only when it names an OCSP
// responder; a link to the issuer's certificate alone does not.
bool namesRevocationSource(X509* certificate) {
  int critical = -1;
  auto* points = static_cast<STACK_OF(DIST_POINT)*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, &critical, nullptr));
  const bool hasPoints = points != nullptr && sk_DIST_POINT_num(points) > 0;
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  if (hasPoints || critical != -1) return true;  // one that does not decode names a source too
  auto* access = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(certificate, NID_info_access, &critical, nullptr));
  bool ocsp = false;
  for (int i = 0; access != nullptr && i < sk_ACCESS_DESCRIPTION_num(access); ++i)
    ocsp = ocsp || OBJ_obj2nid(sk_ACCESS_DESCRIPTION_value(access, i)->method) == NID_ad_OCSP;
  AUTHORITY_INFO_ACCESS_free(access);
  return ocsp;
}

// Goes through the candidates until one lists the subject, which settles it as revoked. Failing
// that, the newest usable list stands as evidence, and with no usable list the state is unknown.
// The CRL in the result is a duplicate that its receiver must free.
RevocationResult revocationFromCrls(X509* subject, X509* issuer,
                                    const std::vector<PCCRL_CONTEXT>& candidates, std::time_t at) {
  RevocationResult out;
  const std::time_t now = std::time(nullptr);
  std::string refusals;
  bool anyOfIssuer = false;
  CrlContextImpl* best = nullptr;
  for (PCCRL_CONTEXT candidate : candidates) {
    CrlContextImpl* c = nullptr;
    {
      // The lock covers only the lookup, not the signature checks that follow, so the caller must
      // hold its references to the candidates for the whole call.
      std::lock_guard<std::recursive_mutex> lock(certLock());
      c = liveCrl(candidate);
    }
    X509_CRL* crl = c != nullptr ? x509CrlOf(c) : nullptr;
    // Lists of other issuers are passed over without a refusal text. anyOfIssuer is set only
    // beyond this point, and it later helps to choose between the two unknown results.
    if (crl == nullptr ||
        X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
      continue;
    anyOfIssuer = true;
    const std::string why = whyNotUsable(crl, subject, issuer, at, now);
    if (!why.empty()) {
      // Several lists refused for the same reason are reported once.
      if (refusals.find(why) == std::string::npos)
        refusals += (refusals.empty() ? "" : "; ") + std::string("a CRL of ") +
                    nameOf(X509_get_subject_name(issuer)) + " was not used: " + why;
      continue;
    }
    PCRL_ENTRY entry = crlEntryOf(c, subject);
    if (entry != nullptr) {
      X509_REVOKED* revoked = nullptr;
      // The entry is looked up again in OpenSSL's form, since its extensions are read from there.
      X509_CRL_get0_by_serial(crl, &revoked, X509_get0_serialNumber(subject));
      if (revoked != nullptr &&
          unknownCritical(X509_REVOKED_get0_extensions(revoked), knownEntryExtension)) {
        refusals += (refusals.empty() ? "" : "; ") +
                    std::string("the entry of the certificate in a CRL of ") +
                    nameOf(X509_get_subject_name(issuer)) +
                    " has a critical extension that is not understood";
        // The list names the subject, yet the entry cannot be interpreted. Skipping it before the
        // choice of best keeps it from serving as evidence that the subject is not revoked.
        continue;
      }
      // Listed: revoked, whatever a newer list says (a certificate is not taken off a CRL but
      // for a hold, which this check treats as revoked too).
      if (out.crl != nullptr) CertFreeCRLContext(out.crl);
      out.crl = CertDuplicateCRLContext(candidate);
      out.entry = entry;
      out.errorBits = CERT_TRUST_IS_REVOKED;
      out.result = static_cast<DWORD>(CRYPT_E_REVOKED);
      out.reason.clear();
      return out;
    }
    // The latest thisUpdate wins, and on a tie the earlier candidate stays.
    if (best == nullptr ||
        ASN1_TIME_compare(X509_CRL_get0_lastUpdate(crl), X509_CRL_get0_lastUpdate(x509CrlOf(best))) > 0)
      best = c;
  }
  // The subject is in none of the usable lists, so no error bits are set, and the newest list goes
  // along as the evidence.
  if (best != nullptr) {
    out.crl = CertDuplicateCRLContext(&best->pub);
    return out;
  }
  out.errorBits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  // Both conditions are needed for CRYPT_E_NO_REVOCATION_CHECK. If the certificate names no source
  // but an outdated CRL of its issuer is at hand, the result is CRYPT_E_REVOCATION_OFFLINE, with
  // that list's refusal as the reason.
  if (!anyOfIssuer && !namesRevocationSource(subject)) {
    out.result = static_cast<DWORD>(CRYPT_E_NO_REVOCATION_CHECK);
    out.reason = nameOf(X509_get_subject_name(subject)) +
                 " names no CRL distribution point or OCSP responder, and no CRL of its issuer "
                 "is at hand";
    return out;
  }
  out.errorBits |= CERT_TRUST_IS_OFFLINE_REVOCATION;
  out.result = static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE);
  out.reason = refusals.empty() ? "no CRL of " + nameOf(X509_get_subject_name(issuer)) + " is at hand"
                                : refusals;
  return out;
}

}  // namespace telkoda::winapi
