// SPDX-License-Identifier: Apache-2.0
#include "AppServices.h"
#include "OdAnsiString.h"
#include "OdRxSystemServices.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_services FILE\n");
    return 2;
  }
  AppServices services;
  odrxInitialize(&services);
  services.setPrefix(OdString("[app] "));
  services.disableOutput(false);
  int status = 0;
  try {
    OdDbDatabasePtr pDb = services.readFile(OdString(argv[1]));  // progress lines on stdout
    std::printf("%llu bytes\n", static_cast<unsigned long long>(pDb->numBytesRead()));
  } catch (const OdError& e) {
    // The description names the file and the reason.
    std::fprintf(stderr, "host_services: %s\n", OdAnsiString(e.description()).c_str());
    status = 1;
  }
  odrxUninitialize();
  return status;  // the services object ends last and cleans up the platform's static data
}
