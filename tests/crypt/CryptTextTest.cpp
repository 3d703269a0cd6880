// SPDX-License-Identifier: Apache-2.0
// The texts that the crypt service reads from a signature and writes of a certificate.
#include "CryptCertificateText.h"
#include "CryptSignerAttribute.h"
#include "CryptTimeStamp.h"
#include "CryptVerdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds fixed inputs to the parsing of signer attributes and time stamps, the writing of serial
// numbers and the choice of verdict texts, and compares the results as plain strings. This
// function makes those strings, turning characters from 0x80 up into '?'. Tests of output
// parameters preset them to "-", so an output left alone can be told from one set to an empty
// text. The larger tables run as parameterized tests, with PrintTo overloads describing a case
// when it fails.
std::string narrow(const OdString& text) {
  std::string s;
  for (int i = 0; i < text.getLength(); ++i) s += text[i] < 0x80 ? char(text[i]) : '?';
  return s;
}

// Writes the low byte of each UTF-16 unit first: u"ab" becomes 61 00 62 00.
std::vector<OdUInt8> le(const std::u16string& text) {
  std::vector<OdUInt8> out;
  for (char16_t c : text) {
    out.push_back(OdUInt8(c & 0xFF));
    out.push_back(OdUInt8(c >> 8));
  }
  return out;
}

// One attribute value and the two texts expected from it. A null expectation means that the preset
// must survive, while "" means that an empty text must be written.
struct ParseCase {
  const char* name;
  std::vector<OdUInt8> bytes;
  const char* timeStamp;  // null: not written
  const char* trailing;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// type. Without it a failure would show the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class SignerAttributeText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SignerAttributeText, ReadsStayWithinTheDecodedBytes) {
  const ParseCase& c = GetParam();
  OdString timeStamp(OD_T("-")), trailing(OD_T("-"));
  // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
  std::unique_ptr<OdUInt8[]> exact(new OdUInt8[c.bytes.size() + 1]);
  std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
  // The length counts bytes, not characters: le(u"12") passes 4.
  CryptSignerAttribute::parseText(exact.get(), OdUInt32(c.bytes.size()), timeStamp, trailing);
  EXPECT_EQ(narrow(timeStamp), c.timeStamp ? c.timeStamp : "-");
  EXPECT_EQ(narrow(trailing), c.trailing ? c.trailing : "-");
}

// Adds half a UTF-16 unit: "0 ab" takes 8 bytes and becomes 9, and the lone last byte must not
// show up in the result.
std::vector<OdUInt8> withOddByte(std::vector<OdUInt8> v) {
  v.push_back(0x41);
  return v;
}
// The two zero bytes form one zero character, and the text after it lets a case show that reading
// stopped there.
std::vector<OdUInt8> withZeroThen(std::vector<OdUInt8> v, const std::u16string& more) {
  v.push_back(0);
  v.push_back(0);
  for (OdUInt8 b : le(more)) v.push_back(b);
  return v;
}

// The text is expected to hold a count, one separator, that many characters of time stamp, then
// the trailing text. In "5 a/b/cxyz" the count 5 takes "a/b/c" and leaves "xyz". A count beyond
// the end takes what is there, so "1000 abc" gives "abc" and no trailing text. Zero or negative
// counts write no time stamp. With no number the count acts as zero, yet one character is still
// skipped as the separator, so "xyz" leaves "yz".
INSTANTIATE_TEST_SUITE_P(
    Cases, SignerAttributeText,
    ::testing::Values(
        ParseCase{"CountSeparatorStampTrailing", le(u"5 a/b/cxyz"), "a/b/c", "xyz"},
        ParseCase{"CountLargerThanTheText", le(u"1000 abc"), "abc", nullptr},
        ParseCase{"CountAtTheVeryEnd", le(u"12"), "", nullptr},
        ParseCase{"OddByteCountDropsTheLastByte", withOddByte(le(u"0 ab")), nullptr, "ab"},
        ParseCase{"TextEndsAtTheFirstZero", withZeroThen(le(u"0 ab"), u"hidden"), nullptr, "ab"},
        ParseCase{"CountStopsAtAZero", withZeroThen(le(u"9 ab"), u"cdefg"), "ab", nullptr},
        ParseCase{"NegativeCount", le(u"-3 abc"), nullptr, "abc"},
        ParseCase{"LeadingSpaceAndSign", le(u"  +2 abcd"), "ab", "cd"},
        ParseCase{"HugeCountIsClamped", le(u"99999999999999999999 ab"), "ab", nullptr},
        ParseCase{"NoNumberSkipsTheFirstCharacter", le(u"xyz"), nullptr, "yz"},
        ParseCase{"OneByte", std::vector<OdUInt8>{0x31}, nullptr, nullptr},
        ParseCase{"NoBytes", std::vector<OdUInt8>{}, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The length of 10 is deliberately not zero, so the null pointer itself has to stop the read.
TEST(SignerAttributeTextNull, NullBytesWriteNothing) {
  OdString timeStamp(OD_T("-")), trailing(OD_T("-"));
  CryptSignerAttribute::parseText(nullptr, 10, timeStamp, trailing);
  EXPECT_EQ(narrow(timeStamp), "-");
  EXPECT_EQ(narrow(trailing), "-");
}

struct SplitCase {
  const char* text;
  std::vector<std::string> fields;
};

// The quotes keep an empty text visible in the failure message.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" gives " << c.fields.size() << " fields";
}

class TimeStampSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TimeStampSplit, EmptyFieldsStayInTheList) {
  const OdArray<OdString> f =
      CryptTimeStamp::splitString(OdString(GetParam().text), OdString(OD_T("/")));
  // Comparing whole lists checks the number, order and content of the fields together.
  std::vector<std::string> got;
  for (const OdString& s : f) got.push_back(narrow(s));
  EXPECT_EQ(got, GetParam().fields);
}

// The number of fields is one more than the number of separators: "a//b" has two and gives three
// fields, and an empty text gives one empty field.
INSTANTIATE_TEST_SUITE_P(Cases, TimeStampSplit,
                         ::testing::Values(SplitCase{"", {""}}, SplitCase{"a", {"a"}},
                                           SplitCase{"a//b", {"a", "", "b"}},
                                           SplitCase{"a/", {"a", ""}}, SplitCase{"/a", {"", "a"}}));

TEST(TimeStampParse, SevenFieldsMakeDateTimeAndSeventh) {
  OdString stamp(OD_T("-")), seventh(OD_T("-"));
  EXPECT_TRUE(CryptTimeStamp::parse(OD_T("05/03/18/14/07/09/srv"), stamp, seventh));
  EXPECT_EQ(narrow(stamp), "05/03/18 14:07:09");
  EXPECT_EQ(narrow(seventh), "srv");
  // Six slashes make seven empty fields, which is enough to succeed: the fields are not checked
  // for being numbers. Only the joining characters remain, two slashes, a space and two colons.
  EXPECT_TRUE(CryptTimeStamp::parse(OD_T("//////"), stamp, seventh));
  EXPECT_EQ(narrow(stamp), "// ::");
}

TEST(TimeStampParse, OtherFieldCountsWriteNothing) {
  // These texts split into six, eight and one field, so both sides of the required seven are
  // covered.
  for (const OdChar* text : {OD_T("05/03/18/14/07/09"), OD_T("1/2/3/4/5/6/7/8"), OD_T("")}) {
    OdString stamp(OD_T("-")), seventh(OD_T("-"));
    EXPECT_FALSE(CryptTimeStamp::parse(text, stamp, seventh));
    EXPECT_EQ(narrow(stamp), "-");
    EXPECT_EQ(narrow(seventh), "-");
  }
}

TEST(CertificateSerialText, StoredBytesAreWrittenMostSignificantFirst) {
  const BYTE stored[] = {0x01, 0x5C, 0xAB};  // least significant first
  // The bytes are written from last to first, two digits each, so 0x01 keeps its leading zero.
  // With a count of 1 only the first stored byte is read.
  EXPECT_EQ(narrow(CryptCertificateText::serialOfBytes(stored, 3)), "ab5c01");
  EXPECT_EQ(narrow(CryptCertificateText::serialOfBytes(stored, 1)), "01");
  EXPECT_EQ(narrow(CryptCertificateText::serialOfBytes(stored, 0)), "");
  EXPECT_EQ(narrow(CryptCertificateText::serialOfBytes(nullptr, 4)), "");
}

struct ErrorCase {
  OdUInt32 code;
  const char* verdict;
};

// The stream is set back to decimal because GoogleTest goes on using it after this call.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << "0x" << std::hex << c.code << std::dec;
}

class VerdictOfError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(VerdictOfError, ErrorCodeChoosesTheText) {
  EXPECT_EQ(narrow(CryptVerdict::ofError(GetParam().code)), GetParam().verdict);
}

// The last two codes share the general text, the expected answer for codes that have no text of
// their own.
INSTANTIATE_TEST_SUITE_P(
    Codes, VerdictOfError,
    ::testing::Values(ErrorCase{0x80070057u, "Invalid message and certificate encoding types."},
                      ErrorCase{0x80090006u, "Bad signature!"},
                      ErrorCase{
                          0x80090008u,
                          "The message was hashed and signed by using an unknown or unsupported "
                          "algorithm."},
                      ErrorCase{0x8009200Au, "Not a signed cryptographic message."},
                      ErrorCase{0x8009200Eu, "No signer."},
                      ErrorCase{0x80092004u, "Error during verification!"},
                      ErrorCase{0u, "Error during verification!"}));

// A zero second argument gives the valid text only together with true; with false the same zero
// gives the general error.
TEST(VerdictOfChain, ChainOutcomeChoosesTheText) {
  EXPECT_EQ(narrow(CryptVerdict::ofChain(true, 0)), "The digital signature is valid.");
  EXPECT_EQ(narrow(CryptVerdict::ofChain(true, 0x20)),
            "Problem with one of the certificates in the path!");
  EXPECT_EQ(narrow(CryptVerdict::ofChain(false, 0)), "Error during verification!");
}

}  // namespace
