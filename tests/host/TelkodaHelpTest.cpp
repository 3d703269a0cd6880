// SPDX-License-Identifier: Apache-2.0
// The host program's help texts: one shape and one casing for every command.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {
// Runs the built telkoda binary through a POSIX shell and compares its help texts, error lines and
// exit statuses with fixed expectations. Each run goes through helpOf, which appends " --help" to
// the arguments and captures standard output. Callers that want another command line end their
// arguments with "#", so the shell takes the appended option as a comment; errorsOf builds on this
// to capture standard error instead. Each test first checks TELKODA_BIN_DIR and skips without it,
// because helpOf makes a string from that variable and must not get a null pointer.
class TelkodaHelp : public ::testing::TestWithParam<const char*> {};

// Standard output of `telkoda ARGUMENTS --help`, and its exit status.
std::string helpOf(const std::string& arguments, int& status) {
  // Only the program path is quoted. The arguments stay bare so that the shell splits "cert new"
  // into two words and acts on redirections and "#" inside them.
  const std::string command =
      "'" + std::string(std::getenv("TELKODA_BIN_DIR")) + "/telkoda' " + arguments + " --help";
  std::string out;
  // This value stays if the pipe cannot be opened, so a failed start never looks like exit status
  // 0.
  status = -1;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads to the end of the output before pclose, so a long text cannot fill the pipe and leave
  // the program blocked while the test waits for it.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  // A program ended by a signal has no exit status and is reported as -1.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST_P(TelkodaHelp, StartsWithUsageAndHeadsItsListsInCapitals) {
  if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  int status = 0;
  const std::string text = helpOf(GetParam(), status);
  EXPECT_EQ(0, status);
  const std::string usage = std::string("Usage: telkoda ") + GetParam();
  // With position 0, rfind can match only at the very start, so any text printed before the usage
  // line fails.
  EXPECT_EQ(0u, text.rfind(usage, 0)) << text;
  // A heading is a line of its own that ends with a colon: Commands:, Options: and the like.
  for (std::string::size_type at = 0, end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = text.substr(at, end - at);
    // The empty check must come first, since back() and line[0] need at least one character.
    // Indented lines are list entries, not headings, even when they end with a colon.
    if (line.empty() || line.back() != ':' || line[0] == ' ') continue;
    EXPECT_TRUE(line[0] >= 'A' && line[0] <= 'Z') << "heading '" << line << "'";
    // The list of headings is closed: a help text with a new heading fails until the heading is
    // added here.
    EXPECT_TRUE(line == "Commands:" || line == "Options:" || line == "Accepted values:" ||
                line == "Certificate stores:")
        << "heading '" << line << "'";
  }
}

// `telkoda help X` is `telkoda X --help`, to the byte, for the program and every command.
TEST_P(TelkodaHelp, IsWhatTheHelpCommandGives) {
  if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  int optionStatus = -1, commandStatus = -1;
  const std::string byOption = helpOf(GetParam(), optionStatus);
  // For "cert new" the shell sees `help cert new # --help` and drops everything from the "#".
  const std::string byCommand = helpOf(std::string("help ") + GetParam() + " #", commandStatus);
  EXPECT_EQ(byCommand, byOption);
  EXPECT_EQ(commandStatus, 0);
  // Two empty outputs would also compare equal, so a real usage line is asked for as well.
  EXPECT_NE(byOption.find("Usage: telkoda"), std::string::npos) << byOption;
}

TEST(TelkodaHelpCommand, OfAnUnknownCommandIsBadUsage) {
  if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  int status = 0;
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output alone is dropped. The other way round, both would go to /dev/null.
  std::string text = helpOf("help frob 2>&1 >/dev/null #", status);
  EXPECT_EQ(text, "telkoda: help: unknown command 'frob' (see --help)\n");
  EXPECT_EQ(status, 2);
  text = helpOf("help cert frob 2>&1 >/dev/null #", status);
  EXPECT_EQ(text, "telkoda: cert: unknown command 'frob' (see --help)\n");
  EXPECT_EQ(status, 2);
}

// Standard error of `telkoda ARGUMENTS` (standard output dropped), and its exit status.
std::string errorsOf(const std::string& arguments, int& status) {
  // Empty standard input keeps a command that reads it from waiting on the terminal.
  return helpOf(arguments + " 2>&1 >/dev/null </dev/null #", status);
}

TEST(TelkodaWords, UnknownCommandsAndOptionsAreToldInOneForm) {
  if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  // The last two cases use known options but leave out a required one, and expect the same form
  // and status as an unknown word.
  const struct {
    const char* arguments;
    const char* line;
  } cases[] = {
      {"frob", "telkoda: unknown command 'frob' (see --help)\n"},
      {"cert frob", "telkoda: cert: unknown command 'frob' (see --help)\n"},
      {"bmp frob x", "telkoda: bmp: unknown command 'frob' (see --help)\n"},
      {"crypt frob a b", "telkoda: crypt: unknown command 'frob' (see --help)\n"},
      {"sign --frob", "telkoda: sign: unknown option '--frob' (see --help)\n"},
      {"cert list --frob", "telkoda: cert list: unknown option '--frob' (see --help)\n"},
      {"sign --issuer I --serial 01 -o s f",
       "telkoda: sign: --subject or --thumbprint is required (see --help)\n"},
      {"sign --subject S --issuer I --serial 01 f",
       "telkoda: sign: -o SIG is required (see --help)\n"},
  };
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(errorsOf(c.arguments, status), c.line) << c.arguments;
    EXPECT_EQ(status, 2) << c.arguments;
  }
}

TEST(TelkodaWords, NoCommandGivesAShortUsageOnStandardErrorAndStatusTwo) {
  if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  // An option such as --trace on its own still counts as giving no command.
  for (const char* arguments : {"", "--trace"}) {
    int status = 0;
    EXPECT_EQ(helpOf(std::string(arguments) + " 2>/dev/null #", status), "") << arguments;
    EXPECT_EQ(status, 2);
    // helpOf captures one stream per run, so the program is run a second time for standard error.
    const std::string usage = errorsOf(arguments, status);
    EXPECT_EQ(usage,
              "Usage: telkoda <command> [options] [args]\n"
              "Commands: demo, load, bmp, crypt, sign, verify, timestamp, cert; `telkoda --help` tells "
              "more.\n")
        << arguments;
  }
}

// The program's help and the store commands' help say where the stores are and what moves them.
TEST(TelkodaHelpOfStores, SaysWhereTheStoresAreAndThatTheVariableMovesThem) {
  if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  for (const char* arguments : {"", "cert"}) {
    int status = 0;
    const std::string text = helpOf(arguments, status);
    // The match runs across the line break, so MY has to be the first entry under the heading,
    // indented by two spaces.
    EXPECT_NE(text.find("Certificate stores:\n  MY "), std::string::npos) << text;
    EXPECT_NE(text.find("~/.local/share/telkoda/certstores"), std::string::npos) << text;
    EXPECT_NE(text.find("Set TELKODA_CERT_STORES to move them"), std::string::npos) << text;
  }
}

// The empty string stands for the program itself. Each of the 14 values runs through both TEST_P
// bodies, giving 28 tests.
INSTANTIATE_TEST_SUITE_P(Commands, TelkodaHelp,
                         ::testing::Values("", "demo", "load", "bmp", "crypt", "sign", "verify",
                                           "timestamp", "cert", "cert new", "cert import", "cert list",
                                           "cert remove", "cert export"));
}  // namespace
#endif  // _WIN32
