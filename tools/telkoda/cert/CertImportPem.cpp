// SPDX-License-Identifier: Apache-2.0
// cert import of a PEM file: its certificates, and the keys that go with them.
#include <string>

#include "CertImportFile.h"
#include "CertKeyImport.h"
#include "CertPem.h"
#include "Cli.h"

namespace certcli {
namespace {

// Private key bytes, wiped when they are no longer needed.
struct KeyBytes {
  std::vector<std::vector<BYTE>> keys;
  // Runs on every return from readPemItems, failures included. The vectors are moved in and moved
  // again when the outer one grows, so the bytes wiped here are the only ones this list has had.
  ~KeyBytes() {
    for (std::vector<BYTE>& key : keys) SecureZeroMemory(key.data(), key.size());
  }
};

std::string blockProblem(const PemBlock& block) {
  if (!block.complete) return "the " + block.label + " block is cut short (no END line)";
  if (block.label == "CERTIFICATE" || block.label == "PRIVATE KEY") return std::string();
  if (block.label == "ENCRYPTED PRIVATE KEY")
    return "cannot import an encrypted private key (decrypt it first)";
  std::string problem = "cannot import a PEM block of type " + block.label;
  if (block.label == "RSA PRIVATE KEY" || block.label == "EC PRIVATE KEY")
    problem += " (make it PKCS #8 first: openssl pkcs8 -topk8 -nocrypt)";
  return problem;
}

// A certificate that the file holds twice is imported once.
void addItem(ImportItems& items, CertRef cert) {
  // Dropping the second copy also leaves attachKey one item to find for it; the duplicate's
  // context is freed when the parameter ends.
  const std::string sha1 = thumbprint(cert.get());
  for (const ImportItem& item : items) {
    if (thumbprint(item.cert.get()) == sha1) return;
  }
  items.push_back({std::move(cert), false});
}

// Gives a key of the file to the certificate whose public key it carries.
bool attachKey(const std::string& file, std::vector<BYTE>& key, std::size_t index,
               ImportItems& items, CertKeyContainers& containers) {
  // The index keeps the names of one file's keys apart even when the ticks text is the same, as a
  // container can only be made under a name not yet taken.
  const WideString container = widen("telkoda-import-" + ticksText() + "-" + std::to_string(index));
  ProvRef prov;
  // On success the new container is already noted in containers, so a failure further down needs
  // no cleanup here: their destructor deletes it.
  if (!importKey(key, container, containers, prov)) {
#ifdef _WIN32
    const std::string hint = " (the RSA and AES provider holds RSA keys only)";
#else
    const std::string hint;
#endif
    cli::fileError(file, "the private key cannot be read" + hint + becauseOfLastError());
    return false;
  }
  std::vector<BYTE> publicKey;
  DWORD keySpec = 0;
  // Key and certificate are matched by public key, not by their order in the file, so the public
  // half is read back from the container.
  if (!containerPublicKey(prov.get(), publicKey, keySpec)) {
    cli::fileError(file, "the private key gives no public key" + becauseOfLastError());
    return false;
  }
  for (ImportItem& item : items) {
    // The search ends at the first match: of two certificates with the same public key, the one
    // earlier in the file gets the private key.
    if (!hasPublicKey(item.cert.get(), publicKey)) continue;
    if (!linkKey(item.cert.get(), container, keySpec)) {
      cli::fileError(file, "the private key cannot go with its certificate" + becauseOfLastError());
      return false;
    }
    item.withKey = true;
    return true;
  }
  cli::fileError(file, "the private key belongs to none of its certificates");
  return false;
}

}  // namespace

bool readPemItems(const std::string& file, const std::string& text, ImportItems& items,
                  CertKeyContainers& containers) {
  KeyBytes keys;
  for (const PemBlock& block : pemBlocks(text)) {
    if (const std::string problem = blockProblem(block); !problem.empty()) {
      cli::fileError(file, problem);
      return false;
    }
    std::vector<BYTE> der;
    if (!pemToDer(block, der)) {
      // The block may be a private key and der may hold part of it, so it is wiped before the
      // vector frees its memory.
      SecureZeroMemory(der.data(), der.size());
      cli::fileError(file, "a " + block.label + " block is not valid base64");
      return false;
    }
    if (block.label == "PRIVATE KEY") {
      // Keys wait until all blocks are read, because a key may stand before its certificate.
      keys.keys.push_back(std::move(der));
      continue;
    }
    // The context keeps its own copy of the encoded bytes, so der may end with this round of the
    // loop.
    CertRef cert(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size())));
    if (!cert) {
      cli::fileError(file, "a CERTIFICATE block is not a certificate" + becauseOfLastError());
      return false;
    }
    addItem(items, std::move(cert));
  }
  // Checked before any key is imported, so a file with keys alone fails without making a
  // container.
  if (items.empty()) {
    cli::fileError(file, "holds no certificate");
    return false;
  }
  for (std::size_t i = 0; i < keys.keys.size(); ++i) {
    // One failing key fails the whole file, though items may by then hold linked certificates; the
    // caller must not use them after false.
    if (!attachKey(file, keys.keys[i], i, items, containers)) return false;
  }
  return true;
}

}  // namespace certcli
