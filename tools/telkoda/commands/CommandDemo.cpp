// SPDX-License-Identifier: Apache-2.0
// telkoda demo: a guided run of every job over files made in a temporary folder.
#include "Cli.h"
#include "Commands.h"
#include "Host.h"
#include "TerminalText.h"
#include "InterruptCleanup.h"
#include "StandardOutput.h"
#include "WideText.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Four of the platform's read blocks: a meter run of four steps.
const std::uint64_t kDemoFileBytes = 4u * 64u * 1024u;

// The 256 KiB named here are kDemoFileBytes, 4 times 64 times 1024 or 262144 bytes; the two must
// change together.
void printDemoHelp() {
  cli::printOut(
      "Usage: telkoda demo\n\n"
      "Makes a temporary folder, writes a file of 256 KiB and loads it through the\n"
      "platform with the progress lines, then runs the BMP and crypt steps there with a\n"
      "certificate store of its own. Each step gives one line. The folder is removed at\n"
      "the end, also when the demo is interrupted (Ctrl-C, SIGTERM, SIGHUP). Exit\n"
      "status 0 only when every step held.\n");
}

// The demo's folder: removed however the command ends, an interrupt included.
class DemoFolder {
 public:
  // Takes over a folder that already exists and registers it for removal on interrupt, since a
  // destructor does not run when a signal ends the process.
  explicit DemoFolder(const fs::path& path) : m_path(path) {
    cli::removeFolderOnInterrupt(m_path.string());
  }
  // The fallback for paths that never reached remove, such as an exception. The registration is
  // cleared only after the removal, so an interrupt in between still finds the folder registered.
  ~DemoFolder() {
    std::error_code ignored;
    if (!m_removed) fs::remove_all(m_path, ignored);
    cli::removeFolderOnInterrupt(std::string());
  }
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;

  const fs::path& path() const { return m_path; }
  // Removes the folder and everything in it; false, with the reason, when that fails.
  bool remove(std::string& reason) {
    std::error_code ec;
    fs::remove_all(m_path, ec);
    // Set even when the removal failed: the caller reports that failure, and the destructor does
    // not try a second time.
    m_removed = true;
    if (ec) reason = ec.message();
    return !ec;
  }

 private:
  fs::path m_path;
  bool m_removed = false;
};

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
    // For a directory that already exists this returns false without an error, and the loop tries
    // another name. Only a folder made by this very call is returned, which matters because it is
    // later deleted with all its contents.
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) reason = ec.message();
  }
  // Still empty when every one of the 16 names was taken and no attempt gave an error.
  if (reason.empty()) reason = "no unused folder name";
  return fs::path();
}

// Written only when every write and the close succeed.
bool writeDemoFile(const std::string& path, std::uint64_t bytes) {
#ifdef _WIN32
  std::FILE* out = ::_wfopen(cli::wideName(path).c_str(), L"wb");
#else
  std::FILE* out = std::fopen(path.c_str(), "wb");
#endif
  if (out == nullptr) return false;
  std::string block(64 * 1024, '\0');
  // The letters A to Z repeat within a block. Since 65536 is not a multiple of 26, each block ends
  // at P and the next starts again at A.
  for (size_t i = 0; i < block.size(); ++i) block[i] = char('A' + i % 26);
  bool written = true;
  // The demo's 262144 bytes take four full rounds; a size that is no multiple of the block would
  // end with a shorter write. A short write stops the loop.
  for (std::uint64_t left = bytes; written && left > 0;) {
    const size_t n = left < block.size() ? size_t(left) : block.size();
    written = std::fwrite(block.data(), 1, n, out) == n;
    left -= n;
  }
  // The close comes first in the expression, so the file is closed even after a failed write. Its
  // result counts because buffered bytes may reach the disk only then.
  return std::fclose(out) == 0 && written;
}

bool loadStep(const std::string& folder) {
  const std::string file = (fs::u8path(folder) / "drawing.bin").u8string();
  if (!writeDemoFile(file, kDemoFileBytes)) {
    cli::fileError(file, "cannot be written");
    return false;
  }
  std::uint64_t bytes = 0;
  std::string reason;
  if (!loadWithProgress(file, bytes, reason)) {
    cli::fileError(file, reason);
    return false;
  }
  cli::printOutLine("load: read " + std::to_string(bytes) +
                    " bytes through the platform (the meter lines above)");
  // A load that reports success but a different number of bytes still fails the step.
  return bytes == kDemoFileBytes;
}

// Runs one step; an escaping error is reported and counts as a failed step.
bool runStep(const char* name, bool (*step)(const std::string&), const std::string& folder) {
  // Starts as false, so a step that throws counts as failed without further handling in the catch
  // blocks.
  bool held = false;
  try {
    held = step(folder);
  } catch (const OdError& e) {
    cli::error(std::string(name) + ": " + toUtf8(e.description()));
  } catch (const std::exception& e) {
    cli::error(std::string(name) + ": " + e.what());
  }
  if (!held) cli::printOutLine(std::string("demo: the ") + name + " step FAILED");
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
  const fs::path made = makeDemoFolder(reason);
  if (made.empty()) {
    cli::error("demo: cannot make a temporary folder: " + reason);
    return cli::kFailed;
  }
  // From here on the folder is removed on every way out, an exception included.
  DemoFolder folder(made);
  const std::string where = folder.path().u8string();
  cli::printOutLine("demo: working in " + cli::escaped(where));
  int failed = 0;
  {
    // Lives in a block of its own, so that the session has ended before the folder is removed
    // below.
    HostSession session("[demo] ");
    // The steps do not depend on each other's result: a failure is counted and the next one still
    // runs.
    failed += runStep("load", &loadStep, where) ? 0 : 1;
    failed += runStep("BMP", &runDemoBmpStep, where) ? 0 : 1;
    failed += runStep("crypt", &runDemoCryptStep, where) ? 0 : 1;
  }
  // Removed explicitly, not left to the destructor, so that the outcome can be shown. A failure
  // here counts like a failed step, so the total can reach four.
  if (folder.remove(reason)) {
    cli::printOutLine("demo: removed " + cli::escaped(where) + " and everything in it");
  } else {
    cli::fileError(where, "cannot be removed: " + reason);
    ++failed;
  }
  if (failed == 0) {
    cli::printOutLine("demo: every step held");
    return cli::kOk;
  }
  cli::printOutLine("demo: " + std::to_string(failed) + " step(s) failed");
  return cli::kFailed;
}
