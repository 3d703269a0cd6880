// SPDX-License-Identifier: Apache-2.0
#include "SignedData.h"

#include <cstring>
#include <mutex>

#include "DerCheck.h"

namespace telkoda::winapi {

namespace {

// The last message decoded, with its bytes.
struct LastMessage {
  std::mutex mutex;
  std::vector<BYTE> bytes;
  std::shared_ptr<PKCS7> p7;
};

LastMessage& lastMessage() {
  static auto& last = *new LastMessage;  // never destroyed: OpenSSL may be gone by then
  return last;
}

}  // namespace

std::shared_ptr<PKCS7> decodeMessage(const BYTE* data, std::size_t size, HRESULT& error) {
  const std::size_t length = outerTlvLength(data, size, 0x30, error);
  if (length == 0) return nullptr;
  if (length > 0x7FFFFFFF) {
    error = CRYPT_E_ASN1_LARGE;
    return nullptr;
  }
  LastMessage& last = lastMessage();
  {
    std::lock_guard<std::mutex> lock(last.mutex);
    if (last.p7 && last.bytes.size() == length &&
        std::memcmp(last.bytes.data(), data, length) == 0) {
      error = S_OK;
      return last.p7;
    }
  }
  const unsigned char* p = data;
  std::shared_ptr<PKCS7> p7(decodePkcs7(&p, static_cast<long>(length)).release(), PKCS7_free);
  if (!p7) {
    error = CRYPT_E_ASN1_BADTAG;
    return nullptr;
  }
  error = S_OK;
  std::lock_guard<std::mutex> lock(last.mutex);
  last.bytes.assign(data, data + length);
  last.p7 = p7;
  return p7;
}

DWORD messageType(const PKCS7* p7) {
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_data:
      return CMSG_DATA;
    case NID_pkcs7_signed:
      return CMSG_SIGNED;
    case NID_pkcs7_enveloped:
      return CMSG_ENVELOPED;
    case NID_pkcs7_signedAndEnveloped:
      return CMSG_SIGNED_AND_ENVELOPED;
    case NID_pkcs7_digest:
      return CMSG_HASHED;
    case NID_pkcs7_encrypted:
      return CMSG_ENCRYPTED;
    default:
      return 0;
  }
}

bool digestChunks(EVP_MD_CTX* ctx, DWORD count, const BYTE* const* chunks, const DWORD* sizes) {
  if (count != 0 && (chunks == nullptr || sizes == nullptr)) return false;
  for (DWORD i = 0; i < count; ++i) {
    if (sizes[i] == 0) continue;
    if (chunks[i] == nullptr) return false;
    if (EVP_DigestUpdate(ctx, chunks[i], sizes[i]) != 1) return false;
  }
  return true;
}

std::vector<X509*> messageCertificates(const PKCS7* p7) {
  std::vector<X509*> out;
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr) return out;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i)
    out.push_back(sk_X509_value(certs, i));
  return out;
}

}  // namespace telkoda::winapi
