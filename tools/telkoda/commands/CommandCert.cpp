// SPDX-License-Identifier: Apache-2.0
// telkoda cert new|import|list|remove|export: the current user's certificate stores.
#include <cstdio>

#include "CertCommands.h"

namespace {

const char kCertHelp[] =
    "Usage: telkoda cert <command> [options]\n"
    "\n"
    "The current user's certificate stores.\n"
    "\n"
    "Commands:\n"
    "  new      make a signing certificate and its key\n"
    "  import   add certificates (PEM, DER or PKCS #12) to a store\n"
    "  list     show the certificates of a store\n"
    "  remove   delete a certificate (and its key) by serial or thumbprint\n"
    "  export   write a certificate (and its issuers) as PEM or DER\n"
    "\n"
    "Run 'telkoda cert <command> --help' for the options of a command.\n";

}  // namespace

// Being const at namespace scope, this array is visible to other source files only if an extern
// declaration comes before it. Each branch of the #ifdef supplies the last literals and the
// closing semicolon.
const char kCertStoresHelp[] =
    "Certificate stores:\n"
    "  MY holds your certificates with their keys, to sign with; Root the roots\n"
    "  trusted here; CA intermediate issuers. `cert new` and `cert import` make them\n"
    "  when they first add to them; any other store needs --create-store.\n"
#ifdef _WIN32
    "  They are the current user's system stores of Windows.\n";
#else
    "  They are folders in $TELKODA_CERT_STORES when it is set, else in\n"
    "  $XDG_DATA_HOME/telkoda/certstores, else in ~/.local/share/telkoda/certstores.\n"
    "  Set TELKODA_CERT_STORES to move them, to a throw-away folder to try things.\n";
#endif

// Expects args to start with the subcommand word; the status of the chosen run function is passed
// back unchanged.
int runCertCommand(const Args& args) {
  // Must stay first, since the tests below read args[0].
  if (args.empty())
    return cli::usage("cert: a command is required (new, import, list, remove, export)");
  if (cli::isHelp(args[0])) {
    std::fputs(kCertHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(kCertStoresHelp, stdout);
    return cli::kOk;
  }
  // The subcommand word is dropped, so {"export", "--der"} hands {"--der"} to runExport.
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "new") return certcli::runNew(rest);
  if (args[0] == "import") return certcli::runImport(rest);
  if (args[0] == "list") return certcli::runList(rest);
  if (args[0] == "remove") return certcli::runRemove(rest);
  if (args[0] == "export") return certcli::runExport(rest);
  // Reached when no name matched exactly; the comparison is case-sensitive, so "List" ends here
  // while "list" does not.
  return cli::unknownCommand("cert", args[0]);
}
