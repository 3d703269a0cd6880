// The commands of `telkoda cert`, one file each. Each takes the arguments after its own name
// and returns the exit status: 0 success, 1 a failed job, 2 bad usage.
#ifndef TELKODA_CERTCOMMANDS_H
#define TELKODA_CERTCOMMANDS_H

#include <initializer_list>
#include <string>

#include "Cli.h"
#include "Commands.h"

namespace certcli {

int runNew(const Args& args);
int runImport(const Args& args);
int runList(const Args& args);
int runRemove(const Args& args);

// Options whose values are text must be UTF-8: the first that is not makes a usage error
// ("<command>: <option> is not valid UTF-8 text"); else kOk.
int checkTextOptions(const std::string& command, const cli::Parsed& parsed,
                     std::initializer_list<const char*> options);

}  // namespace certcli

#endif  // TELKODA_CERTCOMMANDS_H
