// Placeholder until the command is built.
#include "Cli.h"
#include "Commands.h"

int runCryptCommand(const Args&) {
  cli::error("crypt: not built yet");
  return cli::kFailed;
}
int runSignCommand(const Args&) {
  cli::error("sign: not built yet");
  return cli::kFailed;
}
int runVerifyCommand(const Args&) {
  cli::error("verify: not built yet");
  return cli::kFailed;
}
bool runDemoCryptStep(const std::string&) {
  return true;
}
