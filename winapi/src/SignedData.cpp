// SPDX-License-Identifier: Apache-2.0
#include "SignedData.h"

#include <cstring>
#include <mutex>

#include "CertInternals.h"
#include "DerCheck.h"
#include "DerWriter.h"

namespace telkoda::winapi {

namespace {

// The last message decoded, with its bytes.
struct LastMessage {
  // Guards bytes and cms together: they are read and replaced under it as a pair, since cms must
  // be the message that exactly these bytes decode to.
  std::mutex mutex;
  std::vector<BYTE> bytes;
  std::shared_ptr<CMS_ContentInfo> cms;
};

LastMessage& lastMessage() {
  static auto& last = *new LastMessage;  // never destroyed: OpenSSL may be gone by then
  return last;
}

std::vector<unsigned char> bytesOf(const ASN1_STRING* s) {
  const unsigned char* p = ASN1_STRING_get0_data(s);
  return std::vector<unsigned char>(p, p + ASN1_STRING_length(s));
}

// The attributes at 0 .. count-1 of a signer, as the getter gives them.
template <class Count, class Get>
std::vector<X509_ATTRIBUTE*> attributesOf(const CMS_SignerInfo* si, Count count, Get get) {
  // The pointers are borrowed from the signer info. An index for which the getter gives null is
  // skipped, so positions in the result need not match the signer's own indexes.
  std::vector<X509_ATTRIBUTE*> out;
  const int n = count(si);
  for (int i = 0; i < n; ++i)
    if (X509_ATTRIBUTE* a = get(si, i)) out.push_back(a);
  return out;
}

}  // namespace

// Answers from the last message when the bytes match it, and otherwise decodes and remembers the
// result. The shared pointer lets a caller keep its message after another one has taken its place
// in the cache.
std::shared_ptr<CMS_ContentInfo> decodeMessage(const BYTE* data, std::size_t size,
                                               HRESULT& error) {
  // A length of 0 stands for failure, with the code left in error. From here on just the first
  // `length` bytes count: bytes of data behind the outer TLV are neither compared, decoded nor
  // kept.
  const std::size_t length = outerTlvLength(data, size, 0x30, error);
  if (length == 0) return nullptr;
  // The length is cast to long for d2i below, and long may have 32 bits, so a larger value must
  // not get that far.
  if (length > 0x7FFFFFFF) {
    error = CRYPT_E_ASN1_LARGE;
    return nullptr;
  }
  LastMessage& last = lastMessage();
  {
    // The lock covers the comparison but not the decoding, so a slow parse holds up no other
    // thread. Two threads may then decode the same bytes at once; the later one to finish replaces
    // the entry.
    std::lock_guard<std::mutex> lock(last.mutex);
    if (last.cms && last.bytes.size() == length &&
        std::memcmp(last.bytes.data(), data, length) == 0) {
      error = S_OK;
      return last.cms;
    }
  }
  // d2i moves the pointer it is given past what it parsed, so it gets a copy; data must still
  // point at the start for the assign below.
  const unsigned char* p = data;
  std::shared_ptr<CMS_ContentInfo> cms(
      decodeInto(CMS_ContentInfo_new_ex(libCtx(), nullptr), d2i_CMS_ContentInfo, &p,
                 static_cast<long>(length))
          .release(),
      CMS_ContentInfo_free);
  if (!cms) {
    error = CRYPT_E_ASN1_BADTAG;
    return nullptr;
  }
  error = S_OK;
  // Reached after a successful decode alone: bytes that fail leave the earlier entry in place.
  std::lock_guard<std::mutex> lock(last.mutex);
  last.bytes.assign(data, data + length);
  last.cms = cms;
  return cms;
}

// The functions below that read certificates, signers and content test for CMSG_SIGNED here first.
// A content type outside the five cases gives 0, which equals none of the CMSG_ values returned.
DWORD messageType(const CMS_ContentInfo* cms) {
  switch (OBJ_obj2nid(CMS_get0_type(cms))) {
    case NID_pkcs7_data:
      return CMSG_DATA;
    case NID_pkcs7_signed:
      return CMSG_SIGNED;
    case NID_pkcs7_enveloped:
      return CMSG_ENVELOPED;
    case NID_pkcs7_digest:
      return CMSG_HASHED;
    case NID_pkcs7_encrypted:
      return CMSG_ENCRYPTED;
    default:
      return 0;
  }
}

bool digestChunks(EVP_MD_CTX* ctx, DWORD count, const BYTE* const* chunks, const DWORD* sizes) {
  // Null arrays are accepted for a count of 0, which leaves the digest as it was.
  if (count != 0 && (chunks == nullptr || sizes == nullptr)) return false;
  for (DWORD i = 0; i < count; ++i) {
    // Tested before the pointer, so an empty chunk may have a null address. On a false return the
    // chunks before the bad one are already in the digest, so the context cannot be used for a
    // result.
    if (sizes[i] == 0) continue;
    if (chunks[i] == nullptr) return false;
    if (EVP_DigestUpdate(ctx, chunks[i], sizes[i]) != 1) return false;
  }
  return true;
}

std::vector<Ossl<X509>> messageCertificates(CMS_ContentInfo* cms) {
  std::vector<Ossl<X509>> out;
  if (messageType(cms) != CMSG_SIGNED) return out;
  Ossl<STACK_OF(X509)> certs(CMS_get1_certs(cms));
  for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
    X509* x509 = sk_X509_value(certs.get(), i);
    // Each Ossl in the result needs a reference of its own, because the stack gives up its
    // references when this function returns.
    if (X509_up_ref(x509) == 1) out.emplace_back(x509);
  }
  return out;
}

// The signer infos belong to cms and are valid only while it lives.
std::vector<CMS_SignerInfo*> messageSigners(CMS_ContentInfo* cms) {
  std::vector<CMS_SignerInfo*> out;
  if (messageType(cms) != CMSG_SIGNED) return out;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  for (int i = 0; signers != nullptr && i < sk_CMS_SignerInfo_num(signers); ++i)
    out.push_back(sk_CMS_SignerInfo_value(signers, i));
  return out;
}

const ASN1_OCTET_STRING* messageContent(CMS_ContentInfo* cms) {
  if (messageType(cms) != CMSG_SIGNED) return nullptr;
  // OpenSSL gives the address of the content field, so there are two nulls to tell apart: no such
  // field, and a field that is empty because the content is detached.
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  return content != nullptr ? *content : nullptr;
}

bool signerIdOf(CMS_SignerInfo* si, SignerId& id) {
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1) return false;
  // Clears what an earlier signer left in a reused id. A false return after this point can leave
  // it partly filled.
  id = SignerId();
  if (keyId != nullptr) {
    id.byKeyId = true;
    id.keyId = bytesOf(keyId);
    return true;
  }
  if (issuer == nullptr || serial == nullptr) return false;
  id.issuer = toDer(issuer, i2d_X509_NAME);
  const std::vector<BYTE> blob = integerBlobOf(serial);  // least significant byte first
  // The blob is turned round to get the DER order: 34 12 becomes 12 34.
  id.serial.assign(blob.rbegin(), blob.rend());
  return !id.issuer.empty() && !id.serial.empty();
}

void certInfoIdOf(const SignerId& id, std::vector<unsigned char>& issuer,
                  std::vector<unsigned char>& serial) {
  if (!id.byKeyId) {
    issuer = id.issuer;
    serial = id.serial;
    return;
  }
  // SEQUENCE { SET { SEQUENCE { OID 1.3.6.1.4.1.311.10.7.1, OCTET STRING key id } } }
  std::vector<unsigned char> attribute = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01,
                                          0x82, 0x37, 0x0A, 0x07, 0x01};
  // Lands behind the OID in the same buffer. Each appendTlv after it wraps the previous buffer,
  // from the inside out. With a key id of 20 bytes the attribute content is 12 + 22 = 34 bytes,
  // and the finished issuer is 40 bytes and starts 30 26 31 24 30 22.
  appendTlv(attribute, 0x04, id.keyId);
  std::vector<unsigned char> sequence, set;
  appendTlv(sequence, 0x30, attribute);
  appendTlv(set, 0x31, sequence);
  // appendTlv adds at the end, so whatever the caller's vector held has to go first.
  issuer.clear();
  appendTlv(issuer, 0x30, set);
  serial.assign(1, 0x00);
}

std::vector<X509_ATTRIBUTE*> signedAttributes(const CMS_SignerInfo* si) {
  return attributesOf(si, CMS_signed_get_attr_count, CMS_signed_get_attr);
}

std::vector<X509_ATTRIBUTE*> unsignedAttributes(const CMS_SignerInfo* si) {
  return attributesOf(si, CMS_unsigned_get_attr_count, CMS_unsigned_get_attr);
}

// The getter skips outputs passed as null, so one call picks out a single algorithm; the pointer
// stays owned by the signer info.
X509_ALGOR* signerDigestAlgorithm(CMS_SignerInfo* si) {
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
  return digest;
}

X509_ALGOR* signerSignatureAlgorithm(CMS_SignerInfo* si) {
  X509_ALGOR* signature = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &signature);
  return signature;
}

const ASN1_OCTET_STRING* signerSignature(CMS_SignerInfo* si) {
  return CMS_SignerInfo_get0_signature(si);
}

}  // namespace telkoda::winapi
