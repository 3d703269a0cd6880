// SPDX-License-Identifier: Apache-2.0
#include "OpensslCa.h"

#include <stdexcept>

namespace telkoda::test {
namespace {

// The configuration of `openssl ca`: a plain database in the folder, SHA-256, any subject, and
// the extension sections the tests name.
const char kConfig[] = R"([ ca ]
default_ca = CA_default
[ CA_default ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
crlnumber = ./crlnumber
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
default_crl_days = 30
default_days = 365
[ policy_any ]
commonName = supplied
[ crl_ext ]
authorityKeyIdentifier = keyid:always
[ crl_unknown_critical ]
authorityKeyIdentifier = keyid:always
1.2.3.4.5 = critical,ASN1:NULL
[ crl_keeps_expired ]
authorityKeyIdentifier = keyid:always
2.5.29.60 = DER:180f32303230303130313030303030305a
)";

}  // namespace

// The configuration and the database must be there before the first `openssl ca`. The root comes
// from `openssl req -x509` instead, so index.txt has no entry for it.
OpensslCa::OpensslCa(const std::string& name, const std::string& keyUsage) : name_(name) {
  writeFile(dir() / "ca.cnf", kConfig);
  // `openssl ca` needs an existing index.txt, even an empty one. The serial is hexadecimal: the
  // first certificate issued gets 0x1000.
  sh("mkdir newcerts && : >index.txt && echo 1000 >serial && echo 01 >crlnumber");
  sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 "
     "-subj '/CN=" + name + "' -addext 'basicConstraints=critical,CA:TRUE' "
     "-addext 'keyUsage=" + keyUsage + "' -addext 'subjectKeyIdentifier=hash'");
}

void OpensslCa::sh(const std::string& command) const {
  // The braces send the output of every command in a chain to the log, not just the last one's.
  // The cd also matters to the configuration, whose paths are relative to the folder. Each call
  // overwrites the log.
  const std::string log = file("last.log");
  if (run("cd '" + dir().string() + "' && { " + command + "; } >'" + log + "' 2>&1") != 0)
    throw std::runtime_error(command + ": " + readFile(log));
}

void OpensslCa::issue(const std::string& id, const std::string& cn,
                      const std::string& distributionPoint, const std::string& dates) {
  std::string ext = "[ ext ]\nbasicConstraints = CA:FALSE\n"
                    "keyUsage = critical,digitalSignature,nonRepudiation\n"
                    "authorityKeyIdentifier = keyid\n";
  if (!distributionPoint.empty()) ext += "crlDistributionPoints = URI:" + distributionPoint + "\n";
  writeFile(dir() / (id + ".ext"), ext);
  sh("openssl req -newkey rsa:2048 -nodes -keyout " + id + ".key -out " + id + ".csr -subj '/CN=" +
     cn + "'");
  // Signing also enters the certificate in index.txt, which revoke() and crl() work from. -batch
  // keeps openssl from waiting for answers, and -notext leaves only PEM in the output.
  sh("openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in " + id + ".csr -out " +
     id + ".pem -extfile " + id + ".ext -extensions ext -notext " + dates);
  sh("cat " + id + ".pem " + id + ".key >" + id + "-bundle.pem");
}

// This only marks the entry in index.txt; a CRL made earlier does not change, so call crl()
// afterwards.
void OpensslCa::revoke(const std::string& id, const std::string& how) {
  sh("openssl ca -config ca.cnf -cert root.pem -keyfile root.key -revoke " + id + ".pem " + how);
}

std::string OpensslCa::crl(const std::string& out, const std::string& args) {
  // The default section steps aside when args names its own, as "-crlexts crl_keeps_expired" does.
  const std::string extensions = args.find("-crlexts") == std::string::npos ? "-crlexts crl_ext" : "";
  sh("openssl ca -config ca.cnf -cert root.pem -keyfile root.key -gencrl -out " + out + " " +
     extensions + " " + args);
  return file(out);
}

// `pem` is a full path, as crl() returns it, while `out` is a name inside the folder.
std::string OpensslCa::crlDer(const std::string& pem, const std::string& out) {
  sh("openssl crl -in '" + pem + "' -outform DER -out " + out);
  return file(out);
}

}  // namespace telkoda::test
