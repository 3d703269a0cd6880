// SPDX-License-Identifier: Apache-2.0
#include "OdDbHostAppProgressMeter.h"

OdDbHostAppProgressMeter::~OdDbHostAppProgressMeter() = default;
