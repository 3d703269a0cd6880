// SPDX-License-Identifier: Apache-2.0
// Several handles and processes working on one user store: each sees the others' additions
// when it changes the store, sequence numbers are given out once, in order of addition.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// Runs work(i) in n child processes that all start at once; their exit statuses.
std::vector<int> inChildrenAtOnce(int n, const std::function<int(int)>& work) {
  // Nothing is ever written to the pipe. It serves as a gate: a read blocks while any process
  // holds the write end open and returns 0 once the last copy is closed. If no pipe can be made,
  // the empty result fails the caller's comparison.
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child inherited a copy of the write end; left open, it would keep this child and its
      // siblings waiting forever.
      close(gate[1]);
      char ignored;
      while (read(gate[0], &ignored, 1) > 0) {
      }  // open until the parent lets go
      // _exit skips exit handlers and the flushing of inherited output buffers, and the child
      // never returns into the test, where it would destroy the parent's objects.
      _exit(work(i));
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // every child starts now
  std::vector<int> statuses;
  // Waiting in fork order puts the status of work(i) at index i, whichever child finishes first. A
  // child ended by a signal counts as -1.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return statuses;
}

TEST(WinapiStoreConcurrency, AStoreOpenedEarlierSeesAnotherHandlesAddWhenItAdds) {
  TempCertStores stores;
  CertPtr first = makeCert({{{"CN", "First"}}, 1});
  CertPtr second = makeCert({{{"CN", "Second"}}, 2, -1, 365, false, 1});
  // Opened while the store is still empty, so whatever this handle knows of the first certificate
  // must come from a later look at the files.
  HCERTSTORE early = openUserStore(u"MY");
  addToUserStore(u"MY", first.get());  // through a handle of its own
  const std::vector<BYTE> firstDer = der(first.get()), secondDer = der(second.get());
  // The refusal proves that adding consults the current store and not just what the handle saw
  // when it was opened.
  EXPECT_FALSE(CertAddEncodedCertificateToStore(early, X509_ASN_ENCODING, firstDer.data(),
                                                static_cast<DWORD>(firstDer.size()),
                                                CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
  EXPECT_TRUE(CertAddEncodedCertificateToStore(early, X509_ASN_ENCODING, secondDer.data(),
                                               static_cast<DWORD>(secondDer.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  const std::vector<std::string> order = certificateNames(early);
  CertCloseStore(early, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"First", "Second"}));
  // The second certificate gets number 2 although it is the first one added through the early
  // handle: numbering belongs to the store, not to a handle.
  EXPECT_EQ(storeFiles(stores.root() / "MY"),
            (std::vector<std::string>{"00000001-" + thumbprintOf(first.get()) + ".pem",
                                      "00000002-" + thumbprintOf(second.get()) + ".pem"}));
}

// The parameter is true when all eight processes add the same certificate, false when each adds
// its own.
class WinapiEightProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(WinapiEightProcesses, AddingAtOnceGivesOneEntryPerCertificateAndUniqueNumbers) {
  const bool sameCertificate = GetParam();
  TempCertStores stores;
  std::vector<CertPtr> certs;
  std::vector<PCCERT_CONTEXT> contexts;
  // Certificates and contexts are made before the fork, so the children inherit them ready for
  // use. Four keys serve eight certificates: numbers 1 and 5 both use key 1.
  for (long i = 0; i < 8; ++i) {
    certs.push_back(makeCert({{{"CN", "Racer " + std::to_string(i)}},
                              0x100 + i,
                              -1,
                              365,
                              false,
                              static_cast<int>(i % 4)}));
    contexts.push_back(contextWithKey(certs.back().get(), testKey(static_cast<int>(i % 4))));
    ASSERT_NE(contexts.back(), nullptr);
  }
  const std::vector<int> statuses = inChildrenAtOnce(8, [&](int i) {
    // Each child opens its own handle after the gate opens, so opening is part of the race as
    // well.
    HCERTSTORE store = openUserStore(u"MY");
    const BOOL added = CertAddCertificateContextToStore(
        store, contexts[sameCertificate ? 0 : static_cast<std::size_t>(i)], CERT_STORE_ADD_NEW,
        nullptr);
    // With one shared certificate a single child may win and the others must get CRYPT_E_EXISTS;
    // any other error counts as failure. The error is read before the store is closed, since that
    // call could change it. The verdict travels as exit status because a failed expectation in a
    // child would not reach the parent.
    const bool ok = added || (sameCertificate && GetLastError() == DWORD(CRYPT_E_EXISTS));
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
  });
  for (PCCERT_CONTEXT c : contexts) CertFreeCertificateContext(c);
  EXPECT_EQ(statuses, std::vector<int>(8, 0));

  const std::size_t expected = sameCertificate ? 1 : 8;
  std::set<std::string> sequences, thumbprints;
  std::size_t keys = 0;
  for (const std::string& name : storeFiles(stores.root() / "MY")) {
    // Key files are named by thumbprint without a number, so they are only counted. The length
    // test keeps the subtraction from wrapping around on a short name.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".key") {
      ++keys;
    } else {
      // In "00000001-<thumbprint>.pem" the number takes characters 0 to 7, the dash is 8 and the
      // 40 hex digits start at 9.
      sequences.insert(name.substr(0, 8));
      thumbprints.insert(name.substr(9, 40));
    }
  }
  EXPECT_EQ(thumbprints.size(), expected);
  // Eight key files are expected even though only four keys exist, since each certificate has a
  // key file of its own.
  EXPECT_EQ(keys, expected);
  std::set<std::string> numbers;
  for (std::size_t i = 1; i <= expected; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%08zu", i);
    numbers.insert(number);
  }
  // The sets catch both kinds of error: one certificate stored twice gives an extra number, and
  // two certificates sharing a number give one too few.
  EXPECT_EQ(sequences, numbers);  // each number once, none skipped
  // Every entry came with its key, and the store reads back whole.
  HCERTSTORE store = openUserStore(u"MY");
  std::size_t listed = 0;
  // Each call frees the context passed to it, so the loop needs no free of its own and c must not
  // be used after the step.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    EXPECT_TRUE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec, &callerFree));
    // The handle is released only when the call says that it belongs to the caller.
    if (callerFree) CryptReleaseContext(prov, 0);
    ++listed;
  }
  CertCloseStore(store, 0);
  EXPECT_EQ(listed, expected);
}

INSTANTIATE_TEST_SUITE_P(Certificates, WinapiEightProcesses, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "TheSame" : "EachItsOwn");
                         });

}  // namespace
