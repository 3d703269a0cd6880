// SPDX-License-Identifier: Apache-2.0
// Fixtures of the crypt tests, made with OpenSSL: certificates with their keys, a temporary
// certificate store root, foreign detached signatures and OpenSSL's own verification. This
// header carries no OpenSSL or Win32 types, so test files may include it beside either.
#ifndef CRYPT_TEST_SUPPORT_H
#define CRYPT_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cryptest {

typedef std::vector<std::uint8_t> Bytes;

// A certificate and its private key.
struct Identity {
  Bytes certDer;
  std::string certPem;
  std::string keyPem;          // PKCS #8
  std::string sha1;            // lower-case hexadecimal thumbprint of the DER
  std::int64_t notBefore = 0;  // validity, in seconds since 1970 (UTC)
  std::int64_t notAfter = 0;
};

struct CertSpec {
  std::string commonName;
  Bytes serial = {0x01};  // most significant byte first
  long notBeforeDays = -1;
  long notAfterDays = 365;
  bool ca = false;
  int keyIndex = 0;  // certificates with the same index share a key (keys are slow to make)
  // Empty: an RSA key; "P-256", "P-384": an EC key on that curve.
  std::string curve = std::string();
  std::string digest = "SHA256";  // of the issuer's signature: "SHA256", "SHA384", "SHA1", "MD5"
  // Extensions by OpenSSL's configuration names and values ("keyUsage", "critical,
  // keyEncipherment"); one named here takes the place of a CA's own of that name.
  std::vector<std::pair<std::string, std::string>> extensions = {};
  // An organisation after the common name in the subject ("CN=V5 Root, O=Elsewhere"); none when
  // empty.
  std::string organization = std::string();
};

// Self-signed when issuer is null.
Identity makeIdentity(const CertSpec& spec, const Identity* issuer = nullptr);

// A fresh folder that TELKODA_CERT_STORES points at for the life of the object; removed after.
class TempStores {
 public:
  TempStores();
  ~TempStores();
  TempStores(const TempStores&) = delete;
  TempStores& operator=(const TempStores&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  // Places the certificate (and its key, when asked) into the named system store, after what
  // is there already.
  void add(const std::string& store, const Identity& id, bool withKey);
  // A file in the temporary folder (outside the stores) with these bytes.
  std::filesystem::path writeFile(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path m_root;
  int m_nSequence = 0;
};

// A detached CMS signature over content: binary, DER, no signed attributes, the signer's
// certificate included (and the extra certificates after it), SHA-256. With an attribute value,
// the signer also carries it as its only unsigned attribute: an OCTET STRING holding those bytes.
Bytes cmsSignDetached(const Identity& signer, const Bytes& content,
                      const Bytes* unsignedAttribute = nullptr,
                      const std::vector<const Identity*>& extraCertificates = {});

// Runs `openssl cms -verify` on a DER signature over the content file, trusting the CA file;
// gives the command's exit status.
int opensslCmsVerify(const std::filesystem::path& signature, const std::filesystem::path& content,
                     const std::filesystem::path& caFile);

// Text as UTF-16LE bytes, without a terminating zero.
Bytes utf16le(const std::u16string& text);
Bytes bytesOf(const std::string& text);
// Lower-case hexadecimal, two digits per byte, in the order given.
std::string hexOf(const unsigned char* p, size_t n);

}  // namespace cryptest

#endif  // CRYPT_TEST_SUPPORT_H
