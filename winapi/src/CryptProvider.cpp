// Provider contexts: the Microsoft RSA providers by name and type, each with
// its own rules for algorithms and key lengths, and their key containers.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <cstring>
#include <map>

#include "CryptObjects.h"
#include "Utf.h"

namespace telkoda::winapi {

HandleRegistry<Provider>& providers() {
  static HandleRegistry<Provider> registry;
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
  static std::map<std::string, std::shared_ptr<KeyContainer>> map;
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

BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                                 DWORD dwProvType, DWORD dwFlags) {
  if (phProv == nullptr) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  *phProv = 0;
  constexpr DWORD kKnownFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                                CRYPT_MACHINE_KEYSET | CRYPT_SILENT |
                                0x00000080 /* CRYPT_DEFAULT_CONTAINER_OPTIONAL */;
  if ((dwFlags & ~kKnownFlags) != 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  const KnownProvider* known = nullptr;
  if (szProvider == nullptr) {
    // The default provider of each type.
    for (const KnownProvider& p : kKnownProviders) {
      if (p.type == dwProvType && (p.type != PROV_RSA_FULL || p.kind == ProviderKind::Strong)) {
        known = &p;
        break;
      }
    }
    if (known == nullptr) {
      SetLastError(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
      return FALSE;
    }
  } else {
    for (const KnownProvider& p : kKnownProviders) {
      if (sameName(p.name, szProvider)) known = &p;
    }
    if (known == nullptr) {
      SetLastError(static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
      return FALSE;
    }
    if (known->type != dwProvType) {
      SetLastError(static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH));
      return FALSE;
    }
  }
  auto provider = std::make_shared<Provider>();
  provider->kind = known->kind;
  provider->type = known->type;
  provider->name = known->name;

  const std::string containerName = szContainer == nullptr
                                        ? std::string("default")
                                        : utf16ToUtf8(szContainer, utf16Length(szContainer));
  if ((dwFlags & CRYPT_DELETEKEYSET) != 0) {
    if (!deleteKeyContainer(containerName)) {
      SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
      return FALSE;
    }
    return TRUE;  // no handle comes back, as on Windows
  }
  if ((dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    if (szContainer != nullptr && szContainer[0] != 0) {
      SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
      return FALSE;
    }
    provider->container = ephemeralContainer();
  } else {
    const bool newSet = (dwFlags & CRYPT_NEWKEYSET) != 0;
    provider->container = keyContainer(containerName, newSet, newSet);
    if (provider->container == nullptr) {
      SetLastError(static_cast<DWORD>(newSet ? NTE_EXISTS : NTE_BAD_KEYSET));
      return FALSE;
    }
  }
  *phProv = providers().add(std::move(provider));
  return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  if (!providers().remove(hProv)) {
    SetLastError(static_cast<DWORD>(NTE_BAD_UID));
    return FALSE;
  }
  if (dwFlags != 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  return TRUE;
}
