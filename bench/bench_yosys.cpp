// Netlists written by yosys, compiled with their buffers swept (the import's
// default) and kept (place_import_sweep_buffers=off): how many LUTs and LABs
// the design takes, how long placing and routing take and how much memory
// the compile needs.
//
//   bench_yosys [circuit.blif ...] [--part P] [--period PS] [--keep]
//
// Default: the yosys-made designs of bench/designs (yosys_mesh: eight
// channels of a small DSP-like chain, made from yosys_mesh.v by
// `synth -flatten; dffunmap; abc -lut 6; write_blif`). Each circuit is compiled twice
// through the suite's flow (zorvant_sh --flow compile, on ZX2M unless --part
// says otherwise, every clock at --period, default 4000 ps) in a temporary
// folder (kept with --keep). Figures per circuit and mode (swept, kept):
// luts, labs, place_time, route_time, compile_time (the whole flow, wall
// clock) and peak_memory (largest resident set of the flow's processes).
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"

namespace fs = std::filesystem;

namespace {

struct RUN {
  int code = -1;
  std::string out;
  double seconds = 0;
  long max_rss_kb = 0;  // of the process and the children it waited for
};

// Runs `argv` (no shell) in `dir`; its output (stdout and stderr) is collected.
RUN run(const std::vector<std::string>& argv, const fs::path& dir)
{
  RUN r;
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(pipe_fd[1], 1);
    dup2(pipe_fd[1], 2);
    close(pipe_fd[0]);
    close(pipe_fd[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(pipe_fd[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) == pid) {
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.max_rss_kb = usage.ru_maxrss;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// The first number group 1 of `pattern` finds in `text`; -1 when none.
double number(const std::string& text, const char* pattern)
{
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::atof(m[1].str().c_str());
}

bool compile(const fs::path& blif, bool sweep, const std::string& part, int period_ps, const fs::path& work)
{
  const std::string name = fmt::format("sweep_{}_{}", blif.stem().string(), sweep ? "swept" : "kept");
  const fs::path dir = work / name;
  fs::create_directories(dir);
  fs::copy_file(blif, dir / "design.blif", fs::copy_options::overwrite_existing);
  std::vector<std::string> project{ZORVANT_BIN_DIR "/zorvant_fit", "-t", ZORVANT_SOURCE_DIR "/scripts/blif-project.tcl",
                                   "p", "design.blif", part};
  std::string text;
  {
    std::ifstream in(blif, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  for (const std::string& clock : bench_latch_clocks(text)) {
    project.push_back(clock);
    project.push_back(fmt::format("{}ps", period_ps));
  }
  if (!sweep) project.push_back("place_import_sweep_buffers=off");
  const RUN made = run(project, dir);
  if (made.code != 0) {
    fmt::print(stderr, "bench_yosys: {}: the project was not made:\n{}\n", name, made.out);
    return false;
  }
  const RUN flow = run({ZORVANT_BIN_DIR "/zorvant_sh", "--flow", "compile", "p", "-c", "p", "-end", "fitter"}, dir);
  {
    std::ofstream log(dir / "compile.log");
    log << flow.out;
  }
  if (flow.code != 0) {
    fmt::print(stderr, "bench_yosys: {}: the compile failed (see {})\n", name, (dir / "compile.log").string());
    return false;
  }
  bench_figure(name + "_luts", number(flow.out, R"(: (\d+) LUTs, \d+ registers)"), "count");
  bench_figure(name + "_labs", number(flow.out, R"(pack into (\d+) of \d+ LABs)"), "count");
  bench_figure(name + "_place_time", number(flow.out, R"(\nInfo: place: [^\n]*\(([0-9.]+) s\)\n)"), "s");
  bench_figure(name + "_route_time", number(flow.out, R"(\nInfo: route: [^\n]*\(([0-9.]+) s\)\n)"), "s");
  bench_figure(name + "_compile_time", flow.seconds, "s");
  bench_figure(name + "_peak_memory", double(flow.max_rss_kb) / 1024.0, "MB");
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  std::vector<fs::path> files;
  std::string part = "ZX2M";
  int period_ps = 4000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--part" || arg == "--period") && i + 1 >= argc) {
      fmt::print(stderr, "bench_yosys: {} needs a value\n", arg);
      return 2;
    }
    if (arg == "--part") {
      part = argv[++i];
    } else if (arg == "--period") {
      period_ps = std::atoi(argv[++i]);
      if (period_ps < 1) {
        fmt::print(stderr, "bench_yosys: bad period '{}' (ps)\n", argv[i]);
        return 2;
      }
    } else if (arg == "--keep") {
      keep = true;
    } else if (!arg.starts_with("--")) {
      files.emplace_back(arg);
    } else {
      fmt::print(stderr, "bench_yosys: unknown argument '{}' (--part P, --period PS, --keep, circuit.blif ...)\n", arg);
      return 2;
    }
  }
  if (files.empty()) files.emplace_back(ZORVANT_SOURCE_DIR "/bench/designs/yosys_mesh.blif");
  char pattern[] = "/tmp/bench_yosys.XXXXXX";
  if (!mkdtemp(pattern)) {
    fmt::print(stderr, "bench_yosys: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path work = pattern;
  bool ok = true;
  for (const fs::path& f : files)
    for (bool sweep : {true, false}) ok = compile(f, sweep, part, period_ps, work) && ok;
  if (keep) {
    fmt::print(stderr, "bench_yosys: the projects are in {}\n", work.string());
  } else {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return ok ? 0 : 1;
}
