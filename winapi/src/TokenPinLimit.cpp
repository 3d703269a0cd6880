// SPDX-License-Identifier: Apache-2.0
#include "TokenPinLimit.h"

#include <dlfcn.h>

namespace telkoda::winapi {
namespace {

// The few PKCS #11 declarations needed here, as the standard lays them out (CK_ULONG is an
// unsigned long on this platform; the structures are not packed).
using CkUlong = unsigned long;
using CkRv = CkUlong;
constexpr CkRv kCkrOk = 0;
constexpr CkUlong kUnavailableInformation = ~0UL;

struct CkVersion {
  unsigned char major, minor;
};

struct CkTokenInfo {
  unsigned char label[32], manufacturerID[32], model[16], serialNumber[16];
  CkUlong flags;
  CkUlong maxSessionCount, sessionCount, maxRwSessionCount, rwSessionCount;
  CkUlong maxPinLen, minPinLen;
  CkUlong totalPublicMemory, freePublicMemory, totalPrivateMemory, freePrivateMemory;
  CkVersion hardwareVersion, firmwareVersion;
  unsigned char utcTime[16];
};

using GenericFunction = void (*)();
// CK_FUNCTION_LIST up to C_GetTokenInfo, the seventh function after the version.
struct CkFunctionListHead {
  CkVersion version;
  GenericFunction initialize, finalize, getInfo, getFunctionList, getSlotList, getSlotInfo;
  CkRv (*getTokenInfo)(CkUlong slot, CkTokenInfo* info);
};
using GetFunctionList = CkRv (*)(CkFunctionListHead** list);

}  // namespace

std::size_t tokenMaxPinBytes(const std::string& modulePath, unsigned long slotId,
                             std::size_t ceiling) {
  // The module that libp11 loaded, by the same path: no second copy, no second initialisation.
  void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return ceiling;
  std::size_t limit = ceiling;
  auto get = reinterpret_cast<GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
  CkFunctionListHead* list = nullptr;
  CkTokenInfo info{};
  if (get != nullptr && get(&list) == kCkrOk && list != nullptr && list->getTokenInfo != nullptr &&
      list->getTokenInfo(slotId, &info) == kCkrOk && info.maxPinLen != 0 &&
      info.maxPinLen != kUnavailableInformation && info.maxPinLen < ceiling)
    limit = static_cast<std::size_t>(info.maxPinLen);
  dlclose(handle);
  return limit;
}

}  // namespace telkoda::winapi
