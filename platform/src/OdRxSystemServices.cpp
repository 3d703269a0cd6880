// SPDX-License-Identifier: Apache-2.0
// The operations that every system services object shares.
#include "OdRxSystemServices.h"

#include "OdModuleLoader.h"

#include <list>
#include <memory>
#include <mutex>
#include <random>

// Builds shared services on operations such as formatMessage and accessFile: message texts, GUIDs,
// warnings sent to the trace, and module loading. loadModule and unloadModule work on one
// process-wide list of loaders under its own mutex; an entry stays there from a successful load
// until the module is unloaded.
ODRX_DEFINE_INTERFACE_MEMBERS(OdRxSystemServices, OdRxObject)

OdString OdRxSystemServices::formatMsg(unsigned int formatId, ...) {
  va_list args;
  va_start(args, formatId);
  OdString text;
  // formatMessage may throw, and va_end has to follow va_start on that path too, hence the catch
  // and rethrow.
  try {
    text = formatMessage(formatId, &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return text;
}

// Fills the 16 bytes from four 32-bit random words, low byte first. The mutex is there because all
// threads share one random_device.
OdGUID OdRxSystemServices::createOdGUID() {
  static std::mutex s_mutex;
  static std::random_device s_source;
  OdGUID guid;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    for (int i = 0; i < 16; i += 4) {
      OdUInt32 word = s_source();
      for (int k = 0; k < 4; ++k) guid.data[i + k] = OdUInt8(word >> (8 * k));
    }
  }
  // Only the high four bits are replaced: 0xB7 becomes 0x47.
  guid.data[6] = OdUInt8((guid.data[6] & 0x0F) | 0x40);  // version 4: random
  // Only the top two bits are replaced: 0xE5 becomes 0xA5.
  guid.data[8] = OdUInt8((guid.data[8] & 0x3F) | 0x80);  // the standard variant
  return guid;
}

// Gives 38 characters: 32 upper-case hex digits in array order, four hyphens and the braces.
OdString OdRxSystemServices::createGuid() {
  OdGUID guid = createOdGUID();
  OdString text;
  text.format(OD_T("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}"),
              guid.data[0], guid.data[1], guid.data[2], guid.data[3], guid.data[4], guid.data[5],
              guid.data[6], guid.data[7], guid.data[8], guid.data[9], guid.data[10], guid.data[11],
              guid.data[12], guid.data[13], guid.data[14], guid.data[15]);
  return text;
}

namespace {
// Modules loaded through the services, each kept loaded by its loader until unloadModule.
struct LoadedModules {
  std::mutex mutex;
  std::list<std::unique_ptr<OdModuleLoader>> loaders;
};
LoadedModules& loadedModules() {
  static LoadedModules* s_modules = new LoadedModules;  // lives to the end of the process
  return *s_modules;
}
}  // namespace

OdRxModulePtr OdRxSystemServices::loadModule(const OdString& moduleFileName, bool silent) {
  std::unique_ptr<OdModuleLoader> pLoader(new OdModuleLoader);
  try {
    pLoader->load(moduleFileName);
  } catch (const OdError&) {
    // silent turns only an OdError into a null result; other exceptions still reach the caller.
    if (silent) return OdRxModulePtr();
    throw;
  }
  // The module is fetched first because pLoader is empty once it has been moved into the list.
  OdRxModulePtr pModule(pLoader->module());
  LoadedModules& modules = loadedModules();
  std::lock_guard<std::mutex> lock(modules.mutex);
  modules.loaders.push_back(std::move(pLoader));
  return pModule;
}

// Null and modules that are not in the list are ignored. One call removes one loader, the first
// whose module matches.
void OdRxSystemServices::unloadModule(OdRxModule* pModule) {
  if (pModule == nullptr) return;
  std::unique_ptr<OdModuleLoader> pLoader;
  {
    LoadedModules& modules = loadedModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    for (auto it = modules.loaders.begin(); it != modules.loaders.end(); ++it) {
      if ((*it)->module() == pModule) {
        pLoader = std::move(*it);
        modules.loaders.erase(it);
        break;
      }
    }
  }
  if (pLoader) pLoader->unload();  // outside the lock: exitApp may call back
}

// Returns the name as given when it can be read, otherwise an empty string; no other folder is
// tried here.
OdString OdRxSystemServices::findModule(const OdString& moduleFileName) {
  if (!moduleFileName.isEmpty() && accessFile(moduleFileName, Oda::kFileRead))
    return moduleFileName;
  return OdString();
}

void OdRxSystemServices::warning(const char* warnVisGroup, const OdString& message) {
  OdString text;
  text.format(OD_T("Warning (%ls): %ls\n"),
              OdString(warnVisGroup != nullptr ? warnVisGroup : "").c_str(), message.c_str());
  OdTrace(text.c_str());
}

void OdRxSystemServices::warning(const char* warnVisGroup, OdResult warningCode) {
  warning(warnVisGroup, OdError::textOf(warningCode));
}

OdResult OdRxSystemServices::initModelerLibrary() {
  return eNotApplicable;
}
OdResult OdRxSystemServices::uninitModelerLibrary() {
  return eNotApplicable;
}
