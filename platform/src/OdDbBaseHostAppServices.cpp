// SPDX-License-Identifier: Apache-2.0
#include "OdDbBaseHostAppServices.h"

#include "OdDbDatabase.h"
#include "OdRxSystemServices.h"

ODRX_DEFINE_INTERFACE_MEMBERS(OdDbBaseHostAppServices, OdRxObject)

namespace {
// The platform's own meter: counts nothing, writes nothing.
class SilentProgressMeter : public OdDbHostAppProgressMeter {
 public:
  void start(const OdString&) override {}
  void stop() override {}
  void meterProgress() override {}
  void setLimit(int) override {}
};
// One instance can be lent out many times at once because it holds no state.
SilentProgressMeter g_silentMeter;

const OdChar* defaultExtension(OdDbBaseHostAppServices::FindFileHint hint) {
  switch (hint) {
    case OdDbBaseHostAppServices::kFontFile:
    case OdDbBaseHostAppServices::kCompiledShapeFile:
      return OD_T(".shx");
    case OdDbBaseHostAppServices::kTrueTypeFontFile:
      return OD_T(".ttf");
    case OdDbBaseHostAppServices::kXRefDrawing:
      return OD_T(".drw");
    case OdDbBaseHostAppServices::kPatternFile:
      return OD_T(".pat");
    case OdDbBaseHostAppServices::kFontMapFile:
      return OD_T(".fmp");
    default:
      return nullptr;
  }
}

bool hasExtension(const OdString& name) {
  int dot = name.reverseFind(OdChar('.'));
  int slash = name.reverseFind(OdChar('/'));
  int backslash = name.reverseFind(OdChar('\\'));
  // The dot must come after the last separator: "a.b/font" has no extension (dot at 1, slash at
  // 3), "a/font.shx" has one.
  return dot > slash && dot > backslash;
}

OdString folderOf(const OdString& path) {
  int slash = path.reverseFind(OdChar('/'));
  int backslash = path.reverseFind(OdChar('\\'));
  int cut = slash > backslash ? slash : backslash;
  // The separator stays in the result, so a name can be appended directly: "dwg/a.dwg" gives
  // "dwg/".
  return cut < 0 ? OdString() : path.left(cut + 1);
}

bool exists(const OdString& name) {
  OdRxSystemServices* pServices = odrxSystemServices();
  return pServices != nullptr && !name.isEmpty() && pServices->accessFile(name, Oda::kFileExists);
}
}  // namespace

OdString OdDbBaseHostAppServices::findFile(const OdString& fileName, OdRxObject* pDb,
                                           FindFileHint hint) {
  if (fileName.isEmpty()) return OdString();
  OdString name = fileName;
  const OdChar* extension = defaultExtension(hint);
  // "txt" with kFontFile becomes "txt.shx", while "txt.ttf" stays as it is, whatever the hint.
  if (extension != nullptr && !hasExtension(name)) name += extension;
  if (exists(name)) return name;
  if (pDb != nullptr) {
    OdSmartPtr<OdDbDatabase> pDatabase = OdDbDatabase::cast(pDb);
    if (pDatabase) {
      OdString folder = folderOf(pDatabase->sourceName());
      // The drawing's folder is tried only for a bare name; a name with a folder of its own would
      // otherwise be joined to a second path.
      if (!folder.isEmpty() && folderOf(name).isEmpty() && exists(folder + name))
        return folder + name;
    }
  }
  return OdString();
}

OdDbHostAppProgressMeter* OdDbBaseHostAppServices::newProgressMeter() {
  return &g_silentMeter;
}

// newProgressMeter lends a static object, so there is nothing to free.
void OdDbBaseHostAppServices::releaseProgressMeter(OdDbHostAppProgressMeter*) {}

void OdDbBaseHostAppServices::warning(const char* warnVisGroup, const OdString& message) {
  OdRxSystemServices* pServices = odrxSystemServices();
  if (pServices != nullptr) pServices->warning(warnVisGroup, message);
}

void OdDbBaseHostAppServices::warning(const char* warnVisGroup, OdResult warningCode) {
  warning(warnVisGroup, getErrorDescription(unsigned(warningCode)));
}

void OdDbBaseHostAppServices::warning(const char* warnVisGroup, const OdError& error) {
  warning(warnVisGroup, error.description());
}

bool OdDbBaseHostAppServices::ttfFileNameByDescriptor(const OdTtfDescriptor& descriptor,
                                                      OdString& fileName) {
  if (descriptor.fileName().isEmpty()) return false;
  // No database is passed, so the drawing's folder is not searched.
  OdString found = findFile(descriptor.fileName(), nullptr, kTrueTypeFontFile);
  if (found.isEmpty()) return false;
  // Written only on success; when the result is false the caller's string keeps its value.
  fileName = found;
  return true;
}

OdHatchPatternManager* OdDbBaseHostAppServices::patternManager() {
  return nullptr;
}

OdString OdDbBaseHostAppServices::getErrorDescription(unsigned int errorCode) {
  OdRxSystemServices* pServices = odrxSystemServices();
  if (pServices != nullptr) return pServices->formatMessage(errorCode);
  return OdError::textOf(OdResult(errorCode));
}
