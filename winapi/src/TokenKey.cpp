// SPDX-License-Identifier: Apache-2.0
// libp11's C API only: no engine and no provider is loaded. libp11 itself works in OpenSSL's
// default context, though: it parses the token's certificates there and draws its random bytes
// from there, which sets up OpenSSL's built-in providers in that context (only once a key on a
// token is used). libp11's keys are method-backed EVP_PKEYs: OpenSSL signs with them through
// the key's own method, in whatever library context the message is made.
#include "TokenKey.h"

#include <libp11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Pkcs11Uri.h"
#include "StoreError.h"
#include "TokenModuleFile.h"
#include "TokenPinLimit.h"

namespace telkoda::winapi {
namespace {

// PKCS #11 return values that have a smart-card meaning.
constexpr unsigned long kCkrDeviceError = 0x30;
constexpr unsigned long kCkrDeviceRemoved = 0x32;
constexpr unsigned long kCkrPinIncorrect = 0xA0;
constexpr unsigned long kCkrPinInvalid = 0xA1;
constexpr unsigned long kCkrPinLenRange = 0xA2;
constexpr unsigned long kCkrPinExpired = 0xA3;
constexpr unsigned long kCkrPinLocked = 0xA4;
constexpr unsigned long kCkrTokenNotPresent = 0xE0;
constexpr unsigned long kCkrUserNotLoggedIn = 0x101;

// p11-kit's proxy module, which loads the modules that p11-kit is configured with: a system
// file, found when the stand-in is built, and checked before each load as any module is.
constexpr char kProxyModule[] = TELKODA_P11KIT_PROXY;
// The PIN buffer when the token names no shorter longest PIN: 255 bytes and the NUL.
constexpr std::size_t kPinBytes = 256;

struct PinCallback {
  std::mutex mutex;
  PFN_TELKODA_TOKEN_PIN function = nullptr;
  void* argument = nullptr;
};

PinCallback& pinCallback() {
  static auto& callback = *new PinCallback;  // never destroyed
  return callback;
}

std::string hexOf(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lX", value);
  return text;
}

// The PKCS #11 return value that libp11 put on OpenSSL's error queue last; 0 when none. The
// queue is emptied: what it held is told here.
unsigned long lastCkr() {
  const int library = ERR_get_CKR_code();
  unsigned long ckr = 0;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    if (ERR_GET_LIB(e) == library) ckr = static_cast<unsigned long>(ERR_GET_REASON(e));
  }
  return ckr;
}

std::string tokenNamed(const std::string& label) {
  return "token '" + label + "'";
}

bool pinLocked(const std::string& label) {
  return storeError(static_cast<DWORD>(SCARD_W_CHV_BLOCKED),
                    "the PIN of " + tokenNamed(label) + " is locked");
}

bool removed(const std::string& label, const char* during) {
  return storeError(static_cast<DWORD>(SCARD_W_REMOVED_CARD),
                    tokenNamed(label) + " was removed during the " + during);
}

// A loaded module with its slots, shared by every key taken from it in the process: PKCS #11
// keeps one login state per module and process, and a second load of the same module would
// end the first one's sessions when it is unloaded. It is unloaded with its last key.
class TokenModule {
 public:
  // The module of `path` (named by `source`), once its file passed the check; null with the
  // store error set. Modules are told apart by their resolved paths: one file, one load.
  static std::shared_ptr<TokenModule> open(const std::string& named, const std::string& source) {
    std::string path, reason;
    if (!checkTokenModuleFile(named, source, path, reason)) {
      storeError(static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL), reason);
      return nullptr;
    }
    static auto& mutex = *new std::mutex;
    static auto& modules = *new std::map<std::string, std::weak_ptr<TokenModule>>;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<TokenModule> known = modules[path].lock()) return known;
    auto module = std::shared_ptr<TokenModule>(new TokenModule(path));
    if (module->ctx_ == nullptr) {
      storeError(static_cast<DWORD>(NTE_NO_MEMORY), "the PKCS #11 context cannot be made");
      return nullptr;
    }
    if (PKCS11_CTX_load(module->ctx_, path.c_str()) != 0) {
      lastCkr();
      PKCS11_CTX_free(module->ctx_);
      module->ctx_ = nullptr;
      storeError(static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL),
                 path + ": the PKCS #11 module cannot be loaded");
      return nullptr;
    }
    module->loaded_ = true;
    if (PKCS11_enumerate_slots(module->ctx_, &module->slots_, &module->count_) != 0) {
      lastCkr();
      storeError(static_cast<DWORD>(SCARD_E_NO_READERS_AVAILABLE),
                 path + ": the PKCS #11 module gives no slots");
      return nullptr;
    }
    modules[path] = module;
    return module;
  }

  ~TokenModule() {
    if (slots_ != nullptr) PKCS11_release_all_slots(ctx_, slots_, count_);
    if (loaded_) PKCS11_CTX_unload(ctx_);
    if (ctx_ != nullptr) PKCS11_CTX_free(ctx_);
  }
  TokenModule(const TokenModule&) = delete;
  TokenModule& operator=(const TokenModule&) = delete;

  PKCS11_CTX* ctx() const { return ctx_; }
  PKCS11_SLOT* slots() const { return slots_; }
  unsigned int count() const { return count_; }
  const std::string& path() const { return path_; }
  // Held while slots, tokens and keys are looked at and while a login is made; never while the
  // application is asked for a PIN.
  std::mutex& mutex() { return mutex_; }

 private:
  explicit TokenModule(std::string path) : path_(std::move(path)), ctx_(PKCS11_CTX_new()) {}

  std::string path_;
  PKCS11_CTX* ctx_ = nullptr;
  bool loaded_ = false;
  PKCS11_SLOT* slots_ = nullptr;
  unsigned int count_ = 0;
  std::mutex mutex_;
};

bool same(const std::optional<std::string>& wanted, const char* have) {
  return !wanted || (have != nullptr && *wanted == have);
}

bool slotMatches(const Pkcs11Uri& uri, PKCS11_CTX* ctx, PKCS11_SLOT* slot) {
  if (uri.slotId && PKCS11_get_slotid_from_slot(slot) != *uri.slotId) return false;
  if (!same(uri.slotDescription, slot->description) ||
      !same(uri.slotManufacturer, slot->manufacturer) ||
      !same(uri.libraryManufacturer, ctx->manufacturer) ||
      !same(uri.libraryDescription, ctx->description))
    return false;
  return true;
}

bool tokenMatches(const Pkcs11Uri& uri, const PKCS11_TOKEN* token) {
  return same(uri.token, token->label) && same(uri.manufacturer, token->manufacturer) &&
         same(uri.model, token->model) && same(uri.serial, token->serialnr);
}

std::string wantedToken(const Pkcs11Uri& uri) {
  return uri.token ? tokenNamed(*uri.token) : std::string("the token named");
}

// The slot whose token the URI names; null with the store error set.
PKCS11_SLOT* findSlot(TokenModule& module, const Pkcs11Uri& uri) {
  bool slotSeen = false;
  for (unsigned int i = 0; i < module.count(); ++i) {
    PKCS11_SLOT* slot = module.slots() + i;
    if (!slotMatches(uri, module.ctx(), slot)) continue;
    slotSeen = true;
    if (slot->token != nullptr && slot->token->initialized && tokenMatches(uri, slot->token))
      return slot;
  }
  storeError(static_cast<DWORD>(SCARD_E_NO_SMARTCARD),
             "no " + wantedToken(uri) + " is present" +
                 (slotSeen ? std::string() : std::string(" (no slot matches)")) + " in " +
                 module.path());
  return nullptr;
}

bool keyMatches(const Pkcs11Uri& uri, const char* label, const unsigned char* id,
                std::size_t idLength) {
  if (uri.object && !(label != nullptr && *uri.object == label)) return false;
  if (uri.id && !(idLength == uri.id->size() &&
                  (idLength == 0 || std::memcmp(id, uri.id->data(), idLength) == 0)))
    return false;
  return true;
}

std::string keyName(const Pkcs11Uri& uri) {
  std::string name = "the key";
  if (uri.object) name += " '" + *uri.object + "'";
  if (uri.id) {
    static const char kDigits[] = "0123456789abcdef";
    name += " of id ";
    for (const unsigned char b : *uri.id) {
      name.push_back(kDigits[b >> 4]);
      name.push_back(kDigits[b & 15]);
    }
  }
  return name;
}

// What a look for the key that the URI names found in a list of keys.
enum class KeyFound { kOne, kSeveral, kNone };
struct KeyLookup {
  KeyFound found = KeyFound::kNone;
  PKCS11_KEY* key = nullptr;  // the one key, when there is one
};

KeyLookup lookUpKey(const Pkcs11Uri& uri, PKCS11_KEY* keys, unsigned int count) {
  KeyLookup lookup;
  for (unsigned int i = 0; i < count; ++i) {
    if (!keyMatches(uri, keys[i].label, keys[i].id, keys[i].id_len)) continue;
    if (lookup.key != nullptr) return KeyLookup{KeyFound::kSeveral, nullptr};
    lookup = KeyLookup{KeyFound::kOne, keys + i};
  }
  return lookup;
}

bool severalKeys(const std::string& label) {
  return storeError(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM),
                    "the URI names more than one key on " + tokenNamed(label) +
                        ": add its id or object attribute");
}

// Whether a key (public or private) is the certificate's: the same public key.
bool sameKey(EVP_PKEY* key, X509* certificate) {
  EVP_PKEY* own = X509_get0_pubkey(certificate);
  if (key == nullptr || own == nullptr) return false;
  const std::vector<unsigned char> a = toDer(key, i2d_PUBKEY);
  const std::vector<unsigned char> b = toDer(own, i2d_PUBKEY);
  return !a.empty() && a == b;
}

// The module and the parsed URI; null with the store error set.
std::shared_ptr<TokenModule> moduleOf(const std::string& text, Pkcs11Uri& uri) {
  std::string reason;
  if (!parsePkcs11Uri(text, uri, reason)) {
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM), "the key's pkcs11: URI: " + reason);
    return nullptr;
  }
  std::string source;
  const std::string path = tokenModulePath(text, source);
  return TokenModule::open(path, source);
}

// What taking a key from the token needs first: nothing (no login, or logged in already), a PIN
// from the application, or a login at the reader's own PIN pad.
enum class LoginNeed { kNone, kPin, kPinPad };

// A PIN's buffer, wiped however the login ends.
struct PinBuffer {
  std::vector<char> bytes;
  ~PinBuffer() { wipe(); }
  void wipe() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// What the token in the slot needs before its key is taken; false with the store error set. With
// a PIN to ask for, `pin` gets a buffer of the longest PIN that the token takes and its NUL, and
// `lastTry` whether a wrong one locks it. Called under the module's lock.
bool loginNeeded(const TokenModule& module, PKCS11_SLOT* slot, bool silent, LoginNeed& need,
                 PinBuffer& pin, bool& lastTry) {
  need = LoginNeed::kNone;
  PKCS11_TOKEN* token = slot->token;
  const std::string label = token->label != nullptr ? token->label : "";
  if (!token->loginRequired) return true;
  int loggedIn = 0;
  if (PKCS11_is_logged_in(slot, 0, &loggedIn) == 0 && loggedIn) return true;
  lastCkr();
  if (token->userPinLocked)
    return pinLocked(label);
  if (silent)
    return storeError(static_cast<DWORD>(NTE_SILENT_CONTEXT),
                      "a PIN is needed for " + tokenNamed(label) + ", and none may be asked for");
  if (token->secureLogin) {
    need = LoginNeed::kPinPad;
    return true;
  }
  need = LoginNeed::kPin;
  lastTry = token->userPinFinalTry != 0;
  pin.bytes.assign(tokenMaxPinBytes(module.path(), PKCS11_get_slotid_from_slot(slot),
                                    kPinBytes - 1) + 1,
                   '\0');
  return true;
}

// The PIN from the application's callback, asked with no lock of the stand-in held: a person may
// be typing it meanwhile, and other threads go on with other tokens. False with the store error
// set when none (or one too long for the buffer) is given.
bool askForPin(const std::string& label, bool lastTry, PinBuffer& pin) {
  PinCallback& callback = pinCallback();
  PFN_TELKODA_TOKEN_PIN function = nullptr;
  void* argument = nullptr;
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    function = callback.function;
    argument = callback.argument;
  }
  const bool given = function != nullptr &&
                     function(label.c_str(), lastTry ? TRUE : FALSE, pin.bytes.data(),
                              static_cast<DWORD>(pin.bytes.size()), argument) != FALSE;
  if (!given) {
    pin.wipe();
    return storeError(static_cast<DWORD>(SCARD_W_CANCELLED_BY_USER),
                      "no PIN was given for " + tokenNamed(label));
  }
  if (std::memchr(pin.bytes.data(), '\0', pin.bytes.size()) == nullptr) {
    pin.wipe();
    return storeError(static_cast<DWORD>(SCARD_W_WRONG_CHV),
                      "the PIN given for " + tokenNamed(label) + " is too long");
  }
  return true;
}

// Logs in with the PIN (at the PIN pad for kPinPad), unless another thread logged in while the
// PIN was asked for; the PIN is wiped. False with the store error set. Under the module's lock.
bool logIn(PKCS11_SLOT* slot, LoginNeed need, PinBuffer& pin) {
  PKCS11_TOKEN* token = slot->token;
  const std::string label = token->label != nullptr ? token->label : "";
  int loggedIn = 0;
  if (PKCS11_is_logged_in(slot, 0, &loggedIn) == 0 && loggedIn) {
    pin.wipe();
    return true;
  }
  lastCkr();
  const int result = PKCS11_login(slot, 0, need == LoginNeed::kPinPad ? nullptr : pin.bytes.data());
  pin.wipe();
  if (result == 0) return true;
  const unsigned long ckr = lastCkr();
  switch (ckr) {
    case kCkrPinIncorrect:
    case kCkrPinInvalid:
    case kCkrPinLenRange:
      return storeError(static_cast<DWORD>(SCARD_W_WRONG_CHV),
                        "wrong PIN for " + tokenNamed(label));
    case kCkrPinLocked:
      return pinLocked(label);
    case kCkrPinExpired:
      return storeError(static_cast<DWORD>(SCARD_W_CHV_BLOCKED),
                        "the PIN of " + tokenNamed(label) + " has expired: change it first");
    case kCkrDeviceRemoved:
    case kCkrTokenNotPresent:
      return removed(label, "login");
    default:
      return storeError(static_cast<DWORD>(SCARD_W_CARD_NOT_AUTHENTICATED),
                        tokenNamed(label) + " refused the login (PKCS #11 error " + hexOf(ckr) + ")");
  }
}

}  // namespace

std::string tokenModulePath(const std::string& text, std::string& source) {
  Pkcs11Uri uri;
  std::string reason;
  if (parsePkcs11Uri(text, uri, reason) && uri.modulePath) {
    source = "the module-path of the key's URI";
    return *uri.modulePath;
  }
  if (const char* env = std::getenv("TELKODA_PKCS11_MODULE"); env != nullptr && env[0] != '\0') {
    source = "TELKODA_PKCS11_MODULE";
    return env;
  }
  source = "p11-kit's proxy module, the default";
  return kProxyModule;
}

bool tokenModuleUsable(const std::string& text, std::string& reason) {
  std::string source, resolved;
  const std::string path = tokenModulePath(text, source);
  return checkTokenModuleFile(path, source, resolved, reason);
}

std::string tokenLabelOf(const std::string& text) {
  Pkcs11Uri uri;
  std::string reason;
  return parsePkcs11Uri(text, uri, reason) && uri.token ? *uri.token : std::string();
}

bool checkTokenUri(const std::string& text) {
  Pkcs11Uri uri;
  std::string reason;
  if (parsePkcs11Uri(text, uri, reason)) return true;
  return storeError(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM), text + ": " + reason);
}

bool tokenKeyMatches(const std::string& text, X509* certificate) {
  Pkcs11Uri uri;
  std::shared_ptr<TokenModule> module = moduleOf(text, uri);
  if (!module) return false;
  std::lock_guard<std::mutex> lock(module->mutex());
  PKCS11_SLOT* slot = findSlot(*module, uri);
  if (slot == nullptr) return false;
  const std::string label = slot->token->label != nullptr ? slot->token->label : "";
  // A certificate of the key's id shows its public key; else the public key object does.
  EVP_PKEY* publicKey = nullptr;
  PKCS11_CERT* certs = nullptr;
  unsigned int certCount = 0;
  if (PKCS11_enumerate_certs(slot->token, &certs, &certCount) == 0) {
    for (unsigned int i = 0; i < certCount && publicKey == nullptr; ++i) {
      if (keyMatches(uri, certs[i].label, certs[i].id, certs[i].id_len) &&
          certs[i].x509 != nullptr && (uri.id || uri.object))
        publicKey = X509_get_pubkey(certs[i].x509);
    }
  }
  PKCS11_KEY* keys = nullptr;
  unsigned int count = 0;
  if (publicKey == nullptr && PKCS11_enumerate_public_keys(slot->token, &keys, &count) == 0) {
    const KeyLookup lookup = lookUpKey(uri, keys, count);
    if (lookup.found == KeyFound::kSeveral) return severalKeys(label);
    if (lookup.found == KeyFound::kOne) publicKey = PKCS11_get_public_key(lookup.key);
  }
  lastCkr();
  if (publicKey == nullptr)
    return storeError(static_cast<DWORD>(NTE_NO_KEY),
                      keyName(uri) + " is not on " + tokenNamed(label) +
                          " (no public key or certificate of it shows without a login)");
  const bool same = sameKey(publicKey, certificate);
  EVP_PKEY_free(publicKey);
  if (!same)
    return storeError(static_cast<DWORD>(NTE_BAD_PUBLIC_KEY),
                      keyName(uri) + " on " + tokenNamed(label) + " is not the certificate's key");
  return true;
}

std::shared_ptr<EVP_PKEY> tokenPrivateKey(const std::string& text, X509* certificate, bool silent,
                                          std::string& label) {
  Pkcs11Uri uri;
  std::shared_ptr<TokenModule> module = moduleOf(text, uri);
  label = uri.token.value_or("");
  if (!module) return nullptr;
  PKCS11_SLOT* slot = nullptr;  // stays valid while the module is loaded
  LoginNeed need = LoginNeed::kNone;
  PinBuffer pin;
  bool lastTry = false;
  {
    std::lock_guard<std::mutex> lock(module->mutex());
    slot = findSlot(*module, uri);
    if (slot == nullptr) return nullptr;
    label = slot->token->label != nullptr ? slot->token->label : "";
    if (!loginNeeded(*module, slot, silent, need, pin, lastTry)) return nullptr;
  }
  if (need == LoginNeed::kPin && !askForPin(label, lastTry, pin)) return nullptr;
  std::lock_guard<std::mutex> lock(module->mutex());
  if (need != LoginNeed::kNone && !logIn(slot, need, pin)) return nullptr;
  PKCS11_KEY* keys = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_keys(slot->token, &keys, &count) != 0) {
    const unsigned long ckr = lastCkr();
    storeError(static_cast<DWORD>(ckr == kCkrDeviceRemoved || ckr == kCkrTokenNotPresent
                                      ? SCARD_W_REMOVED_CARD
                                      : NTE_BAD_KEYSET),
               "the keys of " + tokenNamed(label) + " cannot be read (PKCS #11 error " + hexOf(ckr) +
                   ")");
    return nullptr;
  }
  const KeyLookup lookup = lookUpKey(uri, keys, count);
  if (lookup.found == KeyFound::kSeveral) {
    severalKeys(label);
    return nullptr;
  }
  if (lookup.found == KeyFound::kNone) {
    storeError(static_cast<DWORD>(NTE_NO_KEY), keyName(uri) + " is not on " + tokenNamed(label));
    return nullptr;
  }
  EVP_PKEY* raw = PKCS11_get_private_key(lookup.key);
  lastCkr();
  if (raw == nullptr) {
    storeError(static_cast<DWORD>(NTE_NO_KEY),
               keyName(uri) + " on " + tokenNamed(label) + " cannot be used for signing");
    return nullptr;
  }
  if (!sameKey(raw, certificate)) {
    EVP_PKEY_free(raw);
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET),
               keyName(uri) + " on " + tokenNamed(label) + " does not belong to its certificate");
    return nullptr;
  }
  // The key keeps its module (and so its session and login) for as long as it lives.
  return std::shared_ptr<EVP_PKEY>(raw, [module](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

bool tokenSignatureFailed(const std::string& label) {
  const unsigned long ckr = lastCkr();
  switch (ckr) {
    case kCkrDeviceRemoved:
    case kCkrTokenNotPresent:
    case kCkrDeviceError:
      return removed(label, "signature");
    case kCkrUserNotLoggedIn:
      return storeError(static_cast<DWORD>(SCARD_W_CARD_NOT_AUTHENTICATED),
                        tokenNamed(label) + " ended the login before the signature");
    case kCkrPinLocked:
      return pinLocked(label);
    default:
      return storeError(static_cast<DWORD>(NTE_BAD_KEY),
                        tokenNamed(label) + " could not sign" +
                            (ckr != 0 ? " (PKCS #11 error " + hexOf(ckr) + ")" : std::string()));
  }
}

bool tokenCertificates(const std::string& text, std::vector<TokenCertificate>& out) {
  Pkcs11Uri uri;
  std::shared_ptr<TokenModule> module = moduleOf(text, uri);
  if (!module) return false;
  std::lock_guard<std::mutex> lock(module->mutex());
  PKCS11_SLOT* slot = findSlot(*module, uri);
  if (slot == nullptr) return false;
  PKCS11_CERT* certs = nullptr;
  unsigned int count = 0;
  const std::string label = slot->token->label != nullptr ? slot->token->label : "";
  if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) {
    const unsigned long ckr = lastCkr();
    return storeError(static_cast<DWORD>(ckr == kCkrTokenNotPresent || ckr == kCkrDeviceRemoved
                                             ? SCARD_W_REMOVED_CARD
                                             : NTE_FAIL),
                      "the certificates of " + tokenNamed(label) + " cannot be read (PKCS #11 error " +
                          hexOf(ckr) + ")");
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (certs[i].x509 == nullptr || certs[i].id_len == 0) continue;  // no key to name
    if (!keyMatches(uri, certs[i].label, certs[i].id, certs[i].id_len)) continue;
    TokenCertificate c;
    c.der = toDer(certs[i].x509, i2d_X509);
    std::string id(reinterpret_cast<const char*>(certs[i].id), certs[i].id_len);
    c.keyUri = "pkcs11:token=" + percentEncoded(label);
    if (slot->token->serialnr != nullptr && slot->token->serialnr[0] != '\0')
      c.keyUri += ";serial=" + percentEncoded(slot->token->serialnr);
    c.keyUri += ";id=" + percentEncoded(id) + ";type=private";
    if (uri.modulePath) c.keyUri += "?module-path=" + percentEncoded(*uri.modulePath);
    out.push_back(std::move(c));
  }
  return true;
}

}  // namespace telkoda::winapi

void WINAPI TelkodaSetTokenPinCallback(PFN_TELKODA_TOKEN_PIN pfnPin, void* pvArg) {
  telkoda::winapi::PinCallback& callback = telkoda::winapi::pinCallback();
  std::lock_guard<std::mutex> lock(callback.mutex);
  callback.function = pfnPin;
  callback.argument = pvArg;
}
