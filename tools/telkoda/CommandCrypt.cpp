// SPDX-License-Identifier: Apache-2.0
// telkoda crypt encrypt|decrypt, sign, verify and the crypt steps of the demo: the library's
// crypt service, reached as the platform reaches it, through the registered runtime class.
#include "CertUserStore.h"
#include "ChainAdvice.h"
#include "Cli.h"
#include "Commands.h"
#include "FileError.h"
#include "Host.h"
#include "InputFile.h"
#include "OutputOverInput.h"
#include "OutputTarget.h"
#include "PasswordSource.h"
#include "SignatureContents.h"
#include "StandardOutput.h"
#include "TerminalText.h"

#include "OdCrypt.h"
#include "WinNTCrypt.h"

#include <windows.h>
#include <wincrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// runVerifyCommand and demoSignAndVerify compare the library's verdict with this text exactly, so
// any difference in wording turns a good signature into exit status 1.
const char kValidVerdict[] = "The digital signature is valid.";
// The fallback for --provider, the name shown in the help and the provider of the demo. It has to
// stay a type 1 row of kProviders, because the default type is 1 and checkKeyChoice tests the
// defaults too.
const char kDefaultProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// ---------------------------------------------------------------------------------------------
// Small helpers

// Runs the platform (or joins the running session) and registers the crypt class for the
// command's span; objects are made through the registered class, as the platform makes them.
class CryptSession {
 public:
  CryptSession() { OdWinNTCrypt::rxInit(); }
  ~CryptSession() { OdWinNTCrypt::rxUninit(); }
  // A copy would run rxUninit a second time for a single rxInit.
  CryptSession(const CryptSession&) = delete;
  CryptSession& operator=(const CryptSession&) = delete;

  // Gives a null pointer when the class is not registered, so callers test the result before use.
  // The objects must be released before the session ends: declare the session first and the
  // pointer after it, since locals are destroyed in reverse order.
  OdCryptPtr newCrypt() const {
    OdRxClass* pClass = odrxGetClass(OD_T("OdWinNTCrypt"));
    if (pClass == nullptr) return OdCryptPtr();
    OdRxObjectPtr pObject = pClass->create();
    return OdCrypt::cast(pObject.get());
  }

 private:
  // As a member it is built before the constructor's body runs and destroyed after the
  // destructor's, so rxInit and rxUninit both run while the host session exists.
  HostSession m_host;
};

// A whole unsigned 32-bit number; base 0 takes 0x for hexadecimal.
bool parseNumber(const std::string& text, int base, OdUInt32& value) {
  // strtoull accepts a minus sign and wraps the result around: "-18446744073709551615" would come
  // out as 1. A text that starts with a minus is therefore refused before the conversion.
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // The end pointer must have reached the terminator: "12x" stops at the x and is refused.
  // 4294967296 fits 64 bits but not 32 and is refused too. On failure value keeps what it held.
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<OdUInt32>(v);
  return true;
}

// The most bytes that one chunk takes: its length is 32 bits. TELKODA_CHUNK_BYTES lowers it, so
// that inputs of several chunks can be tried on small files; a value that is no such number is
// refused rather than passed over.
OdUInt64 chunkLimit() {
  OdUInt32 limit = 0;
  const char* knob = std::getenv("TELKODA_CHUNK_BYTES");
  // Without the variable a chunk may be as long as a 32-bit length can say.
  if (knob == nullptr) return 0xFFFFFFFFu;
  // Zero is refused with the malformed values, as a chunk of no bytes could never get through a
  // file. The failure leaves as an exception, not as a status.
  if (!parseNumber(knob, 10, limit) || limit == 0)
    throw std::runtime_error("TELKODA_CHUNK_BYTES is not a number of bytes from 1 to 4294967295");
  return limit;
}

// The files' bytes in order, each file read straight into chunks of at most chunkLimit() bytes:
// a signature over them covers the files' bytes one after the other, however they are cut.
std::vector<OdBinaryData> readChunks(const std::vector<std::string>& files, size_t first) {
  // The limit is read once and before the first file, so a bad setting is reported without reading
  // anything. The parameter first skips leading operands: sign passes 0, verify passes 1 to step
  // over SIG.
  const OdUInt64 limit = chunkLimit();
  std::vector<OdBinaryData> chunks;
  for (size_t i = first; i < files.size(); ++i) {
    std::vector<OdBinaryData> more = cli::InputFile(files[i]).readChunks(limit);
    // Chunks are moved, not copied, since each may hold up to 4 GiB. The order of files and of
    // chunks within a file is kept, because the signature depends on it.
    for (OdBinaryData& c : more) chunks.push_back(std::move(c));
  }
  return chunks;
}

// ---------------------------------------------------------------------------------------------
// crypt encrypt|decrypt

void printCryptHelp() {
  cli::printOut(
      "Usage: telkoda crypt encrypt|decrypt [options] IN OUT\n\n"
      "Transforms IN with a key derived from a password (MD5 of the UTF-16LE password,\n"
      "no salt) and writes OUT. The password comes from --password-file or is typed\n"
      "at the terminal without echo (twice to encrypt); it is never an argument.\n\n"
      "Options:\n"
      "  --password-file FILE  the password as UTF-8, no NUL (one final line break dropped)\n"
      "  --provider NAME       provider name (default \"");
  // Printed apart from the surrounding text so that the help shows the very constant that
  // parseCryptRequest falls back to.
  cli::printOut(kDefaultProvider);
  cli::printOut(
      "\")\n"
      "  --provider-type N     provider type (default 1)\n"
      "  --alg ID              algorithm identifier (default 0x6801, RC4)\n"
      "  --bits N              key length in bits (default 128)\n\n"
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
      "                   Cryptographic Provider\" (names in any case)\n\n"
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
// A row is accepted only with its own type: the AES provider's name with type 1 is refused. Each
// type that checkKeyChoice lets through needs at least one row here, or its message would list
// nothing as accepted.
const KnownProvider kProviders[] = {
    {"Microsoft Base Cryptographic Provider v1.0", 1, true},
    {"Microsoft Enhanced Cryptographic Provider v1.0", 1, false},
    {"Microsoft Strong Cryptographic Provider", 1, false},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, false},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24, false},
};

// The name of a block cipher that the CryptoAPI knows, or null.
const char* blockCipherName(OdUInt32 algId) {
  // The name only shapes the wording of the refusal in checkKeyChoice. An identifier that yields
  // null is refused as well, with a more general reason.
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

std::string hex(OdUInt32 value) {
  // The longest result is "0x" with eight digits and the terminator, 11 characters, so nothing is
  // cut off.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", unsigned(value));
  return text;
}

// Refuses, before any file is touched, what no key of the crypt service could do in place:
// each line names what was refused and what is accepted. kOk when the combination is accepted.
int checkKeyChoice(const std::string& providerName, const OdSecurityParams& p) {
  // The type is tested first because the provider message below lists the rows of that type, and
  // only 1 and 24 have any.
  if (p.nProvType != 1 && p.nProvType != 24)
    return cli::usage("crypt: --provider-type " + std::to_string(p.nProvType) +
                      " is refused; accepted: 1 (PROV_RSA_FULL) or 24 (PROV_RSA_AES)");
  const KnownProvider* provider = nullptr;
  for (const KnownProvider& k : kProviders)
    if (cli::sameIgnoringAsciiCase(providerName, k.name)) provider = &k;
  // A known name with the wrong type fails here just like an unknown name, and both get the names
  // that fit the given type.
  if (provider == nullptr || provider->type != p.nProvType) {
    std::string accepted;
    // Joins the quoted names of the type: the first is added to an empty string without a
    // separator, the later ones after a comma. Type 1 gives three names, type 24 gives two.
    for (const KnownProvider& k : kProviders)
      if (k.type == p.nProvType)
        accepted += std::string(accepted.empty() ? "" : ", ") + "\"" + k.name + "\"";
    return cli::usage("crypt: --provider \"" + providerName + "\" is refused with type " +
                      std::to_string(p.nProvType) + "; accepted: " + accepted);
  }
  if (p.nAlgId != 0x6801) {
    const char* block = blockCipherName(p.nAlgId);
    return cli::usage("crypt: --alg " + hex(p.nAlgId) +
                      (block != nullptr ? std::string(" (") + block +
                                              ") is refused: a block cipher cannot encrypt in place"
                                        : std::string(" is refused: not a cipher here")) +
                      "; accepted: 0x6801 (RC4)");
  }
  // provider is not null from here on, since the test above has returned otherwise.
  const OdUInt32 largest = provider->base ? 56 : 128;
  const OdUInt32 bits = p.nKeyLength;
  // Zero skips the range test and leaves the length to the provider. 64 passes with the enhanced
  // provider but not with the base one, whose limit is 56; 60 fails with both because it is not a
  // multiple of 8.
  if (bits != 0 && (bits < 40 || bits > largest || bits % 8 != 0))
    return cli::usage("crypt: --bits " + std::to_string(bits) +
                      " is refused; accepted with RC4 and \"" + provider->name + "\": 40 to " +
                      std::to_string(largest) + " in steps of 8, or 0 for the provider's default");
  return cli::kOk;
}

// Filled by parseCryptRequest, except for the password in params: runCrypt puts that in just
// before the key is made and takes it out straight after.
struct CryptRequest {
  bool encrypt = true;
  std::string in, out;
  OdSecurityParams params;
};

int parseCryptRequest(const Args& args, CryptRequest& request, std::string& passwordFile,
                      bool& help) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--password-file", "--provider", "--provider-type", "--alg", "--bits"}, {},
                  parsed, problem))
    return cli::usage("crypt: " + problem);
  // On help the function returns kOk with request still at its defaults, so the caller has to look
  // at help before it trusts the status.
  help = parsed.help;
  if (help) return cli::kOk;
  if (parsed.operands.size() != 3) return cli::usage("crypt: expected encrypt|decrypt IN OUT");
  const std::string& mode = parsed.operands[0];
  if (mode != "encrypt" && mode != "decrypt")
    return cli::usage("crypt: unknown mode '" + mode + "'");
  request.encrypt = mode == "encrypt";
  request.in = parsed.operands[1];
  request.out = parsed.operands[2];
  OdSecurityParams& p = request.params;
  p.nFlags = OdSecurityParams::kEncryptData;
  // The same option with the same default goes to checkKeyChoice below as plain text; the two must
  // agree, or one provider would be checked and another used.
  p.provName = OdString(parsed.get("--provider", kDefaultProvider).c_str());
  if (!parseNumber(parsed.get("--provider-type", "1"), 10, p.nProvType))
    return cli::usage("crypt: --provider-type needs a number");
  // Base 0 takes 0x6801 and its decimal form 26625 alike; a leading 0 without the x means octal.
  if (!parseNumber(parsed.get("--alg", "0x6801"), 0, p.nAlgId))
    return cli::usage("crypt: --alg needs a number (0x for hexadecimal)");
  // A CryptoAPI key length travels in 16 bits of the key flags, which gives this outer bound.
  // checkKeyChoice then narrows it to what the chosen provider takes.
  if (!parseNumber(parsed.get("--bits", "128"), 10, p.nKeyLength) || p.nKeyLength > 0xFFFF)
    return cli::usage("crypt: --bits needs a number up to 65535");
  const int choice = checkKeyChoice(parsed.get("--provider", kDefaultProvider), p);
  if (choice != cli::kOk) return choice;
  passwordFile = parsed.get("--password-file");
  // IN and the password file may both be given as -, but the two would then draw from one stream.
  // An empty passwordFile, meaning the terminal, is passed along too.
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
  // The cast to 32 bits relies on the limit of kLargestTransform that runCryptCommand gave to the
  // input when it opened it.
  OdBinaryData data = in.read(OdUInt32(in.size()));
  request.params.password = OdString(password.c_str());
  // The plain text is wiped as soon as the parameters hold their own form of it, which covers the
  // early returns below as well.
  cli::wipe(password);
  // Declared before pCrypt, so the crypt object is released while its class is still registered.
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  const bool keyed = pCrypt && pCrypt->initialize(request.params);
  // The password leaves the parameters whether or not the key was made, so this comes before the
  // test of keyed.
  request.params.password = OdString();
  if (!keyed) {
    cli::error("crypt: the provider refused the key (provider, type, algorithm or bits)");
    return cli::kFailed;
  }
  // An empty input is passed on as a null pointer with length 0, without asking the empty array
  // for its buffer.
  OdUInt8* p = data.isEmpty() ? nullptr : data.asArrayPtr();
  const OdUInt32 n = data.size();
  const bool done = request.encrypt ? pCrypt->encryptData(p, n) : pCrypt->decryptData(p, n);
  // Like the refused key above, this returns before anything is written to out.
  if (!done) {
    cli::fileError(request.in, "the algorithm cannot transform data in place at this length");
    return cli::kFailed;
  }
  // The buffer is given up while it is written, which is why the summary below counts with n,
  // taken earlier, and not with data.size().
  out.writeReleasing(data);
  const std::string summary = (request.encrypt ? "encrypted " : "decrypted ") + std::to_string(n) +
                              " bytes to " + cli::escaped(request.out);
  // When the result itself goes to standard output, the summary moves to standard error so that it
  // does not end up among the transformed bytes.
  out.isStandardOutput() ? cli::printErrLine(summary) : cli::printOutLine(summary);
  return cli::kOk;
}

// ---------------------------------------------------------------------------------------------
// sign and verify

void printSignHelp() {
  cli::printOut(
      "Usage: telkoda sign --subject S --issuer I --serial HEX -o SIG FILE...\n\n"
      "Makes a detached PKCS #7 signature over the bytes of the files, in order, with\n"
      "a certificate of the personal store (MY) and its private key: the first\n"
      "certificate whose subject contains S (letters of either case), which must have\n"
      "the issuer I and the serial HEX. I is the issuer's name as `telkoda cert list`\n"
      "shows it (\"CN=Jane Root, O=Firm\") or its common name alone (\"Jane Root\");\n"
      "the letters A to Z match either case, everything else exactly. HEX is\n"
      "lower-case, most significant byte first, as `cert list` shows it.\n"
      "Each file is one chunk; a file past 4294967295 bytes is handed over as several,\n"
      "which gives the same signature.\n"
      "SIG may be - for standard output (the summary line then goes to standard error);\n"
      "an existing SIG is replaced only once the new signature is completely written.\n"
      "A warning says when the certificate's chain would not verify here, and why.\n"
      "SIG may not be one of the files. One FILE may be - for standard input.\n");
}

void printVerifyHelp() {
  cli::printOut(
      "Usage: telkoda verify [--accept-signer-attribute] SIG FILE...\n\n"
      "Verifies a detached PKCS #7 signature over the bytes of the files, in order, and\n"
      "prints the verdict and the signer. Exit status 0 only for a valid signature\n"
      "whose certificate chain has no error; otherwise one line on standard error says\n"
      "what is wrong and what to do. SIG may hold at most 64 MiB.\n"
      "SIG or one FILE may be - for standard input.\n\n"
      "A signature may carry a signer attribute (a time stamp and a text) whose bytes\n"
      "count as signed data after those of the files. Anyone can add one without the\n"
      "signer's key, so a valid verdict then covers the files only together with those\n"
      "bytes: verify prints the attribute's texts and how many signed bytes it carries,\n"
      "and exits with status 1 unless --accept-signer-attribute is given.\n");
}

// Every text here comes from the signature or its certificate: shown escaped.
void printDescription(const OdSignatureDescriptionData& d) {
  const struct {
    const char* label;
    // A reference into d, not a copy: the table must not outlive the description that was passed
    // in.
    const OdString& value;
  } fields[] = {
      {"Subject", d.sCertSubject},
      {"Issuer", d.sCertIssuer},
      {"Serial", d.sCertSerialNum},
      {"Valid from", d.sCertValidFrom},
      {"Valid to", d.sCertValidTo},
      {"Time stamp", d.sTimeStamp},
      {"Time stamp source", d.sTimeStampSource},
      {"Comments", d.sComments},
  };
  // Fields that the signature does not fill are left out, so a signature without a time stamp
  // prints no line for one.
  for (const auto& f : fields)
    if (!f.value.isEmpty())
      cli::printOut(std::string(f.label) + ": " + cli::escaped(toUtf8(f.value)) + "\n");
}

// The one line that follows a verdict other than valid: what is wrong, and what to do.
std::string verdictAdvice(const std::string& verdict, const OdSignatureDescriptionData& d,
                          const certcli::SignatureContents& contents,
                          const std::string& signatureFile) {
  // The cases compare the library's verdict texts word for word. A text that matches none of them
  // falls through to the last return, so a changed wording gives general advice rather than a
  // failure.
  if (verdict == "Problem with one of the certificates in the path!") {
    // The certificate is looked up in the signature by the serial and issuer that the library
    // reported. It may not be found, and then the advice stays empty.
    const certcli::CertRef signer =
        contents.certificate(toUtf8(d.sCertSerialNum), toUtf8(d.sCertIssuer));
    // The certificate's own store goes along, so that the chain can also be built from what came
    // with the signature.
    const std::string advice =
        signer ? certcli::chainAdvice(signer.get(), signer.get()->hCertStore) : std::string();
    // Empty advice means that no signer was found or that chainAdvice had nothing to say; the
    // general hint takes its place.
    return advice.empty() ? "a certificate of the signer's chain is not trusted here: see "
                            "`telkoda cert list --store Root`"
                          : advice;
  }
  if (verdict == "Bad signature!")
    return "the files are not the bytes that were signed: a byte, the files' order or the "
           "signature itself differs";
  if (verdict == "The message was hashed and signed by using an unknown or unsupported algorithm.")
    return signatureFile + " uses an algorithm that the crypt service does not support";
  // This has to come before the test for a general error: a file that is no PKCS #7 message would
  // otherwise be blamed on a missing certificate or on the store.
  if (!contents.decoded()) return signatureFile + " is not a PKCS #7 message";
  if (verdict == "Error during verification!")
    return "the signature could not be checked: the signer's certificate is missing from it, or "
           "the personal store MY cannot be opened (see `telkoda cert list`)";
  return signatureFile + " is not a detached PKCS #7 signature with a signer";
}

// ---------------------------------------------------------------------------------------------
// The demo's crypt steps

bool demoPasswordRoundTrip(const CryptSession& session) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kEncryptData;
  params.password = OD_T("demo password");
  params.nProvType = 1;
  params.provName = OdString(kDefaultProvider);
  params.nAlgId = 0x6801;
  params.nKeyLength = 128;
  const std::string text = "A drawing's bytes, encrypted in place with a password key.";
  std::vector<unsigned char> data(text.begin(), text.end());
  // Two objects, so that decryption derives its key afresh from the password, as a later run of
  // the command would, and shares no cipher state with the encryption.
  OdCryptPtr pEncrypt = session.newCrypt(), pDecrypt = session.newCrypt();
  const OdUInt32 n = OdUInt32(data.size());
  // The last condition counts an encryption that left the data as it was as a failure; without it,
  // two calls that do nothing would pass as a round trip.
  const bool encrypted = pEncrypt && pEncrypt->initialize(params) &&
                         pEncrypt->encryptData(data.data(), n) &&
                         std::string(data.begin(), data.end()) != text;
  // When encryption failed, decryption is not tried and the result is false.
  const bool decrypted = encrypted && pDecrypt && pDecrypt->initialize(params) &&
                         pDecrypt->decryptData(data.data(), n) &&
                         std::string(data.begin(), data.end()) == text;
  cli::printOutLine("crypt: password round trip over " + std::to_string(n) +
                    " bytes (RC4, 128 bits): " + (decrypted ? "restored" : "FAILED"));
  return decrypted;
}

#ifndef _WIN32
OdBinaryData binaryOf(const std::vector<unsigned char>& bytes) {
  OdBinaryData data;
  data.resize(static_cast<OdBinaryData::size_type>(bytes.size()));
  // memcpy must not be given null pointers even for a length of 0, and an empty vector may have
  // one.
  if (!bytes.empty()) std::memcpy(data.asArrayPtr(), bytes.data(), bytes.size());
  return data;
}

// The signing steps need a certificate store of the demo's own (the stand-in's store root).
const OdChar kDemoContainer[] = OD_T("telkoda-demo-signer");
// Must equal the common name in encodeDemoCertificate. The certificate is its own issuer, so
// demoSignAndVerify passes this text for both subject and issuer.
const char kDemoSubject[] = "TELKODA Demo Signer";
// Must spell the bytes of serialLsbFirst in encodeDemoCertificate, most significant first and in
// lower case, or the signing step would not find the certificate.
const char kDemoSerial[] = "0d3e0001";

// Encodes one certificate extension into storage that outlives the certificate's encoding.
bool encodeExtension(LPCSTR type, LPCSTR oid, const void* info,
                     std::vector<std::vector<BYTE>>& storage, std::vector<CERT_EXTENSION>& out) {
  // The usual pair of CryptoAPI calls: without a buffer the first one only reports the size, and
  // the second fills a buffer of that size.
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &size)) return false;
  // The entries in out point into these buffers. When storage grows, its inner vectors are moved
  // and keep their memory, so earlier pointers stay valid; resizing or erasing an inner vector
  // would break them.
  storage.emplace_back(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, storage.back().data(), &size)) return false;
  // TRUE marks the extension as critical: software that does not understand it has to reject the
  // certificate.
  out.push_back(CERT_EXTENSION{const_cast<LPSTR>(oid), TRUE, {size, storage.back().data()}});
  return true;
}

// A self-signed signing certificate, signed with the key of the provider, encoded as DER.
bool encodeDemoCertificate(HCRYPTPROV prov, std::vector<BYTE>& encoded) {
  const OdChar subjectText[] = OD_T("CN=TELKODA Demo Signer");
  DWORD nameSize = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, subjectText, CERT_X500_NAME_STR, nullptr, nullptr,
                      &nameSize, nullptr))
    return false;
  std::vector<BYTE> name(nameSize);
  if (!CertStrToNameW(X509_ASN_ENCODING, subjectText, CERT_X500_NAME_STR, nullptr, name.data(),
                      &nameSize, nullptr))
    return false;
  DWORD keyInfoSize = 0;
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &keyInfoSize))
    return false;
  // The buffer holds the structure and, behind it, the data that its pointers refer to. The copy
  // in info.SubjectPublicKeyInfo is shallow, so this vector must live until the certificate is
  // signed.
  std::vector<BYTE> keyInfo(keyInfoSize);
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data()),
                                &keyInfoSize))
    return false;
  // It is its own root, so it may sign certificates as well as data.
  std::vector<std::vector<BYTE>> storage;
  std::vector<CERT_EXTENSION> extensions;
  // A certificate authority without a limit on the path length; with FALSE in the middle the final
  // 0 is not looked at.
  CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, FALSE, 0};
  BYTE usageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_CERT_SIGN_KEY_USAGE;
  // One byte of flags with no unused bits declared. usage points at usageBits, so that variable
  // must still exist when the extension is encoded.
  CRYPT_BIT_BLOB usage{1, &usageBits, 0};
  if (!encodeExtension(X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2, &constraints, storage,
                       extensions) ||
      !encodeExtension(X509_KEY_USAGE, szOID_KEY_USAGE, &usage, storage, extensions))
    return false;

  // CryptoAPI holds a serial number with the least significant byte first, so the array is
  // kDemoSerial backwards: 0d 3e 00 01 is written as 01 00 3e 0d.
  BYTE serialLsbFirst[] = {0x01, 0x00, 0x3e, 0x0d};  // 0d3e0001
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // A FILETIME counts steps of 100 nanoseconds in two 32-bit halves; they are joined here so that
  // days can be added and subtracted.
  const ULONGLONG ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 86400 seconds of 10000000 steps each, that is 864000000000 steps. The ULL suffixes matter, as
  // the product does not fit 32 bits.
  const ULONGLONG day = 86400ULL * 10000000ULL;
  // The validity starts a day in the past, so a check made right away does not find the
  // certificate not yet valid, and it ends 30 days from now.
  const ULONGLONG from = ticks - day, to = ticks + 30 * day;
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = {sizeof serialLsbFirst, serialLsbFirst};
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  // Issuer and subject share one encoded name, which together with signing by its own key makes
  // the certificate self-signed. Both point into name, which must outlive the signing calls.
  info.Issuer = {nameSize, name.data()};
  info.Subject = {nameSize, name.data()};
  info.NotBefore = {DWORD(from & 0xFFFFFFFFu), DWORD(from >> 32)};
  info.NotAfter = {DWORD(to & 0xFFFFFFFFu), DWORD(to >> 32)};
  info.SubjectPublicKeyInfo = *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
  info.cExtension = DWORD(extensions.size());
  info.rgExtension = extensions.data();
  // Must name the same algorithm as info.SignatureAlgorithm: that one is written into the signed
  // part, this one beside the signature.
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
  DWORD size = 0;
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                     &info, &algorithm, nullptr, nullptr, &size))
    return false;
  encoded.resize(size);
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                     &info, &algorithm, nullptr, encoded.data(), &size))
    return false;
  // The first call may report more room than the certificate needs; the second sets size to what
  // it wrote, and the rest is cut off.
  encoded.resize(size);
  return true;
}

// Adds the certificate to a store of the current user; with a container, links its key.
bool addToStore(const OdChar* storeName, const std::vector<BYTE>& encoded,
                const OdChar* container) {
  // Opened without the open-existing flag, unlike in runSignCommand, so that a store that is not
  // there yet is created.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                    CERT_SYSTEM_STORE_CURRENT_USER, storeName);
  if (store == nullptr) return false;
  PCCERT_CONTEXT added = nullptr;
  // The demo's issuer and serial are the same on each run, so a certificate from an earlier run
  // counts as the same one. It is replaced, since the new one has a new key.
  bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, encoded.data(),
                                             DWORD(encoded.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                             &added) != FALSE;
  if (ok && container != nullptr) {
    // Tells which container and provider hold the private key. The copy in Root is added with a
    // null container and gets no such link, as a trust anchor needs only the certificate.
    CRYPT_KEY_PROV_INFO keyProv{const_cast<LPWSTR>(container),
                                const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                                PROV_RSA_AES,
                                0,
                                0,
                                nullptr,
                                AT_SIGNATURE};
    ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv) != FALSE;
  }
  // Released on both outcomes and before the store is closed; added stays null when the
  // certificate could not be added.
  if (added != nullptr) CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  return ok;
}

// Makes the demo's signing certificate with a new key: in MY with its key, and in Root so that
// its chain ends in a trusted root.
bool makeDemoCertificate() {
  HCRYPTPROV gone = 0;
  // Clears away a container that an earlier run left behind, because CRYPT_NEWKEYSET fails when
  // the name is taken. The result is ignored, as there may be none, and after a deletion gone is
  // no handle to release.
  CryptAcquireContextW(&gone, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  if (!CryptAcquireContextW(&prov, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_NEWKEYSET))
    return false;
  std::vector<BYTE> encoded;
  // The order counts: the key must exist before encodeDemoCertificate exports its public half, and
  // the stores come last, so a failure before them leaves both untouched. The upper 16 bits of the
  // flags carry the key length: 2048 << 16 is 0x08000000.
  const bool ok = CryptGenKey(prov, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key) &&
                  encodeDemoCertificate(prov, encoded) &&
                  addToStore(OD_T("MY"), encoded, kDemoContainer) &&
                  addToStore(OD_T("Root"), encoded, nullptr);
  // key is still 0 when CryptGenKey failed. The key handle goes before the provider handle it
  // belongs to.
  if (key != 0) CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&gone, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  return ok;
}

std::string demoVerify(const CryptSession& session, const OdBinaryData& signature,
                       const std::vector<OdBinaryData>& chunks, OdSignatureDescriptionData* d) {
  // A new object for each verification: appended chunks gather in the object, so one used before
  // would check the earlier bytes as well.
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) return std::string();
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdString verdict;
  // d may be null when the caller wants the verdict alone, as for the changed chunk.
  pCrypt->verifyDataSignature(signature, verdict, d);
  return toUtf8(verdict);
}

bool demoSignAndVerify(const CryptSession& session) {
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  params.sCertSubject = OdString(kDemoSubject);
  params.sCertIssuer = OdString(kDemoSubject);
  params.sCertSerialNum = OdString(kDemoSerial);
  const std::string a = "first chunk of the drawing", b = "second chunk";
  std::vector<OdBinaryData> chunks = {binaryOf({a.begin(), a.end()}),
                                      binaryOf({b.begin(), b.end()})};
  OdCryptPtr pSigner = session.newCrypt();
  if (!pSigner) return false;
  pSigner->initialize(params);
  // The state is noted but does not stop the step: signing goes on, the line below shows both
  // results, and usable counts again in the return value.
  const bool usable = pSigner->digitalSignatureModeLaunched();
  for (const OdBinaryData& c : chunks) pSigner->appendDataToProcessSignature(c);
  OdBinaryData signature;
  // The chunks must be appended before this call, in the order in which demoVerify appends them
  // later.
  const bool signedOk = pSigner->signData(params, signature);
  cli::printOutLine(
      std::string("crypt: signature mode ") + (usable ? "on" : "off") +
      "; signed 2 chunks: " + (signedOk ? std::to_string(signature.size()) + " bytes" : "FAILED"));
  if (!signedOk) return false;
  OdSignatureDescriptionData d;
  const std::string verdict = demoVerify(session, signature, chunks, &d);
  cli::printOutLine("crypt: verified: " + verdict + " (signer " + toUtf8(d.sCertSubject) +
                    ", serial " + toUtf8(d.sCertSerialNum) + ")");
  // 0x20 flips the case bit of a letter: the s of "second chunk" (0x73) becomes S (0x53), a change
  // of one bit that verification has to notice.
  chunks[1][0] ^= 0x20;  // the caller's change copies the buffer; the signature stays as it was
  const std::string tampered = demoVerify(session, signature, chunks, nullptr);
  cli::printOutLine("crypt: one chunk changed: " + tampered);
  // The demo passes only if the altered data is refused for the right reason; an empty or general
  // error verdict for it counts as a failure.
  return usable && verdict == kValidVerdict && tampered == "Bad signature!";
}
#endif  // _WIN32

// The certificate that the library's lookup picks (the first of MY whose subject contains the
// subject text), once it is checked against the issuer and serial that the user gave; else null
// after the one line that says which does not match.
certcli::CertRef signingCertificate(HCERTSTORE my, const std::string& subject,
                                    const std::string& issuer, const std::string& serial) {
  const certcli::WideString wideSubject = certcli::widen(subject);
  // The search starts from null and is not continued after a mismatch. A later certificate that
  // fits would not help, because the library's own lookup, given the same subject, would still
  // pick the first.
  certcli::CertRef c(CertFindCertificateInStore(my, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                CERT_FIND_SUBJECT_STR_W, wideSubject.c_str(),
                                                nullptr));
  if (!c) {
    cli::error("sign: no certificate in store MY has a subject with '" + subject + "'");
  } else if (!certcli::issuerMatches(c.get(), issuer)) {
    cli::error("sign: " + certcli::nameText(c.get(), 0) + ", the first certificate in store MY " +
               "with '" + subject + "' in its subject, has the issuer " +
               certcli::nameText(c.get(), CERT_NAME_ISSUER_FLAG) + ", not '" + issuer + "'");
    // An empty reference is the caller's sign of failure; the message has been printed by then, so
    // runSignCommand adds none.
    c.reset();
  } else if (certcli::serialText(c.get()) != serial) {
    cli::error("sign: " + certcli::nameText(c.get(), 0) + ", the first certificate in store MY " +
               "with '" + subject + "' in its subject, has the serial " +
               certcli::serialText(c.get()) + ", not " + serial +
               " (lower-case hex, as `telkoda cert list` shows it)");
    c.reset();
  }
  return c;
}

}  // namespace

// The steps run from cheap to costly: arguments, then the files, then the password, then the key
// and the data. A refusal at one step spares the user the later ones.
int runCryptCommand(const Args& args) {
  CryptRequest request;
  std::string passwordFile;
  bool help = false;
  const int status = parseCryptRequest(args, request, passwordFile, help);
  // Help comes before the status, because parseCryptRequest reports kOk for it without having
  // filled request.
  if (help) {
    printCryptHelp();
    return cli::kOk;
  }
  if (status != cli::kOk) return status;
  // Both files are checked before the password is asked for.
  if (!passwordFile.empty())
    cli::refuseOutputOverInput(request.out, passwordFile, "the password file");
  // Made after the password file has been compared with OUT, so a refused command does not get as
  // far as setting up its output.
  cli::OutputTarget out(request.out);
  // The limit is what lets runCrypt pass the input's size on as 32 bits; the text names the
  // limited thing for the error message.
  cli::InputFile in(request.in, {kLargestTransform, "the input of one encryption or decryption"});
  std::string password;
  // RC4 carries no check: a typing error in the password of an encryption would lose the data.
  const bool got = passwordFile.empty() ? cli::passwordFromTerminal(password, request.encrypt)
                                        : cli::passwordFromFile(passwordFile, password);
  if (!got) {
    // A read that failed part of the way may have left characters in password.
    cli::wipe(password);
    return cli::kFailed;
  }
  // An empty password would still give a key, the one derived from the MD5 of no bytes, so it is
  // refused here rather than left to the provider.
  if (password.empty()) {
    cli::error("crypt: the password is empty");
    return cli::kFailed;
  }
  return runCrypt(request, in, out, password);
}

int runSignCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {"--subject", "--issuer", "--serial", "-o", "--output"}, {}, parsed,
                  problem))
    return cli::usage("sign: " + problem);
  if (parsed.help) {
    printSignHelp();
    return cli::kOk;
  }
  // -o wins when both spellings are given; the result is empty when neither is, which the next
  // test catches.
  const std::string output = parsed.get("-o", parsed.get("--output"));
  if (!parsed.has("--subject") || !parsed.has("--issuer") || !parsed.has("--serial") ||
      output.empty() || parsed.operands.empty())
    return cli::usage("sign: expected --subject S --issuer I --serial HEX -o SIG FILE...");
  if (!cli::atMostOneStandardInput(parsed.operands))
    return cli::usage("sign: standard input (-) can be read only once");
  // Each data file is compared with SIG before the output is set up, so the signature cannot take
  // the place of a file that it covers.
  for (const std::string& file : parsed.operands)
    cli::refuseOutputOverInput(output, file, "the data file");
  cli::OutputTarget out(output);
  // The data is read in full before the certificate store is opened, so an unreadable file is
  // reported first.
  const std::vector<OdBinaryData> chunks = readChunks(parsed.operands, 0);

  // A store that cannot be read is told as such, not as a certificate that is not there.
  const certcli::CertUserStore my("MY", CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  if (my.get() == nullptr) return certcli::reportStoreFailure("sign", "MY");
  const certcli::CertRef cert = signingCertificate(my.get(), parsed.get("--subject"),
                                                   parsed.get("--issuer"), parsed.get("--serial"));
  if (!cert) return cli::kFailed;
  // The library's lookup compares the issuer's simple display name exactly: it gets that name.
  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  // The subject goes on just as it was typed: the library repeats the search of signingCertificate
  // with it and so lands on the certificate that was checked.
  params.sCertSubject = OdString(certcli::widen(parsed.get("--subject")).c_str());
  params.sCertIssuer = OdString(certcli::simpleName(cert.get(), CERT_NAME_ISSUER_FLAG).c_str());
  params.sCertSerialNum = OdString(certcli::widen(parsed.get("--serial")).c_str());
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) {
    cli::error("sign: the crypt service is not available");
    return cli::kFailed;
  }
  // The result is not tested here. A key that cannot be used shows when signData fails, and a
  // chain with an error shows in the signature mode asked for at the end.
  pCrypt->initialize(params);
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdBinaryData signature;
  // Nothing has been written to out yet, so a failed signature returns without replacing an
  // existing SIG.
  if (!pCrypt->signData(params, signature)) {
#ifdef TELKODA_CERT_STORE_TEXTS
    // A key file that is there but may not be used names itself and the reason.
    if (const std::string keyProblem = TelkodaCertStoreLastError(); !keyProblem.empty()) {
      cli::error("sign: " + keyProblem);
      return cli::kFailed;
    }
#endif
    cli::error("sign: " + certcli::nameText(cert.get(), 0) +
               " of store MY cannot sign: its private key is missing or cannot be used "
               "(`telkoda cert list` shows whether it has one)");
    return cli::kFailed;
  }
  out.write(signature.getPtr(), signature.size());
  const std::string summary = "signed " + std::to_string(chunks.size()) +
                              " chunk(s): " + std::to_string(signature.size()) + " bytes to " +
                              cli::escaped(output);
  // Standard error when SIG is standard output, so that the summary does not mix with the
  // signature's bytes.
  out.isStandardOutput() ? cli::printErrLine(summary) : cli::printOutLine(summary);
  // The crypt service launched signature mode only for a chain without error: it is built
  // again, for the advice, only where it has one.
  if (!pCrypt->digitalSignatureModeLaunched()) {
    const std::string advice = certcli::chainAdvice(cert.get(), cert.get()->hCertStore);
    if (!advice.empty())
      cli::error("sign: warning: verify will not call this signature valid here: " + advice);
  }
  return cli::kOk;
}

int runVerifyCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {}, {"--accept-signer-attribute"}, parsed, problem))
    return cli::usage("verify: " + problem);
  if (parsed.help) {
    printVerifyHelp();
    return cli::kOk;
  }
  if (parsed.operands.size() < 2) return cli::usage("verify: expected SIG FILE...");
  if (!cli::atMostOneStandardInput(parsed.operands))
    return cli::usage("verify: standard input (-) can be read only once");
  cli::InputFile signatureFile(parsed.operands[0], cli::kSignatureFileLimit);
  // An empty file leaves as an exception, not as a status; runVerifyCommand does not catch it, so
  // its caller has to.
  if (signatureFile.size() == 0) throw cli::FileError(signatureFile.name(), "is empty");
  const OdBinaryData signature = signatureFile.read(OdUInt32(signatureFile.size()));
  // Starts at operand 1, since operand 0 is the signature itself. The files must come in the order
  // in which they were signed.
  const std::vector<OdBinaryData> chunks = readChunks(parsed.operands, 1);
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) {
    cli::error("verify: the crypt service is not available");
    return cli::kFailed;
  }
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdString verdict;
  OdSignatureDescriptionData description;
  pCrypt->verifyDataSignature(signature, verdict, &description);
  const std::string verdictText = toUtf8(verdict);
  // The verdict and the description are printed for a bad signature too, before the status is
  // decided, so the user sees whom it claims to come from.
  cli::printOut("Verdict: " + cli::escaped(verdictText) + "\n");
  printDescription(description);
  // The library verifies the attribute's bytes after the files' bytes: say so, and how many.
  const certcli::SignatureContents contents(signature);
  // These bytes count in the verdict. With files of 1000 bytes and an attribute of 40, the
  // signature covers 1040 bytes, of which the files supply only the first 1000.
  const DWORD carried = contents.attributeBytes();
  if (carried > 0)
    cli::printOut("Signer attribute: " + std::to_string(carried) +
                  " bytes of what was signed are carried in the signature and not in the files\n");
  // Flushed before any error line, so that the verdict comes first when both streams go to the
  // same place.
  cli::flushOut();
  if (verdictText != kValidVerdict) {
    cli::error("verify: " + verdictAdvice(verdictText, description, contents, signatureFile.name()));
    return cli::kFailed;
  }
  // Reached only with a valid verdict. The option accepts the extra bytes and nothing else: a bad
  // signature has already returned above.
  if (carried > 0 && !parsed.has("--accept-signer-attribute")) {
    cli::error("verify: the files alone are not what was signed: " + std::to_string(carried) +
               " of the signed bytes come from the signature itself, which anyone may add to; "
               "--accept-signer-attribute accepts them");
    return cli::kFailed;
  }
  return cli::kOk;
}

bool runDemoCryptStep(const std::string& folder) {
#ifdef _WIN32
  // The system stores of Windows cannot be moved to the demo's folder, and the demo never
  // changes a real user's stores: only the password step runs here.
  (void)folder;
  CryptSession session;
  const bool keyed = demoPasswordRoundTrip(session);
  cli::printOutLine(
      "crypt: signing steps left out: they would change the user's certificate stores");
  return keyed;
#else
  // A store of the demo's own: a real user's store is never touched.
  const std::string stores = folder + "/certstores";
  // Set before the session and the stores are opened, so that they find the demo's folder. The
  // last argument replaces a value the user may have set, and the change lasts for the rest of the
  // process.
  setenv("TELKODA_CERT_STORES", stores.c_str(), 1);
  try {
    // Built inside the try block, so an OdError from starting the host is reported as well, and
    // the session is closed before the handler runs.
    CryptSession session;
    const bool keyed = demoPasswordRoundTrip(session);
    const bool made = makeDemoCertificate();
    cli::printOutLine(std::string("crypt: made certificate '") + kDemoSubject + "' (serial " +
                      kDemoSerial + ") in " + stores + ": " + (made ? "MY and Root" : "FAILED"));
    // Signing is tried only when the round trip worked and the certificate was made. The
    // certificate step itself runs even after a failed round trip, so both results are printed.
    return keyed && made && demoSignAndVerify(session);
  } catch (const OdError& e) {
    cli::error("demo: crypt: " + toUtf8(e.description()));
    return false;
  }
#endif
}
