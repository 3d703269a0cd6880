// SPDX-License-Identifier: Apache-2.0
#include "VerifyChecks.h"

#include "CertText.h"
#include "ChainFitness.h"
#include "Host.h"
#include "SignerFitness.h"

namespace cli {
namespace {

// Whether the crypt service's description of the signer (simple names of subject and issuer,
// serial) is that of the certificate: the one verification must not describe another signer than
// the certificate that the signature names, whose lines verify prints.
bool describes(const OdSignatureDescriptionData& d, PCCERT_CONTEXT c) {
  return toUtf8(d.sCertSerialNum) == certcli::serialText(c) &&
         toUtf8(d.sCertSubject) == certcli::narrow(certcli::simpleName(c, 0).c_str()) &&
         toUtf8(d.sCertIssuer) ==
             certcli::narrow(certcli::simpleName(c, CERT_NAME_ISSUER_FLAG).c_str());
}

void checkDigest(const certcli::SignatureContents& contents, VerifyOutcome& outcome) {
  bool broken = false;
  const char* weak = certcli::weakDigestName(contents.digestOid(), broken);
  if (weak == nullptr) return;
  if (broken)
    outcome.refuse(std::string("the signature's digest is ") + weak +
                   ", which is broken: one signature can cover two different files; have it "
                   "signed again with SHA-256");
  else
    outcome.warn(std::string("the signature's digest is ") + weak +
                 ", which is weak: have it signed again with SHA-256");
}

// The chain above the signer: each CA whose extended key usage allows no signing purpose
// refuses (as the signer's own does); each certificate signed with a weak digest warns, one
// signed with a broken one refuses.
void checkChain(const Parsed& parsed, PCCERT_CONTEXT signer, VerifyOutcome& outcome) {
  const std::vector<certcli::CertRef> chain = certcli::chainOf(signer, signer->hCertStore);
  for (std::size_t i = 1; i < chain.size() && !parsed.has("--accept-any-usage"); ++i) {
    const std::string unfit = certcli::whyCaMayNotCertifySigners(chain[i].get());
    if (!unfit.empty())
      outcome.refuse("certificate " + certcli::nameText(chain[i].get(), 0) +
                     " of the signer's chain allows no document signing below it: " + unfit +
                     "; --accept-any-usage accepts it");
  }
  for (const certcli::WeakCertificateSignature& w : certcli::weakSignaturesOf(chain)) {
    const std::string what = "certificate " + certcli::nameText(w.certificate, 0) +
                             " is signed by its issuer with " + w.digest;
    if (w.broken)
      outcome.refuse(what + ", which is broken: another certificate can carry the same "
                            "signature; have it issued again with SHA-256");
    else
      outcome.warn(what + ", which is weak: have it issued again with SHA-256");
  }
}

}  // namespace

void checkValidSignature(const Parsed& parsed, const OdSignatureDescriptionData& d,
                         const certcli::SignatureContents& contents, PCCERT_CONTEXT signer,
                         VerifyOutcome& outcome) {
  if (signer != nullptr && !describes(d, signer))
    outcome.refuse("the crypt service describes another certificate (" +
                   toUtf8(d.sCertSubject) + ", serial " + toUtf8(d.sCertSerialNum) +
                   ") than the signer that the signature names, " +
                   certcli::nameText(signer, 0) + ", serial " + certcli::serialText(signer));
  checkDigest(contents, outcome);
  const std::string unfit = signer != nullptr ? certcli::whyItMayNotSign(signer)
                                              : std::string("the signature does not carry it");
  if (!unfit.empty() && !parsed.has("--accept-any-usage"))
    outcome.refuse("certificate " +
                   (signer != nullptr ? certcli::nameText(signer, 0) : toUtf8(d.sCertSubject)) +
                   " may not sign documents: " + unfit + "; --accept-any-usage accepts it");
  if (signer != nullptr) checkChain(parsed, signer, outcome);
  const DWORD carried = contents.attributeBytes();
  if (carried > 0 && !parsed.has("--accept-signer-attribute"))
    outcome.refuse("the files alone are not what was signed: " + std::to_string(carried) +
                   " of the signed bytes come from the signature itself, which anyone may add "
                   "to; --accept-signer-attribute accepts them");
}

}  // namespace cli
