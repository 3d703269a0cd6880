// CryptoAPI names for POSIX (filled in below).
#ifndef TELKODA_WINAPI_WINCRYPT_H
#define TELKODA_WINAPI_WINCRYPT_H

#include <windows.h>

#endif
