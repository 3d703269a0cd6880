// SPDX-License-Identifier: Apache-2.0
// Writes the seed URIs of pkcs11_uri_fuzzer into a folder: one per attribute the parser knows,
// and a few it refuses.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const char* const seeds[] = {
      "pkcs11:token=Jane%20Card;id=%01;type=private",
      "pkcs11:token=Jane%20Card;id=%02;type=private?module-path=/usr/lib/softhsm/libsofthsm2.so",
      "pkcs11:manufacturer=SoftHSM%20project;model=SoftHSM%20v2;serial=0a1b;object=sign",
      "pkcs11:slot-id=42;slot-description=Reader;slot-manufacturer=Acme",
      "pkcs11:library-manufacturer=OpenSC;library-description=OpenSC%20smartcard",
      "pkcs11:id=%00%FF%7e;object=a:b@c!$'()*+,=d",
      "pkcs11:token=a?pin-value=1234",
      "pkcs11:token=a;token=b",
      "pkcs11:id=%0",
      "PKCS11:",
  };
  int n = 0;
  for (const char* seed : seeds) {
    const std::string name = std::string(argv[1]) + "/uri-" + std::to_string(++n);
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fputs(seed, f) < 0 || std::fclose(f) != 0) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
