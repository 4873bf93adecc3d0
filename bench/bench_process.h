// A suite program run from a benchmark as a user runs it: through the shell,
// in its project folder, with its wall time, processor time and the largest
// resident set among it and the processes it waited for.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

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

// The temporary folder of one benchmark run, "/tmp/<program>_XXXXXX": removed
// when the run finishes, or kept (its name printed) when asked.
class BENCH_WORK_FOLDER {
public:
  // nullopt (with the reason printed) when the folder cannot be made.
  static std::optional<BENCH_WORK_FOLDER> make(const std::string& program, bool keep)
  {
    std::string pattern = "/tmp/" + program + "_XXXXXX";
    if (!mkdtemp(pattern.data())) {
      fmt::print(stderr, "{}: cannot make a temporary folder\n", program);
      return std::nullopt;
    }
    return BENCH_WORK_FOLDER(program, pattern, keep);
  }
  const std::filesystem::path& path() const { return m_path; }
  // Removes or keeps the folder; answers `code`, the program's exit code.
  int finish(int code) const
  {
    if (m_keep)
      fmt::print(stderr, "{}: the projects stay in {}\n", m_program, m_path.string());
    else
      std::filesystem::remove_all(m_path);
    return code;
  }

private:
  BENCH_WORK_FOLDER(std::string program, std::filesystem::path path, bool keep)
      : m_program(std::move(program)), m_path(std::move(path)), m_keep(keep)
  {}
  std::string m_program;
  std::filesystem::path m_path;
  bool m_keep;
};
