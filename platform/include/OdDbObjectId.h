// SPDX-License-Identifier: Apache-2.0
// The identifier of an object in a drawing database: a plain handle value, 0 for none.
#ifndef OD_DB_OBJECT_ID_H
#define OD_DB_OBJECT_ID_H

#include "OdaCommon.h"

class OdDbObjectId {
 public:
  constexpr OdDbObjectId() = default;
  constexpr explicit OdDbObjectId(OdUInt64 handle) : m_handle(handle) {}

  constexpr bool isNull() const { return m_handle == 0; }
  constexpr OdUInt64 handle() const { return m_handle; }
  void setNull() { m_handle = 0; }

  friend constexpr bool operator==(OdDbObjectId a, OdDbObjectId b) {
    return a.m_handle == b.m_handle;
  }
  friend constexpr bool operator!=(OdDbObjectId a, OdDbObjectId b) {
    return a.m_handle != b.m_handle;
  }

 private:
  OdUInt64 m_handle = 0;
};

#endif  // OD_DB_OBJECT_ID_H
