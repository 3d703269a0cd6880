// SPDX-License-Identifier: Apache-2.0
// CRL contexts of the stand-in: what CRL_INFO shows of a list made by `openssl ca`, CRLs in
// memory and system stores, and the chain engine's revocation flags with the checks a CRL must
// pass, the time it is checked at among them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestCerts.h"  // first of the OpenSSL headers: it settles the X509_NAME clash

#include "OpensslCa.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

std::vector<BYTE> derOfPem(const std::string& pemFile, const char* type) {
  const std::string pem = readFile(pemFile);
  DWORD size = 0;
  const DWORD flags = std::strcmp(type, "crl") == 0 ? CRYPT_STRING_BASE64X509CRLHEADER
                                                    : CRYPT_STRING_BASE64HEADER;
  EXPECT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, flags, nullptr, &size, nullptr, nullptr));
  std::vector<BYTE> der(size);
  EXPECT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, flags, der.data(), &size, nullptr, nullptr));
  der.resize(size);
  return der;
}

PCCERT_CONTEXT certOf(const std::string& pemFile) {
  const std::vector<BYTE> der = derOfPem(pemFile, "cert");
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

PCCRL_CONTEXT crlOf(const std::string& pemFile) {
  const std::vector<BYTE> der = derOfPem(pemFile, "crl");
  return CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

constexpr DWORD kRevocationBits =
    CERT_TRUST_IS_REVOKED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

ULONGLONG ticks(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME at(WORD year, WORD month, WORD day) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

class WinapiCrl : public ::testing::Test {
 protected:
  TempCertStores stores_;
};

// CRL_INFO shows the list as it is: issuer, dates, each entry's serial (least significant byte
// first, as CryptoAPI's blobs) and revocation date with its extensions; CertFindCertificateInCRL
// finds a listed certificate and no other.
TEST_F(WinapiCrl, InfoAndEntriesAreTheList) {
  OpensslCa ca("Crl Root");
  ca.issue("a", "Listed", "");
  ca.issue("b", "Not Listed", "");
  ca.revoke("a", "-crl_reason keyCompromise");
  PCCRL_CONTEXT crl =
      crlOf(ca.crl("x.crl", "-crl_lastupdate 20270101000000Z -crl_nextupdate 20270201000000Z"));
  ASSERT_NE(crl, nullptr) << std::hex << GetLastError();
  const CRL_INFO* info = crl->pCrlInfo;
  EXPECT_EQ(info->dwVersion, 1u);  // v2
  EXPECT_EQ(std::string(info->SignatureAlgorithm.pszObjId), "1.2.840.113549.1.1.11");
  EXPECT_EQ(ticks(info->ThisUpdate), ticks(at(2027, 1, 1)));
  EXPECT_EQ(ticks(info->NextUpdate), ticks(at(2027, 2, 1)));
  ASSERT_EQ(info->cCRLEntry, 1u);
  const CRL_ENTRY& entry = info->rgCRLEntry[0];
  EXPECT_EQ(hex(entry.SerialNumber.pbData, entry.SerialNumber.cbData), "0010");  // serial 1000
  ASSERT_EQ(entry.cExtension, 1u);
  EXPECT_EQ(std::string(entry.rgExtension[0].pszObjId), szOID_CRL_REASON_CODE);
  EXPECT_EQ(hex(entry.rgExtension[0].Value.pbData, entry.rgExtension[0].Value.cbData), "0a0101");
  PCCERT_CONTEXT listed = certOf(ca.file("a.pem"));
  PCCERT_CONTEXT other = certOf(ca.file("b.pem"));
  PCRL_ENTRY found = nullptr;
  ASSERT_TRUE(CertFindCertificateInCRL(listed, crl, 0, nullptr, &found));
  EXPECT_EQ(found, &info->rgCRLEntry[0]);
  ASSERT_TRUE(CertFindCertificateInCRL(other, crl, 0, nullptr, &found));
  EXPECT_EQ(found, nullptr);
  // The name of the issuer reads as a certificate's does.
  WCHAR name[64];
  CertNameToStrW(X509_ASN_ENCODING, &const_cast<CRL_INFO*>(info)->Issuer, CERT_X500_NAME_STR, name,
                 64);
  EXPECT_EQ(narrow(name), "CN=Crl Root");
  CertFreeCertificateContext(listed);
  CertFreeCertificateContext(other);
  EXPECT_TRUE(CertFreeCRLContext(crl));
}

// Bytes that are not exactly one CRL make no context: cut short, one byte more, a certificate.
TEST_F(WinapiCrl, OnlyExactlyOneListMakesAContext) {
  OpensslCa ca("Crl Root");
  std::vector<BYTE> der = derOfPem(ca.crl("x.crl"), "crl");
  std::vector<BYTE> longer = der;
  longer.push_back(0);
  const std::vector<BYTE> shorter(der.begin(), der.end() - 1);
  const std::vector<BYTE> certificate = derOfPem(ca.rootPem(), "cert");
  for (const std::vector<BYTE>* bytes :
       std::vector<const std::vector<BYTE>*>{&longer, &shorter, &certificate}) {
    EXPECT_EQ(CertCreateCRLContext(X509_ASN_ENCODING, bytes->data(),
                                   static_cast<DWORD>(bytes->size())),
              nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  EXPECT_EQ(CertCreateCRLContext(X509_ASN_ENCODING, der.data(), 0), nullptr);
  PCCRL_CONTEXT crl =
      CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->cbCrlEncoded, der.size());
  EXPECT_EQ(std::memcmp(crl->pbCrlEncoded, der.data(), der.size()), 0);
  EXPECT_EQ(CertDuplicateCRLContext(crl), crl);
  EXPECT_TRUE(CertFreeCRLContext(crl));
  EXPECT_TRUE(CertFreeCRLContext(crl));
  EXPECT_FALSE(CertFreeCRLContext(crl));  // freed: an error, not a crash
}

// A system store keeps its CRLs as files through its changes: a new handle reads them back; a
// CRL of the same issuer replaces the older one with CERT_STORE_ADD_NEWER and not the newer; a
// damaged CRL file is named in the damage report and not used.
TEST_F(WinapiCrl, SystemStoreKeepsCrlsAsFiles) {
  OpensslCa ca("Crl Root");
  const std::vector<BYTE> older =
      derOfPem(ca.crl("1.crl", "-crl_lastupdate 20261201000000Z -crl_nextupdate 20990101000000Z"), "crl");
  const std::vector<BYTE> newer =
      derOfPem(ca.crl("2.crl", "-crl_lastupdate 20270101000000Z -crl_nextupdate 20990101000000Z"), "crl");
  HCERTSTORE store = openUserStore(u"CA");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, older.data(),
                                       static_cast<DWORD>(older.size()), CERT_STORE_ADD_NEWER,
                                       nullptr));
  ASSERT_TRUE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, newer.data(),
                                       static_cast<DWORD>(newer.size()), CERT_STORE_ADD_NEWER,
                                       nullptr));
  EXPECT_FALSE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, older.data(),
                                        static_cast<DWORD>(older.size()), CERT_STORE_ADD_NEWER,
                                        nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
  CertCloseStore(store, 0);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(stores_.root() / "CA"))
    if (e.path().extension() == ".crl") files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  writeFile(stores_.root() / "CA" / (std::string(40, 'a') + ".crl"), "-----BEGIN X509 CRL-----\n");
  fs::permissions(stores_.root() / "CA" / (std::string(40, 'a') + ".crl"), fs::perms::owner_read |
                  fs::perms::owner_write);
  store = openUserStore(u"CA", CERT_STORE_READONLY_FLAG);
  ASSERT_NE(store, nullptr);
  PCCRL_CONTEXT c = CertEnumCRLsInStore(store, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cbCrlEncoded, newer.size());
  EXPECT_EQ(std::memcmp(c->pbCrlEncoded, newer.data(), newer.size()), 0);
  EXPECT_EQ(c->hCertStore, store);
  EXPECT_EQ(CertEnumCRLsInStore(store, c), nullptr);  // frees c, as CryptoAPI does
  EXPECT_NE(std::string(TelkodaCertStoreDamage(store)).find(std::string(40, 'a') +
                                                            ".crl: not a CRL"),
            std::string::npos)
      << TelkodaCertStoreDamage(store);
  CertCloseStore(store, 0);
}

// A chain asked with the revocation flags at a time: the signer's CRL must be current then (its
// next update after that time), and one issued after the signer expired counts only when it
// keeps expired certificates (ExpiredCertsOnCRL no later than the expiry).
struct ChainAtCase {
  const char* name;
  const char* crlArgs;     // of openssl ca -gencrl
  DWORD errorBits;         // of the signer's element, for revocation
  DWORD result;            // its dwRevocationResult
  const char* reasonPart;  // of pwszExtendedErrorInfo ("" for none)
};

void PrintTo(const ChainAtCase& c, std::ostream* os) { *os << c.name; }

class WinapiCrlChainAt : public WinapiCrl, public ::testing::WithParamInterface<ChainAtCase> {};

const ChainAtCase kChainAtCases[] = {
    {"CurrentThenBeforeExpiry",
     "-crl_lastupdate 20260401000000Z -crl_nextupdate 20260601000000Z", 0, 0, ""},
    {"StaleThen", "-crl_lastupdate 20260101000000Z -crl_nextupdate 20260201000000Z",
     CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION,
     static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE), "it is out of date"},
    {"IssuedAfterExpiry", "-crl_lastupdate 20270101000000Z -crl_nextupdate 20990101000000Z",
     CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION,
     static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE),
     "does not keep expired certificates (ExpiredCertsOnCRL)"},
    {"IssuedAfterExpiryKeepingExpired",
     "-crl_lastupdate 20270101000000Z -crl_nextupdate 20990101000000Z -crlexts crl_keeps_expired",
     0, 0, ""},
};

TEST_P(WinapiCrlChainAt, TellsTheStateAtThatTime) {
  const ChainAtCase& c = GetParam();
  OpensslCa ca("Crl Root");
  ca.issue("signer", "Expired Signer", "http://127.0.0.1:9/x.crl",
           "-startdate 20260101000000Z -enddate 20260701000000Z");
  HCERTSTORE root = openUserStore(u"Root");
  const std::vector<BYTE> rootDer = derOfPem(ca.rootPem(), "cert");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, rootDer.data(),
                                               static_cast<DWORD>(rootDer.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  CertCloseStore(root, 0);
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCRL_CONTEXT crl = crlOf(ca.crl("x.crl", c.crlArgs));
  ASSERT_TRUE(CertAddCRLContextToStore(extra, crl, CERT_STORE_ADD_ALWAYS, nullptr));
  CertFreeCRLContext(crl);
  PCCERT_CONTEXT signer = certOf(ca.file("signer.pem"));
  FILETIME when = at(2026, 5, 1);
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(
      nullptr, signer, &when, extra, &para,
      CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY,
      nullptr, &chain));
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  ASSERT_EQ(simple->cElement, 2u);
  const CERT_CHAIN_ELEMENT* e = simple->rgpElement[0];
  // The root, made today, was not valid then: only the revocation bits count here.
  EXPECT_EQ(e->TrustStatus.dwErrorStatus & kRevocationBits, c.errorBits);
  ASSERT_NE(e->pRevocationInfo, nullptr);
  EXPECT_EQ(e->pRevocationInfo->dwRevocationResult, c.result);
  const std::string reason = e->pwszExtendedErrorInfo ? narrow(e->pwszExtendedErrorInfo) : "";
  if (*c.reasonPart != '\0') {
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
  } else {
    EXPECT_EQ(reason, "");
    ASSERT_NE(e->pRevocationInfo->pCrlInfo, nullptr);
    EXPECT_NE(e->pRevocationInfo->pCrlInfo->pBaseCrlContext, nullptr);
    EXPECT_EQ(e->pRevocationInfo->pCrlInfo->pCrlEntry, nullptr);
  }
  // The root is left out, and the chain's status is its elements'.
  EXPECT_EQ(simple->rgpElement[1]->pRevocationInfo, nullptr);
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus & kRevocationBits, c.errorBits);
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(signer);
  CertCloseStore(extra, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WinapiCrlChainAt, ::testing::ValuesIn(kChainAtCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the flags a chain says nothing of revocation, as before.
TEST_F(WinapiCrl, ChainWithoutFlagsHasNoRevocationInfo) {
  OpensslCa ca("Crl Root");
  ca.issue("signer", "Signer", "http://127.0.0.1:9/x.crl");
  PCCERT_CONTEXT signer = certOf(ca.file("signer.pem"));
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(nullptr, signer, nullptr, nullptr, &para, 0, nullptr, &chain));
  EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pRevocationInfo, nullptr);
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus & CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0u);
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(signer);
}

}  // namespace
