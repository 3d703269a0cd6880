/* SPDX-License-Identifier: Apache-2.0 */
/* A shared object of the tests that is no PKCS #11 module: all it does is tell that it was
 * loaded. Its constructor, which runs as soon as anything loads it, appends a line to the file
 * that TELKODA_TEST_MARKER names (else to "constructor-ran" in the current folder). A test that
 * finds no such file knows that nothing loaded it. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void markLoaded(void) {
  const char* path = getenv("TELKODA_TEST_MARKER");
  FILE* marker = fopen(path != NULL && path[0] != '\0' ? path : "constructor-ran", "a");
  if (marker == NULL) return;
  fputs("loaded\n", marker);
  fclose(marker);
}
