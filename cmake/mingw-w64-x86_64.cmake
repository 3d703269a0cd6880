# SPDX-License-Identifier: Apache-2.0
# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64). The posix thread
# variant of the compilers gives std::thread and std::mutex. The C and C++ runtimes are linked
# statically so that the programs and DLLs run under Wine without extra DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TELKODA_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TELKODA_MINGW_PREFIX}-gcc-posix ${TELKODA_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TELKODA_MINGW_PREFIX}-g++-posix ${TELKODA_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TELKODA_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${TELKODA_MINGW_PREFIX}-objdump)

# The prefixes of CMAKE_PREFIX_PATH (an unpacked TELKODALib zip, for one) are roots as well, so
# packages, headers and libraries for the target are taken from them too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TELKODA_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine: CTest and gtest discovery go through it.
find_program(TELKODA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TELKODA_WINE)
  find_program(TELKODA_WINE NAMES wine64 wine)
endif()
if(TELKODA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TELKODA_WINE})
endif()
