// SPDX-License-Identifier: Apache-2.0
#include "StoreTestSupport.h"

#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ReachableCopy.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace telkoda::test {
namespace {

// Gives the certificate store tests three kinds of help: reading a store folder, running work in a
// child process, and building PKCS #12 data. The children are forked; as root they first become
// the unprivileged user, and their results return through a pipe or through temporary files. The
// PKCS #12 builders create each part with cheap parameters, then overwrite the numbers stored in
// it, so a huge count costs no derivation. Parts are assembled from the inside out, because each
// packing step serializes what it is given and later edits to the source would not reach the
// result.
constexpr uid_t kNobody = 65534;

// In a child: becomes the unprivileged user; false when that failed.
bool dropPrivileges() {
  // Without root there is no identity to give up, so the work goes on as the current user and this
  // counts as success.
  if (geteuid() != 0) return true;
  // Groups and group id go first: once setuid has replaced root, the process may no longer change
  // them.
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
         geteuid() == kNobody;
}

std::string readAll(int fd) {
  // The loop ends at end of file, which a pipe reports only after every copy of its write end is
  // closed. A read error ends it too, with what came so far.
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string fileContent(std::FILE* file) {
  // The child wrote through a duplicate of this descriptor, which shares the file offset, so the
  // position stands at the end of the output until it is reset.
  std::rewind(file);
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  return out;
}

// The program itself when the unprivileged user may run it, with the libraries beside it; else a
// copy of them where that user may (a tree under a folder of mode 0700, such as /root, is
// closed to it), and in `environment` the sanitizer settings that name copies of their files.
std::string reachableProgram(const std::string& program,
                             std::vector<std::string>& environment) {
  if (geteuid() != 0) return program;
  // Two levels up, then lib: /b/bin/tool gives /b/lib.
  const fs::path lib = fs::path(program).parent_path().parent_path() / "lib";
  // The probe needs a child because giving up root cannot be undone here. A non-empty answer, even
  // a failed fork, counts as unreachable and leads to the copy.
  const std::string reached = runUnprivileged([&]() -> std::string {
    if (access(program.c_str(), X_OK) != 0) return "no";
    if (fs::exists(lib) && access(lib.c_str(), R_OK | X_OK) != 0) return "no";
    return "";
  });
  if (reached.empty()) return program;
  // Made on the first need and kept until the process ends, so later runs reuse it.
  static const ReachableCopy s_copy(program);
  environment = s_copy.environment();
  return s_copy.program();
}

}  // namespace

// The mode stands in front of the content, so a change of rights alone makes two snapshots differ:
// a file of mode 0600 holding "ab" becomes "0600 ab". Subfolders are listed but not entered.
std::map<std::string, std::string> folderSnapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name == ".lock") continue;
    struct stat st {};
    stat(entry.path().c_str(), &st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
    files[name] = mode + (S_ISREG(st.st_mode) ? readFile(entry.path()) : std::string("(folder)"));
  }
  return files;
}

std::vector<std::string> storeFiles(const fs::path& folder) {
  std::vector<std::string> names;
  // The map is sorted by key, which gives the name order.
  for (const auto& [name, content] : folderSnapshot(folder)) names.push_back(name);
  return names;
}

// The same choice as dropPrivileges makes, so what is given to this id belongs to the user that
// the child becomes.
uid_t unprivilegedUid() {
  return geteuid() == 0 ? kNobody : geteuid();
}

gid_t unprivilegedGid() {
  return geteuid() == 0 ? kNobody : getegid();
}

// If this throws, the destructor below does not run, but the already built dir_ is still
// destroyed.
UnprivilegedDir::UnprivilegedDir() {
  if (chown(path().c_str(), unprivilegedUid(), unprivilegedGid()) != 0)
    throw std::runtime_error("chown failed");
}

// This body runs before dir_ is destroyed, so the rights are back by the time the folder is
// removed.
UnprivilegedDir::~UnprivilegedDir() {
  // The tests take rights away; the folder's removal needs them back.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path(), ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder only on the next increment, so a folder of mode 0 is opened up
    // here before its entries are read.
    chmod(it->path().c_str(), 0700);
  }
}

// The work's captures are copies in the child: changes it makes to variables are lost, and only
// the returned text crosses the pipe.
std::string runUnprivileged(const std::function<std::string()>& work) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(pipeFds[0]);
    const std::string result = dropPrivileges() ? work() : "cannot become the unprivileged user";
    if (!result.empty() && write(pipeFds[1], result.data(), result.size()) < 0) _exit(2);
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // While the parent holds its own write end, readAll would never see the end of the pipe.
  close(pipeFds[1]);
  // Reading comes before waiting: a result larger than the pipe's buffer blocks the child until
  // someone drains it, and waiting first would hang both.
  const std::string result = readAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The message shows the raw wait status, not the exit code: an exit with 2 reads as 512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended abnormally (status " + std::to_string(status) + ") " + result;
  return result;
}

Ran runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, bool unprivileged,
               const std::function<void()>& prepare) {
  Ran ran;
  std::vector<std::string> settings = env;
  std::vector<std::string> copySettings;
  // Settled before the fork below, since this probes with a child of its own and keeps its copy in
  // this process.
  const std::string runnable = unprivileged ? reachableProgram(program, copySettings) : program;
  // Appended last, so on an equal name the setting of the copy replaces the caller's.
  settings.insert(settings.end(), copySettings.begin(), copySettings.end());
  // Files rather than pipes: the program can fill both streams without a reader, and the parent
  // can simply wait.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const pid_t pid = fork();
  if (pid == 0) {
    // Done while still privileged; the open descriptors stay usable after the change of user and
    // across execv.
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    if (unprivileged && !dropPrivileges()) _exit(126);
    // putenv keeps the pointer instead of copying, so the strings must live until execv;
    // `settings` does, in the child's memory.
    for (const std::string& entry : settings) putenv(const_cast<char*>(entry.c_str()));
    // Runs with the user already changed and both streams redirected, so whatever it prints lands
    // in the captured output.
    if (prepare) prepare();
    std::vector<char*> argv{const_cast<char*>(runnable.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(runnable.c_str(), argv.data());
    // Reached only when execv failed. Status 127 thus can mean that the program did not start, and
    // 126 that the user could not be changed.
    _exit(127);
  }
  int status = 0;
  // After a normal exit only `status` is set, after a signal only `signal`: a SIGKILL leaves -1
  // and 9. When the fork failed both keep their defaults.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    ran.status = WEXITSTATUS(status);
  else if (pid > 0 && WIFSIGNALED(status))
    ran.signal = WTERMSIG(status);
  ran.out = fileContent(out);
  ran.err = fileContent(err);
  std::fclose(out);
  std::fclose(err);
  return ran;
}

HCERTSTORE openUserStore(const char16_t* name, DWORD flags) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                       CERT_SYSTEM_STORE_CURRENT_USER | flags, name);
}

std::string simpleName(PCCERT_CONTEXT c) {
  WCHAR buffer[128];
  CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer, 128);
  return narrow(buffer);
}

std::vector<std::string> certificateNames(HCERTSTORE store) {
  std::vector<std::string> names;
  // Each call frees the context passed in, so `c` must not be freed or kept by the loop body;
  // running to the end leaves nothing to release.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    names.push_back(simpleName(c));
  }
  return names;
}

std::string telkodaPath() {
  const char* dir = std::getenv("TELKODA_BIN_DIR");
  return dir ? std::string(dir) + "/telkoda" : std::string();
}

std::string bioText(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before BIO_free.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pkcs12Of(X509* cert, EVP_PKEY* key, const char* password) {
  // The zeros leave ciphers and iteration counts to OpenSSL. A key that does not match the
  // certificate makes this fail, and the caller gets an empty string.
  PKCS12* p12 = PKCS12_create(password, "test", key, cert, nullptr, 0, 0, 0, 0, 0);
  if (p12 == nullptr) return {};
  std::string blob(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)), '\0');
  // i2d moves the pointer it is given past the written bytes, hence a separate variable. The call
  // with null before it only measured the length.
  auto* p = reinterpret_cast<unsigned char*>(blob.data());
  i2d_PKCS12(p12, &p);
  PKCS12_free(p12);
  return blob;
}

namespace {

constexpr int kPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;

// An ASN.1 INTEGER of the decimal value.
void setInteger(ASN1_INTEGER* target, const std::string& decimal) {
  // Starting from null lets BN_dec2bn allocate the number, which takes a sign and any size, beyond
  // 64 bits too.
  BIGNUM* number = nullptr;
  BN_dec2bn(&number, decimal.c_str());
  BN_to_ASN1_INTEGER(number, target);
  BN_free(number);
}

// Gives a password-based algorithm another iteration count, without deriving anything.
void setCount(X509_ALGOR* target, const std::string& count) {
  // A null salt means a random one, so the target gets a new salt along with the new count. Data
  // encrypted before no longer decrypts, whatever the count. The target must already use kPbe, as
  // that is what gets written back.
  X509_ALGOR* fresh = PKCS5_pbe_set(kPbe, 1, nullptr, 8);
  PBEPARAM* pbe = static_cast<PBEPARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), fresh->parameter));
  setInteger(pbe->iter, count);
  ASN1_STRING* packed = nullptr;
  ASN1_item_pack(pbe, ASN1_ITEM_rptr(PBEPARAM), &packed);
  // The target takes ownership of `packed`, so it is not freed here.
  X509_ALGOR_set0(target, OBJ_nid2obj(kPbe), V_ASN1_SEQUENCE, packed);
  PBEPARAM_free(pbe);
  X509_ALGOR_free(fresh);
}

}  // namespace

std::string pfxWithCount(PfxCountAt where, long count) {
  return pfxWithCount(where, std::to_string(count));
}

// Only the part named by `where` is altered. The key bag and the encrypted safe are patched before
// they are packed further; the MAC count is patched last, on the finished structure. Only the kMac
// case has a MAC at all.
std::string pfxWithCount(PfxCountAt where, const std::string& count) {
  CertPtr cert = makeCert({{{"CN", "Counted"}}, 0x91});
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(testKey(0));
  PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create_pkcs8_encrypt(kPbe, "pw", -1, nullptr, 8, 1, p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (where == PfxCountAt::kShroudedKeyBag) {
    X509_ALGOR* alg = nullptr;
    // The getters return the bag's own structure, so setCount edits it in place and the ciphertext
    // stays as it was.
    X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(keyBag)), &alg, nullptr);
    setCount(alg, count);
  }
  STACK_OF(PKCS12_SAFEBAG)* keyBags = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(keyBags, keyBag);
  STACK_OF(PKCS12_SAFEBAG)* certBags = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(certBags, PKCS12_SAFEBAG_create_cert(cert.get()));
  PKCS7* certSafe = PKCS12_pack_p7encdata(kPbe, "pw", -1, nullptr, 8, 1, certBags);
  if (where == PfxCountAt::kEncryptedSafe)
    setCount(certSafe->d.encrypted->enc_data->algorithm, count);
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  sk_PKCS7_push(safes, PKCS12_pack_p7data(keyBags));
  sk_PKCS7_push(safes, certSafe);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  if (where == PfxCountAt::kMac) {
    // Two iterations, not one: one is the default that OpenSSL leaves out, and then there would be
    // no INTEGER to overwrite.
    PKCS12_set_mac(p12, "pw", -1, nullptr, 8, 2, EVP_sha256());
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    setInteger(const_cast<ASN1_INTEGER*>(iter), count);
  }
  std::string blob(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)), '\0');
  auto* p = reinterpret_cast<unsigned char*>(blob.data());
  i2d_PKCS12(p12, &p);
  PKCS12_free(p12);
  // Packing serialized the contents, so the stacks still belong to this function. Freeing `safes`
  // also frees certSafe.
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  return blob;
}

namespace {

std::string derOfPfx(PKCS12* p12) {
  std::string blob(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)), '\0');
  auto* p = reinterpret_cast<unsigned char*>(blob.data());
  i2d_PKCS12(p12, &p);
  return blob;
}

// Gives a PBES2 algorithm with scrypt these parameters, without deriving anything (OpenSSL's
// own setter refuses what it cannot run).
void setScrypt(X509_ALGOR* alg, std::uint64_t n, std::uint64_t r, std::uint64_t p) {
  // The scrypt numbers sit two encodings deep. Unpacking gives decoded copies, so a change counts
  // only after it is packed again.
  PBE2PARAM* pbe2 = static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  SCRYPT_PARAMS* params = static_cast<SCRYPT_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter));
  ASN1_INTEGER_set_uint64(params->costParameter, n);
  ASN1_INTEGER_set_uint64(params->blockSize, r);
  ASN1_INTEGER_set_uint64(params->parallelizationParameter, p);
  // The inner parameters are replaced first, because packing pbe2 below serializes them.
  ASN1_TYPE_free(pbe2->keyfunc->parameter);
  pbe2->keyfunc->parameter = ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), params, nullptr);
  ASN1_TYPE_free(alg->parameter);
  alg->parameter = ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, nullptr);
  SCRYPT_PARAMS_free(params);
  PBE2PARAM_free(pbe2);
}

// Encrypts the key anew into the shrouded bag, with scrypt of these parameters and the memory
// that they need (OpenSSL's own PKCS #8 encryption holds scrypt to 32 MiB), the cipher and its IV
// as the bag's algorithm names them (AES-256-CBC).
void encryptWithScrypt(X509_SIG* sig, const PKCS8_PRIV_KEY_INFO* p8, const char* password,
                       std::uint64_t n, std::uint64_t r, std::uint64_t p) {
  // Only the ciphertext is replaced. Salt and IV are read from the algorithm, which must already
  // name the same n, r and p, or a reader would derive another key.
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* encrypted = nullptr;
  X509_SIG_getm(sig, &alg, &encrypted);
  PBE2PARAM* pbe2 = static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  SCRYPT_PARAMS* params = static_cast<SCRYPT_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter));
  unsigned char iv[16] = {};
  ASN1_TYPE_get_octetstring(pbe2->encryption->parameter, iv, sizeof iv);
  unsigned char key[32] = {};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // The working memory of scrypt as OpenSSL counts it: n = 1024, r = 8, p = 1 give 128 * 8 * 1027
  // = 1051648 bytes.
  std::uint64_t maxmem = 128 * r * (n + p + 2);
  // The KDF takes these two as 32-bit values, so for a real encryption they must fit.
  std::uint32_t r32 = static_cast<std::uint32_t>(r), p32 = static_cast<std::uint32_t>(p);
  // The entries point at the variables rather than copying them, so all must live until the
  // derivation.
  OSSL_PARAM settings[] = {
      OSSL_PARAM_construct_octet_string("pass", const_cast<char*>(password), std::strlen(password)),
      OSSL_PARAM_construct_octet_string("salt", params->salt->data,
                                        static_cast<std::size_t>(params->salt->length)),
      OSSL_PARAM_construct_uint64("n", &n), OSSL_PARAM_construct_uint32("r", &r32),
      OSSL_PARAM_construct_uint32("p", &p32), OSSL_PARAM_construct_uint64("maxmem_bytes", &maxmem),
      OSSL_PARAM_construct_end()};
  EVP_KDF_derive(kctx, key, sizeof key, settings);
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(kdf);
  unsigned char* der = nullptr;
  const int derLength = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  // CBC padding adds 1 to 16 bytes: 138 bytes of key encoding become 144.
  std::vector<unsigned char> out(static_cast<std::size_t>(derLength) + 16);
  int length = 0, last = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), key, iv, nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &length, der, derLength);
  EVP_EncryptFinal_ex(ctx, out.data() + length, &last);
  EVP_CIPHER_CTX_free(ctx);
  ASN1_OCTET_STRING_set(encrypted, out.data(), length + last);
  OPENSSL_free(der);
  SCRYPT_PARAMS_free(params);
  PBE2PARAM_free(pbe2);
}

// The caller owns the bag returned. Both branches first encrypt the key cheaply under "pw" and
// then alter the stored parameters as asked.
PKCS12_SAFEBAG* shroudedKeyBag(EVP_PKEY* key, const PfxParts& parts) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  PKCS12_SAFEBAG* bag = nullptr;
  if (parts.scrypt) {
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    X509_ALGOR* alg = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 8, nullptr, 1024, 8, 1);
    // The signature structure takes over `alg` but not `p8`, which stays in use below and is freed
    // at the end.
    X509_SIG* sig = PKCS8_set0_pbe("pw", -1, p8, alg);
    X509_ALGOR* own = nullptr;
    X509_SIG_getm(sig, &own, nullptr);
    setScrypt(own, parts.n, parts.r, parts.p);
    // Must follow setScrypt, so that the ciphertext and the stored parameters agree.
    if (parts.scryptForReal) encryptWithScrypt(sig, p8, "pw", parts.n, parts.r, parts.p);
    bag = PKCS12_SAFEBAG_create0_pkcs8(sig);
  } else {
    bag = PKCS12_SAFEBAG_create_pkcs8_encrypt(kPbe, "pw", -1, nullptr, 8, 1, p8);
    X509_ALGOR* alg = nullptr;
    X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)), &alg, nullptr);
    // Skipped for 1 because setCount would also change the salt and leave a bag meant to open
    // unreadable.
    if (parts.bagIterations != 1) setCount(alg, std::to_string(parts.bagIterations));
  }
  PKCS8_PRIV_KEY_INFO_free(p8);
  return bag;
}

// DER of one element with a short or long length.
std::string derElement(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  // Below 128 the length is a single byte. Above, a byte of 0x80 plus the number of length bytes
  // comes first, then the length, high byte first: 300 gives 82 01 2C.
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    std::string length;
    for (std::size_t n = content.size(); n != 0; n >>= 8) length.insert(0, 1, static_cast<char>(n));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  return out + content;
}

// The bags inside one safe contents bag: SafeBag { bagId safeContentsBag, [0] SafeContents }.
STACK_OF(PKCS12_SAFEBAG) * wrappedInSafeContents(STACK_OF(PKCS12_SAFEBAG) * bags) {
  // Consumes the stack passed in and returns a new one holding a single bag, so a caller must
  // replace its pointer with the result.
  unsigned char* der = nullptr;
  const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(bags), &der,
                              ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
  const std::string inner(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  const std::string oid("\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x0a\x01\x06", 13);
  const std::string bag = derElement(0x30, oid + derElement(0xa0, inner));
  const auto* p = reinterpret_cast<const unsigned char*>(bag.data());
  STACK_OF(PKCS12_SAFEBAG)* out = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(out, d2i_PKCS12_SAFEBAG(nullptr, &p, static_cast<long>(bag.size())));
  return out;
}

}  // namespace

// The bags are complete before they are wrapped, the wrapped bags before they go into a safe, and
// the safes before the MAC.
std::string pfxOf(const PfxParts& parts) {
  CertPtr cert = makeCert({{{"CN", "Built"}}, 0x95});
  STACK_OF(PKCS12_SAFEBAG)* keyBags = sk_PKCS12_SAFEBAG_new_null();
  for (int i = 0; i < parts.keyBags; ++i)
    sk_PKCS12_SAFEBAG_push(keyBags, shroudedKeyBag(testKey(0), parts));
  if (parts.strayKey) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(testKey(1));
    // The bag takes over `p8`, so it is not freed here.
    PKCS12_SAFEBAG* stray = PKCS12_SAFEBAG_create0_p8inf(p8);
    PKCS12_add_friendlyname_asc(stray, "stray", -1);
    sk_PKCS12_SAFEBAG_push(keyBags, stray);
  }
  // Each round adds one level, and the stray key, already in the stack, goes down with the others.
  // Zero rounds leave the bags directly in the safe.
  for (int i = 0; i < parts.nesting; ++i) keyBags = wrappedInSafeContents(keyBags);
  STACK_OF(PKCS12_SAFEBAG)* certBags = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(certBags, PKCS12_SAFEBAG_create_cert(cert.get()));
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  sk_PKCS7_push(safes, PKCS12_pack_p7data(certBags));
  sk_PKCS7_push(safes, parts.bagsInEncryptedSafe
                           ? PKCS12_pack_p7encdata(kPbe, "pw", -1, nullptr, 8, 1, keyBags)
                           : PKCS12_pack_p7data(keyBags));
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  // Computed over the bags as already altered, so the MAC verifies even when a bag no longer
  // decrypts.
  if (parts.mac) PKCS12_set_mac(p12, "pw", -1, nullptr, 8, 2, EVP_sha256());
  const std::string blob = derOfPfx(p12);
  PKCS12_free(p12);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  return blob;
}

// Null when the import fails; otherwise the caller must free the context. Since the file holds one
// certificate, the first one found is the right one.
PCCERT_CONTEXT contextWithKey(X509* cert, EVP_PKEY* key) {
  std::string blob = pkcs12Of(cert, key, "pw");
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  HCERTSTORE pfx = PFXImportCertStore(&data, u"pw", 0);
  if (pfx == nullptr) return nullptr;
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx, nullptr);
  CertCloseStore(pfx, 0);  // the context keeps what it needs
  return c;
}

KeyPtr makeEcKey() {
  return KeyPtr(EVP_EC_gen("P-256"));
}

CertPtr makeEcCert(EVP_PKEY* key, const std::string& commonName, long serial) {
  CertPtr x(X509_new());
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
  X509_set_pubkey(x.get(), key);
  // Signing covers every field set above, so it has to come last.
  X509_sign(x.get(), key, EVP_sha256());
  return x;
}

// SHA-1 over the whole encoded certificate, signature included, which is how Windows defines a
// thumbprint.
std::string thumbprintOf(X509* cert) {
  unsigned char sha1[20];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha1(), sha1, &n);
  return hex(sha1, n);
}

}  // namespace telkoda::test
