// Placeholder until the command is built.
#include "Cli.h"
#include "Commands.h"

int runCertCommand(const Args&) {
  cli::error("cert: not built yet");
  return cli::kFailed;
}
