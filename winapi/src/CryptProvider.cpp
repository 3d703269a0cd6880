// SPDX-License-Identifier: Apache-2.0
// Provider contexts: the Microsoft RSA providers by name and type, each with
// its own rules for algorithms and key lengths, and their key containers.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <cstring>
#include <map>

#include "CryptObjects.h"
#include "Utf.h"

namespace telkoda::winapi {

HandleRegistry<Provider>& providers() {
  // Never destroyed: handles may outlive static destruction.
  static auto& registry = *new HandleRegistry<Provider>;
  return registry;
}

namespace {

struct KnownProvider {
  const char16_t* name;
  DWORD type;
  ProviderKind kind;
};

const KnownProvider kKnownProviders[] = {
    {MS_DEF_PROV_W, PROV_RSA_FULL, ProviderKind::Base},
    {MS_ENHANCED_PROV_W, PROV_RSA_FULL, ProviderKind::Enhanced},
    {MS_STRONG_PROV_W, PROV_RSA_FULL, ProviderKind::Strong},
    {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, ProviderKind::Aes},
    {MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES, ProviderKind::Aes},
};

// Provider names compare without regard to ASCII case, as the registry does.
bool sameName(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char16_t x = *a;
    char16_t y = *b;
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return *a == *b;
}

std::mutex g_containerMutex;
std::map<std::string, std::shared_ptr<KeyContainer>>& containerMap() {
  static auto& map = *new std::map<std::string, std::shared_ptr<KeyContainer>>;  // never destroyed
  return map;
}

}  // namespace

std::shared_ptr<KeyContainer> keyContainer(const std::string& name, bool create, bool mustBeNew) {
  std::lock_guard<std::mutex> lock(g_containerMutex);
  auto& map = containerMap();
  const auto it = map.find(name);
  if (it != map.end()) return mustBeNew ? nullptr : it->second;
  if (!create) return nullptr;
  auto container = std::make_shared<KeyContainer>();
  container->name = name;
  map.emplace(name, container);
  return container;
}

bool deleteKeyContainer(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_containerMutex);
  return containerMap().erase(name) != 0;
}

std::shared_ptr<KeyContainer> ephemeralContainer() {
  return std::make_shared<KeyContainer>();
}

HCRYPTPROV providerForKey(std::shared_ptr<EVP_PKEY> key) {
  auto provider = std::make_shared<Provider>();
  provider->kind = ProviderKind::Aes;
  provider->type = PROV_RSA_AES;
  provider->name = MS_ENH_RSA_AES_PROV_W;
  provider->container = ephemeralContainer();
  provider->container->signatureKey = key;
  provider->container->exchangeKey = std::move(key);
  return providers().add(std::move(provider));
}

bool providerSupportsHash(const Provider& provider, ALG_ID algId) {
  if (algId == CALG_MD5 || algId == CALG_SHA1) return true;
  const bool sha2 = algId == CALG_SHA_256 || algId == CALG_SHA_384 || algId == CALG_SHA_512;
  return sha2 && provider.kind == ProviderKind::Aes;
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

namespace {

bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// The provider a name and type select: NULL or an empty name names the type's
// default (the strong provider for PROV_RSA_FULL, as on current Windows).
const KnownProvider* selectProvider(LPCWSTR name, DWORD type) {
  if (name == nullptr || name[0] == 0) {
    for (const KnownProvider& p : kKnownProviders) {
      if (p.type == type && (p.type != PROV_RSA_FULL || p.kind == ProviderKind::Strong)) return &p;
    }
    fail(NTE_PROV_TYPE_NOT_DEF);
    return nullptr;
  }
  for (const KnownProvider& p : kKnownProviders) {
    if (!sameName(p.name, name)) continue;
    if (p.type != type) {
      fail(NTE_PROV_TYPE_NO_MATCH);
      return nullptr;
    }
    return &p;
  }
  fail(NTE_KEYSET_NOT_DEF);
  return nullptr;
}

// Gives the provider its key container as the flags ask.
bool openContainer(Provider& provider, LPCWSTR container, DWORD flags) {
  if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    if (container != nullptr && container[0] != 0) return fail(NTE_BAD_FLAGS);
    provider.container = ephemeralContainer();
    return true;
  }
  const std::string name = container == nullptr ? std::string("default")
                                                : utf16ToUtf8(container, utf16Length(container));
  const bool newSet = (flags & CRYPT_NEWKEYSET) != 0;
  provider.container = keyContainer(name, newSet, newSet);
  if (provider.container == nullptr) return fail(newSet ? NTE_EXISTS : NTE_BAD_KEYSET);
  return true;
}

}  // namespace

BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                                 DWORD dwProvType, DWORD dwFlags) {
  const ErrorQueueMark errors;
  if (phProv == nullptr) return fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  *phProv = 0;
  constexpr DWORD kKnownFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                                CRYPT_MACHINE_KEYSET | CRYPT_SILENT |
                                0x00000080 /* CRYPT_DEFAULT_CONTAINER_OPTIONAL */;
  if ((dwFlags & ~kKnownFlags) != 0) return fail(NTE_BAD_FLAGS);
  const KnownProvider* known = selectProvider(szProvider, dwProvType);
  if (known == nullptr) return FALSE;
  if ((dwFlags & CRYPT_DELETEKEYSET) != 0) {
    const std::string name = szContainer == nullptr
                                 ? std::string("default")
                                 : utf16ToUtf8(szContainer, utf16Length(szContainer));
    // No handle comes back, as on Windows.
    return deleteKeyContainer(name) ? TRUE : fail(NTE_BAD_KEYSET);
  }
  auto provider = std::make_shared<Provider>();
  provider->kind = known->kind;
  provider->type = known->type;
  provider->name = known->name;
  if (!openContainer(*provider, szContainer, dwFlags)) return FALSE;
  *phProv = providers().add(std::move(provider));
  return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  const ErrorQueueMark errors;
  if (!providers().remove(hProv)) return fail(NTE_BAD_UID);
  // The handle is released even with unknown flags, which are still reported.
  return dwFlags == 0 ? TRUE : fail(NTE_BAD_FLAGS);
}

BOOL WINAPI CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  const ErrorQueueMark errors;
  if (!providers().find(hProv)) return fail(NTE_BAD_UID);
  if (pbBuffer == nullptr && dwLen != 0) return fail(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  return dwLen == 0 || randomBytes(pbBuffer, dwLen) ? TRUE : fail(NTE_FAIL);
}
