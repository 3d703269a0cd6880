// SPDX-License-Identifier: Apache-2.0
// telkoda timestamp: a time stamp from a time-stamp authority added to an existing signature,
// which is replaced as outputs are (the new content complete in a file of its own first).
#include "Cli.h"
#include "Commands.h"
#include "FileError.h"
#include "InputFile.h"
#include "OutputTarget.h"
#include "SignatureContents.h"
#include "StandardOutput.h"
#include "TerminalText.h"
#include "TsaRequest.h"

#include <string>

namespace {

// Adds a time stamp to a signature file in place. The command reads the whole file into memory,
// checks that it decodes, names a signer and has nothing after its end, then has the stamp made
// over those bytes and writes the result under the same name. Bad arguments return a usage status,
// while an unfit file leaves the function as a FileError.
void printTimestampHelp() {
  cli::printOut(
      "Usage: telkoda timestamp --tsa-url URL [--tsa-url URL]... [--tsa-timeout SECONDS] SIG\n\n"
      "Asks the time-stamp authority at URL (http://) for an RFC 3161 time stamp over the\n"
      "value of the first signer of the detached signature SIG, checks it (granted, the\n"
      "request's nonce and imprint, the TSA's signature), and replaces SIG with the\n"
      "signature that carries it among the signer's unsigned attributes. Whatever the\n"
      "signer's state, the stamp is added: the verdict is for `telkoda verify`.\n"
      "Repeated, the next URL is asked when one gives no good stamp; each is asked twice\n"
      "when it cannot be reached. All of it ends within SECONDS (--tsa-timeout, 120 by\n"
      "default). Without a good stamp SIG stays as it was.\n");
}

}  // namespace

int runTimestampCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--tsa-url", "--tsa-timeout"}, {}, parsed, problem))
    return cli::usage("timestamp: " + problem);
  if (parsed.help) {
    printTimestampHelp();
    return cli::kOk;
  }
  certcli::TsaOptions tsa;
  if (!certcli::tsaOptionsFrom(parsed, tsa, problem)) return cli::usage("timestamp: " + problem);
  // An empty URL list passes the option parsing, since sign stamps only on request; here the stamp
  // is the whole job.
  if (tsa.urls.empty()) return cli::usage("timestamp: --tsa-url URL is required");
  if (parsed.operands.size() != 1) return cli::usage("timestamp: expects one SIG");
  const std::string& name = parsed.operands[0];
  if (name == "-") return cli::usage("timestamp: SIG must be a file, which is replaced");
  // The inner scope ends the InputFile before the same name is taken as the output.
  OdBinaryData signature;
  {
    cli::InputFile file(name, cli::kSignatureFileLimit);
    if (file.size() == 0) throw cli::FileError(file.name(), "is empty");
    signature = file.read(OdUInt32(file.size()));
  }
  const certcli::SignatureContents contents(signature);
  if (!contents.decoded() || contents.signerCount() == 0)
    throw cli::FileError(name, "is not a detached PKCS #7 signature with a signer");
  // A file with one line feed after its encoded signature, for example, has 1 trailing byte and is
  // refused before any authority is asked.
  if (contents.trailingBytes() > 0)
    throw cli::FileError(name, "holds " + std::to_string(contents.trailingBytes()) +
                                   " byte(s) after the end of its signature; a signature file "
                                   "holds the signature alone");
  cli::OutputTarget out(name);
  OdBinaryData stamped;
  // A failed stamp returns before write is called, so nothing is written to the output.
  if (!certcli::stampSignature("timestamp", signature, tsa, stamped)) return cli::kFailed;
  out.write(stamped.getPtr(), stamped.size());
  cli::printOutLine("Time-stamped " + cli::escaped(name) + ": a signature of " +
                    std::to_string(stamped.size()) + " bytes");
  return cli::kOk;
}
