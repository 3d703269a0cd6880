// SPDX-License-Identifier: Apache-2.0
// telkoda crypt encrypt|decrypt: the library's crypt service, reached as the platform reaches it,
// through the registered runtime class.
#include "Cli.h"
#include "Commands.h"
#include "CryptSession.h"
#include "FileError.h"
#include "InputFile.h"
#include "OutputOverInput.h"
#include "OutputTarget.h"
#include "PasswordSource.h"
#include "ProgressLine.h"
#include "StandardOutput.h"
#include "TerminalText.h"
#include "WideText.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::CryptSession;
using cli::kDefaultProvider;
using cli::parseNumber;

// Printed in three pieces so that the default provider's name comes from the constant that
// parseCryptRequest also uses. The accepted values, however, are written out by hand and must be
// kept in step with kProviders and checkKeyChoice.
void printCryptHelp() {
  cli::printOut(
      "Usage: telkoda crypt encrypt|decrypt [options] IN OUT\n\n"
      "Transforms IN with a key derived from a password (MD5 of the UTF-16LE password,\n"
      "no salt) and writes OUT. The password comes from --password-file or is typed\n"
      "at the terminal without echo (twice to encrypt); it is never an argument.\n\n"
      "Options:\n"
      "  --password-file FILE  the password as UTF-8, no NUL (one final line break dropped)\n"
      "  --provider NAME       provider name (default \"");
  cli::printOut(kDefaultProvider);
  cli::printOut(
      "\")\n"
      "  --provider-type N     provider type (default 1)\n"
      "  --alg ID              algorithm identifier (default 0x6801, RC4)\n"
      "  --bits N              key length in bits (default 128)\n"
      "  --quiet               no progress line (at a terminal, a job of more than half a\n"
      "                        second shows its progress on standard error)\n\n"
      "Accepted values:\n"
      "  --alg            0x6801 (RC4) only. The data is transformed in place, and only\n"
      "                   stream ciphers encrypt in place (the result is as long as\n"
      "                   the data); block ciphers (0x6601 DES, 0x6602 RC2, 0x6603 and\n"
      "                   0x6609 3DES, 0x660e to 0x6611 AES) are refused\n"
      "  --bits           40 to 128 in steps of 8 (40, 48 or 56 with the base\n"
      "                   provider); 0 takes the provider's default\n"
      "  --provider-type  1 (PROV_RSA_FULL) with \"Microsoft Base Cryptographic Provider\n"
      "                   v1.0\", \"Microsoft Enhanced Cryptographic Provider v1.0\" or\n"
      "                   \"Microsoft Strong Cryptographic Provider\";\n"
      "                   24 (PROV_RSA_AES) with \"Microsoft Enhanced RSA and AES\n"
      "                   Cryptographic Provider\" (names in any case)\n"
      "Numbers are plain decimal digits (no sign, space or leading zero); --alg also\n"
      "takes 0x and hexadecimal digits.\n\n"
      "OUT may be - for standard output (the summary line then goes to standard error);\n"
      "an existing OUT is replaced only once the new content is completely written, so\n"
      "IN and OUT may be the same file, but OUT may not be the password file. IN may be\n"
      "- for standard input and may hold at most 4294967295 bytes.\n\n"
      "RC4 carries no check: decrypting with a wrong password gives wrong bytes and exit\n"
      "status 0. Nothing is added to the data, so the bytes are those that the\n"
      "platform's own encryption gives; keep a checksum of the plain file to know.\n");
}

// The providers that the crypt command takes, with their types (the names of the Windows
// CryptoAPI, compared without regard to ASCII case as the registry compares them).
struct KnownProvider {
  const char* name;
  OdUInt32 type;
  bool base;  // the base provider's keys are at most 56 bits long
};
// The names differ from each other, so at most one row matches a given name. The refusal message
// in checkKeyChoice builds its list of accepted names from these rows, so a new row appears there
// without further work.
const KnownProvider kProviders[] = {
    {"Microsoft Base Cryptographic Provider v1.0", 1, true},
    {"Microsoft Enhanced Cryptographic Provider v1.0", 1, false},
    {"Microsoft Strong Cryptographic Provider", 1, false},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, false},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24, false},
};

// The name of a block cipher that the CryptoAPI knows, or null.
const char* blockCipherName(OdUInt32 algId) {
  // Serves only the wording of a refusal: checkKeyChoice accepts none of these identifiers, and a
  // name here lets it explain that the cipher is known but cannot work in place.
  switch (algId) {
    case 0x6601:
      return "DES";
    case 0x6602:
      return "RC2";
    case 0x6603:
      return "3DES";
    case 0x6609:
      return "3DES with two keys";
    case 0x660e:
      return "AES-128";
    case 0x660f:
      return "AES-192";
    case 0x6610:
      return "AES-256";
    case 0x6611:
      return "AES";
    default:
      return nullptr;
  }
}

// The longest result, 0x and eight digits with the closing NUL, takes 11 of the 16 characters.
std::string hex(OdUInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", unsigned(value));
  return text;
}

// Refuses, before any file is touched, what no key of the crypt service could do in place:
// each line names what was refused and what is accepted. kOk when the combination is accepted.
int checkKeyChoice(const std::string& providerName, const OdSecurityParams& p) {
  // The type is checked first because the list of accepted names below is chosen by type. With any
  // other type that list would be empty.
  if (p.nProvType != 1 && p.nProvType != 24)
    return cli::usage("crypt: --provider-type " + std::to_string(p.nProvType) +
                      " is refused; accepted: 1 (PROV_RSA_FULL) or 24 (PROV_RSA_AES)");
  const KnownProvider* provider = nullptr;
  for (const KnownProvider& k : kProviders)
    if (cli::sameIgnoringAsciiCase(providerName, k.name)) provider = &k;
  // Refuses an unknown name and also a known name under the wrong type. The Strong provider with
  // type 24, for example, is refused, and the message then lists the two names that go with 24.
  // Past this point provider is not null.
  if (provider == nullptr || provider->type != p.nProvType) {
    std::string accepted;
    for (const KnownProvider& k : kProviders)
      if (k.type == p.nProvType)
        accepted += std::string(accepted.empty() ? "" : ", ") + "\"" + k.name + "\"";
    return cli::usage("crypt: --provider \"" + providerName + "\" is refused with type " +
                      std::to_string(p.nProvType) + "; accepted: " + accepted);
  }
  // An identifier that blockCipherName knows gets the reason with its name, so 0x6610 is refused
  // as AES-256; another one is simply called not a cipher here.
  if (p.nAlgId != 0x6801) {
    const char* block = blockCipherName(p.nAlgId);
    return cli::usage("crypt: --alg " + hex(p.nAlgId) +
                      (block != nullptr ? std::string(" (") + block +
                                              ") is refused: a block cipher cannot encrypt in place"
                                        : std::string(" is refused: not a cipher here")) +
                      "; accepted: 0x6801 (RC4)");
  }
  // With the base provider 56 passes and 64 is refused; with the others 64 and 128 pass. 60 lies
  // in the range but is refused because it is not a multiple of 8. Zero skips these tests and
  // leaves the length to the provider.
  const OdUInt32 largest = provider->base ? 56 : 128;
  const OdUInt32 bits = p.nKeyLength;
  if (bits != 0 && (bits < 40 || bits > largest || bits % 8 != 0))
    return cli::usage("crypt: --bits " + std::to_string(bits) +
                      " is refused; accepted with RC4 and \"" + provider->name + "\": 40 to " +
                      std::to_string(largest) + " in steps of 8, or 0 for the provider's default");
  return cli::kOk;
}

// The parsed command line, apart from the password file's name, which is returned separately. The
// password is not set here by the parser; runCrypt puts it into params just before the key is
// made.
struct CryptRequest {
  bool encrypt = true;
  bool quiet = false;
  std::string in, out;
  OdSecurityParams params;
};

// Turns the arguments into a request without opening a file. When help is asked for it returns kOk
// with the request unfilled, so the caller must look at help before it trusts the status.
int parseCryptRequest(const Args& args, CryptRequest& request, std::string& passwordFile,
                      bool& help) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--password-file", "--provider", "--provider-type", "--alg", "--bits"},
                  {"--quiet"}, parsed, problem))
    return cli::usage("crypt: " + problem);
  help = parsed.help;
  if (help) return cli::kOk;
  if (parsed.operands.size() != 3) return cli::usage("crypt: expects encrypt|decrypt IN OUT");
  const std::string& mode = parsed.operands[0];
  if (mode != "encrypt" && mode != "decrypt")
    return cli::unknownCommand("crypt", mode);
  request.encrypt = mode == "encrypt";
  request.quiet = parsed.has("--quiet");
  request.in = parsed.operands[1];
  request.out = parsed.operands[2];
  OdSecurityParams& p = request.params;
  // Set for decryption as well: the direction is carried by request.encrypt, which decides between
  // the two calls in runCrypt.
  p.nFlags = OdSecurityParams::kEncryptData;
  p.provName = cli::odText(parsed.get("--provider", kDefaultProvider));
  if (!parseNumber(parsed.get("--provider-type", "1"), 10, p.nProvType))
    return cli::usage("crypt: --provider-type needs a number");
  // Base 0 is what lets this option take 0x and hexadecimal digits; the other two numbers are read
  // with base 10.
  if (!parseNumber(parsed.get("--alg", "0x6801"), 0, p.nAlgId))
    return cli::usage("crypt: --alg needs a number (0x for hexadecimal)");
  // A first, wider bound only. A length of 200 passes here and is then refused by checkKeyChoice,
  // which knows the provider's largest key.
  if (!parseNumber(parsed.get("--bits", "128"), 10, p.nKeyLength) || p.nKeyLength > 0xFFFF)
    return cli::usage("crypt: --bits needs a number up to 65535");
  // Runs once all the numbers are parsed, since it judges provider, type, algorithm and length
  // together.
  const int choice = checkKeyChoice(parsed.get("--provider", kDefaultProvider), p);
  if (choice != cli::kOk) return choice;
  passwordFile = parsed.get("--password-file");
  // IN and the password file may each be a dash, but not both, because the first reader would
  // leave nothing for the second.
  if (!cli::atMostOneStandardInput({request.in, passwordFile}))
    return cli::usage("crypt: standard input (-) can be read only once");
  return cli::kOk;
}

// The most that one encryptData or decryptData call takes: its length is 32 bits, and a stream
// cipher's key stream starts afresh with every call, so a file cannot be cut into several calls.
const OdUInt64 kLargestTransform = 0xFFFFFFFFu;

// The input, read once straight into the buffer that the crypt service transforms in place.
int runCrypt(CryptRequest& request, cli::InputFile& in, cli::OutputTarget& out,
             std::string& password) {
  // Shared by the three stages below: reading, the transform and writing each restate what the
  // line shows.
  cli::ProgressLine progress("crypt", request.quiet);
  progress.counted("reading", in.size());
  // The size fits the 32-bit cast because runCryptCommand opens the input with kLargestTransform
  // as its limit.
  OdBinaryData data = in.read(OdUInt32(in.size()));
  // From its UTF-8 on every system, so that one password gives one key whatever the code page.
  request.params.password = cli::odText(password);
  // The parameter is a reference, so this clears the caller's string too, as soon as the request
  // holds the converted copy.
  cli::wipe(password);
  // Declared before the crypt object, so that it is destroyed after it and the session outlasts
  // the service made from it.
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  // The null test comes first, so initialize is called only on a service that was really made.
  const bool keyed = pCrypt && pCrypt->initialize(request.params);
  // Done before keyed is tested, so that the request lets go of the password whether the key was
  // accepted or not.
  request.params.password = OdString();
  if (!keyed) {
    cli::error("crypt: the provider refused the key (provider, type, algorithm or bits)");
    return cli::kFailed;
  }
  // An empty input passes a null pointer with length 0 and does not ask the empty buffer for its
  // array.
  OdUInt8* p = data.isEmpty() ? nullptr : data.asArrayPtr();
  const OdUInt32 n = data.size();
  progress.opaque(request.encrypt ? "encrypting" : "decrypting", n, n);
  // One call covers the whole buffer and overwrites it with the result, so the input bytes are no
  // longer in memory afterwards. Splitting it would restart the key stream.
  const bool done = request.encrypt ? pCrypt->encryptData(p, n) : pCrypt->decryptData(p, n);
  // Tested before anything is handed to the output, so a failed transform writes no partial
  // result.
  if (!done) {
    cli::fileError(request.in, "the algorithm cannot transform data in place at this length");
    return cli::kFailed;
  }
  progress.counted("writing", n);
  // The length was copied to n earlier, so the summary below does not depend on what data holds
  // after this call.
  out.writeReleasing(data);
  // The progress line is ended first, so that the summary does not land on the same terminal line.
  cli::ProgressLine::stopCurrent();
  const std::string summary = (request.encrypt ? "Encrypted " : "Decrypted ") + std::to_string(n) +
                              " bytes to " + cli::escaped(out.shownName());
  // When the data itself goes to standard output, the summary moves to standard error, as it would
  // otherwise become part of the result.
  out.isStandardOutput() ? cli::printErrLine(summary) : cli::printOutLine(summary);
  return cli::kOk;
}

}  // namespace

// Parses, opens output and input, gets the password and then calls runCrypt. The password is asked
// for late so that nobody types it for a command that could not have run anyway.
int runCryptCommand(const Args& args) {
  CryptRequest request;
  std::string passwordFile;
  bool help = false;
  const int status = parseCryptRequest(args, request, passwordFile, help);
  // Must come before the test of status, because a request for help also returns kOk but leaves
  // the request empty.
  if (help) {
    printCryptHelp();
    return cli::kOk;
  }
  if (status != cli::kOk) return status;
  // Both files are checked before the password is asked for.
  if (!passwordFile.empty())
    cli::refuseOutputOverInput(request.out, passwordFile, "the password file");
  cli::OutputTarget out(request.out);
  cli::InputFile in(request.in, {kLargestTransform, "the input of one encryption or decryption"});
  std::string password;
  // RC4 carries no check: a typing error in the password of an encryption would lose the data.
  const bool got = passwordFile.empty() ? cli::passwordFromTerminal(password, request.encrypt)
                                        : cli::passwordFromFile(passwordFile, password);
  if (!got) {
    // A failed read may already have put part of the password into the string, so it is wiped on
    // this path too.
    cli::wipe(password);
    return cli::kFailed;
  }
  // Applies to both sources and both directions: an empty password file is refused just like an
  // empty line at the terminal.
  if (password.empty()) {
    cli::error("crypt: the password is empty");
    return cli::kFailed;
  }
  return runCrypt(request, in, out, password);
}
