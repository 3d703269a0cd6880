// SPDX-License-Identifier: Apache-2.0
#include "ProgressLine.h"

#include "PathFacts.h"
#include "UsageError.h"
#include "WideText.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

std::atomic<ProgressLine*> ProgressLine::s_pCurrent{nullptr};

namespace {

using Clock = std::chrono::steady_clock;

// A job shorter than this shows no line at all.
const std::chrono::milliseconds kDefaultDelay(500);
const std::chrono::milliseconds kRedraw(100);

bool standardErrorIsATerminal() {
#ifdef _WIN32
  return ::_isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

// TELKODA_PROGRESS_AFTER_MS, a testing knob: the delay before the line, in plain decimal digits
// from 0 to 60000 (no sign, space or leading zero). Any other value is refused, as every number
// knob of the program is, rather than passed over.
std::chrono::milliseconds delay() {
  std::string knob;
  if (!environmentValue("TELKODA_PROGRESS_AFTER_MS", knob)) return kDefaultDelay;
  long value = 0;
  bool plain = !knob.empty() && knob.size() <= 5 && (knob[0] != '0' || knob.size() == 1);
  for (char c : knob) {
    if (c < '0' || c > '9') plain = false;
    if (plain) value = value * 10 + (c - '0');
  }
  if (!plain || value > 60000)
    throw UsageError(
        "TELKODA_PROGRESS_AFTER_MS is not a number of milliseconds from 0 to 60000");
  return std::chrono::milliseconds(value);
}

// Bytes in the unit that the total calls for: KiB below 10 MiB, else MiB.
std::string amount(std::uint64_t bytes, std::uint64_t total) {
  const bool mebi = total >= (std::uint64_t(10) << 20) || bytes >= (std::uint64_t(10) << 20);
  return std::to_string(mebi ? bytes >> 20 : bytes >> 10);
}
const char* unit(std::uint64_t bytes, std::uint64_t total) {
  return total >= (std::uint64_t(10) << 20) || bytes >= (std::uint64_t(10) << 20) ? "MiB"
                                                                                   : "KiB";
}

void writeToStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ProgressLine::ProgressLine(const std::string& command, bool quiet)
    : m_command(command),
      m_enabled(!quiet && standardErrorIsATerminal()),
      m_from(Clock::now() + delay()) {
  if (!m_enabled) return;
  ProgressLine* none = nullptr;
  // One line at a time: a job inside another job's span draws nothing of its own.
  if (!s_pCurrent.compare_exchange_strong(none, this)) {
    m_enabled = false;
  }
}

ProgressLine::~ProgressLine() {
  stop();
}

void ProgressLine::stop() {
  if (!m_enabled) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
  m_enabled = false;
  s_pCurrent.store(nullptr);
}

void ProgressLine::stopCurrent() {
  if (ProgressLine* p = s_pCurrent.load(std::memory_order_relaxed)) p->stop();
}

void ProgressLine::counted(const char* phase, std::uint64_t total) {
  begin(phase, true, total, 0);
}

void ProgressLine::opaque(const char* phase, std::uint64_t bytes, std::uint64_t after) {
  begin(phase, false, bytes, after);
}

void ProgressLine::begin(const char* phase, bool counted, std::uint64_t total,
                         std::uint64_t after) {
  if (!m_enabled) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The phase that ends is done: its bytes, or as many as were counted where none were known.
    if (!m_phase.empty())
      m_before += m_counted && m_total == 0 ? m_done.load(std::memory_order_relaxed) : m_total;
    m_phase = phase;
    m_counted = counted;
    m_total = total;
    m_after = after;
    m_done.store(0, std::memory_order_relaxed);
  }
  startDrawing();
}

// The drawing starts with the first phase, so that there is always one to show; when the line is
// due already, that phase is drawn at once.
void ProgressLine::startDrawing() {
  if (m_thread.joinable()) return;
  if (Clock::now() >= m_from) {
    std::lock_guard<std::mutex> lock(m_lock);
    draw();
  }
  m_thread = std::thread([this] { run(); });
}

void ProgressLine::count(std::uint64_t bytes) {
  if (ProgressLine* p = s_pCurrent.load(std::memory_order_relaxed))
    p->m_done.fetch_add(bytes, std::memory_order_relaxed);
}

std::uint64_t ProgressLine::sizeOfFiles(const std::vector<std::string>& paths, std::size_t first) {
  std::uint64_t total = 0;
  for (std::size_t i = first; i < paths.size(); ++i) {
    if (paths[i] == "-") continue;
    try {
      const PathFacts facts = examinePath(paths[i]);
      if (facts.kind == PathKind::kRegular) total += facts.size;
    } catch (...) {
      // The read that follows tells what is wrong with the file.
    }
  }
  return total;
}

std::string ProgressLine::textOf(const Shown& s) {
  std::string line = "telkoda: " + s.command + ": " + s.phase + " ";
  if (!s.counted) {
    line += amount(s.total, s.total) + " " + unit(s.total, s.total);
    // The library's phase cannot be counted: the job's share that the phases before it did.
    const std::uint64_t whole = s.before + s.total + s.after;
    return line + ", " + std::to_string(whole == 0 ? 0 : s.before * 100 / whole) +
           "% of the job done";
  }
  std::uint64_t done = s.done;
  if (s.total == 0) return line + amount(done, done) + " " + unit(done, done);
  if (done > s.total) done = s.total;
  return line + std::to_string(done * 100 / s.total) + "% (" + amount(done, s.total) + " of " +
         amount(s.total, s.total) + " " + unit(s.total, s.total) + ")";
}

// Called with m_lock held.
std::string ProgressLine::text() {
  Shown shown;
  shown.command = m_command;
  shown.phase = m_phase;
  shown.counted = m_counted;
  shown.total = m_total;
  shown.done = m_done.load(std::memory_order_relaxed);
  shown.before = m_before;
  shown.after = m_after;
  return textOf(shown);
}

// Called with m_lock held.
void ProgressLine::draw() {
  if (m_phase.empty()) return;
  const std::string line = text();
  if (line == m_drawn) return;
  std::string out = "\r" + line;
  if (line.size() < m_drawnLength) out.append(m_drawnLength - line.size(), ' ');
  writeToStandardError(out);
  m_drawnLength = line.size();
  m_drawn = line;
}

void ProgressLine::run() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_wake.wait_until(lock, m_from, [this] { return m_stop; }) || Clock::now() >= m_from) {
    for (;;) {
      draw();
      if (m_wake.wait_for(lock, kRedraw, [this] { return m_stop; })) break;
    }
  }
  if (m_drawnLength > 0) writeToStandardError("\r" + std::string(m_drawnLength, ' ') + "\r");
}

}  // namespace cli
