// SPDX-License-Identifier: Apache-2.0
#include "OdRxRasterServices.h"

#include "OdGiRasterImageBuffer.h"
#include "OdRxClass.h"

// Gives raster services their defaults: a new image is a blank OdGiRasterImageBuffer, and a type
// is supported when supportedImageTypes lists it, asked afresh on each call.
ODRX_DEFINE_INTERFACE_MEMBERS(OdRxModule, OdRxObject)
ODRX_DEFINE_INTERFACE_MEMBERS(OdRxRasterServices, OdRxModule)

OdGiRasterImagePtr OdRxRasterServices::createRasterImage(OdUInt32 width, OdUInt32 height,
                                                         OdUInt32 colorDepth) {
  return OdGiRasterImageBuffer::createBlank(width, height, colorDepth);
}

bool OdRxRasterServices::isRasterImageTypeSupported(OdUInt32 type) {
  return supportedImageTypes().contains(type);
}
