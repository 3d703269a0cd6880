// SPDX-License-Identifier: Apache-2.0
// Verifying a signer of a PKCS #7 SignedData, with the content given as
// chunks (detached) or inside the message, and CryptoAPI's error codes.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "CertInternals.h"
#include "SignedData.h"

using namespace telkoda::winapi;

namespace {

// cbSize must equal one of these two sizes exactly; a structure of another size is refused before
// its other fields are read.
constexpr DWORD kVerifyParaSize = 32;
constexpr DWORD kVerifyParaSizeWithStrongSign = 40;

// Sets the last error and returns false, which also serves as FALSE in the functions returning
// BOOL, so a failure can be reported in one statement.
bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

bool checkPara(const CRYPT_VERIFY_MESSAGE_PARA* para) {
  if (para == nullptr ||
      (para->cbSize != kVerifyParaSize && para->cbSize != kVerifyParaSizeWithStrongSign)) {
    return fail(E_INVALIDARG);
  }
  const DWORD encoding = para->dwMsgAndCertEncodingType;
  // Both encodings must be named, one for the message and one for its certificates; either alone
  // is an invalid argument.
  if ((encoding & PKCS_7_ASN_ENCODING) == 0 || (encoding & X509_ASN_ENCODING) == 0) {
    return fail(E_INVALIDARG);
  }
  return true;
}

// The signer's certificate: the caller's callback if given (with the signer's issuer and serial
// number as CMSG_SIGNER_CERT_INFO_PARAM gives them), else the message's certificate that the
// signer info names, found as CERT_FIND_CERT_ID finds it: by the issuer's name compared as
// encoded and the serial number, or by the key identifier. A certificate whose issuer only
// prints alike ("CN=v5 root" beside "CN=V5 Root") is not taken for the signer's.
PCCERT_CONTEXT signerCertificate(const CRYPT_VERIFY_MESSAGE_PARA& para, const SignerId& signer,
                                 HCERTSTORE messageStore) {
  if (para.pfnGetSignerCertificate != nullptr) {
    std::vector<unsigned char> issuer, serial;
    certInfoIdOf(signer, issuer, serial);
    std::vector<unsigned char> reversed(serial.rbegin(), serial.rend());
    CERT_INFO id{};
    id.Issuer = CERT_NAME_BLOB{static_cast<DWORD>(issuer.size()), issuer.data()};
    id.SerialNumber = CRYPT_INTEGER_BLOB{static_cast<DWORD>(reversed.size()), reversed.data()};
    return para.pfnGetSignerCertificate(para.pvGetArg, para.dwMsgAndCertEncodingType, &id,
                                        messageStore);
  }
  std::vector<unsigned char> issuer = signer.issuer, keyId = signer.keyId;
  std::vector<unsigned char> serial(signer.serial.rbegin(), signer.serial.rend());
  CERT_ID id{};
  if (signer.byKeyId) {
    id.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
    id.KeyId = CRYPT_HASH_BLOB{static_cast<DWORD>(keyId.size()), keyId.data()};
  } else {
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = CERT_NAME_BLOB{static_cast<DWORD>(issuer.size()), issuer.data()};
    id.IssuerSerialNumber.SerialNumber =
        CRYPT_INTEGER_BLOB{static_cast<DWORD>(serial.size()), serial.data()};
  }
  return CertFindCertificateInStore(messageStore, X509_ASN_ENCODING, 0, CERT_FIND_CERT_ID, &id,
                                    nullptr);
}

// The digest an RSA-PSS parameter names: SHA-1 when absent, as the parameters' default is.
const EVP_MD* pssDigest(const X509_ALGOR* alg, Ossl<EVP_MD>& holder) {
  // The holder owns the fetched digest, so the returned pointer is good only while the holder
  // lives and keeps this value.
  holder = fetchDigest(alg == nullptr ? "SHA1" : digestNameForOid(oidText(alg->algorithm)));
  return holder.get();
}

// Sets up a verification with RSA-PSS as the signer's parameters give it: the same digest as
// the signer's, MGF1 with a known digest, the usual trailer. False for anything else, which is
// an algorithm not supported rather than a bad signature.
bool usePss(EVP_PKEY_CTX* ctx, EVP_PKEY* key, const X509_ALGOR* alg, const EVP_MD* md) {
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return false;
  // Parameters that are absent or do not decode as a sequence give null, and the algorithm then
  // counts as unsupported.
  Ossl<RSA_PSS_PARAMS> params(static_cast<RSA_PSS_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), alg->parameter)));
  if (!params) return false;
  Ossl<EVP_MD> hash, mgfHash;
  if (pssDigest(params->hashAlgorithm, hash) == nullptr ||
      EVP_MD_get_type(hash.get()) != EVP_MD_get_type(md))
    return false;
  // The mask's digest may differ from the message digest. Without a mask algorithm it is MGF1 with
  // SHA-1, the default of the parameters.
  if (params->maskGenAlgorithm != nullptr) {
    if (OBJ_obj2nid(params->maskGenAlgorithm->algorithm) != NID_mgf1) return false;
    Ossl<X509_ALGOR> mgf(static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(
        ASN1_ITEM_rptr(X509_ALGOR), params->maskGenAlgorithm->parameter)));
    if (!mgf || pssDigest(mgf.get(), mgfHash) == nullptr) return false;
  } else if (pssDigest(nullptr, mgfHash) == nullptr) {
    return false;
  }
  // Defaults for absent fields: a salt of 20 bytes and trailer 1. The salt is capped at the
  // largest int because OpenSSL takes it as one.
  std::uint64_t salt = 20, trailer = 1;
  if ((params->saltLength != nullptr && ASN1_INTEGER_get_uint64(&salt, params->saltLength) != 1) ||
      (params->trailerField != nullptr &&
       ASN1_INTEGER_get_uint64(&trailer, params->trailerField) != 1) ||
      trailer != 1 || salt > 0x7FFFFFFF)
    return false;
  // The padding mode has to come first, since OpenSSL accepts the salt length only once PSS is
  // selected.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgfHash.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(salt)) == 1;
}

// Checks the signature of one signer over the content digest (or over the
// authenticated attributes, which must then carry that digest).
bool checkSignature(CMS_SignerInfo* si, const EVP_MD* md, const unsigned char* digest,
                    unsigned int digestSize, X509* signer) {
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (key == nullptr) return fail(NTE_BAD_PUBLIC_KEY);
  unsigned char attrDigest[EVP_MAX_MD_SIZE];
  unsigned int attrDigestSize = 0;
  const unsigned char* signedDigest = digest;
  unsigned int signedSize = digestSize;
  const std::vector<X509_ATTRIBUTE*> attributes = signedAttributes(si);
  if (!attributes.empty()) {
    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
    const ASN1_TYPE* messageDigest =
        at < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
    if (messageDigest == nullptr || messageDigest->type != V_ASN1_OCTET_STRING) {
      return fail(CRYPT_E_AUTH_ATTR_MISSING);
    }
    const ASN1_OCTET_STRING* value = messageDigest->value.octet_string;
    if (static_cast<unsigned int>(ASN1_STRING_length(value)) != digestSize ||
        std::memcmp(ASN1_STRING_get0_data(value), digest, digestSize) != 0) {
      return fail(CRYPT_E_HASH_VALUE);
    }
    // The attributes are signed as a SET OF in DER order, which the encoder sorts into.
    // The stack borrows the message's attributes: it is freed without them.
    struct BorrowingStack {
      void operator()(STACK_OF(X509_ATTRIBUTE) * p) const { sk_X509_ATTRIBUTE_free(p); }
    };
    std::unique_ptr<STACK_OF(X509_ATTRIBUTE), BorrowingStack> set(sk_X509_ATTRIBUTE_new_null());
    for (X509_ATTRIBUTE* a : attributes)
      if (!set || sk_X509_ATTRIBUTE_push(set.get(), a) <= 0) return fail(NTE_NO_MEMORY);
    unsigned char* der = nullptr;
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(set.get()), &der,
                                ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (n <= 0) return fail(CRYPT_E_ASN1_CORRUPT);
    EVP_Digest(der, static_cast<std::size_t>(n), attrDigest, &attrDigestSize, md, nullptr);
    OPENSSL_free(der);
    signedDigest = attrDigest;
    signedSize = attrDigestSize;
  }
  Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(libCtx(), key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return fail(NTE_BAD_PUBLIC_KEY);
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return fail(NTE_BAD_ALGID);
  const X509_ALGOR* signatureAlgorithm = signerSignatureAlgorithm(si);
  if (OBJ_obj2nid(signatureAlgorithm->algorithm) == NID_rsassaPss) {
    if (!usePss(ctx.get(), key, signatureAlgorithm, md)) return fail(NTE_BAD_ALGID);
  } else if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  }
  const ASN1_OCTET_STRING* signature = signerSignature(si);
  if (EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(signature),
                      static_cast<std::size_t>(ASN1_STRING_length(signature)), signedDigest,
                      signedSize) != 1) {
    return fail(NTE_BAD_SIGNATURE);
  }
  return true;
}

// The record with its strong-signature member, which the headers declare only on request.
struct VerifyParaWithStrongSign {
  CRYPT_VERIFY_MESSAGE_PARA base;
  PCCERT_STRONG_SIGN_PARA pStrongSignPara;
};

// Windows' strong signature parameters, when the caller gives them: the only set there is,
// szOID_CERT_STRONG_SIGN_OS_1, wants SHA-256, SHA-384 or SHA-512 with an RSA key of 2048 bits or
// more or an ECDSA key on P-256, P-384 or P-521. A signature that verifies but is weaker fails
// with NTE_BAD_ALGID, as Windows documents; MD5, MD4, MD2 and SHA-1 digests are weak there.
// Parameters it does not know are E_INVALIDARG.
bool checkStrongSignature(const CRYPT_VERIFY_MESSAGE_PARA& para, const EVP_MD* md, X509* signer) {
  if (para.cbSize < kVerifyParaSizeWithStrongSign) return true;
  const PCCERT_STRONG_SIGN_PARA strong =
      reinterpret_cast<const VerifyParaWithStrongSign&>(para).pStrongSignPara;
  if (strong == nullptr) return true;
  if (strong->dwInfoChoice != CERT_STRONG_SIGN_OID_INFO_CHOICE || strong->pszOID == nullptr ||
      std::strcmp(strong->pszOID, szOID_CERT_STRONG_SIGN_OS_1) != 0)
    return fail(E_INVALIDARG);
  const int digest = EVP_MD_get_type(md);
  const bool strongDigest = digest == NID_sha256 || digest == NID_sha384 || digest == NID_sha512;
  EVP_PKEY* key = X509_get0_pubkey(signer);
  const int type = key != nullptr ? EVP_PKEY_get_base_id(key) : NID_undef;
  const bool strongKey = ((type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) &&
                          EVP_PKEY_get_bits(key) >= 2048) ||
                         (type == EVP_PKEY_EC && EVP_PKEY_get_bits(key) >= 256);
  return strongDigest && strongKey ? true : fail(NTE_BAD_ALGID);
}

// Verifies signer `index` of an encoded message over the given content.
BOOL verify(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob, DWORD blobSize,
            bool detached, DWORD count, const BYTE* chunks[], DWORD sizes[],
            PCCERT_CONTEXT* ppSignerCert, std::vector<unsigned char>* content) {
  if (ppSignerCert != nullptr) *ppSignerCert = nullptr;
  if (!checkPara(para)) return FALSE;
  if (blob == nullptr && blobSize != 0) return fail(E_INVALIDARG);
  HRESULT error = S_OK;
  std::shared_ptr<CMS_ContentInfo> cms = decodeMessage(blob, blobSize, error);
  if (!cms) return fail(error);
  if (messageType(cms.get()) != CMSG_SIGNED) return fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  const std::vector<CMS_SignerInfo*> signers = messageSigners(cms.get());
  if (index >= signers.size()) return fail(CRYPT_E_NO_SIGNER);
  CMS_SignerInfo* si = signers[index];
  SignerId signerId;
  if (!signerIdOf(si, signerId)) return fail(CRYPT_E_NO_SIGNER);
  const std::string digestOid = oidText(signerDigestAlgorithm(si)->algorithm);
  Ossl<EVP_MD> md = fetchDigest(digestNameForOid(digestOid));
  if (!md) return fail(NTE_BAD_ALGID);

  std::vector<X509*> carried;
  const std::vector<Ossl<X509>> certificates = messageCertificates(cms.get());
  for (const Ossl<X509>& c : certificates) carried.push_back(c.get());
  HCERTSTORE messageStore = memoryStoreOf(carried);
  PCCERT_CONTEXT signerCert = signerCertificate(*para, signerId, messageStore);
  CertCloseStore(messageStore, 0);  // the signer's context keeps it alive
  if (signerCert == nullptr) return fail(CRYPT_E_NOT_FOUND);
  Ossl<X509> signerX509 = copyX509(signerCert);

  Ossl<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1;
  if (detached) {
    ok = ok && digestChunks(ctx.get(), count, chunks, sizes);
  } else {
    const ASN1_OCTET_STRING* inner = messageContent(cms.get());
    const BYTE* data = inner ? ASN1_STRING_get0_data(inner) : nullptr;
    const int size = inner ? ASN1_STRING_length(inner) : 0;
    ok =
        ok && (size == 0 || EVP_DigestUpdate(ctx.get(), data, static_cast<std::size_t>(size)) == 1);
    if (content != nullptr && data != nullptr) content->assign(data, data + size);
  }
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &digestSize) == 1;
  if (!ok) {
    CertFreeCertificateContext(signerCert);
    return fail(E_INVALIDARG);
  }
  if (!signerX509 || !checkSignature(si, md.get(), digest, digestSize, signerX509.get()) ||
      !checkStrongSignature(*para, md.get(), signerX509.get())) {
    const DWORD code = GetLastError();
    CertFreeCertificateContext(signerCert);
    SetLastError(code);
    return FALSE;
  }
  if (ppSignerCert != nullptr) {
    *ppSignerCert = signerCert;
  } else {
    CertFreeCertificateContext(signerCert);
  }
  return TRUE;
}

}  // namespace

BOOL WINAPI CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara,
                                                DWORD dwSignerIndex, const BYTE* pbDetachedSignBlob,
                                                DWORD cbDetachedSignBlob, DWORD cToBeSigned,
                                                const BYTE* rgpbToBeSigned[],
                                                DWORD rgcbToBeSigned[],
                                                PCCERT_CONTEXT* ppSignerCert) {
  const ErrorQueueMark errors;
  if (cToBeSigned != 0 && (rgpbToBeSigned == nullptr || rgcbToBeSigned == nullptr)) {
    if (ppSignerCert != nullptr) *ppSignerCert = nullptr;
    return fail(E_INVALIDARG);
  }
  return verify(pVerifyPara, dwSignerIndex, pbDetachedSignBlob, cbDetachedSignBlob, true,
                cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, ppSignerCert, nullptr);
}

BOOL WINAPI CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                        const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                        BYTE* pbDecoded, DWORD* pcbDecoded,
                                        PCCERT_CONTEXT* ppSignerCert) {
  const ErrorQueueMark errors;
  std::vector<unsigned char> content;
  if (!verify(pVerifyPara, dwSignerIndex, pbSignedBlob, cbSignedBlob, false, 0, nullptr, nullptr,
              ppSignerCert, &content)) {
    if (pcbDecoded != nullptr) *pcbDecoded = 0;
    return FALSE;
  }
  if (pcbDecoded == nullptr) return TRUE;
  const auto size = static_cast<DWORD>(content.size());
  if (pbDecoded != nullptr) {
    if (*pcbDecoded < size) {
      *pcbDecoded = size;
      return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
    }
    if (size != 0) std::memcpy(pbDecoded, content.data(), size);
  }
  *pcbDecoded = size;
  return TRUE;
}
