// SPDX-License-Identifier: Apache-2.0
// The text of the host program's progress line in each kind of phase: a phase whose bytes the
// program counts shows its own percentage, one of the library's own (which the program cannot
// count) shows how much of the whole job the phases before it did. Every phase of a long job
// thus shows a percentage.
#include <gtest/gtest.h>

#include "ProgressLine.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace {

const std::uint64_t kMiB = std::uint64_t(1) << 20;

struct TextCase {
  const char* name;
  cli::ProgressLine::Shown shown;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

cli::ProgressLine::Shown counted(const char* command, const char* phase, std::uint64_t total,
                                 std::uint64_t done) {
  cli::ProgressLine::Shown s;
  s.command = command;
  s.phase = phase;
  s.counted = true;
  s.total = total;
  s.done = done;
  return s;
}

cli::ProgressLine::Shown opaque(const char* command, const char* phase, std::uint64_t before,
                                std::uint64_t bytes, std::uint64_t after) {
  cli::ProgressLine::Shown s;
  s.command = command;
  s.phase = phase;
  s.total = bytes;
  s.before = before;
  s.after = after;
  return s;
}

class ProgressLineText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressLineText, ShowsAPercentageInEveryPhase) {
  EXPECT_EQ(cli::ProgressLine::textOf(GetParam().shown), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ProgressLineText,
    ::testing::Values(
        TextCase{"Reading", counted("sign", "reading", 1024 * kMiB, 460 * kMiB),
                 "telkoda: sign: reading 44% (460 of 1024 MiB)"},
        TextCase{"ReadingOfUnknownSize", counted("bmp copy", "reading", 0, 3 * 1024),
                 "telkoda: bmp copy: reading 3 KiB"},
        // crypt: reading, then encrypting in the library, then writing of as many bytes.
        TextCase{"EncryptingAfterReading", opaque("crypt", "encrypting", 1024 * kMiB,
                                                  1024 * kMiB, 1024 * kMiB),
                 "telkoda: crypt: encrypting 1024 MiB, 33% of the job done"},
        TextCase{"WritingCounted", counted("crypt", "writing", 1024 * kMiB, 768 * kMiB),
                 "telkoda: crypt: writing 75% (768 of 1024 MiB)"},
        TextCase{"SigningLast", opaque("sign", "signing", 1024 * kMiB, 1024 * kMiB, 0),
                 "telkoda: sign: signing 1024 MiB, 50% of the job done"},
        // bmp copy: the file read, then the pixel rows written by the module.
        TextCase{"ModuleWriting", opaque("bmp copy", "writing", 30 * kMiB, 90 * kMiB, 0),
                 "telkoda: bmp copy: writing 90 MiB, 25% of the job done"},
        TextCase{"NothingBefore", opaque("verify", "verifying", 0, 5 * 1024, 0),
                 "telkoda: verify: verifying 5 KiB, 0% of the job done"},
        TextCase{"EmptyJob", opaque("crypt", "encrypting", 0, 0, 0),
                 "telkoda: crypt: encrypting 0 KiB, 0% of the job done"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
