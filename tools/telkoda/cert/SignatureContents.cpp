// SPDX-License-Identifier: Apache-2.0
#include "SignatureContents.h"

#include <vector>

#include "CertText.h"

namespace certcli {
namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

class MessageRef {
 public:
  explicit MessageRef(HCRYPTMSG m) : m_(m) {}
  ~MessageRef() {
    if (m_ != nullptr) CryptMsgClose(m_);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  HCRYPTMSG get() const { return m_; }

 private:
  HCRYPTMSG m_;
};

// A parameter of the message in a buffer of its own size; empty when the message has none.
std::vector<BYTE> param(HCRYPTMSG msg, DWORD type, DWORD index) {
  DWORD size = 0;
  if (!CryptMsgGetParam(msg, type, index, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> bytes(size);
  if (!CryptMsgGetParam(msg, type, index, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

DWORD attributeByteCount(HCRYPTMSG msg) {
  const std::vector<BYTE> list = param(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0);
  if (list.size() < sizeof(CRYPT_ATTRIBUTES)) return 0;
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(list.data());
  if (attributes->cAttr == 0 || attributes->rgAttr == nullptr) return 0;
  const CRYPT_ATTRIBUTE& first = attributes->rgAttr[0];
  if (first.cValue == 0 || first.rgValue == nullptr) return 0;
  const CRYPT_ATTR_BLOB& value = first.rgValue[0];
  DWORD size = 0;
  if (!CryptDecodeObject(kEncoding, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData, value.cbData, 0,
                         nullptr, &size) ||
      size < sizeof(CRYPT_DATA_BLOB))
    return 0;
  std::vector<BYTE> decoded(size);
  if (!CryptDecodeObject(kEncoding, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData, value.cbData, 0,
                         decoded.data(), &size))
    return 0;
  const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
  return blob->pbData == nullptr ? 0 : blob->cbData;
}

}  // namespace

SignatureContents::SignatureContents(const OdBinaryData& signature)
    : certificates_(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr)) {
  MessageRef msg(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
  if (msg.get() == nullptr || signature.isEmpty() ||
      !CryptMsgUpdate(msg.get(), signature.getPtr(), signature.size(), TRUE))
    return;
  decoded_ = true;
  attributeBytes_ = attributeByteCount(msg.get());
  const std::vector<BYTE> count = param(msg.get(), CMSG_CERT_COUNT_PARAM, 0);
  const DWORD n = count.size() == sizeof(DWORD) ? *reinterpret_cast<const DWORD*>(count.data()) : 0;
  for (DWORD i = 0; i < n && certificates_ != nullptr; ++i) {
    const std::vector<BYTE> der = param(msg.get(), CMSG_CERT_PARAM, i);
    if (!der.empty())
      CertAddEncodedCertificateToStore(certificates_, X509_ASN_ENCODING, der.data(),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                       nullptr);
  }
}

SignatureContents::~SignatureContents() {
  if (certificates_ != nullptr) CertCloseStore(certificates_, 0);
}

CertRef SignatureContents::certificate(const std::string& serial, const std::string& issuer) const {
  if (certificates_ == nullptr) return CertRef();
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(certificates_, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(certificates_, c)) {
    if (serialText(c) == serial && narrow(simpleName(c, CERT_NAME_ISSUER_FLAG).c_str()) == issuer)
      return CertRef(CertDuplicateCertificateContext(c));
  }
  return CertRef();
}

}  // namespace certcli
