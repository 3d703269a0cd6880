// Placeholder until the command is built.
#include "Cli.h"
#include "Commands.h"

int runDemoCommand(const Args&) {
  cli::error("demo: not built yet");
  return cli::kFailed;
}
