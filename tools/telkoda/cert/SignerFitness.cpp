// SPDX-License-Identifier: Apache-2.0
#include "SignerFitness.h"

#include <cstring>
#include <vector>

#include "CertDer.h"

namespace certcli {
namespace {

// Judges from a certificate's own extensions whether it may sign documents, and answers with a
// reason in words, or an empty string when nothing speaks against it. For a signer, the key usage
// is asked before the extended key usage, and the first problem found is the one told; for a CA
// only the extended key usage counts. Both rest on the fixed tables here and keep nothing between
// calls. The digest lookup is separate and works on an identifier alone.
const char* const kExtendedKeyUsage = "2.5.29.37";

// KeyUsage ::= BIT STRING, bit 0 first (0x80 of the first byte).
const char* const kKeyUsageBits[] = {
    "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
    "keyAgreement",     "keyCertSign",    "cRLSign",         "encipherOnly",
    "decipherOnly"};

// One entry with signsDocuments is enough to accept a certificate. The entries without it change
// no verdict; they only give the refusal a readable name.
struct Purpose {
  const char* oid;
  const char* name;
  bool signsDocuments;
};

const Purpose kPurposes[] = {
    {"1.3.6.1.5.5.7.3.36", "document signing", true},
    {"1.3.6.1.5.5.7.3.4", "e-mail protection", true},
    {"1.3.6.1.5.5.7.3.3", "code signing", true},
    {"1.3.6.1.4.1.311.10.3.12", "Windows document signing", true},
    {"2.5.29.37.0", "any purpose", true},
    {"1.3.6.1.5.5.7.3.1", "TLS server authentication", false},
    {"1.3.6.1.5.5.7.3.2", "TLS client authentication", false},
    {"1.3.6.1.5.5.7.3.8", "time stamping", false},
    {"1.3.6.1.5.5.7.3.9", "OCSP signing", false},
};

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
  return text.empty() ? "nothing" : text;
}

std::string keyUsageProblem(const CRYPT_OBJID_BLOB& value) {
  const BYTE* bits = nullptr;
  std::size_t length = 0;
  // The first content byte of a BIT STRING counts the unused bits at its end, so it is at most 7
  // and the flags start at the second byte.
  if (!derElement(value.pbData, value.cbData, 0x03, bits, length) || length == 0 || bits[0] > 7)
    return "its key usage cannot be read";
  std::vector<std::string> allowed;
  bool signs = false;
  // Content 05 A0 sets bits 0 and 2, digitalSignature and keyEncipherment, and passes; 05 20 sets
  // bit 2 alone and is refused. Bit 8 lies in a third byte and is read only when that byte is
  // there.
  for (std::size_t bit = 0; bit < 9 && 1 + bit / 8 < length; ++bit) {
    if ((bits[1 + bit / 8] & (0x80 >> (bit % 8))) == 0) continue;
    allowed.push_back(kKeyUsageBits[bit]);
    signs = signs || bit < 2;
  }
  if (signs) return std::string();
  return "its key usage allows only " + joined(allowed) +
         ", not digitalSignature or nonRepudiation";
}

std::string extendedKeyUsageProblem(const CRYPT_OBJID_BLOB& value) {
  std::vector<std::string> oids;
  if (!extendedKeyUsageOids(value, oids)) return "its extended key usage cannot be read";
  std::vector<std::string> named;
  for (const std::string& text : oids) {
    // An identifier missing from the table is shown as it is.
    std::string name = text;
    for (const Purpose& p : kPurposes) {
      if (text != p.oid) continue;
      // One accepted purpose outweighs whatever else is listed, so TLS server authentication
      // beside document signing passes.
      if (p.signsDocuments) return std::string();
      name = std::string(p.name) + " (" + text + ")";
    }
    named.push_back(name);
  }
  return "its extended key usage names only " + joined(named) +
         ", none of document signing, e-mail protection, code signing, Windows document signing "
         "or any purpose";
}

struct WeakDigest {
  const char* oid;
  const char* name;
  bool broken;
};

const WeakDigest kWeakDigests[] = {
    {"1.2.840.113549.2.5", "MD5", true},        {"1.2.840.113549.1.1.4", "MD5", true},
    {"1.3.14.3.2.3", "MD5", true},              {"1.3.14.3.2.25", "MD5", true},
    {"1.2.840.113549.2.4", "MD4", true},        {"1.2.840.113549.1.1.3", "MD4", true},
    {"1.3.14.3.2.2", "MD4", true},              {"1.3.14.3.2.4", "MD4", true},
    {"1.2.840.113549.2.2", "MD2", true},        {"1.2.840.113549.1.1.2", "MD2", true},
    {"1.3.14.7.2.3.1", "MD2", true},            {"1.3.14.3.2.26", "SHA-1", false},
    {"1.2.840.113549.1.1.5", "SHA-1", false},   {"1.3.14.3.2.29", "SHA-1", false},
    {"1.2.840.10045.4.1", "SHA-1", false},      {"1.2.840.10040.4.3", "SHA-1", false},
    {"1.3.14.3.2.27", "SHA-1", false},
};

}  // namespace

// Sets `broken` on every call, also when nothing matches. The name returned is a literal, so the
// caller need not copy or free it.
const char* weakDigestName(const std::string& oid, bool& broken) {
  for (const WeakDigest& d : kWeakDigests) {
    if (oid == d.oid) {
      broken = d.broken;
      return d.name;
    }
  }
  broken = false;
  return nullptr;
}

// A missing extension restricts nothing. A key usage that passes does not end the check: the
// extended key usage must pass too.
std::string whyItMayNotSign(PCCERT_CONTEXT c) {
  if (const CERT_EXTENSION* e = extensionOf(c, szOID_KEY_USAGE)) {
    const std::string problem = keyUsageProblem(e->Value);
    if (!problem.empty()) return problem;
  }
  if (const CERT_EXTENSION* e = extensionOf(c, kExtendedKeyUsage))
    return extendedKeyUsageProblem(e->Value);
  return std::string();
}

// The key usage is left out because a CA that has just keyCertSign and cRLSign would fail the
// signer's test.
std::string whyCaMayNotCertifySigners(PCCERT_CONTEXT ca) {
  if (const CERT_EXTENSION* e = extensionOf(ca, kExtendedKeyUsage))
    return extendedKeyUsageProblem(e->Value);
  return std::string();
}

}  // namespace certcli
