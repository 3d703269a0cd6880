// SPDX-License-Identifier: Apache-2.0
// Memory that the process really holds (resident pages), for the tests that a hostile or cut-short
// file does not make the reader commit memory that nothing fills.
#ifndef RESIDENT_MEMORY_H
#define RESIDENT_MEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace rastertest {

// Growth of the resident memory from the moment it is made: now, and at its peak. On Linux the
// peak is reset when the meter is made, so an earlier, larger peak of the process hides nothing;
// Windows keeps the process's peak, so there only a growth past it shows.
class ResidentMemory {
 public:
  ResidentMemory() {
#ifndef _WIN32
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);  // resets the peak to the current size
      std::fclose(f);
    }
#endif
    m_nowAtStart = nowKiB();
    m_peakAtStart = peakKiB();
  }
  long growthKiB() const {
    return nowKiB() - m_nowAtStart;
  }
  long peakGrowthKiB() const {
    return peakKiB() - m_peakAtStart;
  }

 private:
#ifdef _WIN32
  static PROCESS_MEMORY_COUNTERS counters() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c;
  }
  static long nowKiB() {
    return long(counters().WorkingSetSize / 1024);
  }
  static long peakKiB() {
    return long(counters().PeakWorkingSetSize / 1024);
  }
#else
  static long statusKiB(const char* key) {
    long value = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      const size_t n = std::strlen(key);
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) value = std::atol(line + n);
      std::fclose(f);
    }
    return value;
  }
  static long nowKiB() {
    return statusKiB("VmRSS:");
  }
  static long peakKiB() {
    return statusKiB("VmHWM:");
  }
#endif

  long m_nowAtStart = 0;
  long m_peakAtStart = 0;
};

}  // namespace rastertest

#endif  // RESIDENT_MEMORY_H
