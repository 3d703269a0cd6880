// SPDX-License-Identifier: Apache-2.0
#include "CertSerial.h"

#include "CertText.h"

namespace certcli {

bool makePositiveSerial(std::vector<BYTE>& serial) {
  std::size_t first = 0;
  while (first < serial.size() && serial[first] == 0) ++first;
  if (first == serial.size()) return false;  // zero is not a positive number
  serial.erase(serial.begin(), serial.begin() + static_cast<std::ptrdiff_t>(first));
  if ((serial[0] & 0x80) != 0) serial.insert(serial.begin(), BYTE{0});
  return serial.size() <= kMaxSerialBytes;
}

std::vector<BYTE> clockSerial() {
  std::vector<BYTE> serial;
  parseHex(ticksText(), serial);
  makePositiveSerial(serial);  // the clock is never zero, nor 20 bytes long
  return serial;
}

}  // namespace certcli
