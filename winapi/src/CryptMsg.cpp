// SPDX-License-Identifier: Apache-2.0
// Decoding messages: CryptMsgOpenToDecode / Update / GetParam / Close, with
// the signer's attributes and digest algorithm flattened into the caller's
// buffer as CryptoAPI lays them out (CRYPT_ATTRIBUTES, then the attribute
// array, the value arrays, the identifier texts and the value bytes, each
// part 8-aligned).
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "SignedData.h"
#include "SignerAttributeInsert.h"

using namespace telkoda::winapi;

namespace {

// Collects an encoded CMS message in parts, parses it at the final part and answers queries from
// the parse. CryptMsgOpenToDecode puts the address of a new Message in a set of live handles, and
// the other calls accept a handle only while it is there. CryptMsgUpdate fills the message,
// CryptMsgGetParam reads it, CryptMsgControl replaces its bytes and parse together, and
// CryptMsgClose deletes it. Structured answers are laid out in one caller buffer and hold absolute
// pointers into it, so a caller cannot simply copy them elsewhere.
struct Message {
  bool detached = false;
  // Zero accepts a message of whatever type the bytes turn out to hold.
  DWORD expectedType = 0;
  // The encoding gathered so far; once cms is set, the two describe the same message and must be
  // replaced together.
  std::vector<BYTE> bytes;
  std::shared_ptr<CMS_ContentInfo> cms;  // set once the final part arrived and decoded; not changed
};

// Guards membership in the set alone; the contents of a Message are used without it.
std::mutex g_messageMutex;
std::unordered_set<const void*>& liveMessages() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}

// The address is looked up before it is used as a Message, so an unknown or closed handle gives
// null without being dereferenced.
Message* liveMessage(HCRYPTMSG handle) {
  std::lock_guard<std::mutex> lock(g_messageMutex);
  return liveMessages().count(handle) ? static_cast<Message*>(handle) : nullptr;
}

// The false converts to FALSE, so functions returning BOOL can set the error and leave in one
// statement.
bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// Rounds up to a multiple of 8: 13 becomes 16, while 0 and 16 stay as they are.
constexpr std::size_t align8(std::size_t n) {
  return (n + 7) & ~std::size_t{7};
}

// The size rule of the CryptoAPI's out-buffers: a null buffer asks for the size, a short one gets
// the size and ERROR_MORE_DATA. True when the caller's buffer is to be filled; otherwise `answer`
// is the call's result.
bool bufferTakes(std::uint64_t size, const void* pvData, DWORD* pcbData, BOOL& answer) {
  // The size arrives in 64 bits so that a total too large for a DWORD is refused here instead of
  // wrapping to a small one.
  if (size > 0xFFFFFFFFu) {
    answer = fail(CRYPT_E_ASN1_LARGE);
    return false;
  }
  // The caller's length is read only when there is a buffer, and it is saved before the needed
  // size overwrites it.
  const DWORD given = pvData == nullptr ? 0 : *pcbData;
  *pcbData = static_cast<DWORD>(size);
  if (pvData == nullptr) {
    answer = TRUE;
    return false;
  }
  // With 40 bytes needed and 24 given, *pcbData is already 40 when the call fails, so the caller
  // can retry with that.
  if (given < size) {
    answer = fail(static_cast<HRESULT>(ERROR_MORE_DATA));
    return false;
  }
  return true;
}

// An empty answer may come with null data, hence the test before memcpy, which must not be given a
// null pointer.
BOOL giveBytes(const void* data, std::size_t size, void* pvData, DWORD* pcbData) {
  BOOL answer = FALSE;
  if (!bufferTakes(size, pvData, pcbData, answer)) return answer;
  if (size != 0) std::memcpy(pvData, data, size);
  return TRUE;
}

// Copies of one attribute's identifier text and encoded values, made first so that the total size
// is known before anything is written.
struct FlatAttribute {
  std::string oid;
  std::vector<std::vector<unsigned char>> values;
};

// Keeps the order of the attributes and of their values. Each value is encoded whole, with its tag
// and length.
std::vector<FlatAttribute> flatten(const std::vector<X509_ATTRIBUTE*>& attributes) {
  std::vector<FlatAttribute> out;
  for (X509_ATTRIBUTE* a : attributes) {
    FlatAttribute flat;
    flat.oid = oidText(X509_ATTRIBUTE_get0_object(a));
    for (int v = 0; v < X509_ATTRIBUTE_count(a); ++v) {
      flat.values.push_back(toDer(X509_ATTRIBUTE_get0_type(a, v), i2d_ASN1_TYPE));
    }
    out.push_back(std::move(flat));
  }
  return out;
}

// Works in two passes, one adding up the sizes and one writing. Both must count the same parts
// with the same rounding, or the writes would run past the size given to the caller. A signer with
// no such attributes is an error, not an empty list.
BOOL giveAttributes(const std::vector<X509_ATTRIBUTE*>& attributes, void* pvData,
                    DWORD* pcbData) {
  if (attributes.empty()) return fail(CRYPT_E_ATTRIBUTES_MISSING);
  const std::vector<FlatAttribute> flat = flatten(attributes);
  // Sizes of the parts, each 8-aligned.
  std::uint64_t size =
      align8(sizeof(CRYPT_ATTRIBUTES)) + align8(flat.size() * sizeof(CRYPT_ATTRIBUTE));
  for (const FlatAttribute& a : flat) {
    // With 8-byte pointers, an attribute named 1.2.840.113549.1.9.4 with one 34-byte value adds 16
    // for its blob, 24 for the 20 characters and their terminator, and 40 for the value, 80 in
    // all.
    size += align8(a.values.size() * sizeof(CRYPT_ATTR_BLOB)) + align8(a.oid.size() + 1);
    for (const auto& v : a.values) size += align8(v.size());
  }
  BOOL answer = FALSE;
  if (!bufferTakes(size, pvData, pcbData, answer)) return answer;
  auto* base = static_cast<BYTE*>(pvData);
  // Clears the gaps that rounding leaves between the parts as well as the structures.
  std::memset(base, 0, static_cast<std::size_t>(size));
  // The offset of the next free byte; it moves past each part by that part's rounded size, so it
  // stays a multiple of 8.
  std::size_t at = 0;
  auto* list = reinterpret_cast<CRYPT_ATTRIBUTES*>(base);
  at += align8(sizeof(CRYPT_ATTRIBUTES));
  auto* array = reinterpret_cast<CRYPT_ATTRIBUTE*>(base + at);
  at += align8(flat.size() * sizeof(CRYPT_ATTRIBUTE));
  list->cAttr = static_cast<DWORD>(flat.size());
  list->rgAttr = array;
  // Each attribute's blobs, text and values lie together, followed by those of the next attribute.
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const FlatAttribute& a = flat[i];
    auto* blobs = reinterpret_cast<CRYPT_ATTR_BLOB*>(base + at);
    at += align8(a.values.size() * sizeof(CRYPT_ATTR_BLOB));
    char* oid = reinterpret_cast<char*>(base + at);
    std::memcpy(oid, a.oid.c_str(), a.oid.size() + 1);
    at += align8(a.oid.size() + 1);
    array[i].pszObjId = oid;
    array[i].cValue = static_cast<DWORD>(a.values.size());
    // No room was reserved for blobs when there are no values, so the pointer would lead to the
    // identifier text instead.
    array[i].rgValue = a.values.empty() ? nullptr : blobs;
    for (std::size_t v = 0; v < a.values.size(); ++v) {
      BYTE* bytes = base + at;
      std::memcpy(bytes, a.values[v].data(), a.values[v].size());
      at += align8(a.values[v].size());
      blobs[v].cbData = static_cast<DWORD>(a.values[v].size());
      blobs[v].pbData = bytes;
    }
  }
  return TRUE;
}

// CRYPT_ALGORITHM_IDENTIFIER, then the identifier text and the encoded
// parameters, each part 8-aligned.
BOOL giveAlgorithm(const X509_ALGOR* algorithm, void* pvData, DWORD* pcbData) {
  if (algorithm == nullptr) return fail(CRYPT_E_ASN1_CORRUPT);
  const std::string oid = oidText(algorithm->algorithm);
  // Absent parameters and an ASN.1 NULL stay distinct: the first gives a null pointer and length
  // 0, the second the two bytes 05 00.
  const std::vector<unsigned char> parameters = algorithm->parameter != nullptr
                                                    ? toDer(algorithm->parameter, i2d_ASN1_TYPE)
                                                    : std::vector<unsigned char>();
  // For SHA-256 with NULL parameters and 8-byte pointers this is 24 for the structure, 24 for the
  // 22-character identifier with its terminator and 8 for the two parameter bytes, 56 in all.
  const std::size_t size = align8(sizeof(CRYPT_ALGORITHM_IDENTIFIER)) + align8(oid.size() + 1) +
                           align8(parameters.size());
  BOOL answer = FALSE;
  if (!bufferTakes(size, pvData, pcbData, answer)) return answer;
  auto* base = static_cast<BYTE*>(pvData);
  std::memset(base, 0, size);
  auto* out = reinterpret_cast<CRYPT_ALGORITHM_IDENTIFIER*>(base);
  std::size_t at = align8(sizeof(CRYPT_ALGORITHM_IDENTIFIER));
  char* text = reinterpret_cast<char*>(base + at);
  std::memcpy(text, oid.c_str(), oid.size() + 1);
  at += align8(oid.size() + 1);
  out->pszObjId = text;
  out->Parameters.cbData = static_cast<DWORD>(parameters.size());
  out->Parameters.pbData = parameters.empty() ? nullptr : base + at;
  if (!parameters.empty()) std::memcpy(base + at, parameters.data(), parameters.size());
  return TRUE;
}

// Copies bytes to `at`, gives the blob over them and moves `at` past them, 8-aligned.
template <class Blob>
Blob placeBytes(const std::vector<unsigned char>& bytes, BYTE*& at, bool reversed = false) {
  // DER stores an integer with its most significant byte first, while CryptoAPI integers start
  // with the least: the serial 01 02 03 is written as 03 02 01.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    at[i] = reversed ? bytes[bytes.size() - 1 - i] : bytes[i];
  // The blob must take the address before `at` moves on. Empty bytes give a null pointer and use
  // no room.
  const Blob blob{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : at};
  at += align8(bytes.size());
  return blob;
}

// CERT_INFO with only the issuer and the serial number set (least significant byte first), as
// CMSG_SIGNER_CERT_INFO_PARAM gives a signer's identity; the bytes follow, each part 8-aligned.
// A signer named by key identifier gets the issuer and serial that stand for it.
BOOL giveSignerCertInfo(const SignerId& id, void* pvData, DWORD* pcbData) {
  std::vector<unsigned char> issuer, serial;
  certInfoIdOf(id, issuer, serial);
  const std::size_t size = align8(sizeof(CERT_INFO)) + align8(issuer.size()) + align8(serial.size());
  BOOL answer = FALSE;
  if (!bufferTakes(size, pvData, pcbData, answer)) return answer;
  auto* base = static_cast<BYTE*>(pvData);
  // Leaves the fields of CERT_INFO other than the two set below at zero.
  std::memset(base, 0, size);
  auto* info = reinterpret_cast<CERT_INFO*>(base);
  BYTE* at = base + align8(sizeof(CERT_INFO));
  // placeBytes advances `at`, so the serial number lands right after the rounded issuer.
  info->Issuer = placeBytes<CERT_NAME_BLOB>(issuer, at);
  info->SerialNumber = placeBytes<CRYPT_INTEGER_BLOB>(serial, at, true);
  return TRUE;
}

// CERT_ID as CMSG_SIGNER_CERT_ID_PARAM gives it: the issuer and serial number (least
// significant byte first) or the key identifier, the bytes after it, each part 8-aligned.
BOOL giveSignerCertId(const SignerId& id, void* pvData, DWORD* pcbData) {
  // Counts only the form that the branch below writes; the two choices must stay in step.
  const std::size_t size = align8(sizeof(CERT_ID)) +
                           (id.byKeyId ? align8(id.keyId.size())
                                       : align8(id.issuer.size()) + align8(id.serial.size()));
  BOOL answer = FALSE;
  if (!bufferTakes(size, pvData, pcbData, answer)) return answer;
  auto* base = static_cast<BYTE*>(pvData);
  std::memset(base, 0, size);
  auto* out = reinterpret_cast<CERT_ID*>(base);
  BYTE* at = base + align8(sizeof(CERT_ID));
  // The key identifier and the issuer with serial share a union, so dwIdChoice must name the
  // member that is filled.
  if (id.byKeyId) {
    out->dwIdChoice = CERT_ID_KEY_IDENTIFIER;
    out->KeyId = placeBytes<CRYPT_HASH_BLOB>(id.keyId, at);
  } else {
    out->dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    out->IssuerSerialNumber.Issuer = placeBytes<CERT_NAME_BLOB>(id.issuer, at);
    out->IssuerSerialNumber.SerialNumber = placeBytes<CRYPT_INTEGER_BLOB>(id.serial, at, true);
  }
  return TRUE;
}

// Gives null for an index past the last signer, including index 0 when there are none; callers
// report that as CRYPT_E_INVALID_INDEX.
CMS_SignerInfo* signerAt(CMS_ContentInfo* cms, DWORD index) {
  const std::vector<CMS_SignerInfo*> signers = messageSigners(cms);
  return index < signers.size() ? signers[index] : nullptr;
}

}  // namespace

HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                      HCRYPTPROV_LEGACY /*hCryptProv*/,
                                      PCERT_INFO /*pRecipientInfo*/,
                                      PCMSG_STREAM_INFO pStreamInfo) {
  // The encoding type is a set of flags, so X509_ASN_ENCODING may be present too, but the PKCS #7
  // flag is required.
  if ((dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || dwMsgType > CMSG_ENCRYPTED) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (pStreamInfo != nullptr) {  // streamed decoding is not offered
    SetLastError(static_cast<DWORD>(E_NOTIMPL));
    return nullptr;
  }
  auto* message = new Message;
  message->detached = (dwFlags & CMSG_DETACHED_FLAG) != 0;
  message->expectedType = dwMsgType;
  // The handle has to be in the set before the caller receives it, or the next call would refuse
  // it.
  std::lock_guard<std::mutex> lock(g_messageMutex);
  liveMessages().insert(message);
  return message;
}

// Appends a part and, with fFinal, decodes everything gathered so far. Before the final part
// nothing is parsed, so malformed data is reported only then. The final call may itself carry no
// bytes.
BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
  const ErrorQueueMark errors;
  Message* message = liveMessage(hCryptMsg);
  if (message == nullptr) return fail(E_INVALIDARG);
  if (message->cms) return fail(CRYPT_E_MSG_ERROR);  // already complete
  if (pbData == nullptr && cbData != 0) return fail(E_INVALIDARG);
  // Caps the total at 2^31 - 1 bytes, the largest value of a 32-bit signed int, before the new
  // part is copied.
  if (message->bytes.size() + cbData > 0x7FFFFFFFu) return fail(CRYPT_E_ASN1_LARGE);
  if (cbData != 0) message->bytes.insert(message->bytes.end(), pbData, pbData + cbData);
  if (!fFinal) return TRUE;
  HRESULT error = S_OK;
  std::shared_ptr<CMS_ContentInfo> cms =
      decodeMessage(message->bytes.data(), message->bytes.size(), error);
  if (!cms) return fail(error);
  // On a mismatch cms stays unset, so CryptMsgGetParam goes on reporting the message as not ready.
  if (message->expectedType != 0 && messageType(cms.get()) != message->expectedType) {
    return fail(CRYPT_E_INVALID_MSG_TYPE);
  }
  message->cms = std::move(cms);
  return TRUE;
}

BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                             DWORD* pcbData) {
  const ErrorQueueMark errors;
  Message* message = liveMessage(hCryptMsg);
  if (message == nullptr || pcbData == nullptr) return fail(E_INVALIDARG);
  if (!message->cms) return fail(CRYPT_E_STREAM_MSG_NOT_READY);
  CMS_ContentInfo* cms = message->cms.get();
  const DWORD type = messageType(cms);
  // The type and the encoding are answered ahead of the check for signed data, so they can be had
  // for other message types too.
  if (dwParamType == CMSG_TYPE_PARAM) return giveBytes(&type, sizeof type, pvData, pcbData);
  // The message as it now stands: the bytes decoded, with the attributes added since.
  if (dwParamType == CMSG_ENCODED_MESSAGE)
    return giveBytes(message->bytes.data(), message->bytes.size(), pvData, pcbData);
  // The parameters below describe signers, certificates, CRLs and signed content, so they are
  // refused for other types.
  if (type != CMSG_SIGNED) return fail(CRYPT_E_INVALID_MSG_TYPE);
  switch (dwParamType) {
    case CMSG_SIGNER_COUNT_PARAM: {
      const auto count = static_cast<DWORD>(messageSigners(cms).size());
      return giveBytes(&count, sizeof count, pvData, pcbData);
    }
    case CMSG_SIGNER_HASH_ALGORITHM_PARAM: {
      CMS_SignerInfo* si = signerAt(cms, dwIndex);
      if (si == nullptr) return fail(CRYPT_E_INVALID_INDEX);
      return giveAlgorithm(signerDigestAlgorithm(si), pvData, pcbData);
    }
    case CMSG_SIGNER_CERT_INFO_PARAM:
    case CMSG_SIGNER_CERT_ID_PARAM: {
      CMS_SignerInfo* si = signerAt(cms, dwIndex);
      SignerId id;
      // The null test comes first, so signerIdOf is not called without a signer. An identity that
      // cannot be read gives the same error as a bad index.
      if (si == nullptr || !signerIdOf(si, id)) return fail(CRYPT_E_INVALID_INDEX);
      return dwParamType == CMSG_SIGNER_CERT_ID_PARAM ? giveSignerCertId(id, pvData, pcbData)
                                                      : giveSignerCertInfo(id, pvData, pcbData);
    }
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM: {
      const CMS_SignerInfo* si = signerAt(cms, dwIndex);
      if (si == nullptr) return fail(CRYPT_E_INVALID_INDEX);
      return giveAttributes(dwParamType == CMSG_SIGNER_AUTH_ATTR_PARAM ? signedAttributes(si)
                                                                       : unsignedAttributes(si),
                            pvData, pcbData);
    }
    // CryptoAPI's name for the signature value; its bytes are given in the order the message holds
    // them.
    case CMSG_ENCRYPTED_DIGEST: {
      CMS_SignerInfo* si = signerAt(cms, dwIndex);
      const ASN1_OCTET_STRING* signature = si != nullptr ? signerSignature(si) : nullptr;
      if (signature == nullptr) return fail(CRYPT_E_INVALID_INDEX);
      return giveBytes(ASN1_STRING_get0_data(signature),
                       static_cast<std::size_t>(ASN1_STRING_length(signature)), pvData, pcbData);
    }
    case CMSG_CERT_COUNT_PARAM: {
      const auto count = static_cast<DWORD>(messageCertificates(cms).size());
      return giveBytes(&count, sizeof count, pvData, pcbData);
    }
    case CMSG_CERT_PARAM: {
      // The list owns its certificates for the length of this case, and the chosen one is encoded
      // before they are released.
      const std::vector<Ossl<X509>> certs = messageCertificates(cms);
      if (dwIndex >= certs.size()) return fail(CRYPT_E_INVALID_INDEX);
      const std::vector<unsigned char> der = toDer(certs[dwIndex].get(), i2d_X509);
      return giveBytes(der.data(), der.size(), pvData, pcbData);
    }
    case CMSG_CRL_COUNT_PARAM:
    case CMSG_CRL_PARAM: {
      // The message's CRLs, each with a reference of this call's own.
      STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms);
      // OpenSSL returns a null stack when there are no CRLs, which counts as zero.
      const DWORD count = crls != nullptr ? static_cast<DWORD>(sk_X509_CRL_num(crls)) : 0;
      std::vector<unsigned char> der;
      if (dwParamType == CMSG_CRL_PARAM && dwIndex < count)
        der = toDer(static_cast<const X509_CRL*>(sk_X509_CRL_value(crls, static_cast<int>(dwIndex))),
                    i2d_X509_CRL);
      // The wanted CRL has been encoded into `der` by now, so the references can go before either
      // answer is given.
      sk_X509_CRL_pop_free(crls, X509_CRL_free);
      if (dwParamType == CMSG_CRL_COUNT_PARAM) return giveBytes(&count, sizeof count, pvData, pcbData);
      if (der.empty()) return fail(CRYPT_E_INVALID_INDEX);
      return giveBytes(der.data(), der.size(), pvData, pcbData);
    }
    case CMSG_CONTENT_PARAM: {
      const ASN1_OCTET_STRING* inner = messageContent(cms);
      // A message without embedded content, such as a detached signature, succeeds with size 0.
      if (inner == nullptr) return giveBytes(nullptr, 0, pvData, pcbData);
      return giveBytes(ASN1_STRING_get0_data(inner),
                       static_cast<std::size_t>(ASN1_STRING_length(inner)), pvData, pcbData);
    }
    default:
      return fail(CRYPT_E_INVALID_MSG_TYPE);
  }
}

// Adds an unsigned attribute to one signer of a decoded signed message, the one operation
// accepted. The work is done on a copy, so a failed insertion or parse leaves the message as it
// was.
BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD /*dwFlags*/, DWORD dwCtrlType,
                            const void* pvCtrlPara) {
  const ErrorQueueMark errors;
  Message* message = liveMessage(hCryptMsg);
  if (message == nullptr || pvCtrlPara == nullptr) return fail(E_INVALIDARG);
  if (dwCtrlType != CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR) return fail(CRYPT_E_CONTROL_TYPE);
  if (!message->cms) return fail(CRYPT_E_STREAM_MSG_NOT_READY);
  if (messageType(message->cms.get()) != CMSG_SIGNED) return fail(CRYPT_E_INVALID_MSG_TYPE);
  const auto* para = static_cast<const CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA*>(pvCtrlPara);
  // The size is tested before the blob is read, so a shorter structure is not read past its end.
  if (para->cbSize < sizeof(CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA) ||
      (para->blob.pbData == nullptr && para->blob.cbData != 0))
    return fail(E_INVALIDARG);
  std::vector<BYTE> changed;
  HRESULT error = S_OK;
  if (!appendUnauthAttribute(message->bytes, para->dwSignerIndex, para->blob.pbData,
                             para->blob.cbData, changed, error))
    return fail(error);
  // The decoded message is shared and never changed: the new bytes get a parse of their own.
  std::shared_ptr<CMS_ContentInfo> cms = decodeMessage(changed.data(), changed.size(), error);
  if (!cms) return fail(error);
  // Both are replaced only after the new bytes have parsed, so CMSG_ENCODED_MESSAGE and the signer
  // parameters describe the same message.
  message->bytes = std::move(changed);
  message->cms = std::move(cms);
  return TRUE;
}

BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg) {
  const ErrorQueueMark errors;
  // Closing a null handle succeeds and does nothing.
  if (hCryptMsg == nullptr) return TRUE;
  Message* message = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    // Erasing decides who may delete: of two closes of one handle, only the first finds it in the
    // set, and the second fails with E_INVALIDARG.
    if (liveMessages().erase(hCryptMsg) == 0) return fail(E_INVALIDARG);
    message = static_cast<Message*>(hCryptMsg);
  }
  // The handle is already out of the set, so the memory can be freed without holding the lock.
  delete message;
  return TRUE;
}
