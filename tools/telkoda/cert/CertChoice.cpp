// SPDX-License-Identifier: Apache-2.0
#include "CertChoice.h"

#include <cstring>
#include <vector>

#include "CertKeys.h"

namespace certcli {
namespace {

// How many of several matching certificates a line names before it only counts the rest.
const size_t kNamedMatches = 4;

// Compares the encoded bytes, so two contexts of one certificate are equal even when their
// pointers differ. The lengths come first to keep memcmp within both buffers.
bool sameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// The first certificate of the store whose subject contains the text, as the crypt service's
// lookup finds it (letters of either case).
CertRef firstWithSubject(HCERTSTORE store, const WideString& subject) {
  return CertRef(CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                            CERT_FIND_SUBJECT_STR_W, subject.c_str(), nullptr));
}

// The hint names the store only when it is not MY: for ROOT it reads `telkoda cert list --store
// ROOT`.
std::string noneWithSubject(const CertWanted& wanted, const ChoiceWords& words) {
  return words.command + ": no certificate in store " + words.storeName + " has a subject with '" +
         wanted.subject + "': " + words.howToGetOne + "; `telkoda cert list" +
         (words.storeName == "MY" ? std::string() : " --store " + words.storeName) +
         "` shows those in " + words.storeName;
}

// A thumbprint is a SHA-1 hash of 20 bytes. Text that does not parse or has another length skips
// the search and ends in the same error as a hash that no certificate has.
CertRef byThumbprint(HCERTSTORE store, const CertWanted& wanted, const ChoiceWords& words) {
  std::vector<BYTE> hash;
  if (parseHex(wanted.thumbprint, hash) && hash.size() == 20) {
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    CertRef c(CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_FIND_SHA1_HASH, &blob, nullptr));
    if (c) return c;
  }
  cli::error(words.command + ": no certificate in store " + words.storeName + " has thumbprint " +
             wanted.thumbprint + (hash.size() == 20 ? "" : " (a thumbprint is 40 hex digits)"));
  return CertRef();
}

// The first certificate of the subject, which must have the issuer and serial given.
CertRef bySubjectIssuerSerial(HCERTSTORE store, const CertWanted& wanted,
                              const ChoiceWords& words) {
  // Only the first match is examined, because that is the one the crypt service would take. A
  // later certificate with the right issuer and serial is therefore not searched for; the error
  // shows what the first one has instead.
  CertRef c = firstWithSubject(store, widen(wanted.subject));
  const std::string theFirst = ", the first certificate in store " + words.storeName + " with '" +
                               wanted.subject + "' in its subject, has the ";
  if (!c) {
    cli::error(noneWithSubject(wanted, words));
  } else if (!issuerMatches(c.get(), wanted.issuer)) {
    cli::error(words.command + ": " + nameText(c.get(), 0) + theFirst + "issuer " +
               nameText(c.get(), CERT_NAME_ISSUER_FLAG) + ", not '" + wanted.issuer + "'");
    // The empty result tells the caller that the choice failed and that the error line is already
    // written.
    c.reset();
  } else if (!sameSerial(serialText(c.get()), wanted.serial)) {
    cli::error(words.command + ": " + nameText(c.get(), 0) + theFirst + "serial " +
               serialText(c.get()) + ", not " + wanted.serial);
    c.reset();
  }
  return c;
}

// The one certificate whose subject contains the text (with a key, when one is needed).
CertRef bySubjectAlone(HCERTSTORE store, const CertWanted& wanted, const ChoiceWords& words) {
  const WideString subject = widen(wanted.subject);
  std::vector<CertRef> found;
  size_t withoutKey = 0;
  // Each call frees the context passed as the previous one, so the loop, its `continue` included,
  // frees nothing itself. The last call returns null and leaves nothing open.
  for (PCCERT_CONTEXT c =
           CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                      CERT_FIND_SUBJECT_STR_W, subject.c_str(), nullptr);
       c != nullptr;
       c = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                      CERT_FIND_SUBJECT_STR_W, subject.c_str(), c)) {
    if (words.needKey && !hasPrivateKey(c)) {
      ++withoutKey;
      continue;
    }
    // The search frees c on its next call, so the list keeps a reference of its own.
    found.emplace_back(CertDuplicateCertificateContext(c));
  }
  if (found.size() == 1) return std::move(found.front());
  // Without any match the store has no such subject; with withoutKey above zero there were
  // matches, but none had the key that was needed. The two cases get different messages.
  if (found.empty() && withoutKey == 0) {
    cli::error(noneWithSubject(wanted, words));
  } else if (found.empty()) {
    cli::error(words.command + ": no certificate in store " + words.storeName + " with '" +
               wanted.subject + "' in its subject has a private key (" +
               std::to_string(withoutKey) + (withoutKey == 1 ? " has" : " have") +
               " none): " + words.howToGetOne);
  } else {
    // With six matches the line names four and ends in "; and 2 more".
    std::string named;
    for (size_t i = 0; i < found.size() && i < kNamedMatches; ++i)
      named += (i == 0 ? "" : "; ") + nameText(found[i].get(), 0) + ", thumbprint " +
               thumbprint(found[i].get());
    if (found.size() > kNamedMatches)
      named += "; and " + std::to_string(found.size() - kNamedMatches) + " more";
    cli::error(words.command + ": " + std::to_string(found.size()) + " certificates" +
               (words.needKey ? " with a key" : "") + " in store " + words.storeName + " have '" +
               wanted.subject + "' in their subject (" + named +
               "): choose one with --thumbprint, or give --issuer and --serial too");
  }
  return CertRef();
}

// The whole subject as the lookup compares it: the values of the name, as CERT_SIMPLE_NAME_STR
// writes them.
WideString wholeSubject(PCCERT_CONTEXT c) {
  CERT_NAME_BLOB* name = &c->pCertInfo->Subject;
  // The first call only measures, and its size counts the final null, so a size of 1 means an
  // empty name.
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, name, CERT_SIMPLE_NAME_STR, nullptr, 0);
  if (size <= 1) return WideString();
  std::vector<WCHAR> text(size);
  CertNameToStrW(X509_ASN_ENCODING, name, CERT_SIMPLE_NAME_STR, text.data(), size);
  return WideString(text.data());
}

}  // namespace

// Accepts three forms: --thumbprint alone, --subject alone, or --subject with both --issuer and
// --serial. On false, problem holds the reason and wanted may be partly filled, so it must not be
// used.
bool wantedFromOptions(const cli::Parsed& parsed, CertWanted& wanted, std::string& problem) {
  const bool byThumbprint = parsed.has("--thumbprint");
  const bool bySubject = parsed.has("--subject");
  const bool issuer = parsed.has("--issuer"), serial = parsed.has("--serial");
  if (byThumbprint && (bySubject || issuer || serial)) {
    problem =
        "--thumbprint chooses the certificate alone: give it without --subject, --issuer "
        "and --serial";
    return false;
  }
  if (byThumbprint) {
    if (!hexFromUser(parsed.get("--thumbprint"), wanted.thumbprint)) {
      problem = "--thumbprint must be hexadecimal (with or without 0x)";
      return false;
    }
    return true;
  }
  if (!bySubject) {
    problem = "--subject or --thumbprint is required";
    return false;
  }
  wanted.subject = parsed.get("--subject");
  if (wanted.subject.empty()) {
    problem = "--subject must not be empty";
    return false;
  }
  // The two are true or false together from here on, so the serial alone can tell
  // chooseCertificate which form was given.
  if (issuer != serial) {
    problem = std::string(issuer ? "--issuer" : "--serial") + " needs " +
              (issuer ? "--serial" : "--issuer") + " too (or --subject alone)";
    return false;
  }
  wanted.issuer = parsed.get("--issuer");
  if (serial && !hexFromUser(parsed.get("--serial"), wanted.serial)) {
    problem = "--serial must be hexadecimal (with or without 0x)";
    return false;
  }
  return true;
}

// The fields that wantedFromOptions filled select the search: a thumbprint goes first, then a
// serial, and otherwise the subject must match exactly one certificate. An empty result means that
// the search has already written its error line.
CertRef chooseCertificate(HCERTSTORE store, const CertWanted& wanted, const ChoiceWords& words) {
  if (!wanted.thumbprint.empty()) return byThumbprint(store, wanted, words);
  if (!wanted.serial.empty()) return bySubjectIssuerSerial(store, wanted, words);
  return bySubjectAlone(store, wanted, words);
}

// Finds a text with which the crypt service's lookup by subject arrives at exactly this
// certificate. Say the store holds "Demo Signer" and then "Demo Signer 2": for the second, "Demo"
// finds the first one, but the whole subject "Demo Signer 2" finds the right one. In the reverse
// order "Demo Signer" cannot be reached, since its whole subject is also part of the earlier name,
// and the result is empty after an error line.
WideString lookupSubject(HCERTSTORE store, PCCERT_CONTEXT c, const std::string& given,
                         const ChoiceWords& words) {
  // The user's own text is tried first and the whole subject second; an empty text is skipped.
  WideString candidates[] = {given.empty() ? WideString() : widen(given), wholeSubject(c)};
  for (const WideString& subject : candidates) {
    if (subject.empty()) continue;
    const CertRef first = firstWithSubject(store, subject);
    if (first && sameCertificate(first.get(), c)) return subject;
  }
  // Searches once more with the whole subject, to name the certificate that stands in the way.
  const CertRef before = firstWithSubject(store, candidates[1]);
  cli::error(words.command + ": the crypt service takes the first certificate of store " +
             words.storeName + " whose subject contains the text it is given, and for " +
             nameText(c, 0) + " (thumbprint " + thumbprint(c) + ") that is " +
             (before ? nameText(before.get(), 0) + " (thumbprint " + thumbprint(before.get()) + ")"
                     : std::string("none")) +
             ", which comes before it: remove that one, or sign with it");
  return WideString();
}

}  // namespace certcli
