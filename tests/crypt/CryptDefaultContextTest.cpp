// SPDX-License-Identifier: Apache-2.0
// The crypt service inside an application that uses OpenSSL itself: the service's algorithms
// come from a library context of the Win32 stand-in's own, so the application's default context
// gains no provider and no algorithm, and one that the application set up without algorithms
// does not stop the service. The certificates here are made by the openssl program, in a
// process of its own, so that this process's default context is only what the test makes it.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "CryptTestSupport.h"
#include "WinNTCrypt.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using cryptest::Bytes;

const char kValid[] = "The digital signature is valid.";
const char kPassword[] = "guest password";
const char16_t kPassword16[] = u"guest password";

std::vector<std::string> defaultContextProviders() {
  std::vector<std::string> names;
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER* provider, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(OSSL_PROVIDER_get0_name(provider));
        return 1;
      },
      &names);
  std::sort(names.begin(), names.end());
  return names;
}

bool defaultContextHasCipher(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_free(cipher);
  ERR_clear_error();
  return cipher != nullptr;
}

bool defaultContextHasDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_free(md);
  ERR_clear_error();
  return md != nullptr;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes readBytes(const std::filesystem::path& path) {
  const std::string text = readText(path);
  return Bytes(text.begin(), text.end());
}

// The openssl program with the system's configuration, whatever this process was given.
bool run(const std::string& command) {
  return std::system(("env -u OPENSSL_CONF " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A self-signed certificate with its key, and the same in two PKCS #12 files (one with the
// older RC2 and 3DES encryption, one as OpenSSL 3 writes it), made by the openssl program.
struct Fixture {
  cryptest::Identity signer;
  Bytes legacyPfx, modernPfx;
  std::string problem;  // empty when everything was made
};

Fixture makeFixture(const cryptest::TempStores& stores) {
  Fixture f;
  const std::string d = stores.root().string();
  if (!run("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -set_serial 0x0d3e01"
           " -subj /CN=Guest\\ Signer -keyout " + d + "/k.pem -out " + d + "/c.pem") ||
      !run("openssl x509 -in " + d + "/c.pem -outform DER -out " + d + "/c.der") ||
      !run("openssl pkcs12 -export -legacy -in " + d + "/c.pem -inkey " + d +
           "/k.pem -passout pass:'" + kPassword + "' -out " + d + "/legacy.p12") ||
      !run("openssl pkcs12 -export -in " + d + "/c.pem -inkey " + d + "/k.pem -passout pass:'" +
           kPassword + "' -out " + d + "/modern.p12")) {
    f.problem = "the openssl program could not make the certificates";
    return f;
  }
  f.signer.certPem = readText(d + "/c.pem");
  f.signer.keyPem = readText(d + "/k.pem");
  f.signer.certDer = readBytes(d + "/c.der");
  f.legacyPfx = readBytes(d + "/legacy.p12");
  f.modernPfx = readBytes(d + "/modern.p12");
  // The store's file names carry the thumbprint, which the stand-in gives without OpenSSL here.
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, f.signer.certDer.data(),
                                                  DWORD(f.signer.certDer.size()));
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  if (c == nullptr || !CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size)) {
    f.problem = "no thumbprint";
  } else {
    f.signer.sha1 = cryptest::hexOf(sha1, size);
  }
  CertFreeCertificateContext(c);
  return f;
}

OdSecurityParams keyParams(OdUInt32 algId) {
  OdSecurityParams p;
  p.nFlags = OdSecurityParams::kEncryptData;
  p.password = OD_T("secret");
  p.nProvType = 1;
  p.provName = OD_T("Microsoft Enhanced Cryptographic Provider v1.0");
  p.nAlgId = algId;
  p.nKeyLength = 128;
  return p;
}

// Encrypts and decrypts with an RC4 key (from OpenSSL's legacy provider); "" when that gave the
// bytes back, else what failed.
std::string encryptAndDecrypt() {
  OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
  const std::vector<OdUInt8> plain(256, 0x5A);
  std::vector<OdUInt8> data = plain;
  if (!pCrypt->initialize(keyParams(0x6801)) ||
      !pCrypt->encryptData(data.data(), OdUInt32(data.size())) || data == plain ||
      !pCrypt->decryptData(data.data(), OdUInt32(data.size())) || data != plain) {
    return "encryption with RC4 failed";
  }
  return std::string();
}

std::string importPfx(const Bytes& pfx, const char* what) {
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), const_cast<BYTE*>(pfx.data())};
  HCERTSTORE store = PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(kPassword16), 0);
  if (store == nullptr) return std::string("the ") + what + " PKCS #12 file was not imported";
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL callerFrees = FALSE;
  const bool withKey =
      c != nullptr && CryptAcquireCertificatePrivateKey(c, 0, nullptr, &key, &spec, &callerFrees);
  if (withKey && callerFrees) CryptReleaseContext(key, 0);
  CertFreeCertificateContext(c);
  CertCloseStore(store, 0);
  return withKey ? std::string() : std::string("the ") + what + " PKCS #12 file gave no key";
}

// Every service of the crypt service and the stand-in's PKCS #12 import, with a certificate
// that the personal store holds and the Root store trusts; "" when all of them did their work.
std::string useEveryService() {
  cryptest::TempStores stores;
  const Fixture f = makeFixture(stores);
  if (!f.problem.empty()) return f.problem;
  stores.add("Root", f.signer, false);
  stores.add("MY", f.signer, true);
  OdWinNTCrypt::rxInit();
  std::string problem = encryptAndDecrypt();
  if (problem.empty()) {
    OdBinaryData chunk;
    chunk.resize(100);
    for (OdUInt32 i = 0; i < chunk.size(); ++i) chunk[i] = OdUInt8(i);
    OdSecurityParams p;
    p.nFlags = OdSecurityParams::kSignData;
    p.sCertSubject = OD_T("Guest Signer");
    p.sCertIssuer = OD_T("Guest Signer");
    p.sCertSerialNum = OD_T("0d3e01");
    OdWinNTCryptPtr pSigner = OdWinNTCrypt::createObject();
    OdBinaryData signature;
    OdString verdict;
    OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
    pVerifier->appendDataToProcessSignature(chunk);
    const bool launched = pSigner->initialize(p) && pSigner->digitalSignatureModeLaunched();
    if (launched) pSigner->appendDataToProcessSignature(chunk);
    if (!launched || !pSigner->signData(p, signature)) {
      problem = "signing failed";
    } else {
      pVerifier->verifyDataSignature(signature, verdict, nullptr);
      if (verdict != OdString(kValid)) {
        problem = "the signature did not verify: ";
        for (int i = 0; i < verdict.getLength(); ++i) problem += char(verdict[i] & 0x7F);
      }
    }
  }
  OdWinNTCrypt::rxUninit();
  if (problem.empty()) problem = importPfx(f.legacyPfx, "older");
  if (problem.empty()) problem = importPfx(f.modernPfx, "current");
  return problem;
}

// Runs the check in a fresh process of this program, so that the state of this process's
// default context is only what the check makes it; an empty configuration file, so that
// nothing but the check sets up that context.
void expectInFreshProcess(std::string (*check)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("OPENSSL_CONF", "/dev/null", 1);
        const std::string problem = check();
        std::fprintf(stderr, "%s\n", problem.empty() ? "done" : problem.c_str());
        std::fflush(stderr);
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "done");
}

TEST(CryptDefaultContext, Rc4StaysUnavailableInTheApplicationsContextAndItsProvidersStayTheSame) {
  const std::vector<std::string> before = defaultContextProviders();
  ASSERT_FALSE(defaultContextHasCipher("RC4"));
  cryptest::TempStores stores;
  OdWinNTCrypt::rxInit();
  EXPECT_EQ(encryptAndDecrypt(), "");
  OdWinNTCrypt::rxUninit();
  EXPECT_FALSE(defaultContextHasCipher("RC4"));
  EXPECT_FALSE(defaultContextHasCipher("RC2-CBC"));
  EXPECT_EQ(defaultContextProviders(), before);
}

// The thread's queue of OpenSSL errors is the application's too: the first RC4 key, whose cipher
// the stand-in first looks for without the legacy provider, leaves it as it was.
TEST(CryptDefaultContext, AnErrorThatTheApplicationQueuedStaysQueuedAlone) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 42);
  const unsigned long queued = ERR_peek_last_error();
  cryptest::TempStores stores;
  OdWinNTCrypt::rxInit();
  EXPECT_EQ(encryptAndDecrypt(), "");
  OdWinNTCrypt::rxUninit();
  EXPECT_EQ(ERR_get_error(), queued);
  EXPECT_EQ(ERR_get_error(), 0ul);
}

// A certificate made by the openssl program, as the stores take it.
bool identityOf(const std::string& dir, const std::string& name, cryptest::Identity& id) {
  if (!run("openssl x509 -in " + dir + "/" + name + ".pem -outform DER -out " + dir + "/" + name +
           ".der"))
    return false;
  id.certPem = readText(dir + "/" + name + ".pem");
  id.keyPem = readText(dir + "/" + name + ".key");
  id.certDer = readBytes(dir + "/" + name + ".der");
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, id.certDer.data(),
                                                  DWORD(id.certDer.size()));
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  const bool ok = c != nullptr &&
                  CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size);
  if (ok) id.sha1 = cryptest::hexOf(sha1, size);
  CertFreeCertificateContext(c);
  return ok;
}

struct QueueCase {
  const char* name;
  const char* signer;   // "signer" (issued by the trusted root) or "stranger"; null: the bytes
  const char* options;  // of openssl cms -sign, or the bytes themselves
  const char* data;     // what is verified
  const char* verdict;
};

// The thread's queue of OpenSSL errors after each verdict of the crypt service, and after a
// signature: an error that the application queued before is the only one there.
TEST(CryptDefaultContext, EveryVerdictLeavesTheApplicationsQueuedErrorAloneInTheQueue) {
  cryptest::TempStores stores;
  const std::string d = stores.root().string();
  const std::string req = "openssl req -newkey rsa:2048 -nodes -sha256 -days 30 ";
  ASSERT_TRUE(run("sh -c \"cd " + d + " && printf 'drawing bytes' >data &&"
                  " printf 'keyUsage=digitalSignature\\nsubjectKeyIdentifier=hash\\n' >ext &&"
                  " " + req + "-x509 -subj /CN=Queue\\ Root -keyout root.key -out root.pem &&"
                  " " + req + "-subj /CN=Queue\\ Signer -keyout signer.key -out signer.csr &&"
                  " openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -days 30"
                  " -set_serial 0x51 -extfile ext -out signer.pem &&"
                  " " + req + "-x509 -subj /CN=Queue\\ Stranger -keyout stranger.key"
                  " -out stranger.pem\""));
  cryptest::Identity root, signer;
  ASSERT_TRUE(identityOf(d, "root", root));
  ASSERT_TRUE(identityOf(d, "signer", signer));
  stores.add("Root", root, false);
  stores.add("MY", signer, true);
  const QueueCase cases[] = {
      {"valid", "signer", "", "drawing bytes", kValid},
      {"valid, signer named by key identifier", "signer", "-keyid", "drawing bytes", kValid},
      {"bad signature", "signer", "-noattr", "drawing byteZ", "Bad signature!"},
      {"changed data under signed attributes", "signer", "", "drawing byteZ",
       "Error during verification!"},
      {"untrusted", "stranger", "", "drawing bytes",
       "Problem with one of the certificates in the path!"},
      {"unsupported algorithm", "signer", "-md sha3-256", "drawing bytes",
       "The message was hashed and signed by using an unknown or unsupported algorithm."},
      {"no certificate of the signer", "signer", "-nocerts", "drawing bytes",
       "Error during verification!"},
      {"garbage", nullptr, "0\x82\x01\x00not DER at all", "drawing bytes",
       "Error during verification!"},
      {"empty", nullptr, "", "drawing bytes", "Error during verification!"},
  };
  OdWinNTCrypt::rxInit();
  for (const QueueCase& c : cases) {
    Bytes signature;
    if (c.signer != nullptr) {
      ASSERT_TRUE(run("openssl cms -sign -binary -outform DER -md sha256 " + std::string(c.options) +
                      " -in " + d + "/data -signer " + d + "/" + c.signer + ".pem -inkey " + d +
                      "/" + c.signer + ".key -out " + d + "/sig.der"))
          << c.name;
      signature = readBytes(d + "/sig.der");
    } else {
      signature = cryptest::bytesOf(c.options);
    }
    OdBinaryData blob, chunk;
    blob.resize(OdUInt32(signature.size()));
    for (OdUInt32 i = 0; i < blob.size(); ++i) blob[i] = signature[i];
    for (const char* p = c.data; *p != 0; ++p) chunk.append(OdUInt8(*p));
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 42);
    const unsigned long queued = ERR_peek_last_error();
    OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
    pVerifier->appendDataToProcessSignature(chunk);
    OdString verdict;
    OdSignatureDescriptionData description;
    pVerifier->verifyDataSignature(blob, verdict, &description);
    std::string text;
    for (int i = 0; i < verdict.getLength(); ++i) text += char(verdict[i] & 0x7F);
    EXPECT_EQ(text, c.verdict) << c.name;
    EXPECT_EQ(ERR_get_error(), queued) << c.name;
    EXPECT_EQ(ERR_get_error(), 0ul) << c.name;
  }
  // A mark that the application set in its queue stays where it was: its pop to the mark drops
  // only what it queued after the mark, though the stand-in's work queued errors in between.
  {
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 44);
    const unsigned long beforeMark = ERR_peek_last_error();
    ERR_set_mark();
    ERR_raise(ERR_LIB_USER, 45);
    const unsigned long afterMark = ERR_peek_last_error();
    OdWinNTCryptPtr pVerifier = OdWinNTCrypt::createObject();
    OdBinaryData garbage;
    garbage.resize(8, 0x30);
    OdString verdict;
    pVerifier->verifyDataSignature(garbage, verdict, nullptr);
    EXPECT_EQ(ERR_peek_last_error(), afterMark);
    ERR_pop_to_mark();
    EXPECT_EQ(ERR_get_error(), beforeMark);
    EXPECT_EQ(ERR_get_error(), 0ul);
  }
  // Signing, with the queue holding the application's error.
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 43);
  const unsigned long queued = ERR_peek_last_error();
  OdSecurityParams p;
  p.nFlags = OdSecurityParams::kSignData;
  p.sCertSubject = OD_T("Queue Signer");
  p.sCertIssuer = OD_T("Queue Root");
  p.sCertSerialNum = OD_T("51");
  OdWinNTCryptPtr pSigner = OdWinNTCrypt::createObject();
  OdBinaryData signature;
  EXPECT_TRUE(pSigner->initialize(p));
  pSigner->appendDataToProcessSignature(OdBinaryData());
  EXPECT_TRUE(pSigner->signData(p, signature));
  EXPECT_EQ(ERR_get_error(), queued);
  EXPECT_EQ(ERR_get_error(), 0ul);
  OdWinNTCrypt::rxUninit();
}

// No step of the stand-in fetches from the default context: had one done so, OpenSSL would
// have set up its built-in providers there, and the application's own choice made afterwards
// (here: no algorithms at all) would find them in place.
TEST(CryptDefaultContext, AnApplicationThatSetsUpItsContextAfterTheServicesFindsNothingOfThem) {
  expectInFreshProcess([]() -> std::string {
    std::string problem = useEveryService();
    if (!problem.empty()) return problem;
    if (OSSL_PROVIDER_load(nullptr, "null") == nullptr) return "no null provider";
    if (OSSL_PROVIDER_available(nullptr, "default")) return "the default provider is loaded there";
    if (defaultContextHasDigest("SHA256")) return "SHA-256 is there";
    if (defaultContextHasCipher("RC4")) return "RC4 is there";
    return std::string();
  });
}

// An application that keeps no algorithms in its default context (as one that allows only
// those of its own provider) still has every service.
TEST(CryptDefaultContext, AnApplicationWithoutAlgorithmsInItsContextStillHasEveryService) {
  expectInFreshProcess([]() -> std::string {
    if (OSSL_PROVIDER_load(nullptr, "null") == nullptr) return "no null provider";
    if (defaultContextHasDigest("SHA256")) return "SHA-256 is there";
    return useEveryService();
  });
}

}  // namespace
