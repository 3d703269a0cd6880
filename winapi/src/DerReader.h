// SPDX-License-Identifier: Apache-2.0
// A cursor over DER for the stand-in's own readers of certificates and keys.
#ifndef TELKODA_WINAPI_DERREADER_H
#define TELKODA_WINAPI_DERREADER_H

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>

namespace telkoda::winapi {

// The universal tags that the readers take.
constexpr BYTE kSequence = 0x30;
constexpr BYTE kInteger = 0x02;
constexpr BYTE kBitString = 0x03;
constexpr BYTE kOctetString = 0x04;
constexpr BYTE kOid = 0x06;
constexpr BYTE kBoolean = 0x01;
constexpr BYTE kUtcTime = 0x17;
constexpr BYTE kGeneralizedTime = 0x18;
// [0], constructed: an explicit tag 0.
constexpr BYTE kExplicit0 = 0xA0;

// Bytes within a DER encoding.
struct DerSpan {
  const BYTE* data = nullptr;
  std::size_t size = 0;
};

// A cursor over DER: each read takes one TLV that lies wholly within what is left, in definite
// length form.
class DerReader {
 public:
  DerReader(const BYTE* data, std::size_t size) : p_(data), end_(data + size) {}
  explicit DerReader(DerSpan content) : DerReader(content.data, content.size) {}

  bool atEnd() const { return p_ == end_; }
  bool next(BYTE tag) const { return p_ != end_ && *p_ == tag; }

  // Takes a TLV of this tag: its whole TLV and its content.
  bool take(BYTE tag, DerSpan& whole, DerSpan& content) {
    if (end_ - p_ < 2 || p_[0] != tag) return false;
    std::size_t header = 2;
    std::uint64_t length = p_[1];
    if (length == 0x80) return false;  // indefinite: not DER
    if (length > 0x80) {
      const std::size_t count = length & 0x7F;
      if (count > 4 || static_cast<std::size_t>(end_ - p_) < 2 + count) return false;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | p_[2 + i];
      header += count;
    }
    if (length > static_cast<std::size_t>(end_ - p_) - header) return false;
    whole = {p_, header + static_cast<std::size_t>(length)};
    content = {p_ + header, static_cast<std::size_t>(length)};
    p_ += whole.size;
    return true;
  }
  bool take(BYTE tag, DerSpan& content) {
    DerSpan whole;
    return take(tag, whole, content);
  }
  // Takes whatever TLV comes next.
  bool takeAny(DerSpan& whole) {
    if (p_ == end_) return false;
    DerSpan content;
    return take(*p_, whole, content);
  }

 private:
  const BYTE* p_;
  const BYTE* end_;
};

}  // namespace telkoda::winapi

#endif
