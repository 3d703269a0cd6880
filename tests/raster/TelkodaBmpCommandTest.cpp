// SPDX-License-Identifier: Apache-2.0
// telkoda bmp info|copy|detect, run as a user runs it: output lines, exit status and the one
// error line on standard error.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "BmpFixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// The status starts at -1, which no exit status can equal, so a run that ended abnormally matches
// none of the expected 0, 1 and 2.
struct CommandRun {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty string, just as an empty file does, so a result of
// "" does not prove that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends the lowest byte first, the order of BMP header fields: put(v, 1086, 4) gives 3E 04 00
// 00.
void put(std::string& v, unsigned value, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(char((value >> (8 * i)) & 0xFF));
}

// An 8-bit 3 x 2 BMP with 256 grey colours; its image size and colours-used fields are set.
std::string bmp8() {
  std::string v = "BM";
  // 54 header bytes, 256 palette entries of 4 bytes and 8 pixel bytes make 1086. A row of 3 pixels
  // is padded from 3 bytes to 4, and there are two rows.
  put(v, 54 + 1024 + 8, 4);
  put(v, 0, 4);
  put(v, 54 + 1024, 4);
  put(v, 40, 4);
  put(v, 3, 4);
  put(v, 2, 4);
  put(v, 1, 2);
  put(v, 8, 2);
  put(v, 0, 4);
  put(v, 8, 4);
  // The two resolutions differ by one so that swapped axes would show in the output.
  put(v, 3780, 4);
  put(v, 3779, 4);
  put(v, 256, 4);
  put(v, 0, 4);
  // For i = 5 the entry is 05 05 05 00: equal blue, green and red, then a zero byte.
  for (int i = 0; i < 256; ++i) put(v, unsigned(i) * 0x010101u, 4);
  // Bytes 3 and 7 are row padding and are not zero, so the copy test, which compares whole files,
  // also requires the padding to be carried over.
  for (int i = 0; i < 8; ++i) v.push_back(char(i));
  return v;
}

class TelkodaBmpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TELKODA_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
    m_program = std::string(bin) + "/telkoda";
    m_base = std::string(::testing::TempDir()) + "telkoda-bmp-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    for (const std::string& f : m_files) std::remove(f.c_str());
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = m_base + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    m_files.push_back(path);
    return path;
  }
  // Runs the program with standard input from `input`.
  CommandRun run(const std::string& arguments, const std::string& environment = std::string(),
                 const std::string& input = "/dev/null") {
    const std::string out = m_base + ".out", err = m_base + ".err";
    m_files.push_back(out);
    m_files.push_back(err);
    const std::string command = environment + " '" + m_program + "' " + arguments + " >'" + out +
                                "' 2>'" + err + "' <'" + input + "'";
    const int raw = std::system(command.c_str());
    CommandRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  std::string m_program, m_base;
  std::vector<std::string> m_files;
};
}  // namespace

TEST_F(TelkodaBmpCommand, InfoGivesOneKeyValueLineForEachValue) {
  const std::string in = file("in.bmp", bmp8());
  const CommandRun r = run("bmp info '" + in + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "width: 3\nheight: 2\nbits: 8\ncompression: 0 (none)\npalette colours: 256\n"
            "palette bytes: 1024\nx resolution: 3780\ny resolution: 3779\nunits: 3 (metre)\n"
            "transparency mode: -1 (default)\n");
  EXPECT_EQ(r.err, "");
}

// The compression field means other things in OS/2 2.x headers than in Windows headers.
TEST_F(TelkodaBmpCommand, InfoNamesTheCompressionOfTheHeadersFamily) {
  using bmpfix::sized;
  const bmpfix::Bytes rle24 = {1, 10, 20, 30, 0, 1};  // one pixel, then the end of the bitmap
  const bmpfix::Bytes row24 = {1, 2, 3, 0};
  const bmpfix::Bytes bitFields32 = {1, 2, 3, 4};
  // The first number given to sized() is the header size, which selects the family: 64 and 16 are
  // OS/2 2.x, 40 is Windows, 12 is the core header. The core header has no compression field,
  // hence its own wording.
  const struct {
    const char* name;
    bmpfix::Bytes file;
    const char* compression;
  } cases[] = {
      {"os2-64-rle24", sized(64, 1, 1, 24, 4, rle24).bytes(), "4 (RLE24)"},
      {"os2-16", sized(16, 1, 1, 24, 0, row24).bytes(), "0 (none)"},
      {"windows-40-bitfields",
       sized(40, 1, 1, 32, 3, bitFields32, bmpfix::masks({0xFF0000, 0xFF00, 0xFF})).bytes(),
       "3 (bit fields)"},
      {"core", sized(12, 1, 1, 24, 0, row24).bytes(), "0 (none: core header)"},
  };
  for (const auto& c : cases) {
    const std::string in =
        file(std::string(c.name) + ".bmp", std::string(c.file.begin(), c.file.end()));
    const CommandRun r = run("bmp info '" + in + "'");
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The line breaks on both sides make this match a whole line, so extra text after the name
    // fails too.
    EXPECT_NE(r.out.find(std::string("\ncompression: ") + c.compression + "\n"), std::string::npos)
        << c.name << ":\n"
        << r.out;
  }
}

// The module's own read by name takes only names that end in bmp, dib or rle; the program reads
// the file it opened by its content.
TEST_F(TelkodaBmpCommand, InfoAndCopyReadABmpWhateverItsNameEndsIn) {
  for (const std::string name : {"picture.png", "scan", "x.bmp.old"}) {
    const std::string in = file(name, bmp8()), out = m_base + "-copy-of-" + name;
    m_files.push_back(out);
    const CommandRun info = run("bmp info '" + in + "'");
    EXPECT_EQ(info.status, 0) << name << ": " << info.err;
    EXPECT_EQ(info.out.rfind("width: 3\nheight: 2\nbits: 8\n", 0), 0u) << name << ":\n" << info.out;
    const CommandRun copy = run("bmp copy '" + in + "' '" + out + "'");
    EXPECT_EQ(copy.status, 0) << name << ": " << copy.err;
    EXPECT_EQ(slurp(out).substr(0, 2), "BM") << name;
  }
}

TEST_F(TelkodaBmpCommand, FileThatGivesNoImageIsOneErrorLineAndStatusOne) {
  const std::string text = file("text.bmp", "not a bitmap");
  const std::string missing = m_base + "-missing.bmp";
  for (const std::string& command : {"bmp info '" + text + "'", "bmp info '" + missing + "'",
                                     "bmp copy '" + text + "' '" + m_base + "-x.bmp'"}) {
    const CommandRun r = run(command);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The error must name the input at fault: the missing path if the command contains it,
    // otherwise the text file.
    EXPECT_NE(r.err.find(command.find(missing) != std::string::npos ? missing : text),
              std::string::npos)
        << r.err;
  }
}

TEST_F(TelkodaBmpCommand, CopyWritesTheImageAsBmp) {
  const std::string original = bmp8();
  const std::string in = file("in.bmp", original), out = m_base + "-out.bmp";
  m_files.push_back(out);
  const CommandRun r = run("bmp copy '" + in + "' '" + out + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Copied " + in + " to " + out + " (3 x 2, 8 bits)\n");
  std::string expected = original;
  // Zero stands for the full palette, 2^8 = 256 colours at this depth. Offsets 46 and 34 count
  // from the start of the file, and both replacements keep the length, so the other offsets stay
  // valid.
  expected.replace(46, 4, std::string(4, '\0'));  // colours used: 0
  expected.replace(34, 4, std::string(4, '\0'));  // image size: 0
  EXPECT_EQ(slurp(out), expected);
}

// The library reads any bit count (its low eight bits are the depth); a copy of a depth that no
// BMP reader reads is refused and the old target stays.
TEST_F(TelkodaBmpCommand, CopyRefusesColourDepthsThatBmpReadersDoNotRead) {
  for (OdUInt16 bitCount : {0, 3, 7, 64}) {
    // One pixel of 64 bits needs 8 bytes, the largest row among these depths, so the refusal
    // cannot come from missing pixel data.
    const bmpfix::Bytes bytes = bmpfix::sized(40, 1, 1, bitCount, 0, bmpfix::Bytes(8, 1)).bytes();
    const std::string in =
        file("in" + std::to_string(bitCount) + ".bmp", std::string(bytes.begin(), bytes.end()));
    // The target exists beforehand, so that a copy that truncates it before checking the depth
    // would be noticed below.
    const std::string out = file("old" + std::to_string(bitCount) + ".bmp", "old target");
    const CommandRun r = run("bmp copy '" + in + "' '" + out + "'");
    EXPECT_EQ(r.status, 1) << bitCount;
    EXPECT_EQ(r.out, "") << bitCount;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("colour depth of " + std::to_string(bitCount) + " bits"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(out), "old target") << bitCount;
  }
  for (OdUInt16 bitCount : {1, 2, 4, 8, 16, 24, 32}) {
    const bmpfix::Bytes bytes = bmpfix::sized(40, 1, 1, bitCount, 0, bmpfix::Bytes(4, 1)).bytes();
    const std::string in =
        file("ok" + std::to_string(bitCount) + ".bmp", std::string(bytes.begin(), bytes.end()));
    const std::string out = m_base + "-copy" + std::to_string(bitCount) + ".bmp";
    m_files.push_back(out);
    EXPECT_EQ(run("bmp copy '" + in + "' '" + out + "'").status, 0) << bitCount;
  }
}

// A 24-bit 4 x 2 BMP of 78 bytes: rows of 12 bytes (pixel bytes 1, 2, 3, ...), bottom-up, or
// top-down when `topDown`; `offset` 0 puts the rows right after the header fields.
std::string bmp24(bool topDown, bool offsetGiven = true) {
  std::string v = "BM";
  put(v, 78, 4);
  put(v, 0, 4);
  put(v, offsetGiven ? 54 : 0, 4);
  put(v, 40, 4);
  put(v, 4, 4);
  put(v, topDown ? unsigned(-2) : 2u, 4);
  put(v, 1, 2);
  put(v, 24, 2);
  for (int i = 0; i < 6; ++i) put(v, 0, 4);
  for (int i = 0; i < 24; ++i) v.push_back(char(i + 1));
  return v;
}

struct CutCase {
  const char* name;
  std::string file;      // the whole file
  std::size_t kept;      // the bytes of it that the cut file holds
  const char* missing;   // how the lines name what is missing
  std::string copied;    // the pixel bytes that --accept-cut writes
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class TelkodaBmpCut : public TelkodaBmpCommand, public ::testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override {
    TelkodaBmpCommand::SetUp();
    // The case's name follows a slash: one file name all the same.
    const std::size_t folder = std::string(::testing::TempDir()).size();
    if (m_base.size() > folder) std::replace(m_base.begin() + folder, m_base.end(), '/', '-');
  }
};

// A file that ends inside its pixel rows: copy refuses it naming what is missing and writes
// nothing; --accept-cut writes what is there (the rest as 0) and says so in its one line; info
// tells the cut. Standard input is read the same way.
TEST_P(TelkodaBmpCut, CopyRefusesItUnlessAcceptedAndInfoTellsIt) {
  const CutCase& c = GetParam();
  const std::string in = file("cut.bmp", c.file.substr(0, c.kept));
  const std::string out = m_base + "-out.bmp";
  m_files.push_back(out);
  const std::string missing = std::string(c.missing);
  for (const std::string& source : {"'" + in + "'", std::string("-")}) {
    SCOPED_TRACE(source);
    const std::string shown = source == "-" ? "standard input" : in;
    const CommandRun refused = run("bmp copy " + source + " '" + out + "'", "", in);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "telkoda: " + shown + ": is cut short: " + missing +
                               "; nothing is written (--accept-cut copies what is there)\n");
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "an output was written";

    const CommandRun accepted = run("bmp copy --accept-cut " + source + " '" + out + "'", "", in);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "Copied " + shown + " to " + out + " (4 x 2, 24 bits), cut short: " +
                                missing + ", written as 0\n");
    EXPECT_EQ(accepted.err, "");
    const std::string written = slurp(out);
    ASSERT_EQ(written.size(), 78u);
    EXPECT_EQ(written.substr(54), c.copied);
    std::remove(out.c_str());

    const CommandRun info = run("bmp info " + source, "", in);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\ncut short: " + missing + "\n"), std::string::npos) << info.out;
  }
}

std::string rowsOf(const std::string& first, const std::string& second) {
  return first + second;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TelkodaBmpCut,
    ::testing::Values(
        // 60 of 78 bytes: 6 of the first row's 12 are there.
        CutCase{"BottomUpInTheFirstRow", bmp24(false), 60,
                "18 of the 24 bytes of its pixel rows are missing (2 of its 2 rows are not whole)",
                rowsOf(std::string("\x01\x02\x03\x04\x05\x06", 6) + std::string(6, '\0'),
                       std::string(12, '\0'))},
        CutCase{"BottomUpInTheSecondRow", bmp24(false), 70,
                "8 of the 24 bytes of its pixel rows are missing (1 of its 2 rows are not whole)",
                bmp24(false).substr(54, 16) + std::string(8, '\0')},
        // Top-down, the file's first row is the image's top row: written last, bottom-up.
        CutCase{"TopDownInTheSecondRow", bmp24(true), 70,
                "8 of the 24 bytes of its pixel rows are missing (1 of its 2 rows are not whole)",
                bmp24(true).substr(66, 4) + std::string(8, '\0') + bmp24(true).substr(54, 12)},
        CutCase{"RowsRightAfterTheHeader", bmp24(false, false), 77,
                "1 of the 24 bytes of its pixel rows are missing (1 of its 2 rows are not whole)",
                bmp24(false).substr(54, 23) + std::string(1, '\0')},
        CutCase{"NoPixelByteAtAll", bmp24(false), 54,
                "24 of the 24 bytes of its pixel rows are missing (2 of its 2 rows are not whole)",
                std::string(24, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole file says nothing of a cut, also when bytes follow its pixel rows.
TEST_F(TelkodaBmpCommand, WholeFileTellsNoCut) {
  const std::string in = file("whole.bmp", bmp24(false) + "trailing");
  const CommandRun info = run("bmp info '" + in + "'");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find("cut short"), std::string::npos) << info.out;
  const std::string out = m_base + "-out.bmp";
  m_files.push_back(out);
  const CommandRun copied = run("bmp copy '" + in + "' '" + out + "'");
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out, "Copied " + in + " to " + out + " (4 x 2, 24 bits)\n");
}

TEST_F(TelkodaBmpCommand, DetectOfAFileShorterThanTwoBytesAnswersUnknown) {
  // The second content is the first half of the "BM" signature, which alone must not count as a
  // BMP.
  for (const std::string& content : {std::string(), std::string("B")}) {
    const CommandRun r = run("bmp detect '" + file("short.bmp", content) + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unknown\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(TelkodaBmpCommand, DetectNamesTheTypeOrUnknown) {
  // The extensions contradict the contents here: a.dat holds a BMP and b.bmp does not, so only the
  // bytes can give the expected answers.
  const CommandRun bmp = run("bmp detect '" + file("a.dat", bmp8()) + "'");
  EXPECT_EQ(bmp.status, 0);
  // The type is printed with a trailing space, making four characters.
  EXPECT_EQ(bmp.out, "BMP \n");
  const CommandRun other = run("bmp detect '" + file("b.bmp", "GIF89a") + "'");
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out, "unknown\n");
}

// Status 2 is kept for wrong usage, apart from status 1 for a command that was understood but
// failed.
TEST_F(TelkodaBmpCommand, BadUsageIsStatusTwoAndHelpIsStatusZero) {
  EXPECT_EQ(run("bmp").status, 2);
  EXPECT_EQ(run("bmp frob x").status, 2);
  EXPECT_EQ(run("bmp copy onlyone").status, 2);
  const CommandRun help = run("bmp --help");
  EXPECT_EQ(help.status, 0);
  // With start position 0, rfind can match only at the very beginning, so this checks the first
  // line and leaves the rest of the help text free to change.
  EXPECT_EQ(help.out.rfind("Usage: telkoda bmp info FILE\n", 0), 0u);
}

TEST_F(TelkodaBmpCommand, ModuleFileThatCannotBeLoadedIsNamedInTheErrorLine) {
  const std::string in = file("in.bmp", bmp8());
  const CommandRun r = run("bmp info '" + in + "'", "TELKODA_MODULE=/nonexistent/module.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("/nonexistent/module.so"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
// TELKODA_MODULE is taken as any input: a name that leads to a named pipe or a folder is refused
// in one line, and the program does not wait on the pipe for a writer.
TEST_F(TelkodaBmpCommand, ModuleFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string in = file("in.bmp", bmp8());
  const std::string fifo = m_base + "-module.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  m_files.push_back(fifo);
  struct Case {
    std::string module, reason;
  };
  for (const Case& c : {Case{fifo, "is a named pipe"},
                        Case{m_base.substr(0, m_base.rfind('/')), std::strerror(EISDIR)}}) {
    SCOPED_TRACE(c.module);
    const CommandRun r =
        run("bmp info '" + in + "'", "TELKODA_MODULE='" + c.module + "' timeout 20");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.module + " (TELKODA_MODULE): " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}
#endif  // _WIN32
