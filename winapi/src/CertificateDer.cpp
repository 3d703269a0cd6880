// SPDX-License-Identifier: Apache-2.0
#include "CertificateDer.h"

#include "DerReader.h"

namespace telkoda::winapi {
namespace {

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
bool takeAlgorithm(DerReader& in, DerSpan& oid, DerSpan& params) {
  DerSpan content, oidContent;
  if (!in.take(kSequence, content)) return false;
  DerReader alg(content);
  if (!alg.take(kOid, oid, oidContent) || oidContent.size == 0) return false;
  // Empty params mean that the parameters are absent, which differs from an explicit NULL: that
  // one is kept as its two octets 05 00.
  params = {};
  if (!alg.atEnd() && !alg.takeAny(params)) return false;
  return alg.atEnd();
}

// The span keeps the tag, because a reader needs it to tell UTCTime's two-digit year from
// GeneralizedTime's four digits.
bool takeTime(DerReader& in, DerSpan& time) {
  DerSpan content;
  if (in.next(kUtcTime)) return in.take(kUtcTime, time, content);
  return in.take(kGeneralizedTime, time, content);
}

// 0xA3 is the constructed context tag [3] around the list. On a malformed item the extensions read
// before it stay in out.
bool takeExtensions(DerReader& in, std::vector<CertificateFields::Extension>& out) {
  DerSpan explicitContent, list;
  if (!in.take(0xA3, explicitContent)) return false;
  DerReader outer(explicitContent);
  if (!outer.take(kSequence, list) || !outer.atEnd()) return false;
  DerReader items(list);
  while (!items.atEnd()) {
    DerSpan item, oidContent, flag;
    if (!items.take(kSequence, item)) return false;
    DerReader ext(item);
    CertificateFields::Extension e;
    if (!ext.take(kOid, e.oid, oidContent)) return false;
    if (ext.next(kBoolean)) {
      if (!ext.take(kBoolean, flag) || flag.size != 1) return false;
      // Any nonzero octet counts as critical, not just DER's 0xFF. Without the BOOLEAN the flag
      // keeps its default, false.
      e.critical = flag.data[0] != 0;
    }
    if (!ext.take(kOctetString, e.value) || !ext.atEnd()) return false;
    out.push_back(e);
  }
  return true;
}

}  // namespace

// Walks the structure in its fixed order, so each take depends on those before it. The spans in
// out point into der and copy nothing: the buffer must outlive them. After a false, out may be
// partly filled and must not be used.
bool readCertificateDer(const BYTE* der, std::size_t size, CertificateFields& out) {
  out = CertificateFields{};
  if (der == nullptr) return false;
  DerReader whole(der, size);
  DerSpan cert, tbs, validity, spki, bits, unusedOid, unusedParams;
  if (!whole.take(kSequence, cert) || !whole.atEnd()) return false;
  DerReader certificate(cert);
  if (!certificate.take(kSequence, tbs) || !takeAlgorithm(certificate, unusedOid, unusedParams) ||
      !certificate.take(kBitString, bits) || bits.size == 0 || !certificate.atEnd())
    return false;
  DerReader in(tbs);
  if (in.next(kExplicit0)) {
    DerSpan explicitContent, version;
    if (!in.take(kExplicit0, explicitContent)) return false;
    DerReader v(explicitContent);
    // One octet from 0 to 2 is accepted. A certificate without this field keeps version 0, which
    // is v1.
    if (!v.take(kInteger, version) || !v.atEnd() || version.size != 1 || version.data[0] > 2)
      return false;
    out.version = version.data[0];
  }
  DerSpan unused;
  if (!in.take(kInteger, out.serial) || out.serial.size == 0 ||
      !takeAlgorithm(in, out.signatureOid, out.signatureParams) ||
      !in.take(kSequence, out.issuer, unused) || !in.take(kSequence, validity))
    return false;
  DerReader times(validity);
  if (!takeTime(times, out.notBefore) || !takeTime(times, out.notAfter) || !times.atEnd() ||
      !in.take(kSequence, out.subject, unused) || !in.take(kSequence, spki))
    return false;
  DerReader key(spki);
  DerSpan keyBits;
  if (!takeAlgorithm(key, out.keyOid, out.keyParams) || !key.take(kBitString, keyBits) ||
      keyBits.size == 0 || !key.atEnd())
    return false;
  // The first octet counts the unused bits and is skipped. The size check above makes this
  // subtraction sound: 271 octets of content give a key of 270.
  out.publicKey = {keyBits.data + 1, keyBits.size - 1};
  DerSpan uniqueId;
  // The optional issuer and subject unique identifiers are stepped over and not reported.
  if (in.next(0x81) && !in.take(0x81, uniqueId)) return false;
  if (in.next(0x82) && !in.take(0x82, uniqueId)) return false;
  if (in.next(0xA3) && !takeExtensions(in, out.extensions)) return false;
  // Unknown or misplaced fields are still unread at this point, so they fail the certificate here.
  return in.atEnd();
}

}  // namespace telkoda::winapi
