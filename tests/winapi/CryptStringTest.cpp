// SPDX-License-Identifier: Apache-2.0
// CryptStringToBinaryA and CryptBinaryToStringA.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One input text with the result expected from both calls of the test: the size query and the
// decoding.
struct DecodeCase {
  const char* text;
  DWORD flags;
  const char* expected;  // nullptr = refused with ERROR_INVALID_DATA
  // The format the decoder reports. It differs from flags when CRYPT_STRING_ANY lets the decoder
  // choose.
  DWORD usedFlags;
  // The number of characters before the header line.
  DWORD skip;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  std::string text(c.text);
  // Replaces line breaks and punctuation so that the case prints on one line. The cast is needed
  // because isalnum is undefined for negative char values.
  for (char& ch : text) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  *os << text.substr(0, 24) << " flags " << c.flags;
}

class WinapiStringToBinary : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WinapiStringToBinary, DecodesAsCryptoApiDoes) {
  const DecodeCase& c = GetParam();
  DWORD size = 0;
  // Both outputs start at a value no case expects, so an expected 0 must really have been written.
  DWORD skip = 99;
  DWORD used = 99;
  // A text length of 0 means the text ends at its terminator. The null buffer makes this a size
  // query, which already has to refuse bad text.
  const BOOL ok = CryptStringToBinaryA(c.text, 0, c.flags, nullptr, &size, &skip, &used);
  if (c.expected == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    return;
  }
  ASSERT_TRUE(ok);
  std::vector<BYTE> out(size);
  ASSERT_TRUE(CryptStringToBinaryA(c.text, 0, c.flags, out.data(), &size, &skip, &used));
  EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  EXPECT_EQ(used, c.usedFlags);
  EXPECT_EQ(skip, c.skip);
}

// In the first case the five characters of "junk\n" are skipped, and the line break inside the
// Base64 text is ignored. CRYPT_STRING_ANY takes valid Base64 as such and falls back to binary,
// which returns the text as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, WinapiStringToBinary,
    ::testing::Values(
        DecodeCase{"junk\n-----BEGIN CERTIFICATE-----\naGVs\nbG8=\n-----END CERTIFICATE-----\n",
                   CRYPT_STRING_BASE64HEADER, "hello", CRYPT_STRING_BASE64HEADER, 5},
        DecodeCase{"aGVs bG8=", CRYPT_STRING_BASE64, "hello", CRYPT_STRING_BASE64, 0},
        DecodeCase{"aGVsbG8=", CRYPT_STRING_ANY, "hello", CRYPT_STRING_BASE64, 0},
        DecodeCase{"not base64!", CRYPT_STRING_ANY, "not base64!", CRYPT_STRING_BINARY, 0},
        DecodeCase{"aGVs!G8=", CRYPT_STRING_BASE64, nullptr, 0, 0},
        DecodeCase{"aGVsbG8=", CRYPT_STRING_BASE64HEADER, nullptr, 0, 0}));

TEST(WinapiStringToBinary, ShortBufferGivesMoreData) {
  BYTE out[2];
  // Goes in as the 2 bytes available and comes back as the 5 that "hello" needs.
  DWORD size = sizeof out;
  EXPECT_FALSE(
      CryptStringToBinaryA("aGVsbG8=", 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 5u);
}

TEST(WinapiBinaryToString, RoundTripsThroughBase64) {
  const BYTE data[] = {'h', 'e', 'l', 'l', 'o', 0xFF};
  DWORD size = 0;
  ASSERT_TRUE(CryptBinaryToStringA(data, sizeof data, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                   nullptr, &size));
  // The queried size includes the terminator, but the second call reports the length without it,
  // so the string is cut to that length afterwards.
  std::string text(size, '\0');
  ASSERT_TRUE(CryptBinaryToStringA(data, sizeof data, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                   text.data(), &size));
  text.resize(size);
  // Six bytes make exactly eight characters, so there is no '=' at the end. The 0xFF byte leads to
  // the two slashes.
  EXPECT_EQ(text, "aGVsbG//");
}

}  // namespace
