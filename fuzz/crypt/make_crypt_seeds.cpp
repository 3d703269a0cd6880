// SPDX-License-Identifier: Apache-2.0
// Writes the seed signatures of the verification fuzzer into a folder: detached signatures over
// the fuzzer's chunks, plain and with signer attribute texts of several shapes (seven and six
// time-stamp fields, count 0, a count beyond the text, an odd byte count), as the crypt tests
// make them, and one made by the library's signData.
#include "CryptFuzzChunks.h"
#include "CryptTestSupport.h"
#include "WinNTCrypt.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {
using cryptest::Bytes;

Bytes allChunks() {
  Bytes all;
  for (const std::string& c : cryptFuzzChunks()) all.insert(all.end(), c.begin(), c.end());
  return all;
}

void write(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes signWithAttribute(const cryptest::Identity& signer, const Bytes& attribute) {
  Bytes content = allChunks();
  content.insert(content.end(), attribute.begin(), attribute.end());
  return cryptest::cmsSignDetached(signer, content, &attribute);
}

Bytes signWithLibrary(cryptest::TempStores& stores, const cryptest::Identity& signer) {
  stores.add("MY", signer, true);
  OdWinNTCrypt::rxInit();
  Bytes out;
  {
    OdWinNTCryptPtr pCrypt = OdWinNTCrypt::createObject();
    for (const std::string& c : cryptFuzzChunks()) {
      OdBinaryData d;
      for (char ch : c) d.append(OdUInt8(ch));
      pCrypt->appendDataToProcessSignature(d);
    }
    OdSecurityParams p;
    p.sCertSubject = OD_T("Seed Signer");
    p.sCertIssuer = OD_T("Seed Signer");
    p.sCertSerialNum = OD_T("5eed");
    OdBinaryData signature;
    if (pCrypt->signData(p, signature))
      out.assign(signature.getPtr(), signature.getPtr() + signature.size());
  }
  OdWinNTCrypt::rxUninit();
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_crypt_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  cryptest::TempStores stores;
  const cryptest::Identity signer =
      cryptest::makeIdentity(cryptest::CertSpec{"Seed Signer", {0x5E, 0xED}, -1, 3650, true, 0});
  write(folder, "plain.p7s", cryptest::cmsSignDetached(signer, allChunks()));
  write(folder, "seven-fields.p7s",
        signWithAttribute(signer, cryptest::utf16le(u"21 05/03/18/14/07/09/srvabc and more")));
  write(folder, "six-fields.p7s",
        signWithAttribute(signer, cryptest::utf16le(u"17|05/03/18/14/07/09rest")));
  write(folder, "count-zero.p7s", signWithAttribute(signer, cryptest::utf16le(u"0 xyz")));
  write(folder, "count-beyond.p7s", signWithAttribute(signer, cryptest::utf16le(u"9999 1/2")));
  Bytes odd = cryptest::utf16le(u"3 a/b");
  odd.push_back(0x41);
  write(folder, "odd-length.p7s", signWithAttribute(signer, odd));
  const Bytes own = signWithLibrary(stores, signer);
  if (own.empty()) {
    std::fprintf(stderr, "make_crypt_seeds: signData failed\n");
    return 1;
  }
  write(folder, "sign-data.p7s", own);
  return 0;
}
