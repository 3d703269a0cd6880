// SPDX-License-Identifier: Apache-2.0
// How far a long job is, on one line of standard error that is redrawn in place: the phase, its
// percentage and the bytes done ("telkoda: sign: reading 45% (460 of 1024 MiB)"), or, while the
// crypt service or the raster module works on bytes that the program cannot count, the phase, its
// bytes and how much of the whole job was done when it began ("telkoda: sign: signing 1024 MiB,
// 50% of the job done"). The line comes after about half a second of work
// and goes when the job ends, before any other line; there is none when standard error is not a
// terminal, or with --quiet. A thread of its own draws it, so that the job itself pays one
// relaxed atomic addition per piece read.
#ifndef TELKODA_PROGRESS_LINE_H
#define TELKODA_PROGRESS_LINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

class ProgressLine {
 public:
  // The line of one command (it leads the line: "sign"); none at all when `quiet`, or when
  // standard error is not a terminal.
  ProgressLine(const std::string& command, bool quiet);
  // Takes the line away, if it was drawn.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A phase whose bytes the program counts, of `total` bytes (0: not known beforehand).
  void counted(const char* phase, std::uint64_t total);
  // A phase of the library's own, over `bytes` bytes that the program cannot count, with `after`
  // bytes of work to come in the phases after it. The job's percentage that it shows counts each
  // phase by its bytes: those of the phases before it are done.
  void opaque(const char* phase, std::uint64_t bytes, std::uint64_t after = 0);

  // What the line shows, and its text (without the carriage return that redraws it).
  struct Shown {
    std::string command;
    std::string phase;
    bool counted = false;
    std::uint64_t total = 0;   // of the phase; 0 for a counted phase: not known
    std::uint64_t done = 0;    // of a counted phase
    std::uint64_t before = 0;  // bytes of the phases before this one
    std::uint64_t after = 0;   // bytes of the phases after this one (opaque phases)
  };
  static std::string textOf(const Shown& shown);

  // Ends the running line now, if there is one: any other text goes out on a line of its own.
  static void stopCurrent();

  // The readers' side: bytes done in the running line's counted phase; nothing without a line.
  static void count(std::uint64_t bytes);
  // Whether a line is running: readers then read in pieces small enough to show progress.
  static bool running() { return s_pCurrent.load(std::memory_order_relaxed) != nullptr; }

  // The bytes of the paths given as files (0 for standard input and for sizes not known).
  static std::uint64_t sizeOfFiles(const std::vector<std::string>& paths, std::size_t first = 0);

 private:
  void stop();
  void begin(const char* phase, bool counted, std::uint64_t total, std::uint64_t after);
  void startDrawing();
  void draw();
  void run();
  std::string text();

  std::string m_command;
  bool m_enabled = false;
  std::chrono::steady_clock::time_point m_from;  // when the line is first drawn
  std::mutex m_lock;  // guards the phase and the stop flag
  std::condition_variable m_wake;
  bool m_stop = false;
  std::string m_phase;
  bool m_counted = false;
  std::uint64_t m_total = 0;
  std::uint64_t m_before = 0;  // bytes of the phases before the running one
  std::uint64_t m_after = 0;
  std::atomic<std::uint64_t> m_done{0};
  std::size_t m_drawnLength = 0;  // of the line on the terminal now; 0 for none
  std::string m_drawn;
  std::thread m_thread;

  static std::atomic<ProgressLine*> s_pCurrent;
};

}  // namespace cli

#endif  // TELKODA_PROGRESS_LINE_H
