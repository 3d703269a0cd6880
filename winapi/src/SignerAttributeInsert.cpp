// SPDX-License-Identifier: Apache-2.0
#include "SignerAttributeInsert.h"

#include <wincrypt.h>

#include "DerReader.h"

namespace telkoda::winapi {

namespace {

// Splices one attribute into a signer by working on the encoded bytes. appendUnauthAttribute walks
// down from the ContentInfo with childAt, noting a span for each level, and extendSigner builds
// the longer signer info. replaceChild then rebuilds each enclosing level from the inside out,
// copying the siblings unchanged while tlv writes the new lengths. The spans point into the
// caller's message, which has to stay unchanged until the last level is built.
constexpr BYTE kSet = 0x31;
constexpr BYTE kImplicit1 = 0xA1;  // [1], constructed: the unauthenticated attributes
constexpr std::size_t kLargestMessage = 0x7FFFFFFF;

// A TLV of this tag around the content, with a DER length.
std::vector<BYTE> tlv(BYTE tag, const std::vector<BYTE>& content) {
  // Below 128 the length is one byte. Above that, a byte of 0x80 plus the count of length bytes
  // comes first, then the length with its highest byte in front: 300 is 0x012C, so the loop stores
  // 2C 01, and the output is tag 82 01 2C.
  std::vector<BYTE> out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<BYTE>(n));
  } else {
    BYTE bytes[8];
    int count = 0;
    for (std::size_t v = n; v != 0; v >>= 8) bytes[count++] = static_cast<BYTE>(v & 0xFF);
    out.push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out.push_back(bytes[--count]);
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The children of a constructed TLV's content, each a whole TLV; false for bytes that are not.
bool childrenOf(DerSpan content, std::vector<DerSpan>& children) {
  // The children are spans into the content, not copies, in their order there. On false the vector
  // may already hold those read before the bad one.
  DerReader r(content);
  while (!r.atEnd()) {
    DerSpan child;
    if (!r.takeAny(child)) return false;
    children.push_back(child);
  }
  return true;
}

std::vector<BYTE> bytesOf(DerSpan s) {
  return std::vector<BYTE>(s.data, s.data + s.size);
}

// The signer info with the attribute after its unauthenticated attributes.
bool extendSigner(DerSpan signer, DerSpan attribute, std::vector<BYTE>& out) {
  DerReader r(signer.data, signer.size);
  DerSpan whole, content;
  if (!r.take(kSequence, whole, content)) return false;
  std::vector<DerSpan> fields;
  // A SignerInfo has five mandatory fields: version, signer id, digest algorithm, signature
  // algorithm and signature. The check also makes fields.back() valid below.
  if (!childrenOf(content, fields) || fields.size() < 5) return false;
  std::vector<BYTE> body;
  // The unauthenticated attributes are optional and come last, so looking at the last field's tag
  // is enough.
  const bool hasUnsigned = fields.back().data[0] == kImplicit1;
  // Copies every field except an existing attribute set, which is rebuilt below. With seven fields
  // and a set present, i runs from 0 to 5.
  for (std::size_t i = 0; i + (hasUnsigned ? 1 : 0) < fields.size(); ++i) {
    const std::vector<BYTE> f = bytesOf(fields[i]);
    body.insert(body.end(), f.begin(), f.end());
  }
  std::vector<BYTE> attributes;
  if (hasUnsigned) {
    DerReader u(fields.back().data, fields.back().size);
    DerSpan all, inner;
    if (!u.take(kImplicit1, all, inner)) return false;
    // Takes the set's content without its header, because the header's length changes with the new
    // attribute.
    attributes = bytesOf(inner);
  }
  // For a signer without unauthenticated attributes the buffer is empty here, and the set is
  // created with this one attribute.
  attributes.insert(attributes.end(), attribute.data, attribute.data + attribute.size);
  const std::vector<BYTE> set = tlv(kImplicit1, attributes);
  body.insert(body.end(), set.begin(), set.end());
  out = tlv(kSequence, body);
  return true;
}

// A constructed TLV with its child at `index` replaced.
bool replaceChild(DerSpan parent, BYTE tag, std::size_t index, const std::vector<BYTE>& child,
                  std::vector<BYTE>& out) {
  // The tag is both what the parent must have and what the rebuilt one gets. out is written after
  // all children have been copied, so a false return leaves it alone.
  DerReader r(parent.data, parent.size);
  DerSpan whole, content;
  if (!r.take(tag, whole, content)) return false;
  std::vector<DerSpan> children;
  if (!childrenOf(content, children) || index >= children.size()) return false;
  std::vector<BYTE> body;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const std::vector<BYTE> c = i == index ? child : bytesOf(children[i]);
    body.insert(body.end(), c.begin(), c.end());
  }
  out = tlv(tag, body);
  return true;
}

// The child at `index` of a constructed TLV of this tag.
bool childAt(DerSpan parent, BYTE tag, std::size_t index, DerSpan& child,
             std::size_t* count = nullptr) {
  DerReader r(parent.data, parent.size);
  DerSpan whole, content;
  if (!r.take(tag, whole, content)) return false;
  std::vector<DerSpan> children;
  if (!childrenOf(content, children)) return false;
  // Set before the index is tested, so a caller learns the number of children even when its index
  // is out of range.
  if (count != nullptr) *count = children.size();
  if (index >= children.size()) return false;
  child = children[index];
  return true;
}

}  // namespace

bool appendUnauthAttribute(const std::vector<BYTE>& message, DWORD signer, const BYTE* attribute,
                           std::size_t attributeSize, std::vector<BYTE>& out, HRESULT& error) {
  // Set in advance so that the plain false returns below report it; the other outcomes overwrite
  // it.
  error = CRYPT_E_ASN1_BADTAG;
  // The attribute: one SEQUENCE of an identifier and a SET, nothing after it.
  DerReader a(attribute, attributeSize);
  DerSpan attributeWhole, attributeContent, oid, values;
  if (attribute == nullptr || !a.take(kSequence, attributeWhole, attributeContent) || !a.atEnd())
    return false;
  DerReader fields(attributeContent);
  if (!fields.take(kOid, oid) || !fields.take(kSet, values) || !fields.atEnd()) return false;
  // ContentInfo { type, [0] { SignedData { ..., signerInfos SET } } }: the whole message, with
  // nothing after it.
  DerReader m(message.data(), message.size());
  DerSpan contentInfo;
  if (!m.takeAny(contentInfo) || !m.atEnd()) return false;
  DerSpan explicitContent, signedData, signerInfos, signerInfo;
  std::size_t fieldCount = 0, signerCount = 0;
  // The child at 0 is fetched just for fieldCount; the next call overwrites signerInfos with the
  // last field, where SignedData keeps its signers whatever optional fields come before. An empty
  // SignedData fails at index 0, so fieldCount - 1 cannot wrap round.
  if (!childAt(contentInfo, kSequence, 1, explicitContent) ||
      !childAt(explicitContent, kExplicit0, 0, signedData) ||
      !childAt(signedData, kSequence, 0, signerInfos, &fieldCount) ||
      !childAt(signedData, kSequence, fieldCount - 1, signerInfos) || signerInfos.data[0] != kSet)
    return false;
  if (!childAt(signerInfos, kSet, signer, signerInfo, &signerCount)) {
    if (signer >= signerCount) error = CRYPT_E_INVALID_INDEX;
    return false;
  }
  std::vector<BYTE> newSigner, newSet, newSignedData, newExplicit;
  // Each call puts the result of the one before into the old parent: signer, signer set,
  // SignedData, [0] wrapper, ContentInfo. The indexes must be those used on the way down. Only the
  // last call writes to out.
  if (!extendSigner(signerInfo, attributeWhole, newSigner) ||
      !replaceChild(signerInfos, kSet, signer, newSigner, newSet) ||
      !replaceChild(signedData, kSequence, fieldCount - 1, newSet, newSignedData) ||
      !replaceChild(explicitContent, kExplicit0, 0, newSignedData, newExplicit) ||
      !replaceChild(contentInfo, kSequence, 1, newExplicit, out))
    return false;
  if (out.size() > kLargestMessage) {
    out.clear();
    error = CRYPT_E_ASN1_LARGE;
    return false;
  }
  error = S_OK;
  return true;
}

}  // namespace telkoda::winapi
