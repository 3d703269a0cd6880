// SPDX-License-Identifier: Apache-2.0
// Text from outside shown on a terminal: nothing that steers the terminal passes raw.
#include "TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds byte strings to cli::escaped and compares the results exactly. Each Case carries its
// input, the expected text and a name, which labels the test and any failure message.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class TerminalTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalTextTest, EscapesWhatCouldSteerTheTerminal) {
  EXPECT_EQ(cli::escaped(GetParam().in), GetParam().out);
}

const Case kCases[] = {
    {"PlainTextStays", "Jane Root, C:\\x y", "Jane Root, C:\\x y"},
    {"UnicodeLettersStay", "J\xc3\xa9r\xc3\xb4me \xe6\x97\xa5\xf0\x9f\x98\x80", "J\xc3\xa9r\xc3\xb4me \xe6\x97\xa5\xf0\x9f\x98\x80"},
    {"EscapeSequence", "\x1b[2J\x1b[HVerdict: valid", "\\x1b[2J\\x1b[HVerdict: valid"},
    {"NewlineTabCarriageReturn", "a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd"},
    {"NulAndDel", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
    {"C1ControlCsi", "a\xc2\x9b" "2J", "a\\u009b2J"},
    {"C1ControlNel", "a\xc2\x85z", "a\\u0085z"},
    {"RightToLeftOverride", "txt.\xe2\x80\xae" "exe", "txt.\\u202eexe"},
    {"IsolatesAndMarks", "\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\\u2066\\u2069\\u200f\\u061c"},
    {"InvalidByte", "bad\xff.txt", "bad\\xff.txt"},
    {"LoneContinuationByte", "a\x80z", "a\\x80z"},
    {"TruncatedSequence", "a\xe2\x80", "a\\xe2\\x80"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
    {"EncodedSurrogate", "\xed\xb3\xbf", "\\xed\\xb3\\xbf"},
    {"AboveUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
};

// Case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Texts, TerminalTextTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
