/*
 * Holds the progress meter's destructor, which has no work of its own.
 */
#include "OdDbHostAppProgressMeter.h"

OdDbHostAppProgressMeter::~OdDbHostAppProgressMeter() = default;
