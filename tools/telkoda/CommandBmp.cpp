// Placeholder until the command is built.
#include "Cli.h"
#include "Commands.h"

int runBmpCommand(const Args&) {
  cli::error("bmp: not built yet");
  return cli::kFailed;
}
bool runDemoBmpStep(const std::string&) {
  return true;
}
