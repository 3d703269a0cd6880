// SPDX-License-Identifier: Apache-2.0
// Keys on a PKCS #11 token behind the MY store: the reference beside the certificate, its key
// provider info, signing through the token with the PIN from the application's callback, and
// each failure of a card as its smart-card code.
#include <windows.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "StoreTestSupport.h"
#include "TokenTestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// Checks that a certificate in the MY store can refer by URI to a key on a PKCS #11 token and sign
// with it. storedCertificate adds an entry and, given a URI, links it through linkToToken;
// reopened reads it afresh; sign and verifies go round over kData. Each fixture test has its own
// store folder and token, and PinAnswers counts the PIN requests, so a test can tell a new login
// from a shared one. The structure returned here only borrows both strings, which must outlive it.
CRYPT_KEY_PROV_INFO tokenProvInfo(std::u16string& container, std::u16string& provider) {
  return CRYPT_KEY_PROV_INFO{container.data(), provider.data(), 0, 0, 0, nullptr, AT_SIGNATURE};
}

BOOL linkToToken(PCCERT_CONTEXT c, const std::string& uri) {
  // The key's URI travels as the container name, and the provider name marks it as a PKCS #11 key.
  std::u16string container = widen(uri);
  std::u16string provider = TELKODA_PKCS11_PROV_W;
  CRYPT_KEY_PROV_INFO info = tokenProvInfo(container, provider);
  return CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
}

HRESULT lastError() {
  // The NTE_ and SCARD_ codes are signed HRESULTs, so the cast lets them be compared without a
  // sign mismatch.
  return static_cast<HRESULT>(GetLastError());
}

// Gives the name, without extension, that a store entry's files bear in its folder.
std::string sha1Of(PCCERT_CONTEXT c) {
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size);
  return hex(sha1, size);
}

// A MY entry of the certificate (the caller's context); its key on the token, when `uri` says.
PCCERT_CONTEXT storedCertificate(X509* cert, const std::string& uri = std::string()) {
  // The certificate must not be in MY yet, since CERT_STORE_ADD_NEW refuses a duplicate. The
  // returned context stays valid after the store is closed, and the caller frees it.
  HCERTSTORE my = openUserStore(u"MY");
  const std::vector<BYTE> bytes = der(cert);
  PCCERT_CONTEXT added = nullptr;
  EXPECT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, bytes.data(),
                                               static_cast<DWORD>(bytes.size()),
                                               CERT_STORE_ADD_NEW, &added));
  CertCloseStore(my, 0);
  if (added != nullptr && !uri.empty()) {
    EXPECT_TRUE(linkToToken(added, uri)) << lastError() << " " << TelkodaCertStoreLastError();
  }
  return added;
}

// The context of the only entry of a freshly opened MY store.
PCCERT_CONTEXT reopened() {
  HCERTSTORE my = openUserStore(u"MY");
  // A null previous context asks for the first entry, so this fits only tests that store a single
  // certificate.
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
  CertCloseStore(my, 0);
  return c;
}

const std::string kData = "a drawing's bytes";

// A detached signature over kData made with the certificate's key, as the crypt service asks
// for it: a size query, then the signature.
bool sign(PCCERT_CONTEXT c, std::vector<BYTE>& signature) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = 120;
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = c;
  para.HashAlgorithm.pszObjId = c->pCertInfo->SignatureAlgorithm.pszObjId;
  // The signer's certificate goes into the message, where verifies() finds it; that function
  // supplies none itself.
  para.cMsgCert = 1;
  para.rgpMsgCert = &c;
  const BYTE* chunks[] = {reinterpret_cast<const BYTE*>(kData.data())};
  DWORD sizes[] = {static_cast<DWORD>(kData.size())};
  DWORD size = 0;
  if (!CryptSignMessage(&para, TRUE, 1, chunks, sizes, nullptr, &size)) return false;
  // The first call gives an upper bound. An ECDSA signature varies by a few bytes in DER, so the
  // second call sets the real size and the resize below trims the rest.
  signature.assign(size, 0);
  if (!CryptSignMessage(&para, TRUE, 1, chunks, sizes, signature.data(), &size)) return false;
  signature.resize(size);
  return true;
}

// Checks the signature against kData with the certificate carried in the message. It builds no
// chain, so a true result says nothing of who issued the certificate.
bool verifies(const std::vector<BYTE>& signature) {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = 32;
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  const BYTE* chunks[] = {reinterpret_cast<const BYTE*>(kData.data())};
  DWORD sizes[] = {static_cast<DWORD>(kData.size())};
  PCCERT_CONTEXT signer = nullptr;
  const BOOL ok = CryptVerifyDetachedMessageSignature(
      &para, 0, signature.data(), static_cast<DWORD>(signature.size()), 1, chunks, sizes, &signer);
  CertFreeCertificateContext(signer);
  return ok != FALSE;
}

// Shared by the PrintTo overloads, so that googletest shows a case by its name and not as raw
// bytes.
template <class T>
void printName(const T& c, std::ostream* os) {
  *os << c.name;
}

// Members are built in this order, so TELKODA_CERT_STORES already points at the fresh folder when
// the token is set up, and the token goes first at the end.
class WinapiTokenKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!token_.ready()) GTEST_SKIP() << token_.whyNotReady();
  }
  TempCertStores stores_;
  TestToken token_;
  fs::path my() const { return stores_.root() / "MY"; }
};

struct KeyKind;
// Declared before the suite that prints its parameters, and found by googletest through
// argument-dependent lookup. The definition is at the end of the file.
void PrintTo(const KeyKind& c, std::ostream* os);

struct KeyKind {
  const char* name;
  // Picks the certificate and the URI of the same key, so the two always match.
  int id;
};

class WinapiTokenKeyKinds : public WinapiTokenKey,
                            public ::testing::WithParamInterface<KeyKind> {};

TEST_P(WinapiTokenKeyKinds, SignsThroughTheTokenWithOnePinAndOpenSslAcceptsTheSignature) {
  const int id = GetParam().id;
  // Set before the linking, so that a PIN request made by the linking itself would be counted.
  PinAnswers pins(TestToken::kPin);
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(id), TestToken::uri(id));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pins.calls, 0) << "linking the key asks for no PIN";
  // A context read afresh finds the reference beside its certificate.
  CertFreeCertificateContext(c);
  // The new context knows only what the store holds, so signing has to find the reference there
  // and not in the context that set it.
  c = reopened();
  ASSERT_NE(c, nullptr);
  std::vector<BYTE> signature;
  ASSERT_TRUE(sign(c, signature)) << std::hex << lastError() << " " << TelkodaCertStoreLastError();
  EXPECT_EQ(pins.calls, 1) << "the size query and the signature share one login";
  EXPECT_EQ(pins.label, TestToken::kLabel);
  EXPECT_FALSE(pins.lastTry);
  EXPECT_TRUE(verifies(signature));
  CertFreeCertificateContext(c);

  // From here on the openssl command repeats the check as an independent verifier, this time with
  // the chain up to the token's root.
  const fs::path dir = token_.folder();
  writeFile(dir / "data", kData);
  writeFile(dir / "sig.der", std::string(signature.begin(), signature.end()));
  writeFile(dir / "root.pem", pem(token_.root()));
  // The cms command checks for an e-mail signing certificate by default; "-purpose any" lifts
  // that.
  EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + (dir / "sig.der").string() +
                " -content " + (dir / "data").string() + " -CAfile " +
                (dir / "root.pem").string() + " -purpose any -out /dev/null 2>/dev/null"),
            0);
}

// The last argument makes the name the end of the test's name, so the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachKeyType, WinapiTokenKeyKinds,
                         ::testing::Values(KeyKind{"Rsa2048", 1}, KeyKind{"EcP256", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinapiTokenKey, TheReferenceIsAFileBesideTheCertificateAndTheKeyProviderInfoGivesIt) {
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1), TestToken::uri(1));
  ASSERT_NE(c, nullptr);
  const std::string sha1 = sha1Of(c);
  // The file holds the URI as it was given, followed by one newline.
  EXPECT_EQ(readFile(my() / (sha1 + ".keyuri")), TestToken::uri(1) + "\n");
  // A .key file would hold a private key, and this key must stay on the token.
  EXPECT_FALSE(fs::exists(my() / (sha1 + ".key")));
  EXPECT_EQ(fs::status(my() / (sha1 + ".keyuri")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  // One byte too few must be refused with ERROR_MORE_DATA and not filled in part.
  std::vector<BYTE> small(size - 1);
  DWORD smallSize = size - 1;
  EXPECT_FALSE(
      CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, small.data(), &smallSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(
      CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  // The names are stored in the same buffer behind the structure, so `info` is valid only while
  // `buffer` lives.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(narrow(info->pwszContainerName), TestToken::uri(1));
  EXPECT_EQ(std::u16string(info->pwszProvName), std::u16string(TELKODA_PKCS11_PROV_W));
  EXPECT_EQ(info->dwKeySpec, static_cast<DWORD>(AT_SIGNATURE));

  // A copy carries the reference, into a memory store and into another system store.
  HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCERT_CONTEXT copy = nullptr;
  // A memory store has no folder, so the copy has to carry the reference as a property.
  ASSERT_TRUE(CertAddCertificateContextToStore(memory, c, CERT_STORE_ADD_NEW, &copy));
  DWORD copySize = 0;
  EXPECT_TRUE(CertGetCertificateContextProperty(copy, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                                &copySize));
  EXPECT_EQ(copySize, size);
  HCERTSTORE other = openUserStore(u"Other");
  // Added from the copy and not from `c`, so the reference has to survive two steps, and this
  // store must write it to a file again.
  ASSERT_TRUE(CertAddCertificateContextToStore(other, copy, CERT_STORE_ADD_NEW, nullptr));
  CertCloseStore(other, 0);
  EXPECT_EQ(readFile(stores_.root() / "Other" / (sha1 + ".keyuri")), TestToken::uri(1) + "\n");
  CertFreeCertificateContext(copy);
  CertCloseStore(memory, 0);

  // Removing the entry removes the reference; the key stays on the token and links again.
  ASSERT_TRUE(CertDeleteCertificateFromStore(c));
  EXPECT_FALSE(fs::exists(my() / (sha1 + ".keyuri")));
  // Adding with CERT_STORE_ADD_NEW works only if the old entry is really gone.
  c = storedCertificate(token_.certificate(1), TestToken::uri(1));
  ASSERT_NE(c, nullptr);
  // Setting no key removes the reference too.
  EXPECT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  EXPECT_FALSE(fs::exists(my() / (sha1 + ".keyuri")));
  DWORD none = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &none));
  CertFreeCertificateContext(c);
}

struct BadLink;
void PrintTo(const BadLink& c, std::ostream* os);

// `code` is the expected last error, and `text` is a part of the message that must come with it.
struct BadLink {
  const char* name;
  std::string uri;
  HRESULT code;
  const char* text;
};

class WinapiTokenKeyBadLinks : public WinapiTokenKey,
                               public ::testing::WithParamInterface<BadLink> {};

TEST_P(WinapiTokenKeyBadLinks, AreRefusedWithoutALoginAndLeaveNoReference) {
  PinAnswers pins(TestToken::kPin);
  // Stored without a URI, so any reference found later could only come from the refused link.
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1));
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(linkToToken(c, GetParam().uri));
  EXPECT_EQ(lastError(), GetParam().code);
  EXPECT_NE(std::string(TelkodaCertStoreLastError()).find(GetParam().text), std::string::npos)
      << TelkodaCertStoreLastError();
  EXPECT_FALSE(fs::exists(my() / (sha1Of(c) + ".keyuri")));
  EXPECT_EQ(pins.calls, 0);
  CertFreeCertificateContext(c);
}

// The fixture's certificate is that of key 1. So id 02 names a key that exists but belongs to the
// EC certificate, id 09 names none, and "type=private" without an id fits both keys. Each is
// expected to be settled without a PIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinapiTokenKeyBadLinks,
    ::testing::Values(
        BadLink{"NoSuchKey", "pkcs11:token=Jane%20Card;id=%09", NTE_NO_KEY,
                "the key of id 09 is not on token 'Jane Card'"},
        BadLink{"AnotherKey", "pkcs11:token=Jane%20Card;id=%02", NTE_BAD_PUBLIC_KEY,
                "is not the certificate's key"},
        BadLink{"SeveralKeys", "pkcs11:token=Jane%20Card;type=private", NTE_BAD_KEYSET_PARAM,
                "the URI names more than one key on token 'Jane Card': add its id or object"},
        BadLink{"NoSuchToken", "pkcs11:token=Joe%20Card;id=%01", SCARD_E_NO_SMARTCARD,
                "no token 'Joe Card' is present"},
        BadLink{"UnknownAttribute", "pkcs11:token=Jane%20Card;colour=red", NTE_BAD_KEYSET_PARAM,
                "unknown attribute 'colour'"},
        BadLink{"NoModule", "pkcs11:token=Jane%20Card;id=%01?module-path=/nonexistent/p11.so",
                NTE_PROVIDER_DLL_FAIL,
                "the PKCS #11 module '/nonexistent/p11.so' (the module-path of the key's URI) is "
                "refused: it cannot be found: No such file or directory"},
        BadLink{"RelativeModule", "pkcs11:token=Jane%20Card;id=%01?module-path=./p11.so",
                NTE_BAD_KEYSET_PARAM,
                "attribute 'module-path' is './p11.so': a module is named by its absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinapiTokenKey, AReferenceToAnotherKeyIsCheckedAtTheSignatureAsAKeyFileIs) {
  PinAnswers pins(TestToken::kPin);
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1));
  ASSERT_NE(c, nullptr);
  // Written by hand (or by another program): the EC key for the RSA certificate.
  writeFile(my() / (sha1Of(c) + ".keyuri"), TestToken::uri(2) + "\n");
  // These are the permissions that the store gives its own reference files.
  fs::permissions(my() / (sha1Of(c) + ".keyuri"), fs::perms::owner_read | fs::perms::owner_write);
  CertFreeCertificateContext(c);
  // A new context is needed, because the reference was written after the first one was made.
  c = reopened();
  std::vector<BYTE> signature;
  EXPECT_FALSE(sign(c, signature));
  EXPECT_EQ(lastError(), NTE_BAD_KEYSET);
  EXPECT_NE(std::string(TelkodaCertStoreLastError()).find("does not belong to its certificate"),
            std::string::npos);
  CertFreeCertificateContext(c);
}

struct PinCase;
void PrintTo(const PinCase& c, std::ostream* os);

// `fault` is what the token is told to simulate, empty for none, and `calls` is how often the PIN
// callback should run.
struct PinCase {
  const char* name;
  const char* pin;  // nullptr: the application gives none
  const char* fault;
  HRESULT code;
  const char* text;
  int calls;
};

class WinapiTokenKeyPins : public WinapiTokenKey, public ::testing::WithParamInterface<PinCase> {};

TEST_P(WinapiTokenKeyPins, FailWithTheSmartCardCodeAndOneLineAfterOneTryAtMost) {
  const PinCase& p = GetParam();
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1), TestToken::uri(1));
  ASSERT_NE(c, nullptr);
  // Set only after the linking, which needs a working token: with "absent" in force the setup
  // itself would fail.
  token_.fault(p.fault);
  PinAnswers pins(p.pin);
  std::vector<BYTE> signature;
  EXPECT_FALSE(sign(c, signature));
  EXPECT_EQ(lastError(), p.code) << std::hex << lastError();
  const std::string text = TelkodaCertStoreLastError();
  EXPECT_NE(text.find(p.text), std::string::npos) << text;
  // Applications show this text as a single line, so it must not hold a line break.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(pins.calls, p.calls) << "never a second try by itself";
  CertFreeCertificateContext(c);
}

// Four cases reach the callback once. With no token present it must not run at all, since there is
// nothing to type a PIN for.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinapiTokenKeyPins,
    ::testing::Values(
        PinCase{"WrongPin", "9999", "", SCARD_W_WRONG_CHV, "wrong PIN for token 'Jane Card'", 1},
        PinCase{"NoPin", nullptr, "", SCARD_W_CANCELLED_BY_USER,
                "no PIN was given for token 'Jane Card'", 1},
        PinCase{"LockedPin", TestToken::kPin, "pin-locked", SCARD_W_CHV_BLOCKED,
                "the PIN of token 'Jane Card' is locked", 1},
        PinCase{"RemovedDuringTheSignature", TestToken::kPin, "removed", SCARD_W_REMOVED_CARD,
                "token 'Jane Card' was removed during the signature", 1},
        PinCase{"NoToken", TestToken::kPin, "absent", SCARD_E_NO_SMARTCARD,
                "no token 'Jane Card' is present", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinapiTokenKey, TheCallbackIsToldOfTheLastTry) {
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(2), TestToken::uri(2));
  ASSERT_NE(c, nullptr);
  // The signature still succeeds under this setting; what differs from an ordinary login is the
  // flag passed to the callback.
  token_.fault("final-try");
  PinAnswers pins(TestToken::kPin);
  std::vector<BYTE> signature;
  EXPECT_TRUE(sign(c, signature));
  EXPECT_EQ(pins.calls, 1);
  EXPECT_TRUE(pins.lastTry);
  CertFreeCertificateContext(c);
}

TEST_F(WinapiTokenKey, TheCallbacksBufferHoldsTheLongestPinTheTokenTakes) {
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1), TestToken::uri(1));
  ASSERT_NE(c, nullptr);
  token_.fault("max-pin-8");
  // Nine characters and the NUL need 10 bytes, but a token with a limit of 8 gives a buffer of 9,
  // so the callback has to decline.
  PinAnswers pins("123456789");  // one byte more than the token takes
  std::vector<BYTE> signature;
  EXPECT_FALSE(sign(c, signature));
  EXPECT_EQ(pins.size, 9u) << "8 bytes and the NUL";
  EXPECT_EQ(lastError(), SCARD_W_CANCELLED_BY_USER) << "refused by the callback, before a login";
  // The same context signs once the PIN fits, so a declined request leaves nothing behind that
  // blocks the next one.
  pins.pin = TestToken::kPin;
  EXPECT_TRUE(sign(c, signature)) << TelkodaCertStoreLastError();
  EXPECT_EQ(pins.size, 9u);
  CertFreeCertificateContext(c);
}

TEST_F(WinapiTokenKey, TheSilentFlagNeverAsksForAPin) {
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1), TestToken::uri(1));
  ASSERT_NE(c, nullptr);
  PinAnswers pins(TestToken::kPin);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  // The key needs a login and the flag forbids asking, so the call must fail without running the
  // callback.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov,
                                                 &spec, &callerFree));
  EXPECT_EQ(lastError(), NTE_SILENT_CONTEXT);
  EXPECT_EQ(pins.calls, 0);
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec, &callerFree));
  EXPECT_EQ(pins.calls, 1);
  // callerFree says who owns the handle; releasing one that the context has cached would take it
  // away from later calls.
  if (callerFree) CryptReleaseContext(prov, 0);
  // Logged in now: a silent call gets the key without asking.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov,
                                                &spec, &callerFree));
  EXPECT_EQ(pins.calls, 1);
  if (callerFree) CryptReleaseContext(prov, 0);
  CertFreeCertificateContext(c);
}

TEST_F(WinapiTokenKey, ThePinIsAskedForWhileNoStoreIsLocked) {
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1), TestToken::uri(1));
  ASSERT_NE(c, nullptr);
  PinAnswers pins(TestToken::kPin);
  bool storeFree = false, folderFree = false;
  // Runs inside the PIN callback, in the middle of a signature, which is the moment when a lock
  // still held would show.
  pins.during = [&] {
    // Another thread can use the stores meanwhile (it is left to finish on its own when not).
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> other = done->get_future();
    // If the stores were locked, this thread would hang. Being detached, with its own share of the
    // promise, it lets the test fail after 5 seconds instead of waiting for it.
    std::thread([done] {
      HCERTSTORE my = openUserStore(u"MY");
      PCCERT_CONTEXT first = CertEnumCertificatesInStore(my, nullptr);
      CertFreeCertificateContext(first);
      CertCloseStore(my, 0);
      done->set_value(first != nullptr);
    }).detach();
    // get() runs only once the result is ready; otherwise it would block in the very case being
    // tested.
    storeFree = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get();
    // ... and another process could change the folder.
    const int fd = open((stores_.root() / "MY" / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    // flock belongs to the open file description, so this second open conflicts with a lock held
    // elsewhere in the same process, as another process would. LOCK_NB turns the conflict into a
    // failure, and closing the file drops the lock.
    folderFree = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
  };
  std::vector<BYTE> signature;
  EXPECT_TRUE(sign(c, signature));
  EXPECT_EQ(pins.calls, 1);
  // Both flags start as false, so a callback that never ran fails here as well.
  EXPECT_TRUE(storeFree);
  EXPECT_TRUE(folderFree);
  CertFreeCertificateContext(c);
}

TEST_F(WinapiTokenKey, TheModuleIsTheUrisModulePathElseTheSettingElseP11KitsProxy) {
  PinAnswers pins(TestToken::kPin);
  PCCERT_CONTEXT c = storedCertificate(token_.certificate(1));
  ASSERT_NE(c, nullptr);
  // The URI's module-path wins over the setting.
  setenv("TELKODA_PKCS11_MODULE", "/nonexistent/setting.so", 1);
  EXPECT_TRUE(linkToToken(c, TestToken::uri(1) + "?module-path=/usr/lib/softhsm/libsofthsm2.so"))
      << TelkodaCertStoreLastError();
  // Without one, the setting is the module.
  EXPECT_FALSE(linkToToken(c, TestToken::uri(1)));
  EXPECT_EQ(lastError(), NTE_PROVIDER_DLL_FAIL);
  EXPECT_NE(std::string(TelkodaCertStoreLastError()).find("/nonexistent/setting.so"),
            std::string::npos);
  // Without either, p11-kit's proxy, which loads the modules that p11-kit is configured with.
  // OpenSC's among them registers for desktop notifications, for which glib makes the user's
  // cache folder (~/.cache) where no runtime folder is set: the test's own folder takes it.
  unsetenv("TELKODA_PKCS11_MODULE");
  // Runs only where p11-kit is configured with SoftHSM; elsewhere the proxy could not reach the
  // test token.
  if (fs::exists("/usr/share/p11-kit/modules/softhsm2.module")) {
    const char* cacheBefore = std::getenv("XDG_CACHE_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. The pointer itself
    // still tells "unset" from "empty" when the value is put back.
    const std::string kept = cacheBefore != nullptr ? cacheBefore : "";
    setenv("XDG_CACHE_HOME", (token_.folder() / "cache").c_str(), 1);
    EXPECT_TRUE(linkToToken(c, TestToken::uri(1))) << TelkodaCertStoreLastError();
    std::vector<BYTE> signature;
    EXPECT_TRUE(sign(c, signature)) << TelkodaCertStoreLastError();
    EXPECT_TRUE(verifies(signature));
    if (cacheBefore != nullptr)
      setenv("XDG_CACHE_HOME", kept.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }
  CertFreeCertificateContext(c);
}

// The PIN callback of two signatures at once: the one for Jane's token waits (as a person would
// type) until the one with Joe's token is done, or gives up after a while.
struct TwoSignatures {
  // A promise can be set only once, so the callback may run only once for the first token.
  std::promise<void> janeAsked;
  std::shared_future<void> joeDone;
  // Atomic because the callback runs on two threads.
  std::atomic<bool> janeWaitedForJoe{false};
  std::atomic<int> calls{0};
};

BOOL WINAPI pinWhileTheOtherSigns(LPCSTR label, BOOL, LPSTR pin, DWORD size, void* argument) {
  auto& two = *static_cast<TwoSignatures*>(argument);
  ++two.calls;
  if (std::string(label) == TestToken::kLabel) {
    two.janeAsked.set_value();
    // The wait has a limit, so if the second signature is stuck behind this PIN, the flag becomes
    // false and the test fails instead of deadlocking.
    two.janeWaitedForJoe =
        two.joeDone.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
  // The NUL needs a place too: a PIN of 4 characters needs a size of at least 5.
  if (std::strlen(TestToken::kPin) >= size) return FALSE;
  std::strcpy(pin, TestToken::kPin);
  return TRUE;
}

TEST_F(WinapiTokenKey, ASecondThreadSignsWithAnotherTokenWhileTheFirstWaitsAtItsPin) {
  ASSERT_TRUE(token_.addSecondToken());
  PCCERT_CONTEXT jane = storedCertificate(token_.certificate(1), TestToken::uri(1));
  PCCERT_CONTEXT joe = storedCertificate(token_.secondCertificate(), TestToken::secondUri());
  ASSERT_NE(jane, nullptr);
  ASSERT_NE(joe, nullptr);
  TwoSignatures two;
  std::promise<void> joeDone;
  // Shared so that the callback can wait on it through the struct, while the promise stays with
  // the test.
  two.joeDone = joeDone.get_future().share();
  std::future<void> janeAsked = two.janeAsked.get_future();
  TelkodaSetTokenPinCallback(pinWhileTheOtherSigns, &two);
  std::vector<BYTE> janeSignature, joeSignature;
  std::future<bool> janeSigned =
      std::async(std::launch::async, [&] { return sign(jane, janeSignature); });
  // Without this wait the second signature could finish before the first has reached its PIN, and
  // the test would prove nothing.
  ASSERT_EQ(janeAsked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Jane's PIN is being typed: Joe's signature, in this thread, goes on meanwhile.
  const bool joeSigned = sign(joe, joeSignature);
  // Set whether or not the signing worked, so the first callback is let go at once.
  joeDone.set_value();
  // get() waits for the other thread, so the callback can be removed and janeSignature read after
  // it.
  EXPECT_TRUE(janeSigned.get()) << TelkodaCertStoreLastError();
  TelkodaSetTokenPinCallback(nullptr, nullptr);
  EXPECT_TRUE(joeSigned);
  EXPECT_TRUE(two.janeWaitedForJoe) << "Joe's signature waited for Jane's PIN";
  EXPECT_EQ(two.calls, 2);
  EXPECT_TRUE(verifies(janeSignature));
  EXPECT_TRUE(verifies(joeSignature));
  CertFreeCertificateContext(jane);
  CertFreeCertificateContext(joe);
}

// How often the tests' module was set up in this process (0 when it is not loaded).
unsigned long moduleInitializations() {
  // RTLD_NOLOAD gives a handle only if the module is already loaded, so counting never loads it.
  // The handle still adds a reference, which dlclose gives back.
  void* handle = dlopen(TELKODA_TEST_TOKEN_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  auto count = reinterpret_cast<unsigned long (*)()>(
      dlsym(handle, "telkoda_test_token_initializations"));
  const unsigned long n = count != nullptr ? count() : 0;
  dlclose(handle);
  return n;
}

TEST_F(WinapiTokenKey, TwoSpellingsOfOneModuleFileLoadItOnce) {
  PinAnswers pins(TestToken::kPin);
  setenv("TELKODA_TEST_TOKEN_TARGET", "/usr/lib/softhsm/libsofthsm2.so", 1);
  // The module by its path, and through a link of the test's folder.
  const fs::path link = token_.folder() / "module-link.so";
  // The link gives the same file a second path, so comparing the path strings alone would take it
  // for another module.
  fs::create_symlink(TELKODA_TEST_TOKEN_MODULE, link);
  PCCERT_CONTEXT rsa = storedCertificate(
      token_.certificate(1), TestToken::uri(1) + "?module-path=" + TELKODA_TEST_TOKEN_MODULE);
  PCCERT_CONTEXT ec = storedCertificate(token_.certificate(2),
                                        TestToken::uri(2) + "?module-path=" + link.string());
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(ec, nullptr);
  // Counted after both keys are linked, so that set-ups done by the linking stay out of the
  // difference.
  const unsigned long before = moduleInitializations();
  std::vector<BYTE> signature;
  // Each context keeps its key, and so its module, loaded.
  ASSERT_TRUE(sign(rsa, signature)) << TelkodaCertStoreLastError();
  ASSERT_TRUE(sign(ec, signature)) << TelkodaCertStoreLastError();
  EXPECT_TRUE(verifies(signature));
  EXPECT_EQ(moduleInitializations() - before, 1u)
      << "a second load would end the first one's sessions when it is unloaded";
  // Both keys are on one token, so the second signature must find the session already logged in.
  EXPECT_EQ(pins.calls, 1) << "one login serves both keys";
  CertFreeCertificateContext(rsa);
  CertFreeCertificateContext(ec);
}

TEST_F(WinapiTokenKey, TheTokensCertificatesComeWithReferencesToTheirKeys) {
  PinAnswers pins(TestToken::kPin);
  // This URI names only the token, so the store should hold the certificates of both its keys.
  HCERTSTORE found = TelkodaOpenTokenCertificates("pkcs11:token=Jane%20Card");
  ASSERT_NE(found, nullptr) << TelkodaCertStoreLastError();
  int count = 0;
  // CertEnumCertificatesInStore frees the context passed to it, so the loop body must not, and
  // only a loop left early would have one to free.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(found, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(found, c)) {
    ++count;
    std::vector<BYTE> signature;
    EXPECT_TRUE(sign(c, signature)) << TelkodaCertStoreLastError();
    EXPECT_TRUE(verifies(signature));
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(pins.calls, 1) << "one login of the token serves both keys";
  // Closing the store must not ask for the PIN again, which the next line checks.
  CertCloseStore(found, 0);
  EXPECT_EQ(pins.calls, 1);
  EXPECT_EQ(TelkodaOpenTokenCertificates("pkcs11:token=Nobody"), nullptr);
  EXPECT_EQ(lastError(), SCARD_E_NO_SMARTCARD);
}

// These stay in the same namespace as their types, where argument-dependent lookup finds them.
void PrintTo(const KeyKind& c, std::ostream* os) {
  printName(c, os);
}
void PrintTo(const BadLink& c, std::ostream* os) {
  printName(c, os);
}
void PrintTo(const PinCase& c, std::ostream* os) {
  printName(c, os);
}

}  // namespace
