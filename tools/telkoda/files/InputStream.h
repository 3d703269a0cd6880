// SPDX-License-Identifier: Apache-2.0
// The bytes of an input that the host program opened once, and a platform stream over them for
// a reader of its own (the library reads images and drawings through it).
#ifndef TELKODA_INPUT_STREAM_H
#define TELKODA_INPUT_STREAM_H

#include "OdStreamBuf.h"

#include <cstddef>
#include <memory>
#include <string>

namespace cli {

// Read at any offset, from several threads at once.
class InputBytes {
 public:
  virtual ~InputBytes() = default;
  // Up to n bytes from offset into p; fewer only where the bytes end. Throws FileError naming
  // the input and the system's reason.
  virtual size_t readAt(std::uint64_t offset, OdUInt8* p, size_t n) const = 0;
};

// A read-only stream over the first `size` bytes, named `name`, that keeps the bytes while it
// lives. A read past them raises OdError_FileException with eEndOfFile, as a file stream does.
OdStreamBufPtr newInputStream(const std::shared_ptr<const InputBytes>& bytes, std::uint64_t size,
                              const std::string& name);

// Whether a reader asked such a stream for bytes past its end, which it raised as eEndOfFile:
// how the host learns that a reader that goes on after that error (the raster module, which keeps
// the pixel rows read before a cut) met the end of the data. False for any other stream.
bool readPastTheEnd(OdStreamBuf& stream);

}  // namespace cli

#endif  // TELKODA_INPUT_STREAM_H
