// SPDX-License-Identifier: Apache-2.0
// The host program's commands. Each takes the arguments after its own name and returns the exit
// status: 0 success, 1 a failed job, 2 bad usage.
#ifndef TELKODA_COMMANDS_H
#define TELKODA_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<std::string> Args;

int runLoadCommand(const Args& args);    // telkoda load FILE
int runDemoCommand(const Args& args);    // telkoda demo
int runBmpCommand(const Args& args);     // telkoda bmp info|copy|detect
int runCryptCommand(const Args& args);   // telkoda crypt encrypt|decrypt
int runSignCommand(const Args& args);    // telkoda sign
int runVerifyCommand(const Args& args);  // telkoda verify
int runTimestampCommand(const Args& args);  // telkoda timestamp
int runCertCommand(const Args& args);    // telkoda cert new|import|list|remove|export

// Where the certificate stores are and what moves them: a paragraph of `telkoda --help` and
// `telkoda cert --help`.
extern const char kCertStoresHelp[];

// Demo steps of the raster and crypt areas, run by `telkoda demo` in its temporary folder.
// Each prints what it does and returns true when every check of the step held.
bool runDemoBmpStep(const std::string& folder);
bool runDemoCryptStep(const std::string& folder);

// The job of `telkoda load`, shared with the demo: reads the file through the host services'
// readFile with the meter's lines on standard output. False with a reason when it cannot.
bool loadWithProgress(const std::string& file, std::uint64_t& bytesRead, std::string& reason);

#endif  // TELKODA_COMMANDS_H
