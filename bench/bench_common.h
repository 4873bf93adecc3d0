// Helpers shared by the benchmark programs that build a project around a
// generated design: the clock, the figure line `name value unit` that
// bench/run collects, medians, and the project on ZX3L.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zhd/zhd_assignments.h"
#include "zhd/zhd_project.h"

inline double bench_now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void bench_figure(const std::string& name, double value, const char* unit)
{
  fmt::print("{} {:.3f} {}\n", name, value, unit);
  std::fflush(stdout);
}

// The clocks of a BLIF text: the control nets of its .latch lines, in order
// of first use ("NIL" is no control net).
inline std::vector<std::string> bench_latch_clocks(const std::string& blif)
{
  std::vector<std::string> clocks;
  std::istringstream in(blif);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string kw, d, q, type, clock;
    if (!(w >> kw) || kw != ".latch") continue;
    if (w >> d >> q >> type >> clock && clock != "NIL" && std::find(clocks.begin(), clocks.end(), clock) == clocks.end())
      clocks.push_back(clock);
  }
  return clocks;
}

inline double bench_median(std::vector<double> v)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A new project "bench" in `dir` on ZX3L, its assignments written; null with
// the reason in `error` when it cannot be made.
inline std::unique_ptr<ZHD_PROJECT> bench_create_project(const std::filesystem::path& dir, std::string& error)
{
  ZHD_STATUS status;
  std::unique_ptr<ZHD_PROJECT> project = ZHD_PROJECT::create((dir / "bench").string(), "bench", true, &status);
  if (!project) {
    error = status.error;
    return nullptr;
  }
  project->assignments().set_global(ZHD_DEVICE, "ZX3L");
  project->mark_assignments_modified();
  if (ZHD_STATUS s = project->export_assignments(); !s) {
    error = s.error;
    return nullptr;
  }
  return project;
}

// `s` as one word of a POSIX shell command line.
inline std::string bench_quote(const std::string& s)
{
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string bench_read_file(const std::filesystem::path& p)
{
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void bench_write_file(const std::filesystem::path& p, const std::string& text)
{
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}
