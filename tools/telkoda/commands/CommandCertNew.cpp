// SPDX-License-Identifier: Apache-2.0
// telkoda cert new: a signing certificate and its key, into a store.
#include <cstdio>
#include <cstdlib>

#include "CertCommands.h"
#include "CertNewJob.h"
#include "CertSerial.h"
#include "CryptSession.h"
#include "CertUserStore.h"

namespace certcli {
namespace {

// The defaults and ranges in this text are written out again in runNew (store MY, 365 days, 1 to
// 36500), so a change to one needs the same change in the other.
const char kNewHelp[] =
    "Usage: telkoda cert new --subject NAME [options]\n"
    "\n"
    "Makes a 2048-bit RSA key and a certificate for it (SHA-256 with RSA), self-signed\n"
    "or issued by a certificate of a store, and adds both to a store.\n"
    "\n"
    "Options:\n"
    "  --subject NAME          common name, or an X.500 name such as \"CN=Me, O=Firm\"\n"
    "  --issuer-subject TEXT   issue with the first certificate whose subject contains TEXT;\n"
    "                          it must be one that may issue (made with --ca)\n"
    "  --issuer-store NAME     store of the issuer (default MY)\n"
    "  --store NAME            store to add to (default MY)\n"
    "  --create-store          make the store when it does not exist (needed for a store\n"
    "                          other than MY, Root and CA, which are made when first used)\n"
    "  --days N                days of validity from now, 1 to 36500 (default 365)\n"
    "  --serial HEX            serial number, most significant byte first, with or\n"
    "                          without 0x, in either case; one whose first byte is 80 or\n"
    "                          more is stored with a leading 00, as DER keeps serials\n"
    "                          positive (so ff becomes 00ff)\n"
    "  --ca                    make a certificate that may issue others\n";

const char* const kCommand = "cert new";

}  // namespace

// Fills a CertNewRequest from the options and hands it to CertNewJob, whose status becomes that of
// the command. Every check of the command line comes before the store is asked about, so a usage
// error ends the command before the job begins.
int runNew(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(
          args,
          {"--subject", "--issuer-subject", "--issuer-store", "--store", "--days", "--serial"},
          {"--ca", "--create-store"}, parsed, problem)) {
    return cli::usage(std::string(kCommand) + ": " + problem);
  }
  if (parsed.help) {
    std::fputs(kNewHelp, stdout);
    return cli::kOk;
  }
  if (!parsed.operands.empty())
    return cli::usage(std::string(kCommand) + ": unexpected argument " + parsed.operands[0]);
  CertNewRequest request;
  request.subject = parsed.get("--subject");
  if (request.subject.empty()) return cli::usage(std::string(kCommand) + ": --subject is required");
  request.issuerSubject = parsed.get("--issuer-subject");
  request.issuerStore = parsed.get("--issuer-store", "MY");
  request.store = parsed.get("--store", "MY");
  request.ca = parsed.has("--ca");
  // Kept as text so that the default takes the same path through the parser and the range check as
  // a number the user typed.
  const std::string days = parsed.get("--days", "365");
  OdUInt32 dayCount = 0;
  // The range is looked at only when the parse succeeded. The count is unsigned, so 0 is the one
  // value below the range, and the upper bound makes the conversion to int below exact.
  if (!cli::parseNumber(days, 10, dayCount) || dayCount < 1 || dayCount > 36500)
    return cli::usage(std::string(kCommand) + ": --days must be a number from 1 to 36500");
  request.days = int(dayCount);
  std::string serial;
  // The three calls depend on their order: hexFromUser gives plain hex digits, parseHex turns them
  // into bytes, and makePositiveSerial adjusts those bytes. So 0xFF passes as ff and is stored as
  // 00ff. Without the option the whole chain is skipped and request.serial keeps its initial
  // value.
  if (parsed.has("--serial") &&
      (!hexFromUser(parsed.get("--serial"), serial) || !parseHex(serial, request.serial) ||
       !makePositiveSerial(request.serial))) {
    return cli::usage(std::string(kCommand) +
                      ": --serial must be hexadecimal (with or without 0x), not zero, and at most 20 bytes (with the "
                      "00 that a first byte of 80 or more takes)");
  }
  // Comes after the last usage check, and gives kFailed instead of a usage error because the
  // command line itself was well formed.
  if (!mayAddToStore(kCommand, request.store, parsed.has("--create-store"))) return cli::kFailed;
  return CertNewJob(request).run();
}

}  // namespace certcli
