// SPDX-License-Identifier: Apache-2.0
// Chain engines and chains on OpenSSL's verifier. Trust: the certificates of
// the user's Root store and the operating system's CA set (or the engine's
// exclusive root store); intermediates: the user's CA, MY and Trust stores and
// the engine's and the call's additional stores. The certificate's own store is
// searched only when it is passed as one of those, as Windows does. OpenSSL's
// verification errors become CERT_TRUST_* bits per element and for the chain.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/err.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "CertInternals.h"
#include "ChainRevocation.h"
#include "CivilTime.h"
#include "StoreError.h"
#include "CrlRetrieval.h"
#include "Utf.h"

using namespace telkoda::winapi;

namespace {

struct ChainEngine {
  std::vector<HCERTSTORE> additional;  // held open for the engine's life
  HCERTSTORE exclusiveRoot = nullptr;
};

struct ChainContext {
  CERT_CHAIN_CONTEXT pub{};  // first member: PCCERT_CHAIN_CONTEXT points here
  CERT_SIMPLE_CHAIN simple{};
  PCERT_SIMPLE_CHAIN simplePtr = nullptr;
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
  // With the revocation flags: each checked element's account, the CRL it holds, its reason.
  std::vector<CERT_REVOCATION_INFO> revocation;
  std::vector<CERT_REVOCATION_CRL_INFO> crlInfo;
  std::vector<std::u16string> errorTexts;
};

std::mutex g_chainMutex;
std::unordered_set<const void*>& liveEngines() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}
std::unordered_set<const void*>& liveChains() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}

bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// Keeps a store open one more time (the engine's own handle on it).
bool holdStore(HCERTSTORE store) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertStoreImpl* s = liveStore(store);
  if (s == nullptr || s->openHandles == 0) return false;
  ++s->openHandles;
  return true;
}

// Certificates that may take part in a chain, each context held until the chain is built.
class ChainMaterial {
 public:
  ChainMaterial() = default;
  ~ChainMaterial() {
    for (const Entry& e : entries_) CertFreeCertificateContext(e.context);
    for (PCCRL_CONTEXT c : crls_) CertFreeCRLContext(c);
  }
  ChainMaterial(const ChainMaterial&) = delete;
  ChainMaterial& operator=(const ChainMaterial&) = delete;

  void addStore(HCERTSTORE store, bool trusted) {
    if (store == nullptr) return;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
      entries_.push_back({CertDuplicateCertificateContext(c), trusted});
    }
    for (PCCRL_CONTEXT c = CertEnumCRLsInStore(store, nullptr); c != nullptr;
         c = CertEnumCRLsInStore(store, c))
      crls_.push_back(CertDuplicateCRLContext(c));
  }
  // The CRLs of every store searched, each held until the chain is built.
  std::vector<PCCRL_CONTEXT>& crls() { return crls_; }
  // Only read: a store that is not there is not made by looking into it. One that is there but
  // cannot be read (damaged, a change of it left unfinished) adds nothing; its failure is kept.
  void addUserStore(const char16_t* name, bool trusted) {
    HCERTSTORE store = CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
        name);
    if (store == nullptr && GetLastError() != ERROR_FILE_NOT_FOUND && failedCode_ == 0) {
      failedCode_ = GetLastError();
      failedText_ = TelkodaCertStoreLastError();
    }
    if (store == nullptr) return;
    addStore(store, trusted);
    CertCloseStore(store, 0);
  }

  // Hands the verifier the certificates that can be on a path up from the leaf: those whose
  // subject is the issuer of the leaf or of one handed over before. The verifier finds issuers
  // by that name, so the others could never take part, and each taken is parsed only here.
  void select(X509* leaf, X509_STORE* trust, STACK_OF(X509) * untrusted) {
    std::lock_guard<std::recursive_mutex> lock(certLock());
    std::vector<const X509_NAME*> wanted{X509_get_issuer_name(leaf)};
    std::vector<bool> taken(entries_.size(), false);
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        CertContextImpl* c = liveContext(entries_[i].context);
        const X509_NAME* subject = c != nullptr ? subjectNameOf(c) : nullptr;
        if (taken[i] || subject == nullptr || X509_NAME_cmp(subject, wanted[w]) != 0) continue;
        taken[i] = true;
        X509* x509 = x509Of(c);
        if (x509 == nullptr) continue;
        if (entries_[i].trusted) {
          X509_STORE_add_cert(trust, x509);
        } else if (X509_up_ref(x509) == 1 && sk_X509_push(untrusted, x509) == 0) {
          X509_free(x509);
        }
        if (const X509_NAME* issuer = issuerNameOf(c)) wanted.push_back(issuer);
      }
    }
  }

  // The first store that could not be read, as its open failed: 0 when none.
  DWORD failedCode() const { return failedCode_; }
  const std::string& failedText() const { return failedText_; }

 private:
  struct Entry {
    PCCERT_CONTEXT context;
    bool trusted;
  };
  std::vector<Entry> entries_;
  DWORD failedCode_ = 0;
  std::string failedText_;
  std::vector<PCCRL_CONTEXT> crls_;
};

DWORD bitsFor(int error) {
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_EXTENSION:
      return CERT_TRUST_INVALID_EXTENSION;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    case X509_V_ERR_PERMITTED_VIOLATION:
      return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
    case X509_V_ERR_SUBTREE_MINMAX:
      return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
      return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    default:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
  }
}

// Error bits per chain depth, gathered by a callback that lets the verifier
// go on after each error so every problem of the chain is seen.
struct Collected {
  std::vector<DWORD> bits;
};
int collectErrors(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  auto* collected = static_cast<Collected*>(X509_STORE_CTX_get_app_data(ctx));
  const int depth = std::max(0, X509_STORE_CTX_get_error_depth(ctx));
  if (collected->bits.size() <= static_cast<std::size_t>(depth)) {
    collected->bits.resize(static_cast<std::size_t>(depth) + 1, 0);
  }
  collected->bits[static_cast<std::size_t>(depth)] |= bitsFor(X509_STORE_CTX_get_error(ctx));
  return 1;
}

bool validForUsage(X509* leaf, const CERT_USAGE_MATCH& usage) {
  if (usage.Usage.cUsageIdentifier == 0 || usage.Usage.rgpszUsageIdentifier == nullptr) return true;
  auto* eku =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
  if (eku == nullptr) return true;  // no restriction in the certificate
  bool all = true;
  bool any = false;
  for (DWORD i = 0; i < usage.Usage.cUsageIdentifier; ++i) {
    bool found = false;
    for (int k = 0; k < sk_ASN1_OBJECT_num(eku) && !found; ++k) {
      found = oidText(sk_ASN1_OBJECT_value(eku, k)) == usage.Usage.rgpszUsageIdentifier[i];
    }
    all = all && found;
    any = any || found;
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return usage.dwType == USAGE_MATCH_TYPE_OR ? any : all;
}

// The user's system stores that a chain engine searches for intermediates
// besides the stores it is given (Wine's answer as well as Windows').
const char16_t* const kIntermediateStores[] = {u"CA", u"MY", u"Trust"};

// The operating system's CA file (SSL_CERT_FILE, or OpenSSL's default file where there is no CA
// folder), read only when the verifier asks for an issuer that nothing given so far has: a
// chain that ends in the user's Root never parses the file's few hundred certificates. Its
// certificates and CRLs then join the verification's store, as a file loaded at once would.
struct CaFileLookup {
  std::string path;
  bool read = false;
  STACK_OF(X509)* certificates = nullptr;
};

void readCaFile(X509_LOOKUP* lookup, CaFileLookup& file) {
  // What the file's reading puts on the error queue is no error of the chain's, and what the
  // application queued before stays.
  const ErrorQueueMark errors;
  file.read = true;
  file.certificates = sk_X509_new_null();
  BIO* bio = BIO_new_file(file.path.c_str(), "r");
  if (bio == nullptr || file.certificates == nullptr) {
    BIO_free(bio);
    return;
  }
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio_ex(bio, nullptr, nullptr, nullptr,
                                                         libCtx(), nullptr);
  BIO_free(bio);
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1 &&
        X509_up_ref(info->x509) == 1 && sk_X509_push(file.certificates, info->x509) <= 0)
      X509_free(info->x509);
    if (info->crl != nullptr) X509_STORE_add_crl(store, info->crl);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

int caFileBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* ret) {
  auto* file = static_cast<CaFileLookup*>(X509_LOOKUP_get_method_data(lookup));
  if (file == nullptr || type != X509_LU_X509) return 0;
  if (!file->read) readCaFile(lookup, *file);
  for (int i = 0; file->certificates != nullptr && i < sk_X509_num(file->certificates); ++i) {
    X509* c = sk_X509_value(file->certificates, i);
    if (X509_NAME_cmp(X509_get_subject_name(c), name) != 0) continue;
    // A lookup lends its object, as OpenSSL's own do: the verifier takes its own reference, and
    // the store and this lookup keep theirs.
    if (X509_OBJECT_set1_X509(ret, c) != 1) return 0;
    X509_free(c);
    return 1;
  }
  return 0;
}

void freeCaFileLookup(X509_LOOKUP* lookup) {
  auto* file = static_cast<CaFileLookup*>(X509_LOOKUP_get_method_data(lookup));
  if (file != nullptr) sk_X509_pop_free(file->certificates, X509_free);
  delete file;
}

// The method is the stand-in's own object, made once and kept for the process.
X509_LOOKUP_METHOD* caFileMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("telkoda: system CA file, read when needed");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, caFileBySubject);
      X509_LOOKUP_meth_set_free(m, freeCaFileLookup);
    }
    return m;
  }();
  return method;
}

void addCaFile(X509_STORE* store, const char* path) {
  X509_LOOKUP_METHOD* method = caFileMethod();
  X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  if (lookup == nullptr) return;
  auto* file = new CaFileLookup;
  file->path = path;
  X509_LOOKUP_set_method_data(lookup, file);
}

// Trust: the engine's exclusive root store, or the user's Root store and the operating system's
// CA set. Intermediates: the user's CA, MY and Trust stores, the engine's and the call's
// additional stores.
void gatherMaterial(const ChainEngine* engine, HCERTSTORE additional, X509_STORE* store,
                    ChainMaterial& material) {
  if (engine != nullptr && engine->exclusiveRoot != nullptr) {
    material.addStore(engine->exclusiveRoot, true);
  } else {
    material.addUserStore(u"Root", true);
    // The operating system's CA set, looked up by hash when needed: where OpenSSL's own default
    // paths are, SSL_CERT_DIR and SSL_CERT_FILE moving them as they do for every OpenSSL program.
    const char* dirSetting = std::getenv(X509_get_default_cert_dir_env());
    const char* fileSetting = std::getenv(X509_get_default_cert_file_env());
    const char* dir = dirSetting != nullptr ? dirSetting : X509_get_default_cert_dir();
    const char* file = fileSetting != nullptr ? fileSetting : X509_get_default_cert_file();
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    struct stat st {};
    if (lookup != nullptr && (dirSetting != nullptr || stat(dir, &st) == 0)) {
      X509_LOOKUP_add_dir(lookup, dir, X509_FILETYPE_PEM);
    }
    if (fileSetting != nullptr || lookup == nullptr || stat(dir, &st) != 0) {
      addCaFile(store, file);
    }
  }
  for (const char16_t* name : kIntermediateStores) material.addUserStore(name, false);
  material.addStore(additional, false);
  if (engine != nullptr) {
    for (HCERTSTORE s : engine->additional) material.addStore(s, false);
  }
}

// Runs the verifier at time `at`; the path it built and the error bits per
// depth. The path stays valid while `ctx` lives.
STACK_OF(X509) * verifyPath(X509_STORE_CTX* ctx, std::time_t at, Collected& collected) {
  // The context's application slot, which is the stand-in's since the context is: a slot of
  // its own (X509_STORE_CTX_get_ex_new_index) would be registered for the whole process.
  X509_STORE_CTX_set_app_data(ctx, &collected);
  X509_STORE_CTX_set_verify_cb(ctx, collectErrors);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), at);
  X509_verify_cert(ctx);
  return X509_STORE_CTX_get0_chain(ctx);
}

// Signatures that Windows no longer trusts in a chain: an RSA key below 1024 bits (refused since
// 2012) wherever it is, the signer's own included, and a signature made with MD5, MD4 or MD2 on
// any certificate but a self-signed top, whose trust comes from being a root, not from its
// signature.
constexpr int kLeastRsaBits = 1024;

bool weakKey(X509* x) {
  EVP_PKEY* key = X509_get0_pubkey(x);
  if (key == nullptr) return false;
  const int type = EVP_PKEY_get_base_id(key);
  return (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) &&
         EVP_PKEY_get_bits(key) < kLeastRsaBits;
}

bool weakDigest(X509* x) {
  int digest = NID_undef;
  if (OBJ_find_sigid_algs(X509_get_signature_nid(x), &digest, nullptr) != 1) return false;
  return digest == NID_md5 || digest == NID_md4 || digest == NID_md2;
}

void markWeakSignatures(X509* leaf, STACK_OF(X509) * path, std::vector<DWORD>& bits) {
  const int length = path ? sk_X509_num(path) : 0;
  bits.resize(std::max<std::size_t>(bits.size(), static_cast<std::size_t>(std::max(length, 1))), 0);
  for (int i = 0; i < std::max(length, 1); ++i) {
    X509* x = (i == 0 || path == nullptr) ? leaf : sk_X509_value(path, i);
    const bool selfSignedTop = i + 1 == length && X509_check_issued(x, x) == X509_V_OK;
    if (weakKey(x) || (!selfSignedTop && weakDigest(x)))
      bits[static_cast<std::size_t>(i)] |=
          CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_HAS_WEAK_SIGNATURE;
  }
}

// The chain context for a verified path: one simple chain, its elements
// from the leaf up, each with its own error bits.
std::unique_ptr<ChainContext> chainContextOf(PCCERT_CONTEXT leafContext, X509* leaf,
                                             STACK_OF(X509) * path, std::vector<DWORD> bits,
                                             std::vector<RevocationResult> revocation) {
  const int length = path ? sk_X509_num(path) : 0;
  auto chain = std::make_unique<ChainContext>();
  chain->elements.resize(static_cast<std::size_t>(std::max(length, 1)));
  bits.resize(chain->elements.size(), 0);
  revocation.resize(revocation.empty() ? 0 : chain->elements.size());
  chain->revocation.resize(revocation.size());
  chain->crlInfo.resize(revocation.size());
  chain->errorTexts.resize(revocation.size());
  for (std::size_t i = 0; i < revocation.size(); ++i) {
    const RevocationResult& r = revocation[i];
    if (r.result == 0 && r.crl == nullptr) continue;  // not checked
    bits[i] |= r.errorBits;
    CERT_REVOCATION_INFO& info = chain->revocation[i];
    info.cbSize = sizeof(CERT_REVOCATION_INFO);
    info.dwRevocationResult = r.result;
    if (r.crl != nullptr) {
      CERT_REVOCATION_CRL_INFO& crl = chain->crlInfo[i];
      crl.cbSize = sizeof(CERT_REVOCATION_CRL_INFO);
      crl.pBaseCrlContext = r.crl;  // the chain's reference now
      crl.pCrlEntry = r.entry;
      info.pCrlInfo = &crl;
    }
    chain->errorTexts[i] = utf8ToUtf16(r.reason);
  }
  DWORD all = 0;
  for (std::size_t i = 0; i < chain->elements.size(); ++i) {
    CERT_CHAIN_ELEMENT& e = chain->elements[i];
    e.cbSize = sizeof(CERT_CHAIN_ELEMENT);
    X509* x = (i == 0 || path == nullptr) ? leaf : sk_X509_value(path, static_cast<int>(i));
    if (i == 0) {
      e.pCertContext = CertDuplicateCertificateContext(leafContext);
    } else {
      const std::vector<unsigned char> der = toDer(x, i2d_X509);
      e.pCertContext = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                    static_cast<DWORD>(der.size()));
    }
    e.TrustStatus.dwErrorStatus = bits[i];
    if (i < chain->revocation.size() && chain->revocation[i].cbSize != 0) {
      e.pRevocationInfo = &chain->revocation[i];
      if (!chain->errorTexts[i].empty()) e.pwszExtendedErrorInfo = chain->errorTexts[i].c_str();
    }
    if (X509_check_issued(x, x) == X509_V_OK)
      e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    if (i + 1 < chain->elements.size())
      e.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
    all |= bits[i];
    chain->elementPtrs.push_back(&e);
  }
  chain->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
  chain->simple.TrustStatus.dwErrorStatus = all;
  chain->simple.cElement = static_cast<DWORD>(chain->elements.size());
  chain->simple.rgpElement = chain->elementPtrs.data();
  chain->simplePtr = &chain->simple;
  chain->pub.cbSize = sizeof(CERT_CHAIN_CONTEXT);
  chain->pub.TrustStatus.dwErrorStatus = all;
  chain->pub.TrustStatus.dwInfoStatus =
      chain->elements.back().TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED;
  chain->pub.cChain = 1;
  chain->pub.rgpChain = &chain->simplePtr;
  return chain;
}

// The revocation state of each element that the flags ask about (END_CERT: the leaf; CHAIN:
// every one; CHAIN_EXCLUDE_ROOT: every one but a self-signed top), from the CRLs of the stores
// searched and, per certificate, those of its distribution points (the retrieval's cache alone
// with CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY). Empty when no flag asks.
std::vector<RevocationResult> checkRevocation(X509* leaf, STACK_OF(X509) * path, std::time_t at,
                                              DWORD flags, const std::vector<PCCRL_CONTEXT>& crls) {
  std::vector<RevocationResult> out;
  const bool endOnly = (flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) != 0;
  const bool chain = (flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN) != 0;
  const bool excludeRoot = (flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) != 0;
  if (!endOnly && !chain && !excludeRoot) return out;
  const int length = std::max(path != nullptr ? sk_X509_num(path) : 0, 1);
  out.resize(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    if (i > 0 && !chain && !excludeRoot) break;
    X509* subject = (i == 0 || path == nullptr) ? leaf : sk_X509_value(path, i);
    const bool selfSigned = X509_check_issued(subject, subject) == X509_V_OK;
    if (i + 1 == length && selfSigned && !chain) break;  // the root, left out
    RevocationResult& r = out[static_cast<std::size_t>(i)];
    X509* issuer = i + 1 < length ? sk_X509_value(path, i + 1) : selfSigned ? subject : nullptr;
    if (issuer == nullptr) {
      r.errorBits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
      r.result = static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE);
      r.reason = "the issuer of the certificate is not at hand, so neither is its CRL";
      continue;
    }
    std::vector<PCCRL_CONTEXT> candidates(crls);
    RetrievedCrls fetched = retrieveCrls(subject, (flags & CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY) != 0);
    candidates.insert(candidates.end(), fetched.crls.begin(), fetched.crls.end());
    r = revocationFromCrls(subject, issuer, candidates, at);
    if (r.errorBits != CERT_TRUST_IS_REVOKED && r.errorBits != 0 && !fetched.problems.empty())
      r.reason += "; " + fetched.problems;
  }
  return out;
}

// `failedCode` and `failedText`: the failure of the first of the user's stores that could not be
// read (0 when none).
std::unique_ptr<ChainContext> buildChain(const ChainEngine* engine, PCCERT_CONTEXT leafContext,
                                         X509* leaf, std::time_t at, HCERTSTORE additional,
                                         const CERT_CHAIN_PARA& para, DWORD flags,
                                         DWORD& failedCode, std::string& failedText) {
  Ossl<X509_STORE> store(X509_STORE_new());
  Ossl<STACK_OF(X509)> untrusted(sk_X509_new_null());
  Ossl<X509_STORE_CTX> ctx(X509_STORE_CTX_new_ex(libCtx(), nullptr));
  if (!store || !untrusted || !ctx) return nullptr;
  ChainMaterial material;
  gatherMaterial(engine, additional, store.get(), material);
  failedCode = material.failedCode();
  failedText = material.failedText();
  material.select(leaf, store.get(), untrusted.get());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1) {
    return nullptr;
  }
  Collected collected;
  STACK_OF(X509)* path = verifyPath(ctx.get(), at, collected);
  collected.bits.resize(std::max<std::size_t>(collected.bits.size(), 1), 0);
  markWeakSignatures(leaf, path, collected.bits);
  if (!validForUsage(leaf, para.RequestedUsage))
    collected.bits[0] |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
  std::vector<RevocationResult> revocation =
      checkRevocation(leaf, path, at, flags, material.crls());
  return chainContextOf(leafContext, leaf, path, std::move(collected.bits), std::move(revocation));
}

}  // namespace

BOOL WINAPI CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig,
                                             HCERTCHAINENGINE* phChainEngine) {
  const ErrorQueueMark errors;
  // 64: up to CycleDetectionModulus; 80: with the exclusive stores; 88: with
  // dwExclusiveFlags (x64 sizes).
  if (phChainEngine == nullptr || pConfig == nullptr ||
      (pConfig->cbSize != 64 && pConfig->cbSize != 80 && pConfig->cbSize != 88)) {
    return fail(E_INVALIDARG);
  }
  *phChainEngine = nullptr;
  auto engine = std::make_unique<ChainEngine>();
  if (pConfig->cAdditionalStore != 0 && pConfig->rghAdditionalStore == nullptr)
    return fail(E_INVALIDARG);
  for (DWORD i = 0; i < pConfig->cAdditionalStore; ++i) {
    if (!holdStore(pConfig->rghAdditionalStore[i])) return fail(E_INVALIDARG);
    engine->additional.push_back(pConfig->rghAdditionalStore[i]);
  }
  if (pConfig->cbSize >= 80 && pConfig->hExclusiveRoot != nullptr) {
    if (!holdStore(pConfig->hExclusiveRoot)) return fail(E_INVALIDARG);
    engine->exclusiveRoot = pConfig->hExclusiveRoot;
  }
  std::lock_guard<std::mutex> lock(g_chainMutex);
  liveEngines().insert(engine.get());
  *phChainEngine = engine.release();
  return TRUE;
}

VOID WINAPI CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine) {
  const ErrorQueueMark errors;
  std::unique_ptr<ChainEngine> engine;
  {
    std::lock_guard<std::mutex> lock(g_chainMutex);
    if (liveEngines().erase(hChainEngine) == 0) return;
    engine.reset(static_cast<ChainEngine*>(hChainEngine));
  }
  for (HCERTSTORE s : engine->additional) CertCloseStore(s, 0);
  if (engine->exclusiveRoot != nullptr) CertCloseStore(engine->exclusiveRoot, 0);
}

BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                    LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                    PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                                    LPVOID /*pvReserved*/, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  const ErrorQueueMark errors;
  if (ppChainContext == nullptr) return fail(E_INVALIDARG);
  *ppChainContext = nullptr;
  if (pChainPara == nullptr || pChainPara->cbSize < sizeof(CERT_CHAIN_PARA))
    return fail(E_INVALIDARG);
  const ChainEngine* engine = nullptr;
  if (hChainEngine != HCCE_CURRENT_USER && hChainEngine != HCCE_LOCAL_MACHINE) {
    std::lock_guard<std::mutex> lock(g_chainMutex);
    if (liveEngines().count(hChainEngine) == 0) return fail(E_INVALIDARG);
    engine = static_cast<const ChainEngine*>(hChainEngine);
  }
  PCCERT_CONTEXT leafContext = CertDuplicateCertificateContext(pCertContext);
  if (leafContext == nullptr) return fail(E_INVALIDARG);
  Ossl<X509> leaf = copyX509(leafContext);
  std::time_t at = std::time(nullptr);
  if (pTime != nullptr) {
    const std::uint64_t ticks = fileTimeTicks(*pTime);
    at = ticks < kUnixEpochTicks
             ? 0
             : static_cast<std::time_t>((ticks - kUnixEpochTicks) / kTicksPerSecond);
  }
  DWORD failedCode = 0;
  std::string failedText;
  std::unique_ptr<ChainContext> chain =
      leaf ? buildChain(engine, leafContext, leaf.get(), at, hAdditionalStore, *pChainPara, dwFlags,
                        failedCode, failedText)
           : nullptr;
  CertFreeCertificateContext(leafContext);
  if (chain == nullptr) return fail(NTE_NO_MEMORY);
  std::lock_guard<std::mutex> lock(g_chainMutex);
  liveChains().insert(chain.get());
  *ppChainContext = &chain.release()->pub;
  // The chain is built without a store that could not be read: its failure stays the thread's
  // last error (ERROR_FILE_CORRUPT for a damaged one), so that a caller can tell a missing
  // issuer from a store it could not look into; else the last error is ERROR_SUCCESS.
  if (failedCode != 0) {
    storeError(failedCode, failedText);
  } else {
    SetLastError(ERROR_SUCCESS);
  }
  return TRUE;
}

VOID WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  const ErrorQueueMark errors;
  std::unique_ptr<ChainContext> chain;
  {
    std::lock_guard<std::mutex> lock(g_chainMutex);
    if (liveChains().erase(pChainContext) == 0) return;
    chain.reset(reinterpret_cast<ChainContext*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext)));
  }
  for (CERT_CHAIN_ELEMENT& e : chain->elements) CertFreeCertificateContext(e.pCertContext);
  for (CERT_REVOCATION_CRL_INFO& c : chain->crlInfo) CertFreeCRLContext(c.pBaseCrlContext);
}
