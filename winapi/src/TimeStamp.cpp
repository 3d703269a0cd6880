// SPDX-License-Identifier: Apache-2.0
// RFC 3161 time stamps: CryptRetrieveTimeStamp asks a time-stamp authority over HTTP and checks
// its answer (granted, the request's nonce and imprint, and with
// TIMESTAMP_VERIFY_CONTEXT_SIGNATURE the TSA's signature); CryptVerifyTimeStampSignature checks a
// token over data. Both check the token's signature, its signing-certificate attribute (ESSCertID
// or ESSCertIDv2, RFC 5816) against the signer's certificate, and the imprint; neither checks the
// TSA's chain or usage, which the caller asks of CertGetCertificateChain at the stamp's time.
// Everything is parsed and verified in the stand-in's library context; no setter that takes
// ownership of its argument is used (those of TS_VERIFY_CTX changed meaning in OpenSSL 3.4).
//
// Error codes: the HTTP ones of HttpExchange.h; TRUST_E_TIME_STAMP for an answer that is not
// granted; CRYPT_E_BAD_MSG for bytes that are not one token of one signer over a TSTInfo;
// CRYPT_E_HASH_VALUE for an imprint over other data or with another digest than asked;
// NTE_BAD_DATA for another nonce; CRYPT_E_SIGNER_NOT_FOUND for a signer certificate that is not
// at hand or that the signing-certificate attribute does not name; NTE_BAD_SIGNATURE for a
// signature that does not verify; CRYPT_E_UNKNOWN_ALGO for a digest it does not know.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/ts.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CallerErrorQueue.h"
#include "CertInternals.h"
#include "CivilTime.h"
#include "DerReader.h"
#include "HttpExchange.h"
#include "Utf.h"

using namespace telkoda::winapi;

namespace {

// The largest answer of a TSA taken: a token with its certificates is a few kilobytes.
constexpr std::size_t kMaxReplyBytes = 256 * 1024;

bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

struct TsFree {
  void operator()(TS_REQ* p) const { TS_REQ_free(p); }
  void operator()(TS_RESP* p) const { TS_RESP_free(p); }
  void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
  void operator()(TS_MSG_IMPRINT* p) const { TS_MSG_IMPRINT_free(p); }
  void operator()(ESS_SIGNING_CERT* p) const { ESS_SIGNING_CERT_free(p); }
  void operator()(ESS_SIGNING_CERT_V2* p) const { ESS_SIGNING_CERT_V2_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }  // references not owned
};
template <class T>
using Ts = std::unique_ptr<T, TsFree>;

// CryptoAPI integers are little-endian; ASN.1 ones big-endian.
Ossl<ASN1_STRING> integerFromLittleEndian(const BYTE* data, DWORD size) {
  std::vector<unsigned char> big(data, data + size);
  std::reverse(big.begin(), big.end());
  Ossl<BIGNUM> bn(BN_bin2bn(big.data(), static_cast<int>(big.size()), nullptr));
  return Ossl<ASN1_STRING>(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
}

std::vector<BYTE> littleEndianOf(const ASN1_INTEGER* value) {
  std::vector<BYTE> out;
  if (value == nullptr) return out;
  Ossl<BIGNUM> bn(ASN1_INTEGER_to_BN(value, nullptr));
  if (!bn) return out;
  out.resize(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  if (!out.empty()) BN_bn2lebinpad(bn.get(), out.data(), static_cast<int>(out.size()));
  return out;
}

// A GeneralizedTime ("YYYYMMDDHHMMSS[.f...]Z", the only form RFC 3161 allows) as a FILETIME;
// false for any other form.
bool fileTimeOf(const ASN1_GENERALIZEDTIME* time, FILETIME& out) {
  if (time == nullptr || ASN1_STRING_type(time) != V_ASN1_GENERALIZEDTIME) return false;
  const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
  const std::size_t size = static_cast<std::size_t>(ASN1_STRING_length(time));
  if (size < 15 || text[size - 1] != 'Z') return false;
  int field[6] = {0, 0, 0, 0, 0, 0};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < widths[f]; ++i, ++at) {
      if (text[at] < '0' || text[at] > '9') return false;
      field[f] = field[f] * 10 + (text[at] - '0');
    }
  }
  std::uint64_t fraction = 0;  // in 100-ns ticks
  if (text[at] == '.') {
    ++at;
    std::uint64_t scale = kTicksPerSecond / 10;
    if (at >= size - 1) return false;
    for (; at < size - 1; ++at) {
      if (text[at] < '0' || text[at] > '9') return false;
      fraction += static_cast<std::uint64_t>(text[at] - '0') * scale;
      scale /= 10;
    }
  }
  if (at != size - 1) return false;
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 ||
      field[2] > daysInMonth(field[0], field[1]) || field[3] > 23 || field[4] > 59 ||
      field[5] > 60 || field[0] < 1601)
    return false;
  const std::int64_t days = daysFrom1601(field[0], field[1], field[2]);
  const std::uint64_t seconds = static_cast<std::uint64_t>(days) * 86400ULL +
                                static_cast<std::uint64_t>(field[3] * 3600 + field[4] * 60 + field[5]);
  out = fileTimeFromTicks(seconds * kTicksPerSecond + fraction);
  return true;
}

DWORD accuracyPart(const ASN1_INTEGER* value) {
  if (value == nullptr) return 0;
  long v = ASN1_INTEGER_get(value);
  return v < 0 ? 0 : static_cast<DWORD>(std::min<long>(v, 0x7FFFFFFF));
}

// A token whose signature was checked, with what a context shows of it.
struct CheckedToken {
  std::vector<unsigned char> der;
  Ossl<PKCS7> token;
  Ts<TS_TST_INFO> info;
  X509* signer = nullptr;  // owned by the token or by `extra`
  std::vector<Ossl<X509>> extra;
};

// The certificates of a store, parsed in the stand-in's context.
std::vector<Ossl<X509>> certificatesOf(HCERTSTORE store) {
  std::vector<Ossl<X509>> out;
  if (store == nullptr) return out;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    if (Ossl<X509> x = copyX509(c)) out.push_back(std::move(x));
  }
  return out;
}

// The signing-certificate attributes name the signer: ESSCertIDv2 or ESSCertID, whichever is
// there (one of them must be), the first entry naming the signer's certificate.
bool signingCertificateNamed(PKCS7_SIGNER_INFO* si, X509* signer) {
  Ts<ESS_SIGNING_CERT> v1;
  Ts<ESS_SIGNING_CERT_V2> v2;
  if (ASN1_TYPE* a = PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificate)) {
    if (a->type != V_ASN1_SEQUENCE) return false;
    const unsigned char* p = a->value.sequence->data;
    v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, a->value.sequence->length));
    if (!v1) return false;
  }
  if (ASN1_TYPE* a = PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificateV2)) {
    if (a->type != V_ASN1_SEQUENCE) return false;
    const unsigned char* p = a->value.sequence->data;
    v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, a->value.sequence->length));
    if (!v2) return false;
  }
  if (!v1 && !v2) return false;
  Ts<STACK_OF(X509)> chain(sk_X509_new_null());
  if (!chain || sk_X509_push(chain.get(), signer) <= 0) return false;
  return OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain.get(), 1) > 0;
}

// Checks a token: one ContentInfo of SignedData over a TSTInfo, one signer, whose certificate
// the token or the additional store holds and whose signing-certificate attribute names it, and
// whose signature verifies.
HRESULT checkToken(const BYTE* der, std::size_t size, HCERTSTORE additional, CheckedToken& out) {
  DerReader whole(der, size);
  DerSpan element;
  if (!whole.takeAny(element) || !whole.atEnd() || element.data[0] != kSequence)
    return CRYPT_E_BAD_MSG;
  out.der.assign(der, der + size);
  const unsigned char* p = out.der.data();
  out.token = decodePkcs7(&p, static_cast<long>(out.der.size()));
  if (!out.token || !PKCS7_type_is_signed(out.token.get()) || out.token->d.sign == nullptr ||
      out.token->d.sign->contents == nullptr ||
      OBJ_obj2nid(out.token->d.sign->contents->type) != NID_id_smime_ct_TSTInfo)
    return CRYPT_E_BAD_MSG;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(out.token.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return CRYPT_E_BAD_MSG;
  out.info.reset(PKCS7_to_TS_TST_INFO(out.token.get()));
  if (!out.info) return CRYPT_E_BAD_MSG;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  // The signer's certificate: from the token, else from the additional store.
  const PKCS7_ISSUER_AND_SERIAL* id = si->issuer_and_serial;
  if (id == nullptr) return CRYPT_E_SIGNER_NOT_FOUND;
  STACK_OF(X509)* carried = out.token->d.sign->cert;
  for (int i = 0; carried != nullptr && i < sk_X509_num(carried) && out.signer == nullptr; ++i) {
    X509* x = sk_X509_value(carried, i);
    if (X509_NAME_cmp(X509_get_issuer_name(x), id->issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(x), id->serial) == 0)
      out.signer = x;
  }
  if (out.signer == nullptr) {
    out.extra = certificatesOf(additional);
    for (const Ossl<X509>& x : out.extra) {
      if (X509_NAME_cmp(X509_get_issuer_name(x.get()), id->issuer) == 0 &&
          ASN1_INTEGER_cmp(X509_get0_serialNumber(x.get()), id->serial) == 0) {
        out.signer = x.get();
        break;
      }
    }
  }
  if (out.signer == nullptr || !signingCertificateNamed(si, out.signer))
    return CRYPT_E_SIGNER_NOT_FOUND;
  // The content through the digest, then the signature over the signed attributes.
  Ossl<BIO> content(PKCS7_dataInit(out.token.get(), nullptr));
  if (!content) return CRYPT_E_BAD_MSG;
  char block[4096];
  while (BIO_read(content.get(), block, sizeof block) > 0) {
  }
  if (PKCS7_signatureVerify(content.get(), out.token.get(), si, out.signer) != 1)
    return NTE_BAD_SIGNATURE;
  return S_OK;
}

// The imprint's digest over the data (or the data as the digest already made) is the token's.
HRESULT checkImprint(const TS_TST_INFO* info, const BYTE* data, DWORD size, bool dataIsHash,
                     const char* expectedOid) {
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(const_cast<TS_TST_INFO*>(info));
  const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
  const std::string oid = oidText(algorithm->algorithm);
  if (expectedOid != nullptr && oid != expectedOid) return CRYPT_E_HASH_VALUE;
  std::vector<unsigned char> digest;
  if (dataIsHash) {
    digest.assign(data, data + size);
  } else {
    Ossl<EVP_MD> md = fetchDigest(digestNameForOid(oid));
    if (!md) return CRYPT_E_UNKNOWN_ALGO;
    digest.resize(static_cast<std::size_t>(EVP_MD_get_size(md.get())));
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, md.get(), nullptr) != 1)
      return CRYPT_E_UNKNOWN_ALGO;
    digest.resize(length);
  }
  const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
  if (static_cast<std::size_t>(ASN1_STRING_length(message)) != digest.size() ||
      CRYPTO_memcmp(ASN1_STRING_get0_data(message), digest.data(), digest.size()) != 0)
    return CRYPT_E_HASH_VALUE;
  return S_OK;
}

// The parts of a context, each copied into one block after the structures, 8-aligned.
class ContextBlock {
 public:
  std::size_t add(const void* data, std::size_t size) {
    const std::size_t at = parts_.size();
    parts_.insert(parts_.end(), static_cast<const unsigned char*>(data),
                  static_cast<const unsigned char*>(data) + size);
    parts_.resize((parts_.size() + 7) & ~std::size_t{7}, 0);
    return at;
  }
  std::size_t add(const std::string& text) { return add(text.c_str(), text.size() + 1); }
  const std::vector<unsigned char>& bytes() const { return parts_; }

 private:
  std::vector<unsigned char> parts_;
};

struct BlobAt {
  std::size_t at = 0;
  std::size_t size = 0;
};

PCRYPT_TIMESTAMP_CONTEXT contextOf(const CheckedToken& t) {
  const TS_TST_INFO* info = t.info.get();
  TS_TST_INFO* mutableInfo = const_cast<TS_TST_INFO*>(info);
  FILETIME when{};
  if (!fileTimeOf(TS_TST_INFO_get_time(info), when)) return nullptr;
  ContextBlock block;
  const BlobAt token{block.add(t.der.data(), t.der.size()), t.der.size()};
  const std::size_t policy = block.add(oidText(TS_TST_INFO_get_policy_id(mutableInfo)));
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(mutableInfo);
  const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
  const std::size_t algorithmOid = block.add(oidText(algorithm->algorithm));
  const std::vector<unsigned char> parameters =
      algorithm->parameter != nullptr ? toDer(algorithm->parameter, i2d_ASN1_TYPE)
                                      : std::vector<unsigned char>();
  const BlobAt params{block.add(parameters.data(), parameters.size()), parameters.size()};
  const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
  const BlobAt hashed{block.add(ASN1_STRING_get0_data(message),
                                static_cast<std::size_t>(ASN1_STRING_length(message))),
                      static_cast<std::size_t>(ASN1_STRING_length(message))};
  const std::vector<BYTE> serial = littleEndianOf(TS_TST_INFO_get_serial(info));
  const BlobAt serialAt{block.add(serial.data(), serial.size()), serial.size()};
  const std::vector<BYTE> nonce = littleEndianOf(TS_TST_INFO_get_nonce(info));
  const BlobAt nonceAt{block.add(nonce.data(), nonce.size()), nonce.size()};
  std::vector<unsigned char> tsa;
  if (const GENERAL_NAME* name = TS_TST_INFO_get_tsa(mutableInfo)) tsa = toDer(name, i2d_GENERAL_NAME);
  const BlobAt tsaAt{block.add(tsa.data(), tsa.size()), tsa.size()};

  const std::size_t head = sizeof(CRYPT_TIMESTAMP_CONTEXT) + sizeof(CRYPT_TIMESTAMP_INFO) +
                           sizeof(CRYPT_TIMESTAMP_ACCURACY);
  const std::size_t headAligned = (head + 7) & ~std::size_t{7};
  auto* base = static_cast<BYTE*>(CryptMemAlloc(static_cast<ULONG>(headAligned + block.bytes().size())));
  if (base == nullptr) return nullptr;
  std::memset(base, 0, headAligned);
  std::memcpy(base + headAligned, block.bytes().data(), block.bytes().size());
  BYTE* parts = base + headAligned;
  auto* context = reinterpret_cast<CRYPT_TIMESTAMP_CONTEXT*>(base);
  auto* out = reinterpret_cast<CRYPT_TIMESTAMP_INFO*>(base + sizeof(CRYPT_TIMESTAMP_CONTEXT));
  auto* accuracy = reinterpret_cast<CRYPT_TIMESTAMP_ACCURACY*>(
      base + sizeof(CRYPT_TIMESTAMP_CONTEXT) + sizeof(CRYPT_TIMESTAMP_INFO));
  auto blob = [&](const BlobAt& b) { return b.size == 0 ? nullptr : parts + b.at; };
  context->cbEncoded = static_cast<DWORD>(token.size);
  context->pbEncoded = blob(token);
  context->pTimeStamp = out;
  out->dwVersion = static_cast<DWORD>(TS_TST_INFO_get_version(info));
  out->pszTSAPolicyId = reinterpret_cast<LPSTR>(parts + policy);
  out->HashAlgorithm.pszObjId = reinterpret_cast<LPSTR>(parts + algorithmOid);
  out->HashAlgorithm.Parameters = {static_cast<DWORD>(params.size), blob(params)};
  out->HashedMessage = {static_cast<DWORD>(hashed.size), blob(hashed)};
  out->SerialNumber = {static_cast<DWORD>(serialAt.size), blob(serialAt)};
  out->ftTime = when;
  if (const TS_ACCURACY* a = TS_TST_INFO_get_accuracy(mutableInfo)) {
    accuracy->dwSeconds = accuracyPart(TS_ACCURACY_get_seconds(a));
    accuracy->dwMillis = accuracyPart(TS_ACCURACY_get_millis(a));
    accuracy->dwMicros = accuracyPart(TS_ACCURACY_get_micros(a));
    out->pvAccuracy = accuracy;
  }
  out->fOrdering = TS_TST_INFO_get_ordering(info) ? TRUE : FALSE;
  out->Nonce = {static_cast<DWORD>(nonceAt.size), blob(nonceAt)};
  out->Tsa = {static_cast<DWORD>(tsaAt.size), blob(tsaAt)};
  return context;
}

// The outputs the caller asked for: the context, the signer's certificate, and a memory store of
// the token's certificates (the signer's among them).
BOOL giveOutputs(const CheckedToken& t, PCRYPT_TIMESTAMP_CONTEXT* ppTsContext,
                 PCCERT_CONTEXT* ppTsSigner, HCERTSTORE* phStore) {
  PCRYPT_TIMESTAMP_CONTEXT context = contextOf(t);
  if (context == nullptr) return fail(CRYPT_E_BAD_MSG);
  std::vector<X509*> certs;
  STACK_OF(X509)* carried = t.token->d.sign->cert;
  bool signerCarried = false;
  for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i) {
    certs.push_back(sk_X509_value(carried, i));
    signerCarried = signerCarried || certs.back() == t.signer;
  }
  if (!signerCarried) certs.push_back(t.signer);
  HCERTSTORE store = memoryStoreOf(certs);
  PCCERT_CONTEXT signer = nullptr;
  if (store != nullptr) {
    const std::vector<unsigned char> der = toDer(t.signer, i2d_X509);
    PCCERT_CONTEXT probe =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (probe != nullptr) {
      signer = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe,
                                          nullptr);
      CertFreeCertificateContext(probe);
    }
  }
  if (store == nullptr || signer == nullptr) {
    CryptMemFree(context);
    if (store != nullptr) CertCloseStore(store, 0);
    return fail(NTE_NO_MEMORY);
  }
  if (ppTsContext != nullptr) *ppTsContext = context; else CryptMemFree(context);
  if (ppTsSigner != nullptr) *ppTsSigner = signer; else CertFreeCertificateContext(signer);
  if (phStore != nullptr) *phStore = store; else CertCloseStore(store, 0);
  return TRUE;
}

// The query of RFC 3161: version 1, the imprint, the policy, the nonce, certReq.
std::vector<unsigned char> queryFor(const std::string& hashOid, const std::vector<unsigned char>& digest,
                                    const CRYPT_TIMESTAMP_PARA* para) {
  std::vector<unsigned char> none;
  Ts<TS_REQ> request(TS_REQ_new());
  Ts<TS_MSG_IMPRINT> imprint(TS_MSG_IMPRINT_new());
  Ossl<X509_ALGOR> algorithm(X509_ALGOR_new());
  Ossl<ASN1_OBJECT> oid(OBJ_txt2obj(hashOid.c_str(), 1));
  if (!request || !imprint || !algorithm || !oid) return none;
  // set0 takes the object: it is the algorithm's now.
  if (X509_ALGOR_set0(algorithm.get(), oid.get(), V_ASN1_NULL, nullptr) != 1) return none;
  oid.release();
  // These setters copy their argument.
  if (TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()),
                             static_cast<int>(digest.size())) != 1 ||
      TS_REQ_set_version(request.get(), 1) != 1 ||
      TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1)
    return none;
  if (para != nullptr && para->pszTSAPolicyId != nullptr) {
    Ossl<ASN1_OBJECT> policy(OBJ_txt2obj(para->pszTSAPolicyId, 1));
    if (!policy || TS_REQ_set_policy_id(request.get(), policy.get()) != 1) return none;
  }
  if (para != nullptr && para->Nonce.cbData != 0) {
    Ossl<ASN1_STRING> nonce = integerFromLittleEndian(para->Nonce.pbData, para->Nonce.cbData);
    if (!nonce || TS_REQ_set_nonce(request.get(), nonce.get()) != 1) return none;
  }
  if (TS_REQ_set_cert_req(request.get(), para != nullptr && para->fRequestCerts ? 1 : 0) != 1)
    return none;
  return toDer(request.get(), i2d_TS_REQ);
}

// The answer's status (granted, or granted with modifications) and its token's bytes as sent.
HRESULT tokenOfReply(const std::vector<unsigned char>& reply, DerSpan& token) {
  DerReader outer(reply.data(), reply.size());
  DerSpan content;
  if (!outer.take(kSequence, content) || !outer.atEnd()) return CRYPT_E_BAD_MSG;
  const unsigned char* p = reply.data();
  Ts<TS_RESP> parsed(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.size())));
  if (!parsed) return CRYPT_E_BAD_MSG;
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(parsed.get()));
  const long value = status != nullptr ? ASN1_INTEGER_get(status) : -1;
  if (value != 0 && value != 1) return TRUST_E_TIME_STAMP;
  DerReader fields(content);
  DerSpan statusInfo;
  if (!fields.take(kSequence, statusInfo) || !fields.takeAny(token) || !fields.atEnd())
    return CRYPT_E_BAD_MSG;
  return S_OK;
}

}  // namespace

BOOL WINAPI CryptRetrieveTimeStamp(LPCWSTR wszUrl, DWORD dwRetrievalFlags, DWORD dwTimeout,
                                   LPCSTR pszHashId, const CRYPT_TIMESTAMP_PARA* pPara,
                                   const BYTE* pbData, DWORD cbData,
                                   PCRYPT_TIMESTAMP_CONTEXT* ppTsContext,
                                   PCCERT_CONTEXT* ppTsSigner, HCERTSTORE* phStore) {
  const CallerErrorQueue callerErrors;
  if (ppTsContext != nullptr) *ppTsContext = nullptr;
  if (ppTsSigner != nullptr) *ppTsSigner = nullptr;
  if (phStore != nullptr) *phStore = nullptr;
  if (wszUrl == nullptr || pszHashId == nullptr || ppTsContext == nullptr ||
      (pbData == nullptr && cbData != 0) ||
      ((dwRetrievalFlags & TIMESTAMP_VERIFY_CONTEXT_SIGNATURE) != 0 &&
       (pPara == nullptr || !pPara->fRequestCerts)) ||
      (pPara != nullptr && pPara->cExtension != 0))
    return fail(E_INVALIDARG);
  Ossl<EVP_MD> md = fetchDigest(digestNameForOid(pszHashId));
  if (!md) return fail(CRYPT_E_UNKNOWN_ALGO);
  std::vector<unsigned char> digest;
  if ((dwRetrievalFlags & TIMESTAMP_DONT_HASH_DATA) != 0) {
    if (cbData != static_cast<DWORD>(EVP_MD_get_size(md.get()))) return fail(E_INVALIDARG);
    digest.assign(pbData, pbData + cbData);
  } else {
    digest.resize(static_cast<std::size_t>(EVP_MD_get_size(md.get())));
    unsigned int length = 0;
    if (EVP_Digest(pbData, cbData, digest.data(), &length, md.get(), nullptr) != 1)
      return fail(NTE_FAIL);
    digest.resize(length);
  }
  const std::vector<unsigned char> query = queryFor(pszHashId, digest, pPara);
  if (query.empty()) return fail(NTE_NO_MEMORY);
  HttpExchange request;
  request.url = utf16ToUtf8(std::u16string(wszUrl));
  request.contentType = "application/timestamp-query";
  request.body = query;
  request.expectedType = "application/timestamp-reply";
  request.maxAnswerBytes = kMaxReplyBytes;
  request.timeoutSeconds = dwTimeout == 0 ? 0 : static_cast<int>(std::min<DWORD>((dwTimeout + 999) / 1000, 86400));
  std::vector<unsigned char> reply;
  DWORD httpError = 0;
  if (!exchange(request, reply, httpError)) return fail(static_cast<HRESULT>(httpError));
  DerSpan tokenBytes;
  if (const HRESULT e = tokenOfReply(reply, tokenBytes); e != S_OK) return fail(e);
  CheckedToken token;
  HRESULT checked = checkToken(tokenBytes.data, tokenBytes.size, nullptr, token);
  // Without the signature check asked for, a token that verifies is still the one looked at;
  // a signer that cannot be found is then no failure.
  if (checked != S_OK && !(checked == CRYPT_E_SIGNER_NOT_FOUND &&
                           (dwRetrievalFlags & TIMESTAMP_VERIFY_CONTEXT_SIGNATURE) == 0))
    return fail(checked);
  if (!token.info) return fail(CRYPT_E_BAD_MSG);
  if (const HRESULT e = checkImprint(token.info.get(), digest.data(), static_cast<DWORD>(digest.size()),
                                     true, pszHashId);
      e != S_OK)
    return fail(e);
  const std::vector<BYTE> sent =
      pPara != nullptr ? std::vector<BYTE>(pPara->Nonce.pbData, pPara->Nonce.pbData + pPara->Nonce.cbData)
                       : std::vector<BYTE>();
  Ossl<ASN1_STRING> sentNonce =
      sent.empty() ? nullptr : integerFromLittleEndian(sent.data(), static_cast<DWORD>(sent.size()));
  const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(token.info.get());
  if ((sentNonce == nullptr) != (answered == nullptr) ||
      (sentNonce != nullptr && ASN1_INTEGER_cmp(sentNonce.get(), answered) != 0))
    return fail(NTE_BAD_DATA);
  if (token.signer == nullptr) {
    // No certificate to give: the context alone.
    PCRYPT_TIMESTAMP_CONTEXT context = contextOf(token);
    if (context == nullptr) return fail(CRYPT_E_BAD_MSG);
    *ppTsContext = context;
    return TRUE;
  }
  return giveOutputs(token, ppTsContext, ppTsSigner, phStore);
}

BOOL WINAPI CryptVerifyTimeStampSignature(const BYTE* pbTSContentInfo, DWORD cbTSContentInfo,
                                          const BYTE* pbData, DWORD cbData,
                                          HCERTSTORE hAdditionalStore,
                                          PCRYPT_TIMESTAMP_CONTEXT* ppTsContext,
                                          PCCERT_CONTEXT* ppTsSigner, HCERTSTORE* phStore) {
  const CallerErrorQueue callerErrors;
  if (ppTsContext != nullptr) *ppTsContext = nullptr;
  if (ppTsSigner != nullptr) *ppTsSigner = nullptr;
  if (phStore != nullptr) *phStore = nullptr;
  if (pbTSContentInfo == nullptr || cbTSContentInfo == 0 || (pbData == nullptr && cbData != 0))
    return fail(E_INVALIDARG);
  CheckedToken token;
  if (const HRESULT e = checkToken(pbTSContentInfo, cbTSContentInfo, hAdditionalStore, token);
      e != S_OK)
    return fail(e);
  if (const HRESULT e = checkImprint(token.info.get(), pbData, cbData, false, nullptr); e != S_OK)
    return fail(e);
  return giveOutputs(token, ppTsContext, ppTsSigner, phStore);
}

LPVOID WINAPI CryptMemAlloc(ULONG cbSize) {
  return std::malloc(cbSize == 0 ? 1 : cbSize);
}

VOID WINAPI CryptMemFree(LPVOID pv) {
  std::free(pv);
}
