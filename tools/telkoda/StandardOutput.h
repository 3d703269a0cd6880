// Standard output as a file like the others: a write, flush or close that fails is reported, not
// lost. std::cout and the C library's stdout share one buffer (the C library's), so the text of
// every command, printed either way, keeps its order and is watched alike.
#ifndef TELKODA_STANDARD_OUTPUT_H
#define TELKODA_STANDARD_OUTPUT_H

namespace cli {

// Called first: std::cout then notes the system's reason of its first failed write. A standard
// descriptor (0, 1, 2) that is closed is held by /dev/null, so that no file the program opens
// takes its number; standard output's stand-in is read-only, so a write to it fails.
void watchStandardOutput();

// Called last, with the command's exit status: flushes standard output and checks it as at its
// close. On a failure at any time, one line "telkoda: standard output: <reason>" on standard
// error and status 1 (a status of bad usage stays).
int finishStandardOutput(int status);

}  // namespace cli

#endif  // TELKODA_STANDARD_OUTPUT_H
