// The process's memory at a moment, for the benchmarks' stage lines: what is
// resident now and at most so far, and how much of the heap is in use or
// kept free by the allocator (freed memory glibc does not hand back).
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

struct BENCH_MEMORY {
  double resident_mb = 0;   // VmRSS
  double peak_mb = 0;       // VmHWM
  double heap_used_mb = 0;  // allocated, the large mapped blocks included
  double heap_free_mb = 0;  // free, kept by the allocator's arenas
};

inline BENCH_MEMORY bench_memory()
{
  BENCH_MEMORY m;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char text[256];
    while (std::fgets(text, sizeof text, f)) {
      const std::string_view line(text);
      if (line.starts_with("VmRSS:")) m.resident_mb = std::atof(text + 6) / 1024.0;
      if (line.starts_with("VmHWM:")) m.peak_mb = std::atof(text + 6) / 1024.0;
    }
    std::fclose(f);
  }
  const struct mallinfo2 mi = mallinfo2();
  m.heap_used_mb = double(mi.uordblks + mi.hblkhd) / 1e6;
  m.heap_free_mb = double(mi.fordblks) / 1e6;
  return m;
}

// The process's peak before the last bench_reset_peak() (MB).
inline double& bench_peak_before_reset()
{
  static double peak = 0;
  return peak;
}

// The process's peak resident memory so far (MB), over every reset.
inline double bench_process_peak_mb() { return std::max(bench_peak_before_reset(), bench_memory().peak_mb); }

// Starts the peak (VmHWM) again from what is resident now, so that the next
// reading gives the peak of what ran in between; false where the kernel
// does not allow it (the peak then stays the process's).
inline bool bench_reset_peak()
{
  bench_peak_before_reset() = bench_process_peak_mb();
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// A line on stderr: the memory after `stage` and its peak while `stage` ran
// (since the last line); the peak starts again from here.
inline void bench_trace_memory(std::string_view stage)
{
  const BENCH_MEMORY m = bench_memory();
  fmt::print(stderr,
             "memory after {}: {:.1f} MB resident, peak {:.1f} MB; heap {:.1f} MB in use, {:.1f} MB kept free\n", stage,
             m.resident_mb, m.peak_mb, m.heap_used_mb, m.heap_free_mb);
  bench_reset_peak();
}
