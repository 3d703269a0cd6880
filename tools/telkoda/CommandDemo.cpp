// telkoda demo: a guided run of every job over files made in a temporary folder.
#include "Cli.h"
#include "Commands.h"
#include "Host.h"
#include "TerminalText.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// 3 MiB is 3,145,728 bytes, which is 48 blocks of 64 KiB in writeDemoFile. The help text gives the
// size in words, so both must change together.
const std::uint64_t kDemoFileBytes = 3u * 1024u * 1024u;

void printDemoHelp() {
  std::cout << "Usage: telkoda demo\n\n"
               "Makes a temporary folder, writes a file of 3 MiB and loads it through the\n"
               "platform with the progress lines, then runs the BMP and crypt steps there.\n"
               "Every step reports what it did; the folder is removed at the end. Exit status\n"
               "0 only when every step held.\n";
}

// A new, empty folder under the system's temporary folder; empty path when none can be made.
fs::path makeDemoFolder(std::string& reason) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    reason = ec.message();
    return fs::path();
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path folder = base / ("telkoda-demo-" + std::to_string(random()));
    // create_directory returns false without an error when a folder of that name already exists,
    // and the loop then draws another number. Only a folder made here is returned, which matters
    // because runDemoCommand later deletes it with all its contents.
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) reason = ec.message();
  }
  // Reached with no reason when all sixteen names were taken; otherwise the text of the latest
  // error stands.
  if (reason.empty()) reason = "no unused folder name";
  return fs::path();
}

// Fills the file from one repeated 64 KiB block, so the alphabet starts again at each block:
// 65,536 % 26 is 16, so a block ends in 'P' and the next begins with 'A'.
bool writeDemoFile(const std::string& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(64 * 1024, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = char('A' + i % 26);
  // A failed write turns the stream false and ends the loop early, so a full disk does not cost
  // the remaining writes.
  for (std::uint64_t left = bytes; out && left > 0;) {
    std::uint64_t n = left < block.size() ? left : block.size();
    out.write(block.data(), std::streamsize(n));
    left -= n;
  }
  // Closing writes out what the stream still buffers and can fail too, so the result is taken only
  // afterwards.
  out.close();
  return bool(out);
}

bool loadStep(const std::string& folder) {
  const std::string file = (fs::path(folder) / "drawing.bin").string();
  if (!writeDemoFile(file, kDemoFileBytes)) {
    cli::fileError(file, "cannot be written");
    return false;
  }
  std::cout << "Wrote " << kDemoFileBytes << " bytes to " << cli::escaped(file)
            << "; loading it:" << std::endl;
  std::uint64_t bytes = 0;
  std::string reason;
  if (!loadWithProgress(file, bytes, reason)) {
    cli::fileError(file, reason);
    return false;
  }
  std::cout << "Read " << bytes << " bytes from " << cli::escaped(file) << std::endl;
  // A load that succeeds with another byte count still fails the step.
  return bytes == kDemoFileBytes;
}

// Runs one step; an escaping error is reported and counts as a failed step.
bool runStep(int number, const char* name, bool (*step)(const std::string&),
             const std::string& folder) {
  // The flush puts the heading out before the step starts, however long it runs.
  std::cout << "== Step " << number << ": " << name << std::endl;
  bool held = false;
  try {
    held = step(folder);
  } catch (const OdError& e) {
    cli::error(std::string(name) + ": " + toUtf8(e.description()));
  } catch (const std::exception& e) {
    cli::error(std::string(name) + ": " + e.what());
  }
  std::cout << "-- " << name << ": " << (held ? "held" : "FAILED") << std::endl;
  return held;
}
}  // namespace

int runDemoCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {}, {}, parsed, problem)) return cli::usage("demo: " + problem);
  if (parsed.help) {
    printDemoHelp();
    return cli::kOk;
  }
  if (!parsed.operands.empty()) return cli::usage("demo: takes no operands");

  std::string reason;
  fs::path folder = makeDemoFolder(reason);
  if (folder.empty()) {
    cli::error("demo: cannot make a temporary folder: " + reason);
    return cli::kFailed;
  }
  std::cout << "Working in " << cli::escaped(folder.string()) << std::endl;
  int failed = 0;
  {
    // The inner block ends the session before the folder is removed. If a session is already
    // current, this one shares its services and the prefix given here is not applied.
    HostSession session("[demo] ");
    const std::string where = folder.string();
    // A failed step does not stop the later ones; each failure adds one to the count.
    failed += runStep(1, "load a file", &loadStep, where) ? 0 : 1;
    failed += runStep(2, "BMP", &runDemoBmpStep, where) ? 0 : 1;
    failed += runStep(3, "crypt", &runDemoCryptStep, where) ? 0 : 1;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) {
    cli::fileError(folder.string(), "cannot be removed: " + ec.message());
    // A folder that cannot be removed counts like a failed step, so three steps that held still
    // end in kFailed.
    ++failed;
  }
  if (failed == 0) {
    std::cout << "demo: every step held" << std::endl;
    return cli::kOk;
  }
  std::cout << "demo: " << failed << " step(s) failed" << std::endl;
  return cli::kFailed;
}
