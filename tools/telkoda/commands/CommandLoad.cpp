// SPDX-License-Identifier: Apache-2.0
// telkoda load FILE: reads FILE through the host services' readFile, so the meter's lines show,
// then one summary line.
#include "Cli.h"
#include "Commands.h"
#include "FileError.h"
#include "Host.h"
#include "WideText.h"
#include "WindowsFileName.h"
#include "InputFile.h"
#include "StandardOutput.h"
#include "TerminalText.h"

namespace {
// Loads one file through the host services and tells how many bytes were read. The command checks
// its arguments and hands the name to the loader, which gives back either a byte count or a reason
// text. The command then prints the summary line or a file error, so the exit status follows the
// loader's result.
void printLoadHelp() {
  cli::printOut(
      "Usage: telkoda load FILE\n\n"
      "Reads FILE into a drawing database through the platform. The progress meter\n"
      "writes its Started, Meter Limit, Progress and Stopped lines; then one line gives\n"
      "the bytes read. FILE may be - for standard input. Exit status 1 when the file\n"
      "cannot be opened or read, or changed while it was read.\n");
}
}  // namespace

// On true, bytesRead is set and reason is untouched; on false, reason is set. Exceptions other
// than the three types caught here pass through to the caller.
bool loadWithProgress(const std::string& file, std::uint64_t& bytesRead, std::string& reason) {
  HostSession session("[load] ");
  try {
    // The platform opens the name through the services, which hand it the file opened here.
    cli::InputFile in(file);
    LentInput lent(in);
    // Declared last, so the database is released first, while the lent file, the input and the
    // session still exist.
    OdDbDatabasePtr pDb =
        in.checkedRead([&] { return session.services().readFile(cli::odFileName(file)); });
    bytesRead = pDb->numBytesRead();
    return true;
  } catch (const cli::FileError& e) {
    reason = e.reason();
  } catch (const OdError& e) {
    reason = reasonOf(e, file);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  return false;
}

int runLoadCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {}, {}, parsed, problem)) return cli::usage("load: " + problem);
  if (parsed.help) {
    printLoadHelp();
    return cli::kOk;
  }
  if (parsed.operands.size() != 1) return cli::usage("load: expects exactly one FILE");
  const std::string& file = parsed.operands[0];
  std::uint64_t bytes = 0;
  std::string reason;
  if (!loadWithProgress(file, bytes, reason)) {
    cli::fileError(cli::InputFile::nameOf(file), reason);
    return cli::kFailed;
  }
  cli::printOutLine("Read " + std::to_string(bytes) + " bytes from " +
                    cli::escaped(cli::InputFile::nameOf(file)));
  return cli::kOk;
}
