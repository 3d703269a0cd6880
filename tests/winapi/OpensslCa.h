// SPDX-License-Identifier: Apache-2.0
// A certificate authority run with the openssl command in a folder of its own, for the tests of
// revocation: `openssl ca` issues certificates with chosen validity and extensions, revokes
// them with a reason and a compromise time, and makes CRLs with chosen dates and extensions.
#ifndef TELKODA_TESTS_WINAPI_OPENSSLCA_H
#define TELKODA_TESTS_WINAPI_OPENSSLCA_H

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace telkoda::test {

class OpensslCa {
 public:
  // A root "CN=<name>" with the key usage given (keyCertSign and cRLSign unless told).
  explicit OpensslCa(const std::string& name,
                     const std::string& keyUsage = "critical,keyCertSign,cRLSign");
  OpensslCa(const OpensslCa&) = delete;
  OpensslCa& operator=(const OpensslCa&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string file(const std::string& name) const { return (dir() / name).string(); }
  std::string rootPem() const { return file("root.pem"); }

  // Issues "<id>.pem" and "<id>.key" (and "<id>-bundle.pem", both) to CN=<cn>, fit to sign
  // documents; `distributionPoint`, when given, is its CRL distribution point URL. `dates` are
  // more arguments of openssl ca (-startdate ... -enddate ...); "" gives a year from now.
  void issue(const std::string& id, const std::string& cn, const std::string& distributionPoint,
             const std::string& dates = "");
  // Revokes "<id>.pem"; `how` is "-crl_reason keyCompromise", "-crl_compromise TIME", ...
  void revoke(const std::string& id, const std::string& how);
  // Writes a CRL of what is revoked so far to `out` (PEM); `args` go to openssl ca -gencrl
  // (-crl_lastupdate, -crl_nextupdate, -crlexts SECTION of the configuration).
  std::string crl(const std::string& out, const std::string& args = "");
  // The same CRL as DER.
  std::string crlDer(const std::string& pem, const std::string& out);
  // Runs a command in the folder; throws with its output when it fails.
  void sh(const std::string& command) const;

 private:
  TempDir dir_;
  std::string name_;
};

}  // namespace telkoda::test

#endif
