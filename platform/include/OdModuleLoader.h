// SPDX-License-Identifier: Apache-2.0
// Loads a module file, checks its version, makes and initialises its module object; unloading
// runs the same steps backwards.
//
// Where a module file is looked for: a name with an absolute path is loaded from there; a file
// name without a folder is loaded from the module folder, which is the folder of the platform
// library's own file (so an installed prefix keeps working when it is moved). Nothing else is
// searched: not the current directory, not the dynamic loader's search path, and a relative
// path with a folder is refused.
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

  // Unloads what was loaded before, then opens the file (see resolvePath), checks that
  // odrxGetAPIVersion gives 4.3, gets the object from odrxCreateModuleObject and calls its
  // initApp. Every failure raises OdError whose description names the file and the reason;
  // nothing stays loaded then.
  void load(const OdString& filePath);
  // exitApp, destroyModuleObject, then the file is closed. Nothing happens when nothing is loaded.
  void unload();

  bool isLoaded() const { return m_pModule != nullptr; }
  // The module object; it lives until unload().
  OdRxModule* module() const { return m_pModule; }
  // The file that was loaded, with its full path.
  const OdString& filePath() const { return m_filePath; }
  // The operating system's handle of the loaded file.
  OdModuleHandle fileHandle() const { return m_hFile; }

  // The folder that a module named without a folder is loaded from: the folder of the platform
  // library's file, with its full path and without a trailing separator. Raises OdError when the
  // system does not tell the library's location as a full path.
  static OdString moduleFolder();
  // The file that load() opens for a name: an absolute path as it is, a file name without a
  // folder in moduleFolder(). An empty name or a relative path with a folder raises OdError
  // (eInvalidModule) naming it and the reason.
  static OdString resolvePath(const OdString& fileName);

 private:
  OdModuleHandle m_hFile = nullptr;
  OdRxModule* m_pModule = nullptr;  // not owned through a pointer: destroyModuleObject ends it
  OdString m_filePath;
};

#endif  // OD_MODULE_LOADER_H
