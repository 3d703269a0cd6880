// SPDX-License-Identifier: Apache-2.0
// Base types of the drawing platform: fixed-width integers, the text unit, result codes and the
// export markers of the platform library.
#ifndef ODA_COMMON_H
#define ODA_COMMON_H

#include <cstddef>
#include <cstdint>

typedef std::int8_t OdInt8;
typedef std::uint8_t OdUInt8;
typedef std::int16_t OdInt16;
typedef std::uint16_t OdUInt16;
typedef std::int32_t OdInt32;
typedef std::uint32_t OdUInt32;
typedef std::int64_t OdInt64;
typedef std::uint64_t OdUInt64;
typedef OdUInt8 OdByte;

// One UTF-16 code unit: wchar_t on Windows, char16_t elsewhere; 16 bits on both.
#ifdef _WIN32
typedef wchar_t OdChar;
#define OD_T(x) L##x
#else
typedef char16_t OdChar;
#define OD_T(x) u##x
#endif
static_assert(sizeof(OdChar) == 2, "OdChar is one UTF-16 code unit");

#ifdef _WIN32
#define OD_DLL_EXPORT __declspec(dllexport)
#define OD_DLL_IMPORT __declspec(dllimport)
#else
#define OD_DLL_EXPORT __attribute__((visibility("default")))
#define OD_DLL_IMPORT __attribute__((visibility("default")))
#endif

#ifdef TELKODA_PLATFORM_BUILD
#define PLATFORM_EXPORT OD_DLL_EXPORT
#else
#define PLATFORM_EXPORT OD_DLL_IMPORT
#endif

// Result codes. The values the library relies on are fixed; the others are this platform's own.
enum OdResult {
  eOk = 0,
  eNotImplementedYet = 1,
  eNotApplicable = 2,
  eInvalidInput = 3,
  eNotThatKindOfClass = 5,
  eNullPtr = 6,
  eOutOfMemory = 9,
  eInvalidIndex = 28,
  eEndOfFile = 46,
  eCantOpenFile = 47,
  eFileAccessErr = 48,
  eFileExists = 49,
  eFileSharingViolation = 50,
  eFileWriteError = 51,
  eFileSeekError = 52,
  eDuplicateKey = 60,
  eKeyNotFound = 61,
  eWrongModuleVersion = 70,
  eInvalidModule = 71,
  eNotInitializedYet = 255,
  eAlreadyInitialized = 313,
  eExtendedError = 400
};

#endif  // ODA_COMMON_H
