// SPDX-License-Identifier: Apache-2.0
// Standard output as a file like the others: a write, flush or close that fails is reported, not
// lost. Every text of the program goes through the C library's streams (stdout, stderr), the
// same buffer for every command, so the text keeps its order and is watched alike.
#ifndef TELKODA_STANDARD_OUTPUT_H
#define TELKODA_STANDARD_OUTPUT_H

#include <string>
#include <string_view>

namespace cli {

// Called first. A standard descriptor (0, 1, 2) that is closed is held by /dev/null, so that no
// file the program opens takes its number; standard output's stand-in is read-only, so a write to
// it fails.
void watchStandardOutput();

// Text to standard output, kept in the C library's buffer until flushOut(); the system's reason
// of the first failed write or flush is kept, and after it nothing more is written.
void printOut(std::string_view text);
// Hands the buffered text to the system now: where the order with standard error or with the
// platform's own writes to descriptor 1 matters.
void flushOut();
// printOut of the text and a line break, then flushOut().
void printOutLine(std::string_view text);
// One line to standard error at once (the text, then a line break), after standard output's
// text so far: the two keep their order on one terminal.
void printErrLine(std::string_view text);
// Text to standard error at once, after standard output's text so far (a prompt).
void printErr(std::string_view text);

// What the command has done for good (a store change made), in words that follow "<reason>; " in
// the line of a standard output that fails ("the import is made all the same: ..."): a report
// that could not be written is not taken for a change that was not made. An empty text forgets it.
void madeWhateverTheOutput(const std::string& done);

// Called last, with the command's exit status: flushes standard output and checks it as at its
// close. On a failure at any time, one line "telkoda: standard output: <reason>" on standard
// error (with what was made, above) and status 1 (a status of bad usage stays).
int finishStandardOutput(int status);

}  // namespace cli

#endif  // TELKODA_STANDARD_OUTPUT_H
