// A suite program run from a benchmark as a user runs it: through the shell,
// in its project folder, with its wall time, processor time and the largest
// resident set among it and the processes it waited for.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_common.h"

struct BENCH_RUN {
  int code = -1;
  std::string out;      // both output streams
  double wall_s = 0;
  double peak_mb = 0;   // largest resident set of the process and the ones it waited for
  double cpu_s = 0;     // user and system time of the process and the ones it waited for
};

// Runs `command` (a shell command line: quote its words with bench_quote)
// in `dir`; its output goes to `dir`/bench_run.log and is kept.
inline BENCH_RUN bench_run_shell(const std::filesystem::path& dir, const std::string& command)
{
  BENCH_RUN r;
  const std::filesystem::path log = dir / "bench_run.log";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const std::string line =
        "cd " + bench_quote(dir.string()) + " && " + command + " >" + bench_quote(log.string()) + " 2>&1";
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_mb = double(usage.ru_maxrss) / 1024.0;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.out = bench_read_file(log);
  return r;
}
