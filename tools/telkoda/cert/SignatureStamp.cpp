// SPDX-License-Identifier: Apache-2.0
#include "SignatureStamp.h"

#include <cstring>

namespace certcli {

// Reads the first signer's signature value, adds a time-stamp token to that signer, and lists the
// tokens it holds. Each of the three functions decodes the signature anew in a local
// DecodedMessage, so they share no state and leave the input as it was. A stamp is made over the
// bytes from signatureValue; withTimeStampToken then wraps the resulting token as an attribute and
// re-encodes the message, and timeStampTokens finds it again by this identifier.
const char kTimeStampTokenOid[] = "1.2.840.113549.1.9.16.2.14";

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Owns a message decoded in one final update and remembers the error of a failed decoding. After a
// failure, param answers false without calling the CryptoAPI.
class DecodedMessage {
 public:
  explicit DecodedMessage(const OdBinaryData& signature)
      : msg_(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr)) {
    ok_ = msg_ != nullptr && !signature.isEmpty() &&
          CryptMsgUpdate(msg_, signature.getPtr(), signature.size(), TRUE);
    if (!ok_) error_ = GetLastError();
  }
  ~DecodedMessage() {
    if (msg_ != nullptr) CryptMsgClose(msg_);
  }
  DecodedMessage(const DecodedMessage&) = delete;
  DecodedMessage& operator=(const DecodedMessage&) = delete;
  bool ok() const { return ok_; }
  DWORD error() const { return error_; }
  HCRYPTMSG get() const { return msg_; }
  // A parameter's bytes; false when the message has none.
  bool param(DWORD type, DWORD index, std::vector<BYTE>& out) const {
    DWORD size = 0;
    if (!ok_ || !CryptMsgGetParam(msg_, type, index, nullptr, &size)) return false;
    out.assign(size, 0);
    // A parameter of size 0 succeeds with an empty vector, so callers that need bytes check for
    // that themselves.
    if (size != 0 && !CryptMsgGetParam(msg_, type, index, out.data(), &size)) return false;
    out.resize(size);
    return true;
  }

 private:
  HCRYPTMSG msg_;
  bool ok_ = false;
  DWORD error_ = 0;
};

// DER: a tag and a definite length before the content.
void appendTlv(std::vector<BYTE>& out, BYTE tag, const std::vector<BYTE>& content) {
  out.push_back(tag);
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<BYTE>(n));
  } else {
    BYTE length[8];
    int count = 0;
    // Collects the length from its lowest byte up, and the loop below writes it from the highest
    // down. For 300 (0x012C) it stores 2C, 01 and emits 82 01 2C; lengths under 128 take one byte
    // and no count.
    for (std::size_t v = n; v != 0; v >>= 8) length[count++] = static_cast<BYTE>(v);
    out.push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out.push_back(length[--count]);
  }
  out.insert(out.end(), content.begin(), content.end());
}

// Attribute ::= SEQUENCE { id-aa-timeStampToken, SET { token } }
std::vector<BYTE> tokenAttribute(const std::vector<BYTE>& token) {
  static const BYTE kOid[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                              0x01, 0x09, 0x10, 0x02, 0x0E};
  // Built from the inside out, because each header needs the length of its content. A token of 300
  // bytes gives a set of 304, content of 317 with the identifier, and an attribute of 321.
  std::vector<BYTE> set;
  appendTlv(set, 0x31, token);
  std::vector<BYTE> content(kOid, kOid + sizeof kOid);
  content.insert(content.end(), set.begin(), set.end());
  std::vector<BYTE> attribute;
  appendTlv(attribute, 0x30, content);
  return attribute;
}

}  // namespace

bool signatureValue(const OdBinaryData& signature, std::vector<BYTE>& value) {
  const DecodedMessage msg(signature);
  return msg.param(CMSG_ENCRYPTED_DIGEST, 0, value) && !value.empty();
}

bool withTimeStampToken(const OdBinaryData& signature, const std::vector<BYTE>& token,
                        OdBinaryData& stamped, DWORD& error) {
  const DecodedMessage msg(signature);
  if (!msg.ok()) {
    error = msg.error();
    return false;
  }
  // The control call below reads these bytes through a pointer, so the vector has to outlive it.
  std::vector<BYTE> attribute = tokenAttribute(token);
  CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA para;
  std::memset(&para, 0, sizeof para);
  para.cbSize = sizeof para;
  para.dwSignerIndex = 0;
  para.blob.cbData = static_cast<DWORD>(attribute.size());
  para.blob.pbData = attribute.data();
  std::vector<BYTE> encoded;
  // The order matters: the attribute is added to the open message first, and only then is the
  // message read back in its encoded form. `stamped` is written only after both succeed.
  if (!CryptMsgControl(msg.get(), 0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &para) ||
      !msg.param(CMSG_ENCODED_MESSAGE, 0, encoded)) {
    error = GetLastError();
    return false;
  }
  stamped.resize(static_cast<unsigned int>(encoded.size()));
  if (!encoded.empty()) std::memcpy(stamped.asArrayPtr(), encoded.data(), encoded.size());
  return true;
}

std::vector<std::vector<BYTE>> timeStampTokens(const OdBinaryData& signature) {
  std::vector<std::vector<BYTE>> tokens;
  const DecodedMessage msg(signature);
  std::vector<BYTE> list;
  if (!msg.param(CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, list) || list.size() < sizeof(CRYPT_ATTRIBUTES))
    return tokens;
  // The structures point into `list`, which therefore stays alive through the loop; the tokens are
  // copies.
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(list.data());
  for (DWORD i = 0; i < attributes->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& a = attributes->rgAttr[i];
    if (a.pszObjId == nullptr || std::strcmp(a.pszObjId, kTimeStampTokenOid) != 0) continue;
    // An attribute can hold several values, and each counts as a token: two matching attributes
    // with one and two values give three.
    for (DWORD v = 0; v < a.cValue; ++v)
      tokens.emplace_back(a.rgValue[v].pbData, a.rgValue[v].pbData + a.rgValue[v].cbData);
  }
  return tokens;
}

}  // namespace certcli
