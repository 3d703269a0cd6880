// SPDX-License-Identifier: Apache-2.0
// The commands of `telkoda cert`, one file each. Each takes the arguments after its own name
// and returns the exit status: 0 success, 1 a failed job, 2 bad usage.
#ifndef TELKODA_CERTCOMMANDS_H
#define TELKODA_CERTCOMMANDS_H

#include <string>

#include "Cli.h"
#include "Commands.h"

namespace certcli {

int runNew(const Args& args);
int runImport(const Args& args);
int runList(const Args& args);
int runRemove(const Args& args);
int runExport(const Args& args);

}  // namespace certcli

#endif  // TELKODA_CERTCOMMANDS_H
