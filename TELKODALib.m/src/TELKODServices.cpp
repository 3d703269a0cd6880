// SPDX-License-Identifier: Apache-2.0
#include "TELKODServices.h"

// Joins system and host services in one object and cleans up the platform's static data when that
// object ends.
TELKODSystemServices::TELKODSystemServices() = default;

TELKODSystemServices::~TELKODSystemServices() {
  odCleanUpStaticData();
}

TELKODServices::TELKODServices() = default;
// Bases end in reverse order of declaration, host services first, so odCleanUpStaticData runs
// after them.
TELKODServices::~TELKODServices() = default;

OdString TELKODServices::findFile(const OdString& fileName, OdRxObject* pDb, FindFileHint hint) {
  return OdDbHostAppServices::findFile(fileName, pDb, hint);
}

bool TELKODServices::ttfFileNameByDescriptor(const OdTtfDescriptor&, OdString&) {
  return false;
}
