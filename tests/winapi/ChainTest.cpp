// SPDX-License-Identifier: Apache-2.0
// Chain engines and the trust status of chains.
#include "TestCerts.h"

#include <gtest/gtest.h>

#include <ostream>

#include "TestSupport.h"

using namespace telkoda::test;

namespace {

// The chain's error status, built with the configuration and parameters the library passes.
DWORD chainStatusOf(PCCERT_CONTEXT c, HCERTSTORE additional) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = 80;
  config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
  HCERTCHAINENGINE engine = nullptr;
  EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  EXPECT_TRUE(CertGetCertificateChain(engine, c, nullptr, additional, &para, 0, nullptr, &chain));
  DWORD status = 0xFFFFFFFF;
  if (chain != nullptr) {
    status = chain->TrustStatus.dwErrorStatus;
    EXPECT_EQ(chain->cChain, 1u);
    EXPECT_GE(chain->rgpChain[0]->cElement, 1u);
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pCertContext->cbCertEncoded, c->cbCertEncoded);
  }
  CertFreeCertificateChain(chain);
  CertFreeCertificateChainEngine(engine);
  return status;
}

DWORD chainStatus(X509* leaf, HCERTSTORE additional = nullptr) {
  const std::vector<BYTE> bytes = der(leaf);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  const DWORD status = chainStatusOf(c, additional ? additional : c->hCertStore);
  CertFreeCertificateContext(c);
  return status;
}

// A memory store holding the certificates; closed with the object.
class MemoryStore {
 public:
  MemoryStore() : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {}
  ~MemoryStore() { CertCloseStore(store_, 0); }
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  HCERTSTORE get() const { return store_; }
  // The store's context of the certificate, owned by the caller.
  PCCERT_CONTEXT add(X509* cert) {
    const std::vector<BYTE> bytes = der(cert);
    PCCERT_CONTEXT added = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, bytes.data(),
                                                 static_cast<DWORD>(bytes.size()),
                                                 CERT_STORE_ADD_NEW, &added));
    return added;
  }

 private:
  HCERTSTORE store_;
};

class WinapiChain : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeCert({{{"CN", "Test Root"}}, 1, -10, 3650, true, 1});
    intermediate_ =
        makeCert({{{"CN", "Test Intermediate"}}, 2, -10, 3650, true, 2}, root_.get(), testKey(1));
  }
  TempCertStores stores_;
  CertPtr root_;
  CertPtr intermediate_;
};

TEST_F(WinapiChain, GoodChainThroughCaStoreToTrustedRootHasNoError) {
  addToUserStore(u"Root", root_.get());
  addToUserStore(u"CA", intermediate_.get());
  CertPtr leaf = makeCert({{{"CN", "Leaf"}}, 3}, intermediate_.get(), testKey(2));
  EXPECT_EQ(chainStatus(leaf.get()), 0u);
}

TEST_F(WinapiChain, SelfSignedCertificateOutsideRootIsUntrustedRoot) {
  CertPtr self = makeCert({{{"CN", "Lonely"}}, 4});
  EXPECT_EQ(chainStatus(self.get()), static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT));
}

TEST_F(WinapiChain, ExpiredLeafIsNotTimeValid) {
  addToUserStore(u"Root", root_.get());
  CertPtr leaf = makeCert({{{"CN", "Old"}}, 5, -30, -1}, root_.get(), testKey(1));
  EXPECT_EQ(chainStatus(leaf.get()), static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID));
}

TEST_F(WinapiChain, MissingIntermediateIsPartialChain) {
  addToUserStore(u"Root", root_.get());
  CertPtr leaf = makeCert({{{"CN", "Orphan"}}, 6}, intermediate_.get(), testKey(2));
  EXPECT_EQ(chainStatus(leaf.get()) & CERT_TRUST_IS_PARTIAL_CHAIN,
            static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
}

TEST_F(WinapiChain, IntermediateFromTheAdditionalStoreCompletesTheChain) {
  addToUserStore(u"Root", root_.get());
  CertPtr leaf = makeCert({{{"CN", "Via Message"}}, 7}, intermediate_.get(), testKey(2));
  MemoryStore extra;
  CertFreeCertificateContext(extra.add(intermediate_.get()));
  EXPECT_EQ(chainStatus(leaf.get(), extra.get()), 0u);
}

// Wine's answer, as Windows documents it: the certificate's own store is one more store only
// when the caller passes it.
TEST_F(WinapiChain, CertificatesOwnStoreIsSearchedOnlyWhenPassed) {
  addToUserStore(u"Root", root_.get());
  CertPtr leaf = makeCert({{{"CN", "In A Message"}}, 8}, intermediate_.get(), testKey(2));
  MemoryStore message;
  CertFreeCertificateContext(message.add(intermediate_.get()));
  PCCERT_CONTEXT c = message.add(leaf.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(chainStatusOf(c, nullptr), static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
  EXPECT_EQ(chainStatusOf(c, c->hCertStore), 0u);
  CertFreeCertificateContext(c);
}

class WinapiChainIntermediateStore : public WinapiChain,
                                     public ::testing::WithParamInterface<const char16_t*> {};

// Besides the stores it is given, the engine searches the user's CA, MY and Trust stores for
// intermediates, and no other store.
TEST_P(WinapiChainIntermediateStore, IsSearchedOnlyWhenItIsASystemStoreOfTheEngine) {
  addToUserStore(u"Root", root_.get());
  addToUserStore(GetParam(), intermediate_.get());
  CertPtr leaf = makeCert({{{"CN", "Leaf"}}, 9}, intermediate_.get(), testKey(2));
  const std::string name = narrow(GetParam());
  const bool searched = name == "CA" || name == "MY" || name == "Trust";
  MemoryStore own;
  PCCERT_CONTEXT c = own.add(leaf.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(chainStatusOf(c, nullptr),
            searched ? 0u : static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN));
  CertFreeCertificateContext(c);
}

INSTANTIATE_TEST_SUITE_P(Stores, WinapiChainIntermediateStore,
                         ::testing::Values(u"CA", u"MY", u"Trust", u"Other"),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                           return narrow(info.param);
                         });

TEST_F(WinapiChain, EngineRefusesUnknownConfigurationSizes) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  HCERTCHAINENGINE engine = nullptr;
  for (DWORD size : {64u, 80u, 88u}) {
    config.cbSize = size;
    EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
    CertFreeCertificateChainEngine(engine);
  }
  config.cbSize = 72;
  EXPECT_FALSE(CertCreateCertificateChainEngine(&config, &engine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

}  // namespace

namespace {

// The error status of each element of the chain of a certificate, from the leaf up.
std::vector<DWORD> elementStatuses(X509* leaf) {
  const std::vector<BYTE> bytes = der(leaf);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::vector<DWORD> out;
  if (CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain)) {
    for (DWORD i = 0; i < chain->rgpChain[0]->cElement; ++i)
      out.push_back(chain->rgpChain[0]->rgpElement[i]->TrustStatus.dwErrorStatus);
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(c);
  return out;
}

EVP_PKEY* rsa512() {
  static KeyPtr key(EVP_RSA_gen(512));
  return key.get();
}

constexpr DWORD kWeak = CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_HAS_WEAK_SIGNATURE;

struct WeakCase {
  const char* name;
  const char* rootDigest;
  const char* intermediateDigest;
  bool weakIntermediateKey;
  const char* leafDigest;
  bool weakLeafKey;
  std::vector<DWORD> expected;  // leaf, intermediate, root
};

void PrintTo(const WeakCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiWeakChain : public ::testing::TestWithParam<WeakCase> {
 protected:
  TempCertStores stores_;
};

TEST_P(WinapiWeakChain, MarksWeakKeysAndDigestsAsWindowsDoes) {
  const WeakCase& c = GetParam();
  CertSpec rootSpec{{{"CN", "Weak Test Root"}}, 1, -10, 3650, true, 1};
  rootSpec.digest = c.rootDigest;
  CertPtr root = makeCert(rootSpec);
  CertSpec interSpec{{{"CN", "Weak Test Intermediate"}}, 2, -10, 3650, true, 2};
  interSpec.digest = c.intermediateDigest;
  if (c.weakIntermediateKey) interSpec.subjectKey = rsa512();
  CertPtr inter = makeCert(interSpec, root.get(), testKey(1));
  CertSpec leafSpec{{{"CN", "Weak Test Leaf"}}, 3};
  leafSpec.digest = c.leafDigest;
  if (c.weakLeafKey) leafSpec.subjectKey = rsa512();
  CertPtr leaf = makeCert(leafSpec, inter.get(), c.weakIntermediateKey ? rsa512() : testKey(2));
  addToUserStore(u"Root", root.get());
  addToUserStore(u"CA", inter.get());
  EXPECT_EQ(elementStatuses(leaf.get()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, WinapiWeakChain,
    ::testing::Values(
        WeakCase{"Strong", "SHA256", "SHA256", false, "SHA256", false, {0, 0, 0}},
        WeakCase{"LeafSignedWithMd5", "SHA256", "SHA256", false, "MD5", false, {kWeak, 0, 0}},
        WeakCase{
            "IntermediateSignedWithMd5", "SHA256", "MD5", false, "SHA256", false, {0, kWeak, 0}},
        WeakCase{"SignerOfRsa512", "SHA256", "SHA256", false, "SHA256", true, {kWeak, 0, 0}},
        WeakCase{"IntermediateOfRsa512", "SHA256", "SHA256", true, "SHA256", false, {0, kWeak, 0}},
        // A trusted root is trusted for being in Root, not for its own signature.
        WeakCase{"RootSelfSignedWithMd5", "MD5", "SHA256", false, "SHA256", false, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
