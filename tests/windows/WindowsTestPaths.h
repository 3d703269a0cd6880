// SPDX-License-Identifier: Apache-2.0
// Where the Windows tests find the library and the fixtures that the build machine made.
#ifndef WINDOWS_TEST_PATHS_H
#define WINDOWS_TEST_PATHS_H

#include <string>
#include <vector>

namespace windowstest {

// The folder of the library's DLL (TELKODA_LIB_DIR) and the DLL's file name.
std::wstring libraryPath();

// A file of the fixtures folder (TELKODA_WINDOWS_FIXTURES).
std::wstring fixturePath(const wchar_t* name);

// The bytes of a fixture file; empty when it cannot be read.
std::vector<unsigned char> readFixture(const wchar_t* name);

}  // namespace windowstest

#endif  // WINDOWS_TEST_PATHS_H
