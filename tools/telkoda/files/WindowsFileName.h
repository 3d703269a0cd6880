// SPDX-License-Identifier: Apache-2.0
// File names as Windows takes them. Windows drops the dots and spaces at the end of each part of
// a name, so "a.bin." is the file a.bin; it takes a device name (NUL, CON, PRN, AUX, COM0 to COM9,
// LPT0 to LPT9, CONIN$, CONOUT$; with or without an extension, in any case) as the device, not as
// a file; and its plain file calls stop at MAX_PATH characters. A name of the first two kinds is
// refused before any file is touched, naming what Windows would have opened; a long name goes to
// the system in the \\?\ form, which has no such limit.
#ifndef TELKODA_WINDOWS_FILE_NAME_H
#define TELKODA_WINDOWS_FILE_NAME_H

#include "OdString.h"

#include <string>

namespace cli {

// Why Windows would not open the file that the name reads as ("is a device, not a file"; "Windows
// drops the dots and spaces at the end of a name: this would be the file a.bin"), or empty. By
// the text alone, the same on every system; a name under \\?\, which Windows takes literally,
// passes.
std::string windowsNameProblem(const std::string& path);

// The name for the platform's file streams: on Windows what fileSystemName gives, elsewhere the
// bytes as they are.
OdString odFileName(const std::string& path);

#ifdef _WIN32
// The UTF-16 name to hand the system's file calls for a name the user gave: refused (FileError
// naming it, with windowsNameProblem's reason or the device that Windows makes of it), else the
// name as given, or its full form under \\?\ once that reaches MAX_PATH.
std::wstring fileSystemName(const std::string& path);
// The \\?\ form of a name whose full form reaches MAX_PATH (\\?\UNC\ for a share), else the name
// as it is; for names the program makes itself, which need no check.
std::wstring longPathForm(const std::wstring& name);
#endif

}  // namespace cli

#endif  // TELKODA_WINDOWS_FILE_NAME_H
