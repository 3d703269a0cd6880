// Loads a module file, checks its version, makes and initialises its module object; unloading
// runs the same steps backwards.
#ifndef OD_MODULE_LOADER_H
#define OD_MODULE_LOADER_H

#include "OdRxModule.h"

// One loaded module file. Not copyable; movable. The destructor unloads.
class PLATFORM_EXPORT OdModuleLoader {
 public:
  OdModuleLoader() = default;
  // Loads at once; see load().
  explicit OdModuleLoader(const OdString& filePath);
  ~OdModuleLoader();
  OdModuleLoader(const OdModuleLoader&) = delete;
  OdModuleLoader& operator=(const OdModuleLoader&) = delete;
  OdModuleLoader(OdModuleLoader&& other) noexcept;
  OdModuleLoader& operator=(OdModuleLoader&& other) noexcept;

  // Unloads what was loaded before, then opens the file, checks that odrxGetAPIVersion gives
  // 4.3, gets the object from odrxCreateModuleObject and calls its initApp. Every failure raises
  // OdError whose description names the file and the reason; nothing stays loaded then.
  void load(const OdString& filePath);
  // exitApp, destroyModuleObject, then the file is closed. Nothing happens when nothing is loaded.
  void unload();

  bool isLoaded() const { return m_pModule != nullptr; }
  // The module object; it lives until unload().
  OdRxModule* module() const { return m_pModule; }
  const OdString& filePath() const { return m_filePath; }
  // The operating system's handle of the loaded file.
  OdModuleHandle fileHandle() const { return m_hFile; }

 private:
  OdModuleHandle m_hFile = nullptr;
  OdRxModule* m_pModule = nullptr;  // not owned through a pointer: destroyModuleObject ends it
  OdString m_filePath;
};

#endif  // OD_MODULE_LOADER_H
