// SPDX-License-Identifier: Apache-2.0
#include "HostTestServices.h"
#include "OdAnsiString.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// Reaches the meter's counters, so that a test starts next to their largest value.
class TELKProgressMeterProbe {
 public:
  // Sets the counter directly, as stepping up to INT_MAX would take more than two thousand million
  // calls. Call it after setLimit, which resets the position.
  static void setPosition(TELKExHostAppServices& meter, OdInt32 position) {
    meter.m_nPosition = position;
  }
  static OdInt32 position(const TELKExHostAppServices& meter) { return meter.m_nPosition; }
};

namespace {
// The meter of a new services object with output enabled and the given prefix.
class ProgressMeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new services object has its output disabled, so the fixture sets the prefix and then
    // switches output on for every test.
    m_services.setPrefix(OdString(m_prefix));
    m_services.disableOutput(false);
  }
  void steps(int count) {
    for (int i = 0; i < count; ++i) m_services.meterProgress();
  }

  const char* m_prefix = "[drw] ";
  TestServices m_services;
};

TEST_F(ProgressMeterTest, LimitOfFourWritesTheLimitAndFourQuarterLines) {
  StdoutCapture out(StdoutCapture::kFile);
  m_services.setLimit(4);
  steps(4);
  EXPECT_EQ(
      "[drw] Meter Limit: 4\n"
      "[drw] Progress: 25.00%\n"
      "[drw] Progress: 50.00%\n"
      "[drw] Progress: 75.00%\n"
      "[drw] Progress: 100.00%\n",
      out.finish());
}

// With a limit of 1,000 a step is 0.1%, and a line needs about 0.7 points of growth since the last
// one. Steps 7 and 14 write 0.70% and 1.40%. At step 21 the growth from 1.4 to 2.1 falls short in
// double arithmetic, so the next line comes at step 22 with 2.20%.
TEST_F(ProgressMeterTest, LimitOfThousandWritesWhenGrowthPassesSevenTenthsInDoubles) {
  m_services.setPrefix(OdString());
  StdoutCapture first(StdoutCapture::kFile);
  m_services.setLimit(1000);
  steps(21);
  EXPECT_EQ("Meter Limit: 1000\nProgress: 0.70%\nProgress: 1.40%\n", first.finish());

  StdoutCapture next(StdoutCapture::kFile);
  steps(1);
  EXPECT_EQ("Progress: 2.20%\n", next.finish());

  StdoutCapture rest(StdoutCapture::kFile);
  steps(7);  // step 29
  // Goes on from step 29 to step 994, where the last line, 99.40%, is due.
  steps(994 - 29);
  std::string text = rest.finish();
  EXPECT_EQ(0u, text.find("Progress: 2.90%\n"));
  const std::string last = "Progress: 99.40%\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(last, text.substr(text.size() - last.size()));
  // A full run writes 133 progress lines; 0.70%, 1.40% and 2.20% were captured earlier, which
  // leaves 130.
  EXPECT_EQ(133u - 3u, countLines(text));

  StdoutCapture end(StdoutCapture::kFile);
  // From 99.4% to 100% is a growth of 0.6 points, too little for a line, so this run ends without
  // one for 100%.
  steps(6);  // up to step 1,000
  EXPECT_EQ("", end.finish());
}

// lastLine is the end of the whole output, so where no progress line is expected it is the limit
// line itself.
struct LineCountCase {
  int limit;
  int steps;
  size_t progressLines;
  const char* lastLine;
};

void PrintTo(const LineCountCase& c, std::ostream* os) {
  *os << "limit " << c.limit << ", " << c.steps << " steps";
}

// Uses WithParamInterface because ProgressMeterTest already derives from Test; TestWithParam would
// bring in a second Test base.
class ProgressLineCountTest : public ProgressMeterTest,
                              public ::testing::WithParamInterface<LineCountCase> {};

TEST_P(ProgressLineCountTest, WritesTheExpectedNumberOfProgressLines) {
  const LineCountCase& c = GetParam();
  m_services.setPrefix(OdString());
  StdoutCapture out(StdoutCapture::kFile);
  m_services.setLimit(c.limit);
  steps(c.steps);
  std::string text = out.finish();
  const std::string limitLine = "Meter Limit: " + std::to_string(c.limit) + "\n";
  ASSERT_EQ(0u, text.find(limitLine));
  // One line is taken off for the limit line, which the check above found at the start.
  EXPECT_EQ(c.progressLines, countLines(text) - 1);
  const std::string last = c.lastLine;
  EXPECT_EQ(last, text.substr(text.size() - last.size()));
}

// At a limit of 100 each step grows by 1%, enough for a line every time. Five steps at a limit of
// 2 run on to 250%, as the percentage is not capped. Limits of 0 and -3 write their limit line but
// no progress.
INSTANTIATE_TEST_SUITE_P(Limits, ProgressLineCountTest,
                         ::testing::Values(LineCountCase{100, 100, 100, "Progress: 100.00%\n"},
                                           LineCountCase{1000, 1000, 133, "Progress: 99.40%\n"},
                                           LineCountCase{0, 5, 0, "Meter Limit: 0\n"},
                                           LineCountCase{2, 5, 5, "Progress: 250.00%\n"},
                                           LineCountCase{-3, 4, 0, "Meter Limit: -3\n"}));

TEST_F(ProgressMeterTest, StartAndStopWriteTheirLinesWithThePrefix) {
  m_services.setPrefix(OdString());
  StdoutCapture plain(StdoutCapture::kFile);
  m_services.start(OdString("Loading"));
  m_services.stop();
  EXPECT_EQ("------- Started Loading\n------- Stopped\n", plain.finish());

  m_services.setPrefix(OdString("[x] "));
  StdoutCapture prefixed(StdoutCapture::kFile);
  m_services.start(OdString("a b"));
  m_services.stop();
  EXPECT_EQ("[x] ------- Started a b\n[x] ------- Stopped\n", prefixed.finish());
}

TEST_F(ProgressMeterTest, NewObjectWritesNothingUntilOutputIsEnabled) {
  // A separate object, because SetUp has already enabled the output of m_services.
  TestServices fresh;
  StdoutCapture out(StdoutCapture::kFile);
  fresh.start(OdString("Loading"));
  fresh.setLimit(10);
  fresh.meterProgress();
  fresh.stop();
  EXPECT_EQ("", out.finish());
}

TEST_F(ProgressMeterTest, StepsCountedWhileDisabledShowInTheFirstLineAfter) {
  m_services.disableOutput(true);
  StdoutCapture out(StdoutCapture::kFile);
  // Writes no limit line while output is disabled, yet the limit takes effect: three silent steps
  // and a visible one give 4 of 10, or 40%.
  m_services.setLimit(10);
  steps(3);
  m_services.disableOutput(false);
  steps(1);
  EXPECT_EQ("[drw] Progress: 40.00%\n", out.finish());
}

TEST_F(ProgressMeterTest, SetLimitResetsTheCountersWhileOutputIsDisabled) {
  // Written before the capture starts, so these lines are not part of the compared text. They
  // leave the position at 5 and the last line at 50%.
  m_services.setLimit(10);
  steps(5);
  m_services.disableOutput(true);
  StdoutCapture out(StdoutCapture::kFile);
  // Has to reset the counters even though it writes nothing. With the old position the next step
  // would show 60% instead of 10%.
  m_services.setLimit(10);
  m_services.disableOutput(false);
  steps(1);
  EXPECT_EQ("[drw] Progress: 10.00%\n", out.finish());
}

TEST_F(ProgressMeterTest, MeterSteppedBeforeAnyLimitWritesNoLine) {
  TestServices fresh;
  fresh.disableOutput(false);
  StdoutCapture out(StdoutCapture::kFile);
  // Without a limit there is nothing to take a percentage of, so the step is silent although
  // output is enabled.
  fresh.meterProgress();
  EXPECT_EQ("", out.finish());
}

TEST_F(ProgressMeterTest, PositionAtTheLargestCountStaysThere) {
  StdoutCapture out(StdoutCapture::kFile);
  m_services.setLimit(INT_MAX);
  // Set after setLimit, which would put the position back to zero.
  TELKProgressMeterProbe::setPosition(m_services, INT_MAX - 1);
  steps(1);
  EXPECT_EQ(INT_MAX, TELKProgressMeterProbe::position(m_services));
  // Further steps must leave the position alone, since adding one to INT_MAX would overflow a
  // signed integer.
  steps(2);
  EXPECT_EQ(INT_MAX, TELKProgressMeterProbe::position(m_services));
  m_services.disableOutput(true);
  // Stepped once more with output disabled, because steps are counted in that state too and must
  // stop at the same bound.
  steps(1);
  EXPECT_EQ(INT_MAX, TELKProgressMeterProbe::position(m_services));
  // One line at the largest count, none for the steps that no longer count.
  EXPECT_EQ("[drw] Meter Limit: 2147483647\n[drw] Progress: 100.00%\n", out.finish());
}

struct OutputCase {
  StdoutCapture::Kind kind;
  const char* name;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressOutputTest : public ::testing::TestWithParam<OutputCase> {};

// A file or pipe gets the 8-bit text (UTF-8 here, the ANSI code page on Windows), a terminal the
// console text (UTF-8 here as well). Plain ASCII is one byte per character.
TEST_P(ProgressOutputTest, LinesArriveAsThe8BitTextWithOneByteForEachAsciiCharacter) {
  // Only the terminal case depends on a pseudo-terminal; the file and pipe cases run everywhere.
  if (GetParam().kind == StdoutCapture::kTerminal && !terminalCaptureAvailable())
    GTEST_SKIP() << "no pseudo-terminal here";
  TestServices services;
  services.disableOutput(false);
  // Two characters outside ASCII and a space: in UTF-8 they take 2, 3 and 1 bytes, so a wrong
  // conversion or a length counted in characters shows up.
  const OdString prefix(OD_T("\u00e9\u4e2d "));
  services.setPrefix(prefix);
  StdoutCapture out(GetParam().kind);
  services.setLimit(1);
  services.meterProgress();
  const std::string text = out.finish();
  // The expected lead goes through the same 8-bit conversion, so the comparison holds for whatever
  // encoding the platform uses.
  const std::string lead = OdAnsiString(prefix).c_str();
  EXPECT_EQ(lead + "Meter Limit: 1\n" + lead + "Progress: 100.00%\n", text);
#ifndef _WIN32
  // Compares with fixed UTF-8 bytes, which would catch an error that OdAnsiString and the meter
  // have in common.
  EXPECT_EQ(0u, text.find("\xc3\xa9\xe4\xb8\xad Meter Limit: 1\n"));
#endif

  services.setPrefix(OdString());
  StdoutCapture ascii(GetParam().kind);
  services.stop();
  EXPECT_EQ(std::string("------- Stopped\n"), ascii.finish());
}

INSTANTIATE_TEST_SUITE_P(Targets, ProgressOutputTest,
                         ::testing::Values(OutputCase{StdoutCapture::kFile, "File"},
                                           OutputCase{StdoutCapture::kPipe, "Pipe"},
                                           OutputCase{StdoutCapture::kTerminal, "Terminal"}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           // Gives each case a readable suffix in the test name in place of its
                           // index.
                           return std::string(info.param.name);
                         });

TEST(ProgressMeterWithoutStdout, ClosedStandardOutputWritesNothingAndDoesNotFail) {
  TestServices services;
  services.disableOutput(false);
  // With standard output closed, each meter call below still has to return normally.
  StdoutCapture out(StdoutCapture::kClosed);
  services.start(OdString("x"));
  services.setLimit(1);
  services.meterProgress();
  services.stop();
  EXPECT_EQ("", out.finish());
}
}  // namespace
