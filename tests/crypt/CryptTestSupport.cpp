// SPDX-License-Identifier: Apache-2.0
#include "CryptTestSupport.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace cryptest {
namespace {

// Makes test certificates, keys and detached CMS signatures with OpenSSL, and keeps a temporary
// certificate store folder on disk. Results leave as DER bytes and PEM text in an Identity, so a
// function that needs an issuer or signer decodes it again through certOf and keyOf. Failed steps
// that go through require throw std::runtime_error, and the smart pointers built on this deleter
// release their OpenSSL objects while the exception unwinds. TempStores links its folder to the
// code under test through one environment variable.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
// BIO_free_all returns void, as the Free parameter demands; BIO_free returns int and would not
// match it.
typedef std::unique_ptr<BIO, Freer<BIO, BIO_free_all>> BioPtr;
typedef std::unique_ptr<X509, Freer<X509, X509_free>> X509Ptr;
typedef std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>> KeyPtr;
typedef std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>> CmsPtr;
typedef std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> BnPtr;
typedef std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>> ExtPtr;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL fixture failed: ") + what);
}

// The data pointer leads into the BIO's own buffer and has no terminating zero, so the text is
// copied by length while the BIO is alive.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, size_t(n));
}

// Keys are slow to make, so each kind and index is made once per process.
EVP_PKEY* sharedKey(const CertSpec& spec) {
  // The map owns the keys until the process ends. Callers borrow the pointer and must not free it.
  static std::map<std::pair<std::string, int>, KeyPtr> keys;
  // A new pair inserts an empty pointer, which the next line fills in place through the reference.
  // The curve is part of the pair, so index 0 on "P-256" and index 0 on "P-384" are different
  // keys.
  KeyPtr& key = keys[std::make_pair(spec.curve, spec.keyIndex)];
  if (!key) key.reset(spec.curve.empty() ? EVP_RSA_gen(2048) : EVP_EC_gen(spec.curve.c_str()));
  require(key != nullptr, "key");
  return key.get();
}

KeyPtr keyOf(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "read key");
  return key;
}

X509Ptr certOf(const Bytes& der) {
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy.
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  require(cert != nullptr, "read certificate");
  return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as a key identifier are worked out from these two certificates, so the public key
  // must be set before extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext still frees its own object; -1 appends after the extensions
  // already there.
  require(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

}  // namespace

// Signing has to come after every change to the certificate, because the signature covers the
// names, dates, key and extensions. Only then is the result encoded into the Identity.
Identity makeIdentity(const CertSpec& spec, const Identity* issuer) {
  EVP_PKEY* key = sharedKey(spec);
  X509Ptr cert(X509_new());
  // The encoded value 2 means X.509 version 3, the version that allows extensions.
  require(cert && X509_set_version(cert.get(), 2) == 1, "certificate");
  // The bytes are read as one big-endian number: {0x01, 0x5C} becomes 348. Leading zero bytes
  // therefore do not survive into the certificate.
  BnPtr serial(BN_bin2bn(spec.serial.data(), int(spec.serial.size()), nullptr));
  require(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())), "serial");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  if (!spec.organization.empty())
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.organization.c_str()),
                               -1, -1, 0);
  // One reading of the clock serves both the certificate and the Identity, so their validity times
  // agree to the second. With the default -1 and 365 days, validity runs from 86400 seconds before
  // now to 31536000 after.
  time_t now = std::time(nullptr);
  require(X509_time_adj(X509_getm_notBefore(cert.get()), spec.notBeforeDays * 86400L, &now) &&
              X509_time_adj(X509_getm_notAfter(cert.get()), spec.notAfterDays * 86400L, &now),
          "validity");
  require(X509_set_pubkey(cert.get(), key) == 1, "public key");

  // Declared outside the if so that the raw signer pointers stay valid until the certificate is
  // signed.
  X509Ptr issuerCert;
  KeyPtr issuerKey;
  X509* signerCert = cert.get();
  EVP_PKEY* signerKey = key;
  if (issuer != nullptr) {
    issuerCert = certOf(issuer->certDer);
    issuerKey = keyOf(issuer->keyPem);
    signerCert = issuerCert.get();
    signerKey = issuerKey.get();
  }
  // A self-signed certificate reads its own subject here, so the subject must be complete by now.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signerCert));
  // X509_add_ext does not replace an extension of the same kind, so a CA default is left out when
  // the spec names it. The names are compared exactly.
  const auto named = [&spec](const char* name) {
    for (const auto& e : spec.extensions)
      if (e.first == name) return true;
    return false;
  };
  if (spec.ca && !named("basicConstraints"))
    addExtension(cert.get(), signerCert, NID_basic_constraints, "critical,CA:TRUE");
  if (spec.ca && !named("keyUsage"))
    addExtension(cert.get(), signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  for (const auto& e : spec.extensions) {
    const int nid = OBJ_txt2nid(e.first.c_str());
    require(nid != NID_undef, "extension name");
    addExtension(cert.get(), signerCert, nid, e.second.c_str());
  }
  const EVP_MD* md = EVP_get_digestbyname(spec.digest.c_str());
  require(md != nullptr && X509_sign(cert.get(), signerKey, md) > 0, "sign certificate");

  Identity id;
  id.notBefore = std::int64_t(now) + spec.notBeforeDays * 86400LL;
  id.notAfter = std::int64_t(now) + spec.notAfterDays * 86400LL;
  // A null pointer makes i2d_X509 allocate the buffer, which is released with OPENSSL_free after
  // the copy.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  require(n > 0, "encode certificate");
  id.certDer.assign(der, der + n);
  OPENSSL_free(der);
  BioPtr certPem(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certPem.get(), cert.get());
  id.certPem = bioText(certPem.get());
  BioPtr keyPem(BIO_new(BIO_s_mem()));
  // Without a cipher the key is written unencrypted, which lets keyOf read it back without a
  // password.
  PEM_write_bio_PKCS8PrivateKey(keyPem.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  id.keyPem = bioText(keyPem.get());
  unsigned char sha1[20];
  unsigned int sha1Size = 0;
  require(X509_digest(cert.get(), EVP_sha1(), sha1, &sha1Size) == 1, "thumbprint");
  id.sha1 = hexOf(sha1, sha1Size);
  return id;
}

TempStores::TempStores() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/telkoda-crypt-XXXXXX";
  // mkdtemp replaces the six X characters inside the string itself, so pattern holds the real
  // folder name afterwards.
  require(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  m_root = pattern;
  // The variable belongs to the whole process, so keep one TempStores alive at a time. The
  // "stores" folder itself appears with the first add.
  setenv("TELKODA_CERT_STORES", (m_root / "stores").c_str(), 1);
}

TempStores::~TempStores() {
  unsetenv("TELKODA_CERT_STORES");
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

void TempStores::add(const std::string& store, const Identity& id, bool withKey) {
  const std::filesystem::path stores = m_root / "stores";
  const std::filesystem::path folder = stores / store;
  // Both folders may exist from an earlier add, so the results are not checked.
  mkdir(stores.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  char sequence[16];
  // Zero padding makes name order follow the order of adding: 00000002 sorts before 00000010,
  // whereas 10 would sort before 2.
  std::snprintf(sequence, sizeof sequence, "%08d", ++m_nSequence);
  std::ofstream(folder / (std::string(sequence) + "-" + id.sha1 + ".pem")) << id.certPem;
  if (withKey) {
    // The key file is tied to its certificate by thumbprint alone and carries no sequence number.
    const std::filesystem::path keyFile = folder / (id.sha1 + ".key");
    std::ofstream(keyFile) << id.keyPem;
    chmod(keyFile.c_str(), 0600);
  }
}

std::filesystem::path TempStores::writeFile(const std::string& name, const Bytes& bytes) const {
  const std::filesystem::path path = m_root / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

Bytes cmsSignDetached(const Identity& signer, const Bytes& content, const Bytes* unsignedAttribute,
                      const std::vector<const Identity*>& extraCertificates) {
  X509Ptr cert = certOf(signer.certDer);
  KeyPtr key = keyOf(signer.keyPem);
  // The BIO reads content in place, so content must stay alive until CMS_final.
  BioPtr data(BIO_new_mem_buf(content.data(), int(content.size())));
  // The stack only points at the certificates, which extraCerts owns.
  struct StackFreer {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
  };
  std::unique_ptr<STACK_OF(X509), StackFreer> extras(sk_X509_new_null());
  std::vector<X509Ptr> extraCerts;
  for (const Identity* extra : extraCertificates) {
    extraCerts.push_back(certOf(extra->certDer));
    require(extras && sk_X509_push(extras.get(), extraCerts.back().get()) > 0, "extra certificate");
  }
  // CMS_PARTIAL puts off hashing and signing until CMS_final, which is why CMS_sign gets no data.
  // CMS_BINARY keeps line endings as they are, and CMS_NOATTR makes the signature cover the
  // content directly.
  const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOATTR | CMS_PARTIAL;
  CmsPtr cms(CMS_sign(cert.get(), key.get(), extras.get(), nullptr, flags));
  require(cms != nullptr, "cms sign");
  require(CMS_final(cms.get(), data.get(), nullptr, flags) == 1, "cms final");
  if (unsignedAttribute != nullptr) {
    // Unsigned attributes lie outside the signature, so adding one after CMS_final leaves it
    // valid. The signer info still belongs to cms and is not freed here.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.7.1", 1);
    require(CMS_unsigned_add1_attr_by_OBJ(si, oid, V_ASN1_OCTET_STRING, unsignedAttribute->data(),
                                          int(unsignedAttribute->size())) == 1,
            "unsigned attribute");
    ASN1_OBJECT_free(oid);
  }
  unsigned char* der = nullptr;
  const int n = i2d_CMS_ContentInfo(cms.get(), &der);
  require(n > 0, "encode cms");
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

int opensslCmsVerify(const std::filesystem::path& signature, const std::filesystem::path& content,
                     const std::filesystem::path& caFile) {
  const std::string command = "openssl cms -verify -binary -inform DER -in '" + signature.string() +
                              "' -content '" + content.string() + "' -CAfile '" + caFile.string() +
                              "' -out /dev/null 2>/dev/null";
  const int status = std::system(command.c_str());
  // Zero means that the signature verified; -1 means that the command did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace cryptest
