// SPDX-License-Identifier: Apache-2.0
// Win32 names for POSIX: the base types, error codes, console, module, string,
// time and date functions the library and its host use. The declarations follow
// the documented Win32 signatures, so code written against them compiles
// unchanged for Windows with the system headers.
#ifndef TELKODA_WINAPI_WINDOWS_H
#define TELKODA_WINAPI_WINDOWS_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Calling conventions and base types
// ---------------------------------------------------------------------------
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
// The calls that this library stands in for are its interface, and the only names it exports
// (its own workings are hidden); a declaration without the marker is not reachable from outside.
#define WINAPI_EXPORT __attribute__((visibility("default")))
#define CONST const
#define VOID void

#ifndef TRUE
// The guards let another header that already defined TRUE or FALSE keep its definition without a
// redefinition clash.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// BOOL is a four-byte int, not C++ bool, so results are to be tested against zero: a nonzero value
// other than 1 still means success and would fail a comparison with TRUE.
typedef int BOOL;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef std::uint8_t BYTE;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
// One byte wide, unlike the four-byte BOOL, so the two cannot stand in for each other in a
// structure or behind a pointer.
typedef std::uint8_t BOOLEAN;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef std::int16_t SHORT;
typedef std::uint16_t USHORT;
typedef std::uint16_t WORD;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef int INT;
typedef unsigned int UINT;
// Fixed at 32 bits because long is 64 bits on LP64 systems such as 64-bit Linux, while Windows
// keeps it at 32. Using long here would change structure layouts and move the sign bit that
// HRESULT tests rely on.
typedef std::int32_t LONG;
typedef LONG* PLONG;
typedef std::uint32_t ULONG;
typedef ULONG* PULONG;
typedef std::uint32_t DWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::uint64_t DWORD64;
// The _PTR types follow the pointer width, so a pointer or handle can pass through them without
// losing bits; LONG and DWORD would cut it to 32.
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef LONG HRESULT;

// WCHAR is 16 bits as on Windows, so UTF-16 text passes unchanged.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* PCNZWCH;
typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Left incomplete on purpose: it gives module handles a pointer type of their own, so a plain
// HANDLE does not convert to HMODULE without a cast.
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef DWORD LCID;
typedef DWORD LCTYPE;
// A placeholder signature. The pointer must be cast to the function's real type before it is
// called.
typedef INT_PTR (*FARPROC)();

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, so the layout matches the Windows
// one.
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;

// All bits set, which is distinct from a null handle, so a null test alone does not catch it.
// Going through LONG_PTR widens -1 to pointer size first.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define MAX_PATH 260

// The first argument is the low byte: MAKEWORD(0x34, 0x12) gives 0x1234. The BYTE casts drop
// higher bits, so neither half can spill into the other.
#define MAKEWORD(a, b) \
  (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// The low half comes first here too: MAKELONG(0x5678, 0x1234) gives 0x12345678. The high half is
// widened to unsigned DWORD before the shift, so a value of 0x8000 or more does not overflow a
// signed int.
#define MAKELONG(a, b) \
  (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// For 0x12345678, LOWORD gives 0x5678 and HIWORD 0x1234. On a 64-bit value, bits 32 and up are
// ignored by both.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))

// HRESULTs are signed 32-bit values, as in the Windows headers.
#define _HRESULT_TYPEDEF_(sc) (static_cast<HRESULT>(sc))
// The sign bit alone decides, so S_FALSE (1) counts as success; comparing with S_OK is a stricter
// test.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Zero and values already negative as an HRESULT pass unchanged, so converting twice does no harm.
// A positive code keeps its low 16 bits under facility 7 with the failure bit set: 5 becomes
// 0x80070005, which is E_ACCESSDENIED. The argument is evaluated more than once, so it must have
// no side effects.
#define HRESULT_FROM_WIN32(x)                             \
  (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x) \
                                : static_cast<HRESULT>(((x)&0x0000FFFF) | (7 << 16) | 0x80000000))

// ---------------------------------------------------------------------------
// Error codes (winerror.h values)
// ---------------------------------------------------------------------------
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PASSWORD 86L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_NO_DATA 232L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NOT_FOUND 1168L
#define ERROR_FILE_CORRUPT 1392L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
// Where long is 64 bits, 0x80004001L is a positive number. The cast to HRESULT makes it negative,
// without which an equality test against a returned HRESULT would fail.
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)

// Clears memory in a way the compiler may not drop, for secrets.
inline PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  // Writes through a volatile pointer count as observable behaviour, so they stay even when the
  // buffer is never read again; a plain memset just before a free could be removed. A count of
  // zero touches nothing.
  volatile BYTE* p = static_cast<volatile BYTE*>(ptr);
  while (cnt-- > 0) *p++ = 0;
  return ptr;
}

// The code belongs to the calling thread and later calls may overwrite it, so read it straight
// after the failure.
WINAPI_EXPORT DWORD WINAPI GetLastError();
WINAPI_EXPORT VOID WINAPI SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------------------
// Console and files
// ---------------------------------------------------------------------------
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
// The negative number wraps modulo 2^32, so -11 is passed as 0xFFFFFFF5.
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define FILE_TYPE_REMOTE 0x8000

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // Offset and OffsetHigh are the two halves of a 64-bit file position: 0x140000000 is stored as
  // Offset 0x40000000 and OffsetHigh 1.
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

WINAPI_EXPORT HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
WINAPI_EXPORT DWORD WINAPI GetFileType(HANDLE hFile);
// Lengths here are in UTF-16 code units, while WriteFile counts bytes: the same three-unit text is
// 3 here and 6 there.
WINAPI_EXPORT BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, CONST VOID* lpBuffer,
                                        DWORD nNumberOfCharsToWrite, LPDWORD lpNumberOfCharsWritten,
                                        LPVOID lpReserved);
WINAPI_EXPORT BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                    LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// ---------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

WINAPI_EXPORT DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
WINAPI_EXPORT BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);
WINAPI_EXPORT HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// The symbol name is narrow text, although LoadLibraryW takes a UTF-16 path.
WINAPI_EXPORT FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINAPI_EXPORT BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

// Each flag is a separate bit, to be combined with OR in dwCmpFlags.
#define NORM_IGNORECASE 0x00000001
#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define SORT_DIGITSASNUMBERS 0x00000008
#define LINGUISTIC_IGNORECASE 0x00000010
#define LINGUISTIC_IGNOREDIACRITIC 0x00000020
#define SORT_STRINGSORT 0x00001000
#define NORM_IGNOREKANATYPE 0x00010000
#define NORM_IGNOREWIDTH 0x00020000
#define NORM_LINGUISTIC_CASING 0x08000000

// Zero is left free to signal failure, so subtract 2 only after ruling it out; that gives the
// usual -1, 0 or 1.
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

WINAPI_EXPORT int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, PCNZWCH lpString1,
                                        int cchCount1, PCNZWCH lpString2, int cchCount2);
WINAPI_EXPORT LPWSTR WINAPI CharNextW(LPCWSTR lpsz);
WINAPI_EXPORT int WINAPI lstrlenW(LPCWSTR lpString);

// ---------------------------------------------------------------------------
// Time and dates
// ---------------------------------------------------------------------------
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// Months run from 1 to 12, while days of the week start at 0 for Sunday.
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define DATE_USE_ALT_CALENDAR 0x00000004
#define DATE_YEARMONTH 0x00000008
#define DATE_LTRREADING 0x00000010
#define DATE_RTLREADING 0x00000020
#define DATE_AUTOLAYOUT 0x00000040
// The LOCALE_ bits sit at the top of the word, clear of the DATE_ bits, so both kinds can share
// dwFlags.
#define LOCALE_USE_CP_ACP 0x40000000
#define LOCALE_NOUSEROVERRIDE 0x80000000

WINAPI_EXPORT BOOL WINAPI FileTimeToLocalFileTime(CONST FILETIME* lpFileTime,
                                                  LPFILETIME lpLocalFileTime);
WINAPI_EXPORT BOOL WINAPI FileTimeToSystemTime(CONST FILETIME* lpFileTime,
                                               LPSYSTEMTIME lpSystemTime);
WINAPI_EXPORT BOOL WINAPI SystemTimeToFileTime(CONST SYSTEMTIME* lpSystemTime,
                                               LPFILETIME lpFileTime);
WINAPI_EXPORT VOID WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
WINAPI_EXPORT VOID WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
// By the Win32 contract cchDate counts characters with the terminator, and 0 asks for the size
// needed.
WINAPI_EXPORT int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, CONST SYSTEMTIME* lpDate,
                                        LPCWSTR lpFormat, LPWSTR lpDateStr, int cchDate);

// As on Windows, the CryptoAPI comes with <windows.h> unless the caller asks
// for the lean set.
#ifndef WIN32_LEAN_AND_MEAN
#include <wincrypt.h>
#endif

#endif  // TELKODA_WINAPI_WINDOWS_H
