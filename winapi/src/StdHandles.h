// SPDX-License-Identifier: Apache-2.0
// The three standard handles are fixed values that name file descriptors 0-2,
// so a handle cannot be confused with a pointer or any other descriptor.
#ifndef TELKODA_WINAPI_STDHANDLES_H
#define TELKODA_WINAPI_STDHANDLES_H

#include <windows.h>

namespace telkoda::winapi {

HANDLE stdHandleForFd(int fd);
// The descriptor a standard handle names, or -1 for any other value.
int fdForStdHandle(HANDLE handle);

}  // namespace telkoda::winapi

#endif
