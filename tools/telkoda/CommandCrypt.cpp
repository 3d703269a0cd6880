// telkoda crypt encrypt|decrypt, sign, verify and the crypt steps of the demo: the library's
// crypt service, reached as the platform reaches it, through the registered runtime class.
#include "CertUserStore.h"
#include "Cli.h"
#include "Commands.h"
#include "FileError.h"
#include "Host.h"
#include "InputFile.h"
#include "OutputTarget.h"
#include "PasswordSource.h"

#include "OdCrypt.h"
#include "WinNTCrypt.h"

#include <windows.h>
#include <wincrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kValidVerdict[] = "The digital signature is valid.";
const char kDefaultProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// ---------------------------------------------------------------------------------------------
// Small helpers

// Runs the platform (or joins the running session) and registers the crypt class for the
// command's span; objects are made through the registered class, as the platform makes them.
class CryptSession {
 public:
  CryptSession() { OdWinNTCrypt::rxInit(); }
  ~CryptSession() { OdWinNTCrypt::rxUninit(); }
  CryptSession(const CryptSession&) = delete;
  CryptSession& operator=(const CryptSession&) = delete;

  OdCryptPtr newCrypt() const {
    OdRxClass* pClass = odrxGetClass(OD_T("OdWinNTCrypt"));
    if (pClass == nullptr) return OdCryptPtr();
    OdRxObjectPtr pObject = pClass->create();
    return OdCrypt::cast(pObject.get());
  }

 private:
  HostSession m_host;
};

// A whole unsigned 32-bit number; base 0 takes 0x for hexadecimal.
bool parseNumber(const std::string& text, int base, OdUInt32& value) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<OdUInt32>(v);
  return true;
}

// The most bytes that one chunk takes: its length is 32 bits. TELKODA_CHUNK_BYTES lowers it, so
// that inputs of several chunks can be tried on small files.
OdUInt64 chunkLimit() {
  OdUInt32 limit = 0;
  const char* knob = std::getenv("TELKODA_CHUNK_BYTES");
  if (knob != nullptr && parseNumber(knob, 10, limit) && limit > 0) return limit;
  return 0xFFFFFFFFu;
}

// The files' bytes in order, each file read straight into chunks of at most chunkLimit() bytes:
// a signature over them covers the files' bytes one after the other, however they are cut.
std::vector<OdBinaryData> readChunks(const std::vector<std::string>& files, size_t first) {
  const OdUInt64 limit = chunkLimit();
  std::vector<OdBinaryData> chunks;
  for (size_t i = first; i < files.size(); ++i) {
    std::vector<OdBinaryData> more = cli::InputFile(files[i]).readChunks(limit);
    for (OdBinaryData& c : more) chunks.push_back(std::move(c));
  }
  return chunks;
}

// ---------------------------------------------------------------------------------------------
// crypt encrypt|decrypt

void printCryptHelp() {
  std::cout << "Usage: telkoda crypt encrypt|decrypt [options] IN OUT\n\n"
               "Transforms IN with a key derived from a password (MD5 of the UTF-16LE password,\n"
               "no salt) and writes OUT. The password comes from --password-file or is typed\n"
               "at the terminal without echo; it is never an argument.\n\n"
               "Options:\n"
               "  --password-file FILE  the password as UTF-8 (one final line break is dropped)\n"
               "  --provider NAME       provider name (default \""
            << kDefaultProvider
            << "\")\n"
               "  --provider-type N     provider type (default 1)\n"
               "  --alg ID              algorithm identifier (default 0x6801, RC4)\n"
               "  --bits N              key length in bits (default 128)\n\n"
               "OUT may be - for standard output (the summary line then goes to standard error);\n"
               "an existing OUT is replaced only once the new content is completely written, so\n"
               "IN and OUT may be the same file. IN may hold at most 4294967295 bytes.\n\n"
               "RC4 carries no check: decrypting with a wrong password gives wrong bytes and exit\n"
               "status 0. Nothing is added to the data, so the bytes are those that the\n"
               "platform's own encryption gives; keep a checksum of the plain file to know.\n";
}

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
  p.provName = OdString(parsed.get("--provider", kDefaultProvider).c_str());
  if (!parseNumber(parsed.get("--provider-type", "1"), 10, p.nProvType))
    return cli::usage("crypt: --provider-type needs a number");
  if (!parseNumber(parsed.get("--alg", "0x6801"), 0, p.nAlgId))
    return cli::usage("crypt: --alg needs a number (0x for hexadecimal)");
  if (!parseNumber(parsed.get("--bits", "128"), 10, p.nKeyLength) || p.nKeyLength > 0xFFFF)
    return cli::usage("crypt: --bits needs a number up to 65535");
  passwordFile = parsed.get("--password-file");
  return cli::kOk;
}

// The most that one encryptData or decryptData call takes: its length is 32 bits, and a stream
// cipher's key stream starts afresh with every call, so a file cannot be cut into several calls.
const OdUInt64 kLargestTransform = 0xFFFFFFFFu;

// The input, read once straight into the buffer that the crypt service transforms in place.
int runCrypt(CryptRequest& request, cli::InputFile& in, cli::OutputTarget& out,
             std::string& password) {
  OdBinaryData data = in.read(OdUInt32(in.size()));
  request.params.password = OdString(password.c_str());
  cli::wipe(password);
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  const bool keyed = pCrypt && pCrypt->initialize(request.params);
  request.params.password = OdString();
  if (!keyed) {
    cli::error("crypt: the provider refused the key (provider, type, algorithm or bits)");
    return cli::kFailed;
  }
  OdUInt8* p = data.isEmpty() ? nullptr : data.asArrayPtr();
  const OdUInt32 n = data.size();
  const bool done = request.encrypt ? pCrypt->encryptData(p, n) : pCrypt->decryptData(p, n);
  if (!done) {
    cli::fileError(request.in, "the algorithm cannot transform data in place at this length");
    return cli::kFailed;
  }
  out.writeReleasing(data);
  (out.isStandardOutput() ? std::cerr : std::cout)
      << (request.encrypt ? "encrypted " : "decrypted ") << n << " bytes to " << request.out
      << std::endl;
  return cli::kOk;
}

// ---------------------------------------------------------------------------------------------
// sign and verify

void printSignHelp() {
  std::cout << "Usage: telkoda sign --subject S --issuer I --serial HEX -o SIG FILE...\n\n"
               "Makes a detached PKCS #7 signature over the bytes of the files, in order, with\n"
               "the certificate of the personal store (MY) whose subject contains S, whose\n"
               "issuer's name is I and whose serial is HEX (lower-case, most significant byte\n"
               "first, as `telkoda cert list` shows it). Each file is one chunk; a file past\n"
               "4294967295 bytes is handed over as several, which gives the same signature.\n"
               "SIG may be - for standard output (the summary line then goes to standard error);\n"
               "an existing SIG is replaced only once the new signature is completely written.\n";
}

void printVerifyHelp() {
  std::cout << "Usage: telkoda verify SIG FILE...\n\n"
               "Verifies a detached PKCS #7 signature over the bytes of the files, in order, and\n"
               "prints the verdict and the signer. Exit status 0 only for a valid signature\n"
               "whose certificate chain has no error.\n";
}

void printDescription(const OdSignatureDescriptionData& d) {
  const struct {
    const char* label;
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
  for (const auto& f : fields)
    if (!f.value.isEmpty()) std::cout << f.label << ": " << toUtf8(f.value) << "\n";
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
  OdCryptPtr pEncrypt = session.newCrypt(), pDecrypt = session.newCrypt();
  const OdUInt32 n = OdUInt32(data.size());
  const bool encrypted = pEncrypt && pEncrypt->initialize(params) &&
                         pEncrypt->encryptData(data.data(), n) &&
                         std::string(data.begin(), data.end()) != text;
  const bool decrypted = encrypted && pDecrypt && pDecrypt->initialize(params) &&
                         pDecrypt->decryptData(data.data(), n) &&
                         std::string(data.begin(), data.end()) == text;
  std::cout << "crypt: password round trip over " << n
            << " bytes (RC4, 128 bits): " << (decrypted ? "restored" : "FAILED") << std::endl;
  return decrypted;
}

#ifndef _WIN32
OdBinaryData binaryOf(const std::vector<unsigned char>& bytes) {
  OdBinaryData data;
  data.resize(static_cast<OdBinaryData::size_type>(bytes.size()));
  if (!bytes.empty()) std::memcpy(data.asArrayPtr(), bytes.data(), bytes.size());
  return data;
}

// The signing steps need a certificate store of the demo's own (the stand-in's store root).
const OdChar kDemoContainer[] = OD_T("telkoda-demo-signer");
const char kDemoSubject[] = "TELKODA Demo Signer";
const char kDemoSerial[] = "0d3e0001";

// Encodes one certificate extension into storage that outlives the certificate's encoding.
bool encodeExtension(LPCSTR type, LPCSTR oid, const void* info,
                     std::vector<std::vector<BYTE>>& storage, std::vector<CERT_EXTENSION>& out) {
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &size)) return false;
  storage.emplace_back(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, storage.back().data(), &size)) return false;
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
  std::vector<BYTE> keyInfo(keyInfoSize);
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data()),
                                &keyInfoSize))
    return false;
  // It is its own root, so it may sign certificates as well as data.
  std::vector<std::vector<BYTE>> storage;
  std::vector<CERT_EXTENSION> extensions;
  CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, FALSE, 0};
  BYTE usageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_CERT_SIGN_KEY_USAGE;
  CRYPT_BIT_BLOB usage{1, &usageBits, 0};
  if (!encodeExtension(X509_BASIC_CONSTRAINTS2, szOID_BASIC_CONSTRAINTS2, &constraints, storage,
                       extensions) ||
      !encodeExtension(X509_KEY_USAGE, szOID_KEY_USAGE, &usage, storage, extensions))
    return false;

  BYTE serialLsbFirst[] = {0x01, 0x00, 0x3e, 0x0d};  // 0d3e0001
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const ULONGLONG day = 86400ULL * 10000000ULL;
  const ULONGLONG from = ticks - day, to = ticks + 30 * day;
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = {sizeof serialLsbFirst, serialLsbFirst};
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  info.Issuer = {nameSize, name.data()};
  info.Subject = {nameSize, name.data()};
  info.NotBefore = {DWORD(from & 0xFFFFFFFFu), DWORD(from >> 32)};
  info.NotAfter = {DWORD(to & 0xFFFFFFFFu), DWORD(to >> 32)};
  info.SubjectPublicKeyInfo = *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
  info.cExtension = DWORD(extensions.size());
  info.rgExtension = extensions.data();
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
  DWORD size = 0;
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                     &info, &algorithm, nullptr, nullptr, &size))
    return false;
  encoded.resize(size);
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                     &info, &algorithm, nullptr, encoded.data(), &size))
    return false;
  encoded.resize(size);
  return true;
}

// Adds the certificate to a store of the current user; with a container, links its key.
bool addToStore(const OdChar* storeName, const std::vector<BYTE>& encoded,
                const OdChar* container) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                    CERT_SYSTEM_STORE_CURRENT_USER, storeName);
  if (store == nullptr) return false;
  PCCERT_CONTEXT added = nullptr;
  bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, encoded.data(),
                                             DWORD(encoded.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                             &added) != FALSE;
  if (ok && container != nullptr) {
    CRYPT_KEY_PROV_INFO keyProv{const_cast<LPWSTR>(container),
                                const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W),
                                PROV_RSA_AES,
                                0,
                                0,
                                nullptr,
                                AT_SIGNATURE};
    ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv) != FALSE;
  }
  if (added != nullptr) CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  return ok;
}

// Makes the demo's signing certificate with a new key: in MY with its key, and in Root so that
// its chain ends in a trusted root.
bool makeDemoCertificate() {
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  if (!CryptAcquireContextW(&prov, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_NEWKEYSET))
    return false;
  std::vector<BYTE> encoded;
  const bool ok = CryptGenKey(prov, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key) &&
                  encodeDemoCertificate(prov, encoded) &&
                  addToStore(OD_T("MY"), encoded, kDemoContainer) &&
                  addToStore(OD_T("Root"), encoded, nullptr);
  if (key != 0) CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&gone, kDemoContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  return ok;
}

std::string demoVerify(const CryptSession& session, const OdBinaryData& signature,
                       const std::vector<OdBinaryData>& chunks, OdSignatureDescriptionData* d) {
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) return std::string();
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdString verdict;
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
  const bool usable = pSigner->digitalSignatureModeLaunched();
  for (const OdBinaryData& c : chunks) pSigner->appendDataToProcessSignature(c);
  OdBinaryData signature;
  const bool signedOk = pSigner->signData(params, signature);
  std::cout << "crypt: signature mode " << (usable ? "on" : "off") << "; signed 2 chunks: "
            << (signedOk ? std::to_string(signature.size()) + " bytes" : "FAILED") << std::endl;
  if (!signedOk) return false;
  OdSignatureDescriptionData d;
  const std::string verdict = demoVerify(session, signature, chunks, &d);
  std::cout << "crypt: verified: " << verdict << " (signer " << toUtf8(d.sCertSubject)
            << ", serial " << toUtf8(d.sCertSerialNum) << ")" << std::endl;
  chunks[1][0] ^= 0x20;  // the caller's change copies the buffer; the signature stays as it was
  const std::string tampered = demoVerify(session, signature, chunks, nullptr);
  std::cout << "crypt: one chunk changed: " << tampered << std::endl;
  return usable && verdict == kValidVerdict && tampered == "Bad signature!";
}
#endif  // _WIN32

}  // namespace

int runCryptCommand(const Args& args) {
  CryptRequest request;
  std::string passwordFile;
  bool help = false;
  const int status = parseCryptRequest(args, request, passwordFile, help);
  if (help) {
    printCryptHelp();
    return cli::kOk;
  }
  if (status != cli::kOk) return status;
  // Both files are checked before the password is asked for.
  cli::OutputTarget out(request.out);
  cli::InputFile in(request.in);
  if (in.size() > kLargestTransform)
    throw cli::FileError(request.in, "is " + std::to_string(in.size()) +
                                         " bytes; one encryption or decryption takes at most " +
                                         std::to_string(kLargestTransform) + " bytes");
  std::string password;
  const bool got = passwordFile.empty() ? cli::passwordFromTerminal(password)
                                        : cli::passwordFromFile(passwordFile, password);
  if (!got) {
    cli::wipe(password);
    return cli::kFailed;
  }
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
  const std::string output = parsed.get("-o", parsed.get("--output"));
  if (!parsed.has("--subject") || !parsed.has("--issuer") || !parsed.has("--serial") ||
      output.empty() || parsed.operands.empty())
    return cli::usage("sign: expected --subject S --issuer I --serial HEX -o SIG FILE...");
  cli::OutputTarget out(output);
  const std::vector<OdBinaryData> chunks = readChunks(parsed.operands, 0);

  OdSecurityParams params;
  params.nFlags = OdSecurityParams::kSignData;
  params.sCertSubject = OdString(parsed.get("--subject").c_str());
  params.sCertIssuer = OdString(parsed.get("--issuer").c_str());
  params.sCertSerialNum = OdString(parsed.get("--serial").c_str());
  // A store that cannot be read is told as such, not as a certificate that is not there.
  if (certcli::CertUserStore("MY", CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG)
          .get() == nullptr)
    return certcli::reportStoreFailure("sign", "MY");
  CryptSession session;
  OdCryptPtr pCrypt = session.newCrypt();
  if (!pCrypt) {
    cli::error("sign: the crypt service is not available");
    return cli::kFailed;
  }
  pCrypt->initialize(params);
  if (!pCrypt->digitalSignatureModeLaunched())
    std::cerr << "telkoda: sign: warning: the certificate was not found or its chain has errors"
              << std::endl;
  for (const OdBinaryData& c : chunks) pCrypt->appendDataToProcessSignature(c);
  OdBinaryData signature;
  if (!pCrypt->signData(params, signature)) {
#ifdef TELKODA_CERT_STORE_TEXTS
    // A key file that is there but may not be used names itself and the reason.
    if (const std::string keyProblem = TelkodaCertStoreLastError(); !keyProblem.empty()) {
      cli::error("sign: " + keyProblem);
      return cli::kFailed;
    }
#endif
    cli::error("sign: no certificate with a private key in store MY matches subject '" +
               parsed.get("--subject") + "', issuer '" + parsed.get("--issuer") + "' and serial " +
               parsed.get("--serial"));
    return cli::kFailed;
  }
  out.write(signature.getPtr(), signature.size());
  (out.isStandardOutput() ? std::cerr : std::cout)
      << "signed " << chunks.size() << " chunk(s): " << signature.size() << " bytes to " << output
      << std::endl;
  return cli::kOk;
}

int runVerifyCommand(const Args& args) {
  cli::Parsed parsed;
  std::string problem;
  if (!cli::parse(args, {}, {}, parsed, problem)) return cli::usage("verify: " + problem);
  if (parsed.help) {
    printVerifyHelp();
    return cli::kOk;
  }
  if (parsed.operands.size() < 2) return cli::usage("verify: expected SIG FILE...");
  cli::InputFile signatureFile(parsed.operands[0]);
  if (signatureFile.size() == 0) throw cli::FileError(signatureFile.path(), "is empty");
  if (signatureFile.size() > 0xFFFFFFFFu)
    throw cli::FileError(signatureFile.path(), "is larger than any signature (4 GiB or more)");
  const OdBinaryData signature = signatureFile.read(OdUInt32(signatureFile.size()));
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
  std::cout << "Verdict: " << toUtf8(verdict) << "\n";
  printDescription(description);
  std::cout << std::flush;
  return toUtf8(verdict) == kValidVerdict ? cli::kOk : cli::kFailed;
}

bool runDemoCryptStep(const std::string& folder) {
#ifdef _WIN32
  // The system stores of Windows cannot be moved to the demo's folder, and the demo never
  // changes a real user's stores: only the password step runs here.
  (void)folder;
  CryptSession session;
  const bool keyed = demoPasswordRoundTrip(session);
  std::cout << "crypt: signing steps left out: they would change the user's certificate stores"
            << std::endl;
  return keyed;
#else
  // A store of the demo's own: a real user's store is never touched.
  const std::string stores = folder + "/certstores";
  setenv("TELKODA_CERT_STORES", stores.c_str(), 1);
  try {
    CryptSession session;
    const bool keyed = demoPasswordRoundTrip(session);
    const bool made = makeDemoCertificate();
    std::cout << "crypt: made certificate '" << kDemoSubject << "' (serial " << kDemoSerial
              << ") in " << stores << ": " << (made ? "MY and Root" : "FAILED") << std::endl;
    return keyed && made && demoSignAndVerify(session);
  } catch (const OdError& e) {
    cli::error("demo: crypt: " + toUtf8(e.description()));
    return false;
  }
#endif
}
