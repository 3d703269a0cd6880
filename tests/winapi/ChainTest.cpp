// Chain engines and the trust status of chains.
#include "TestCerts.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace telkoda::test;

namespace {

DWORD chainStatus(X509* leaf, HCERTSTORE additional = nullptr) {
  const std::vector<BYTE> bytes = der(leaf);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = 80;
  config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
  HCERTCHAINENGINE engine = nullptr;
  EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  EXPECT_TRUE(CertGetCertificateChain(engine, c, nullptr, additional ? additional : c->hCertStore,
                                      &para, 0, nullptr, &chain));
  DWORD status = 0xFFFFFFFF;
  if (chain != nullptr) {
    status = chain->TrustStatus.dwErrorStatus;
    EXPECT_EQ(chain->cChain, 1u);
    EXPECT_GE(chain->rgpChain[0]->cElement, 1u);
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pCertContext->cbCertEncoded, bytes.size());
  }
  CertFreeCertificateChain(chain);
  CertFreeCertificateChainEngine(engine);
  CertFreeCertificateContext(c);
  return status;
}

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
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  const std::vector<BYTE> bytes = der(intermediate_.get());
  ASSERT_TRUE(CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, bytes.data(),
                                               static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_NEW,
                                               nullptr));
  EXPECT_EQ(chainStatus(leaf.get(), extra), 0u);
  CertCloseStore(extra, 0);
}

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
