// Placeholder until the command is built.
#include "Cli.h"
#include "Commands.h"

int runLoadCommand(const Args&) {
  cli::error("load: not built yet");
  return cli::kFailed;
}
