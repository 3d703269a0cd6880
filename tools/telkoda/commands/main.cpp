// SPDX-License-Identifier: Apache-2.0
// telkoda: the command-line host of TELKODALib.
#include "Cli.h"
#include "Commands.h"
#include "FileError.h"
#include "Host.h"
#include "StandardOutput.h"
#include "UsageError.h"
#include "WideText.h"

#include "OdDiagnostics.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#ifndef TELKODA_VERSION
#define TELKODA_VERSION "0.0.0"
#endif

namespace {
struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* summary;
};

const Command kCommands[] = {
    {"demo", runDemoCommand, "a guided run of every job over files made in a temporary folder"},
    {"load", runLoadCommand, "read a file through the platform, with progress lines"},
    {"bmp", runBmpCommand, "info|copy|detect: read, write and recognise BMP files"},
    {"crypt", runCryptCommand, "encrypt|decrypt: transform a file with a password key"},
    {"sign", runSignCommand, "make a detached signature over files, in order"},
    {"verify", runVerifyCommand, "verify a detached signature over files"},
    {"timestamp", runTimestampCommand, "add a time stamp from a TSA to a signature"},
    {"cert", runCertCommand, "new|import|list|remove|export: the certificate stores"},
};

void printHelp() {
  std::string text =
      "Usage: telkoda <command> [options] [args]\n\n"
      "The command-line host of TELKODALib: host services with a console progress\n"
      "meter, a raster module that reads and writes BMP, and a crypt service.\n\n"
      "Commands:\n";
  for (const Command& c : kCommands) {
    text += "  ";
    text += c.name;
    for (size_t n = std::strlen(c.name); n < 10; ++n) text += ' ';
    text += c.summary;
    text += "\n";
  }
  text +=
      "  help    this text; `telkoda help COMMAND` is `telkoda COMMAND --help`\n"
      "\nOptions:\n  --help     this text (also after any command)\n"
      "  --version  the program's version\n"
      "  --trace    the platform's debug trace on standard error (before the command)\n\n";
  text += kCertStoresHelp;
  cli::printOut(text);
}
// Runs a command; whatever it raises becomes one line on standard error and exit status 1 (2 for
// bad usage that the command found as it ran).
int runGuarded(const Command& command, const Args& args) {
  try {
    return command.run(args);
  } catch (const cli::UsageError& e) {
    cli::error(std::string(command.name) + ": " + e.what());
    return cli::kUsage;
  } catch (const cli::FileError& e) {
    cli::fileError(e.file(), e.reason());
  } catch (const OdError& e) {
    cli::error(std::string(command.name) + ": " + toUtf8(e.description()));
  } catch (const std::bad_alloc&) {
    cli::error(std::string(command.name) + ": out of memory");
  } catch (const std::exception& e) {
    cli::error(std::string(command.name) + ": " + e.what());
  } catch (...) {
    cli::error(std::string(command.name) + ": unexpected error");
  }
  return cli::kFailed;
}

// No command given: a short usage on standard error, and bad usage's status.
int printShortUsage() {
  std::string names;
  for (const Command& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
  cli::printErrLine("Usage: telkoda <command> [options] [args]\nCommands: " + names +
                    "; `telkoda --help` tells more.");
  return cli::kUsage;
}

int runProgram(int argc, char** argv) {
  int next = 1;
  if (next < argc && std::strcmp(argv[next], "--trace") == 0) {
    odSetTraceToStderr(true);
    ++next;
  }
  if (next >= argc) return printShortUsage();
  std::string first = argv[next];
  if (cli::isHelp(first)) {
    printHelp();
    return cli::kOk;
  }
  if (first == "--version") {
    cli::printOutLine("telkoda " TELKODA_VERSION);
    return cli::kOk;
  }
  Args rest(argv + next + 1, argv + argc);
  // `help COMMAND [SUBCOMMAND]` is the command's own --help: one text, wherever it is asked for.
  const bool helpOfCommand = first == "help" && !rest.empty();
  if (first == "help" && rest.empty()) {
    printHelp();
    return cli::kOk;
  }
  if (helpOfCommand) {
    first = rest.front();
    rest.erase(rest.begin());
    rest.push_back("--help");
  }
  for (const Command& c : kCommands)
    if (first == c.name) return runGuarded(c, rest);
  return cli::unknownCommand(helpOfCommand ? "help" : "", first);
}
}  // namespace

#ifdef _WIN32
// Windows gives the command line as UTF-16: each argument goes on whole, as UTF-8 like every text
// of the program, whatever the code page.
int wmain(int argc, wchar_t** wideArgv) {
  std::vector<std::string> args = cli::utf8Arguments(argc, wideArgv);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  cli::watchStandardOutput();
  return cli::finishStandardOutput(runProgram(argc, argv.data()));
}
#else
int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) fails with EFBIG and is told like any failed
  // write, its temporary file removed, rather than ending the program where it stands.
  std::signal(SIGXFSZ, SIG_IGN);
  cli::watchStandardOutput();
  return cli::finishStandardOutput(runProgram(argc, argv));
}
#endif
