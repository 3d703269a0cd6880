// SPDX-License-Identifier: Apache-2.0
// CryptSignMessage: a PKCS #7 SignedData over chunks streamed into the
// digest, signed with the certificate's private key; no authenticated
// attributes unless the caller gives some, as CryptoAPI does.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <atomic>
#include <cstring>

#include "CertInternals.h"
#include "DerWriter.h"
#include "StoreError.h"
#include "SignedData.h"
#include "TokenKey.h"

using namespace telkoda::winapi;

namespace {

// Checks the caller's parameters, builds the message without its signature, and then either
// measures or signs it. prepare fills a SignRequest with the key, the PKCS7 structure, the
// certificates and the attributes; sizeWithoutSigning then answers a size query for a detached
// signature, and signChunks serves the other calls. The certificate lock is held only inside
// prepare, so digesting and signing run without it. The piece size is the one setting shared
// between calls.
constexpr DWORD kSignParaSize = 120;  // x64, up to dwInnerContentType
constexpr DWORD kSignParaSizeWithCms = 152;

// One BIO_write takes an int's worth of bytes; a chunk's length is 32 bits.
constexpr DWORD kLargestPiece = 1u << 30;
// Shared by all threads and read anew for each piece, so a change can take effect in the middle of
// a message. It alters only how the bytes are cut up, not the digest.
std::atomic<DWORD> g_pieceBytes{kLargestPiece};

// Returns false so that a caller can set the last error and leave in one statement.
bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// SEQUENCE { type, SET OF values } from the caller's encoded values.
Ossl<X509_ATTRIBUTE> attributeOf(const CRYPT_ATTRIBUTE& a) {
  // An attribute with no values is accepted and becomes an empty SET; a count without a list is
  // not.
  if (a.pszObjId == nullptr || (a.cValue != 0 && a.rgValue == nullptr)) return nullptr;
  Ossl<ASN1_OBJECT> object(OBJ_txt2obj(a.pszObjId, 1));
  if (!object) return nullptr;
  std::vector<unsigned char> values;
  for (DWORD v = 0; v < a.cValue; ++v) {
    if (a.rgValue[v].cbData != 0 && a.rgValue[v].pbData == nullptr) return nullptr;
    // The values are joined as they are, so each must already be a complete DER element. The parse
    // below finds out whether the result is an attribute.
    values.insert(values.end(), a.rgValue[v].pbData, a.rgValue[v].pbData + a.rgValue[v].cbData);
  }
  std::vector<unsigned char> content = toDer(object.get(), i2d_ASN1_OBJECT);
  appendTlv(content, 0x31, values);
  std::vector<unsigned char> der;
  appendTlv(der, 0x30, content);
  const unsigned char* p = der.data();
  Ossl<X509_ATTRIBUTE> attribute(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size())));
  // The parse must end exactly at the last byte, or bytes left over from a malformed value would
  // be dropped unnoticed.
  if (!attribute || p != der.data() + der.size()) return nullptr;
  return attribute;
}

bool addAttributes(STACK_OF(X509_ATTRIBUTE) * *stack, DWORD count, const CRYPT_ATTRIBUTE* list) {
  if (count != 0 && list == nullptr) return false;
  for (DWORD i = 0; i < count; ++i) {
    Ossl<X509_ATTRIBUTE> attribute = attributeOf(list[i]);
    if (!attribute) return false;
    // The stack is created with the first attribute. With a count of 0 it stays null, and the
    // signer info then has no attribute field at all.
    if (*stack == nullptr) *stack = sk_X509_ATTRIBUTE_new_null();
    if (*stack == nullptr || !sk_X509_ATTRIBUTE_push(*stack, attribute.get())) return false;
    // The stack took the pointer itself, not a copy, so ownership is given up only after the push
    // succeeded. Released earlier, a failed push would leak it; not released, it would be freed
    // twice.
    attribute.release();
  }
  return true;
}

// What prepare hands on to the measuring or signing step. `signer` points into p7, which owns it,
// so it must not be freed or used after p7 is gone.
struct SignRequest {
  Ossl<PKCS7> p7;
  PKCS7_SIGNER_INFO* signer = nullptr;
  int signatureSize = 0;
  std::shared_ptr<EVP_PKEY> key;  // held until the message is signed
  std::string tokenLabel;         // of a key on a token
};

// Everything of the message but the digest and the signature.
bool prepare(const CRYPT_SIGN_MESSAGE_PARA& para, BOOL detached, SignRequest& out) {
  // The key first, outside the lock: a key on a token may need a login and its PIN.
  out.key = signingKeyOf(para.pSigningCert, false, &out.tokenLabel);
  // No code is set here: the last error stays as it is after signingKeyOf.
  if (!out.key) return false;
  const std::shared_ptr<EVP_PKEY>& key = out.key;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  // The key was fetched without the lock, so the context is looked up under it before its
  // certificate is used.
  CertContextImpl* signer = liveContext(para.pSigningCert);
  if (signer == nullptr) return fail(E_INVALIDARG);
  const char* digest = para.HashAlgorithm.pszObjId == nullptr
                           ? nullptr
                           : digestNameForOid(para.HashAlgorithm.pszObjId);
  Ossl<EVP_MD> md = fetchDigest(digest);
  if (!md) return fail(CRYPT_E_UNKNOWN_ALGO);

  out.p7.reset(PKCS7_new_ex(libCtx(), nullptr));
  PKCS7* p7 = out.p7.get();
  if (!p7 || PKCS7_set_type(p7, NID_pkcs7_signed) != 1 ||
      PKCS7_content_new(p7, NID_pkcs7_data) != 1) {
    return fail(NTE_NO_MEMORY);
  }
  X509* signerX509 = x509Of(signer);
  if (signerX509 == nullptr) return false;
  out.signer = PKCS7_add_signature(p7, signerX509, key.get(), md.get());
  if (out.signer == nullptr) return fail(NTE_BAD_KEY);
  if (para.cMsgCert != 0 && para.rgpMsgCert == nullptr) return fail(E_INVALIDARG);
  // Only the certificates listed here go into the message. The signer's own is not added by
  // itself; the signer info merely names it by issuer and serial number.
  for (DWORD i = 0; i < para.cMsgCert; ++i) {
    CertContextImpl* c = liveContext(para.rgpMsgCert[i]);
    if (c == nullptr) return fail(E_INVALIDARG);
    X509* x509 = x509Of(c);
    if (x509 == nullptr) return false;
    PKCS7_add_certificate(p7, x509);
  }
  if (!addAttributes(&out.signer->auth_attr, para.cAuthAttr, para.rgAuthAttr) ||
      !addAttributes(&out.signer->unauth_attr, para.cUnauthAttr, para.rgUnauthAttr)) {
    return fail(E_INVALIDARG);
  }
  // Has to follow PKCS7_content_new, since it works on the content set there.
  if (detached) PKCS7_set_detached(p7, 1);
  out.signatureSize = EVP_PKEY_get_size(key.get());
  return true;
}

// The encoded size with a signature of the key's full size: exact for RSA,
// an upper bound otherwise.
std::size_t sizeWithoutSigning(SignRequest& request) {
  // Only the length matters for measuring: a 2048-bit RSA key gives 256 filler bytes. The request
  // then holds a false signature, so it must not be encoded for the caller.
  std::vector<unsigned char> placeholder(static_cast<std::size_t>(request.signatureSize), 0xFF);
  ASN1_STRING_set(request.signer->enc_digest, placeholder.data(), request.signatureSize);
  if (PKCS7_get_octet_string(request.p7->d.sign->contents) == nullptr &&
      !PKCS7_is_detached(request.p7.get())) {
    return 0;
  }
  PKCS7_SIGNED* sd = request.p7->d.sign;
  if (PKCS7_is_detached(request.p7.get())) {
    // With a null data pointer the encoding leaves the content out, as a detached message does.
    ASN1_OCTET_STRING_free(sd->contents->d.data);
    sd->contents->d.data = nullptr;
  }
  const int n = i2d_PKCS7(request.p7.get(), nullptr);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// An empty result means failure. For a detached message the bytes pass through the digest and are
// not kept; otherwise PKCS7_dataFinal also places them in the message.
std::vector<unsigned char> signChunks(SignRequest& request, DWORD count, const BYTE* chunks[],
                                      const DWORD sizes[]) {
  Ossl<BIO> bio(PKCS7_dataInit(request.p7.get(), nullptr));
  if (!bio) return {};
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* p = chunks[i];
    DWORD left = sizes[i];
    while (left > 0) {
      // A chunk of 3 GiB exceeds an int and goes out as three writes of 1 GiB. An empty chunk
      // never enters the loop, so its pointer may be null.
      const int piece = static_cast<int>(std::min<DWORD>(left, g_pieceBytes.load()));
      if (BIO_write(bio.get(), p, piece) != piece) return {};
      p += piece;
      left -= static_cast<DWORD>(piece);
    }
  }
  if (PKCS7_dataFinal(request.p7.get(), bio.get()) != 1) return {};
  return toDer(request.p7.get(), i2d_PKCS7);
}

}  // namespace

DWORD WINAPI TelkodaSetSignPieceBytes(DWORD cbPiece) {
  const ErrorQueueMark errors;
  // Returns the former size. 0 restores the largest piece; stored as it is, it would make pieces
  // of no bytes and signChunks would never finish. With 7, a chunk of 20 bytes is written as 7, 7
  // and 6.
  return g_pieceBytes.exchange(cbPiece == 0 || cbPiece > kLargestPiece ? kLargestPiece : cbPiece);
}

BOOL WINAPI CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                             DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                             DWORD rgcbToBeSigned[], BYTE* pbSignedBlob, DWORD* pcbSignedBlob) {
  const ErrorQueueMark errors;
  if (pSignPara == nullptr || pcbSignedBlob == nullptr ||
      (pSignPara->cbSize != kSignParaSize && pSignPara->cbSize != kSignParaSizeWithCms) ||
      (pSignPara->dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0) {
    return fail(E_INVALIDARG);
  }
  if (cToBeSigned != 0 && (rgpbToBeSigned == nullptr || rgcbToBeSigned == nullptr)) {
    return fail(E_INVALIDARG);
  }
  for (DWORD i = 0; i < cToBeSigned; ++i) {
    if (rgcbToBeSigned[i] != 0 && rgpbToBeSigned[i] == nullptr) return fail(E_INVALIDARG);
  }
  // The content is typed as plain data in prepare, so a request for another inner type is refused
  // rather than ignored.
  if (pSignPara->dwInnerContentType != 0 || pSignPara->pvHashAuxInfo != nullptr) {
    return fail(E_INVALIDARG);
  }
  SignRequest request;
  if (!prepare(*pSignPara, fDetachedSignature, request)) return FALSE;
  if (pbSignedBlob == nullptr && fDetachedSignature) {
    // A size query: no digest is made, so a large message is read once.
    const std::size_t size = sizeWithoutSigning(request);
    if (size == 0 || size > 0xFFFFFFFFu) return fail(NTE_FAIL);
    *pcbSignedBlob = static_cast<DWORD>(size);
    return TRUE;
  }
  const std::vector<unsigned char> der =
      signChunks(request, cToBeSigned, rgpbToBeSigned, rgcbToBeSigned);
  // A label is present only for a key on a token, whose failures are reported under that label;
  // other keys get NTE_BAD_KEY.
  if (der.empty() && !request.tokenLabel.empty()) return tokenSignatureFailed(request.tokenLabel);
  if (der.empty() || der.size() > 0xFFFFFFFFu) return fail(NTE_BAD_KEY);
  const auto size = static_cast<DWORD>(der.size());
  // A size query for a message with its content gets here after a real signature, so a token key
  // is used for it too.
  if (pbSignedBlob == nullptr) {
    *pcbSignedBlob = size;
    return TRUE;
  }
  // The needed size is reported, but the finished signature is discarded, and the next call signs
  // again.
  if (*pcbSignedBlob < size) {
    *pcbSignedBlob = size;
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  std::memcpy(pbSignedBlob, der.data(), size);
  *pcbSignedBlob = size;
  return TRUE;
}
