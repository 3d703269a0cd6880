// SPDX-License-Identifier: Apache-2.0
// Helpers of the certificate store tests: what a store folder holds, programs and work run
// as a user other than root, and certificates that carry their key.
#ifndef TELKODA_TESTS_WINAPI_STORETESTSUPPORT_H
#define TELKODA_TESTS_WINAPI_STORETESTSUPPORT_H

#include "TestCerts.h"
#include "TestSupport.h"

#include <sys/types.h>

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace telkoda::test {

// Every file of a folder but its lock file: name -> mode and content, for "unchanged" checks.
std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder);
// The certificate and key file names of a store folder, in name order.
std::vector<std::string> storeFiles(const std::filesystem::path& folder);

// The user that work runs as when it must not be root: nobody when this process is root (so
// that file modes hold), else this process's own user.
uid_t unprivilegedUid();
gid_t unprivilegedGid();

// A fresh folder under the temporary folder that the unprivileged user owns (mode 0700).
class UnprivilegedDir {
 public:
  UnprivilegedDir();
  ~UnprivilegedDir();
  UnprivilegedDir(const UnprivilegedDir&) = delete;
  UnprivilegedDir& operator=(const UnprivilegedDir&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Runs `work` in a child process as the unprivileged user; its result ("" when every check
// held, else what failed) comes back, or what ended the child otherwise.
std::string runUnprivileged(const std::function<std::string()>& work);

// What a program run directly (no shell between) gave back.
struct Ran {
  int status = -1;  // exit status; -1 when it did not exit normally
  int signal = 0;    // the signal that ended it, if one did
  std::string out, err;
};
// Runs `program` with `args`; with `unprivileged`, as the unprivileged user. `env` entries
// ("NAME=value") are set for it on top of this process's environment; `prepare` runs in the
// child just before the program starts (to set a limit, say).
Ran runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, bool unprivileged = false,
               const std::function<void()>& prepare = {});

// A system store of the current user, opened with these flags besides the location.
HCERTSTORE openUserStore(const char16_t* name, DWORD flags = 0);
// The simple display names of a store's certificates, in the store's order.
std::string simpleName(PCCERT_CONTEXT c);
std::vector<std::string> certificateNames(HCERTSTORE store);
// The host program of this build ("" when TELKODA_BIN_DIR is not set).
std::string telkodaPath();
// What `write` puts into a memory BIO, as text.
std::string bioText(const std::function<int(BIO*)>& write);

// A PKCS #12 file of a certificate and its key, with a password.
std::string pkcs12Of(X509* cert, EVP_PKEY* key, const char* password);
// A PKCS #12 file (password "pw") of a certificate in an encrypted safe and its key in a
// shrouded bag, made with one iteration each; then the count of one of them is set to `count`
// (the MAC's keeps its value only when `count` is 2).
enum class PfxCountAt { kMac, kEncryptedSafe, kShroudedKeyBag };
std::string pfxWithCount(PfxCountAt where, long count);
// The same with any count that an ASN.1 INTEGER holds, in decimal ("0", "-1", "18446744073709551616").
std::string pfxWithCount(PfxCountAt where, const std::string& count);
// A PKCS #12 file (password "pw") built part by part: a certificate in a plain safe, its key in
// shrouded key bags made with one iteration (or with scrypt), then set to what the case asks.
// Parameters set above what was used make a bag that no longer decrypts, which is what a
// refusal before any derivation needs.
struct PfxParts {
  int keyBags = 1;             // shrouded bags, each of the certificate's key
  long bagIterations = 1;      // PBES1 count of each bag
  bool scrypt = false;         // each bag through PBES2 with scrypt (made with N = 1024, r = 8,
  std::uint64_t n = 1024;      // p = 1), then given these parameters
  std::uint64_t r = 8;
  std::uint64_t p = 1;
  bool scryptForReal = false;  // and then encrypted anew with them, so that it decrypts
  bool bagsInEncryptedSafe = false;  // the key bags in a safe encrypted with one iteration
  int nesting = 0;                   // the key bags this many safe contents bags deep
  bool strayKey = false;             // and a plain key bag of a key of no certificate in it
  bool mac = true;                   // a MAC of two iterations
};
std::string pfxOf(const PfxParts& parts);
// A context outside any store that carries the key of the certificate (through PKCS #12).
PCCERT_CONTEXT contextWithKey(X509* cert, EVP_PKEY* key);
// A new P-256 key, and a self-signed certificate of it.
KeyPtr makeEcKey();
CertPtr makeEcCert(EVP_PKEY* key, const std::string& commonName, long serial);
std::string thumbprintOf(X509* cert);

}  // namespace telkoda::test

#endif
