// SPDX-License-Identifier: Apache-2.0
// The data chunks that the verification fuzzer checks every signature against; its seed
// signatures are made over the same chunks, so that the fuzzer starts from valid ones.
#ifndef CRYPT_FUZZ_CHUNKS_H
#define CRYPT_FUZZ_CHUNKS_H

#include <string>
#include <vector>

inline std::vector<std::string> cryptFuzzChunks() {
  return {"first chunk of the drawing", "", "second chunk", std::string(300, 'z')};
}

#endif  // CRYPT_FUZZ_CHUNKS_H
