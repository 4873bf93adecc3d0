// Divide-and-conquer against the flat compile of the same design, each step
// a separate process as a user runs it.
//
//   bench_dnc [--luts N | --atoms N [--circuits DIR] | --blif FILE] [--part P] [--period PS] [--periods]
//             [--cut C] [--options W] [--separate-split] [--jobs J] [--merge-after] [--keep]
//             [--ini SETTINGS] [--bin DIR] [--repeat N]
//
// The generated design (default 20000 LUTs on ZX3L, every clock at 4000 ps),
// or with --atoms the public circuits of DIR (default the shared MCNC
// circuits, $MCNC_DIR when set) side by side, copies taken in turn until the
// design holds N atoms (LUTs, registers, inputs, outputs), their registers on
// one clock "clk" (without DIR the program says so and ends, exit 0),
// or with --blif a design of its own (a real synthesised netlist, its
// buffers swept at the import as a user's; without the file the program
// says so and ends, exit 0), is synthesised once (zorvant_syn); then, from
// copies of that project:
//   flat: zorvant_fit p (plan, place, route, retime, finalize);
//   dnc:  the project's ini settings SETTINGS, "key=value;..." (default
//         dnc_only_adjacent_connections=on;dnc_wlut_route_throughs=on: a
//         crossing between diagonal cells passes through a wire LUT of a
//         neighbour), set in the project first as a user gives them when
//         making it (not timed); zorvant_fit p --plan --split=C, the plan
//         and its split by the cut command C (default DNC4 = a 2x2 grid) in
//         one process; with --separate-split or option words W, as two
//         processes: zorvant_fit p --plan, then the split (eco dnc_split W,
//         the ini settings set, then eco commit_design); then make -j J of
//         the makefile the split wrote (default a job for each compile and
//         one for the merge): the partition compiles and the shell compile
//         side by side, and beside them the merge (zorvant_fit -t
//         dnc_merge.tcl), which loads the split design while they run and
//         takes each database as its compile ends. With --merge-after make
//         runs the compiles alone and the merge runs after them on its own
//         (the road before the merge started beside the compiles).
// Figures ("name value unit"):
//   dnc_flat_s, dnc_flat_peak_mb     wall time and peak resident memory (the
//                                    largest process) of the flat compile
//   dnc_plan_s, dnc_split_s, dnc_compiles_s, dnc_merge_s
//                                    the steps of the divide-and-conquer road
//                                    (with the split in the plan's process,
//                                    dnc_plan_s holds both and dnc_split_s is
//                                    left out; dnc_plan_split_s is the split's
//                                    part of it); with the merge beside the
//                                    compiles, dnc_compiles_s ends when the
//                                    last compile wrote its database or its
//                                    log, and dnc_merge_s is the rest of the
//                                    make (dnc_make_s: the make in all; its
//                                    processor time and peak as dnc_make_cpu_s
//                                    and dnc_make_peak_mb)
//   dnc_*_cpu_s                      the processor time (user and system, of
//                                    every process of the step) of the flat
//                                    compile and of each step: on a loaded
//                                    machine the figures to compare
//   dnc_s, dnc_peak_mb               the road in all (plan to merge) and the
//                                    largest process of any of its steps
//   dnc_vs_flat                      dnc_s / dnc_flat_s (the goal: at most 0.5)
//   dnc_peak_vs_flat                 dnc_peak_mb / dnc_flat_peak_mb (at most 1)
//   dnc_cpu_s, dnc_cpu_vs_flat       the road's processor time in all, and
//                                    against the flat compile's (the
//                                    partition compiles' time summed over
//                                    their processes)
//   dnc_design_atoms, dnc_design_copies  (--atoms) the design's size and the
//                                    number of circuits in it
//   dnc_flat_critical_ps             the flat compile's critical path
//   dnc_merged_critical_ps           the merged design's critical path, and
//   dnc_critical_vs_flat             against the flat compile's (at most 1.1):
//                                    the project's cut command taken off, the
//                                    merged design finalized again (checked)
//   dnc_<process>_<step>_s           where each process's time went: the
//                                    stages and the load and stage points its
//                                    log names (dcp_<n>, shell, merge)
//   dnc_<step>_peak_mb               the largest process of each step (plan,
//                                    split, compiles, merge)
//   dnc_<process>_peak_mb, dnc_<process>_graph_mb, dnc_<process>_graph_grew
//                                    each compile's peak resident memory, its
//                                    routing graph, and 1 when its device,
//                                    built for an area, grew to the whole die
//                                    (the "memory:" line of its summary)
//   dnc_split_crossings              the crossings between the split's
//                                    partitions (its account of the atoms of
//                                    each partition goes to the error stream)
//   dnc_split_<step>_s               the steps of the split (its "dnc_split
//                                    times" line: eplace, partitions, regions,
//                                    apl (the early placement after the
//                                    partitioner), pins, clocks, locations, picture, export,
//                                    shell, makefile) and of its process
//                                    (open, load, cut: the word eco dnc_split,
//                                    commit, close; a split process of its
//                                    own only)
//   dnc_merge_commit_<step>_s        the steps of the merge's commit (its
//                                    "commit times" line: checks, update,
//                                    store, reports); dnc_merge_commit_s
//                                    their sum
//   dnc_merge_unstaged_s             (the merge beside the compiles) what of
//                                    dnc_merge_s no step names: it less the
//                                    imports after the last compile
//                                    (dnc_merge_after_last_s), the merge's
//                                    steps after the imports and its commit
//                                    (the last compile's end after its last
//                                    log line, the merge's exit, make's end)
//   dnc_merge_<step>_cpu_s           the processor time of each step of the
//                                    merge (its "merge processor times" line:
//                                    read, unplace, ..., reports)
//   dnc_split_<step>_cpu_s           the processor time of each step of the
//                                    split (its "dnc_split processor times"
//                                    line, the steps of its times line)
//   dnc_<process>_begin_<step>_s     the steps of a compile's begin stage
//                                    (its "begin times" line: partitions,
//                                    shell, regions, eplace, pins, planned,
//                                    clocks, stubs, empty, constraints, rest)
//   dnc_<process>_end_<step>_s       the steps of a compile's end stage (its
//                                    "end times" line: check, export,
//                                    picture, dissolve, pins, timing, removal)
//   dnc_load_start, dnc_load_end      the machine's load (1 minute) before the
//                                    flat compile and after the merge
//   dnc_flat_slack_ps, dnc_merged_slack_ps  the critical path's slack
//   dnc_flat_<step>_s, dnc_plan_<step>_s  the stages of the flat compile and
//                                    of the plan
// With --periods the flat compile at --period first finds the design's
// critical path (dnc_probe_critical_ps); then everything above runs twice,
// at a period the flat compile meets (that path plus 10%; the figures
// "dnc_met_...") and at one it misses by about 10% (the met round's flat
// critical path less 10%; "dnc_missed_..."), dnc_<round>_period_ps the
// period.
// A step that fails ends the program with its output and exit code 1: the
// figures of the steps before it are printed first.
// With --keep the projects stay in the temporary folder (its name is printed),
// and dnc-compiled there holds the dnc project with its compiled partitions
// (copy it and run zorvant_fit -t dnc_merge.tcl in the copy to run the merge
// again: it loads the planned snapshot, as the first merge did).
// --bin runs the suite's programs of another build folder's bin (a
// before/after comparison with the same design).
// --repeat N runs the flat compile and the road N times back to back in each
// round (fresh copies each time; the figures above are the first pair's) and
// adds dnc_vs_flat_median, dnc_vs_flat_min, dnc_vs_flat_max (over the pairs'
// ratios), dnc_flat_s_median, dnc_s_median and dnc_repeats: the machine's
// speed can drift by a third between minutes, a pair's ratio much less.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bench_blif_gen.h"
#include "bench_common.h"
#include "bench_dnc_circuits.h"
#include "bench_process.h"

namespace fs = std::filesystem;

namespace {

// Inserted after "dnc_" in every figure's name: "met_", "missed_" for the
// rounds of --periods, empty otherwise.
std::string g_round;
// Set while a repeated pair runs: its figures are gathered, not printed.
bool g_quiet = false;

void figure(const std::string& name, double value, const char* unit)
{
  if (!g_quiet) bench_figure("dnc_" + g_round + name, value, unit);
}

// The machine's load over the last minute (/proc/loadavg), -1 when unknown.
double load_1min()
{
  const std::string text = bench_read_file("/proc/loadavg");
  return text.empty() ? -1 : std::atof(text.c_str());
}

// The split's process, its steps timed: "split process times: open ...s,
// load ...s, cut ...s, commit ...s, close ...s" (the cut is the word eco
// dnc_split, whose own steps its "dnc_split times" line gives). The split in
// the plan's process (zorvant_fit p --plan --split=C) has the same steps
// apart from the open, load and close.
const char* const kSplitScript = R"TCL(lassign $argv cut options ini
set times {}
proc lap {step} {
  global times last
  set now [clock milliseconds]
  lappend times [format "%s %.2fs" $step [expr {($now - $last) / 1000.0}]]
  set last $now
}
set last [clock milliseconds]
project_open p
set_global_assignment -name DNC_CUT_COMMAND $cut
if {$ini ne ""} {
  set_global_assignment -name INI_VARS $ini
  project_close
  project_open p
}
load_package eco
lap open
eco load_design planned
lap load
eco dnc_split {*}$options
lap cut
eco commit_design
lap commit
eco unload_design
project_close
lap close
puts "split process times: [join $times {, }]"
)TCL";

// The project's ini settings (the first argument) set before the plan, as a
// user gives them when making the project.
const char* const kIniScript = R"TCL(project_open p
set_global_assignment -name INI_VARS [lindex $argv 0]
project_close
)TCL";

// The databases the makefile the split wrote makes: every partition's, and
// the shell's when it names that one.
std::vector<std::string> compile_targets(const std::string& makefile)
{
  std::vector<std::string> targets;
  static const std::regex database(R"(\b((?:dcp_\d+|shell)\.zdb)\b)");
  for (auto it = std::sregex_iterator(makefile.begin(), makefile.end(), database); it != std::sregex_iterator(); ++it)
    if (std::find(targets.begin(), targets.end(), (*it)[1].str()) == targets.end()) targets.push_back((*it)[1].str());
  return targets;
}

// The merged design checked again on its own: the project without its cut
// command (so the compile takes no part in the split any more) finalized
// from the merge's final snapshot, which checks the connectivity and prints
// the timing summary.
const char* const kUncutScript = R"TCL(project_open p
set_global_assignment -name DNC_CUT_COMMAND ""
project_close
)TCL";

// "dnc_<process>_<step>_s" for every "<step> <seconds>s" of the "stage times"
// and "other times" lines of a compile's log, the merge's "merge times"
// line (and its "commit times" line: "dnc_<process>_commit_<step>_s") and
// the split's "split process times" line (open, load, cut, commit, close),
// "dnc_<process>_begin_<step>_s" and "dnc_<process>_end_<step>_s" for those
// of the begin and end stages' "begin times" and "end times" lines and
// "dnc_split_<step>_s" for the split's "split times" line, and
// "dnc_merge_<step>_cpu_s" for the processor time of each of the merge's
// steps ("merge processor times"; steps that took no measurable time left
// out).
// With `kinds` only the lines of those kinds ("stage", "split", ...).
void print_process_times(const std::string& process, const std::string& log, const std::vector<std::string>& kinds = {})
{
  static const std::regex line(
      R"((stage|other|merge|begin|end|commit|split|process|merge processor|split processor) times: ([^\n]*))");
  static const std::regex item(R"(([A-Za-z_]+) ([0-9.]+)s)");
  for (auto l = std::sregex_iterator(log.begin(), log.end(), line); l != std::sregex_iterator(); ++l) {
    const std::string kind = (*l)[1].str();
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    const std::string prefix = kind == "begin" || kind == "end" || kind == "commit" ? kind + "_" : "";
    const std::string suffix = kind == "merge processor" || kind == "split processor" ? "_cpu_s" : "_s";
    const std::string items = (*l)[2].str();
    for (auto i = std::sregex_iterator(items.begin(), items.end(), item); i != std::sregex_iterator(); ++i)
      if (const double seconds = std::atof((*i)[2].str().c_str()); seconds > 0)
        figure(process + "_" + prefix + (*i)[1].str() + suffix, seconds, "s");
  }
}

// The seconds of each "<step> <seconds>s" of the first "<kind> times:" line
// of a log, in order.
std::vector<std::pair<std::string, double>> times_of(const std::string& log, const std::string& kind)
{
  std::vector<std::pair<std::string, double>> steps;
  const std::regex line("\\b" + kind + " times: ([^\\n]*)");
  static const std::regex item(R"(([A-Za-z_]+) ([0-9.]+)s)");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return steps;
  const std::string items = m[1].str();
  for (auto i = std::sregex_iterator(items.begin(), items.end(), item); i != std::sregex_iterator(); ++i)
    steps.emplace_back((*i)[1].str(), std::atof((*i)[2].str().c_str()));
  return steps;
}

// "dnc_merge_commit_s", the merge's commit in all (its "commit times"
// line); with `merge_s` (the merge beside the compiles, after the last of
// them ended) also "dnc_merge_unstaged_s", what no step of its log names:
// merge_s less the imports after the last compile (after_last), the
// merge's steps after the imports and the commit; the compile's own end
// after its last log line, the merge's exit and make's end are in it.
void print_merge_commit(const std::string& log, std::optional<double> merge_s)
{
  double commit = 0;
  for (const auto& [step, seconds] : times_of(log, "commit")) commit += seconds;
  figure("merge_commit_s", commit, "s");
  if (!merge_s) return;
  double named = 0;
  bool after_import = false;
  for (const auto& [step, seconds] : times_of(log, "merge")) {
    if (step == "after_last") named += seconds;
    if (after_import && step != "wait" && step != "late_read" && step != "after_last") named += seconds;
    if (step == "import") after_import = true;
  }
  figure("merge_unstaged_s", std::max(0.0, *merge_s - named - commit), "s");
}

// "dnc_<process>_peak_mb" and "dnc_<process>_graph_mb" from the "memory:"
// line of a compile's summary, and "dnc_<process>_graph_grew" (1 when its
// device, built for an area, grew to the whole die).
void print_process_memory(const std::string& process, const std::string& log)
{
  static const std::regex line(R"(memory: peak ([0-9.]+) MB(, routing graph ([0-9.]+) MB \(([^)]*)\))?)");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return;
  figure(process + "_peak_mb", std::atof(m[1].str().c_str()), "MB");
  if (!m[2].matched) return;
  figure(process + "_graph_mb", std::atof(m[3].str().c_str()), "MB");
  figure(process + "_graph_grew", m[4].str().find("grew") != std::string::npos ? 1 : 0, "count");
}

double critical_ps(const std::string& out)
{
  static const std::regex critical(R"(critical path (\d+) ps)");
  std::smatch m;
  return std::regex_search(out, m, critical) ? std::atof(m[1].str().c_str()) : -1;
}

// The split's partitions: "dnc_split_crossings" and, on the error stream,
// its account of the atoms per partition (the same partitions give the
// same line).
void print_split_census(const std::string& log)
{
  static const std::regex census(R"((\d+ partition\(s\) in a [^;]*; atoms: [^;]*; (\d+) crossing\(s\)[^;]*))");
  std::smatch m;
  if (!std::regex_search(log, m, census)) return;
  figure("split_crossings", std::atof(m[2].str().c_str()), "count");
  if (!g_quiet) fmt::print(stderr, "bench_dnc: split: {}\n", m[1].str());
}

double critical_slack_ps(const std::string& out)
{
  static const std::regex critical(R"(critical path \d+ ps \([^\n]*, slack (-?\d+) ps\))");
  std::smatch m;
  return std::regex_search(out, m, critical) ? std::atof(m[1].str().c_str()) : 0;
}

// Says which step failed, with its exit code and output; false.
bool failed(const char* step, const BENCH_RUN& r)
{
  fmt::print(stderr, "bench_dnc: {} failed (exit {}):\n{}\n", step, r.code, r.out);
  return false;
}

struct BENCH_DNC_ARGS {
  int luts = 20000;
  size_t atoms = 0;
  std::string circuits;
  std::string blif;  // a design of its own (--blif)
  std::string part = "ZX3L";
  int period = 4000;
  bool periods = false;
  std::string cut = "DNC4";
  std::string options;
  std::string ini = "dnc_only_adjacent_connections=on;dnc_wlut_route_throughs=on";
  int jobs = 0;  // 0: a job for every compile and one for the merge
  bool merge_after = false;
  bool keep = false;
  bool separate_split = false;
  int repeat = 1;
  std::string bin = ZORVANT_BIN_DIR;
};

// The synthesised project of the design at `period` in `work`/synthesized;
// false (the reason printed) when it cannot be made.
bool make_project(const BENCH_DNC_ARGS& a, const fs::path& work, int period, bool first)
{
  const std::string fit = bench_quote(a.bin + "/zorvant_fit");
  const fs::path source = work / "synthesized";
  fs::remove_all(source);
  fs::create_directories(source);
  std::string design;
  std::string settings = " place_import_sweep_buffers=off";
  if (!a.blif.empty()) {
    // A real design goes in as a user gives it: its buffers swept.
    design = bench_read_file(a.blif);
    settings.clear();
  } else if (a.atoms > 0) {
    const BENCH_SIDE_BY_SIDE made = bench_side_by_side(a.circuits, a.atoms, "clk");
    if (!made.error.empty()) {
      fmt::print(stderr, "bench_dnc: {}\n", made.error);
      return false;
    }
    if (first) {
      bench_figure("dnc_design_atoms", double(made.atoms), "count");
      bench_figure("dnc_design_copies", double(made.copies), "count");
    }
    design = blif_text(made.netlist);
  } else {
    design = blif_text(generate_blif_design(a.luts, 1));
  }
  bench_write_file(source / "design.blif", design);
  std::string clock_words;
  for (const std::string& c : bench_latch_clocks(design)) clock_words += " " + bench_quote(c) + " " + std::to_string(period);
  const std::string script = std::string(ZORVANT_SOURCE_DIR) + "/scripts/blif-project.tcl";
  if (BENCH_RUN r = bench_run_shell(source, fit + " -t " + bench_quote(script) + " p design.blif " +
                                                bench_quote(a.part) + clock_words + settings);
      r.code != 0)
    return failed("making the project", r);
  if (BENCH_RUN r = bench_run_shell(source, bench_quote(a.bin + "/zorvant_syn") + " p"); r.code != 0)
    return failed("synthesis", r);
  return true;
}

// The wall times of one pair of runs: the flat compile and the road.
struct BENCH_DNC_PAIR {
  double flat_s = 0, road_s = 0;
};

// The flat compile and the road, back to back, on copies of the project in
// `work`/synthesized; false (the reason printed) when a step fails. The flat
// compile's critical path and its slack go to `flat_critical`; with
// `check_merged` the merged design is checked on its own and its critical
// path printed.
bool run_pair(const BENCH_DNC_ARGS& a, const fs::path& work, bool check_merged, double* flat_critical,
              BENCH_DNC_PAIR* pair)
{
  const std::string fit = bench_quote(a.bin + "/zorvant_fit");
  const fs::path source = work / "synthesized";
  const fs::path flat = work / (g_round + "flat"), dnc = work / (g_round + "dnc");
  fs::remove_all(flat);
  fs::remove_all(dnc);
  fs::copy(source, flat, fs::copy_options::recursive);
  fs::copy(source, dnc, fs::copy_options::recursive);

  figure("load_start", load_1min(), "load");
  const BENCH_RUN whole = bench_run_shell(flat, fit + " p");
  if (whole.code != 0) return failed("the flat compile", whole);
  figure("flat_s", whole.wall_s, "s");
  figure("flat_cpu_s", whole.cpu_s, "s");
  figure("flat_peak_mb", whole.peak_mb, "MB");
  figure("flat_critical_ps", critical_ps(whole.out), "ps");
  figure("flat_slack_ps", critical_slack_ps(whole.out), "ps");
  print_process_times("flat", whole.out);
  if (flat_critical) *flat_critical = critical_ps(whole.out);

  double total = 0, total_cpu = 0, peak = 0;
  auto step = [&](const std::string& name, const BENCH_RUN& r) {
    total += r.wall_s;
    total_cpu += r.cpu_s;
    peak = std::max(peak, r.peak_mb);
    figure(name + "_s", r.wall_s, "s");
    figure(name + "_cpu_s", r.cpu_s, "s");
    figure(name + "_peak_mb", r.peak_mb, "MB");
  };
  if (a.separate_split || !a.options.empty()) {
    const BENCH_RUN plan = bench_run_shell(dnc, fit + " p --plan");
    if (plan.code != 0) return failed("the plan", plan);
    step("plan", plan);
    print_process_times("plan", plan.out);
    bench_write_file(dnc / "bench_split.tcl", kSplitScript);
    const BENCH_RUN split = bench_run_shell(dnc, fit + " -t bench_split.tcl " + bench_quote(a.cut) + " " +
                                                     bench_quote(a.options) + " " + bench_quote(a.ini));
    if (split.code != 0) return failed("the split", split);
    step("split", split);
    print_process_times("split", split.out);
    print_split_census(split.out);
  } else {
    if (!a.ini.empty()) {
      bench_write_file(dnc / "bench_ini.tcl", kIniScript);
      if (BENCH_RUN r = bench_run_shell(dnc, fit + " -t bench_ini.tcl " + bench_quote(a.ini)); r.code != 0)
        return failed("setting the project's ini settings", r);
    }
    const BENCH_RUN plan = bench_run_shell(dnc, fit + " p --plan --split=" + bench_quote(a.cut));
    if (plan.code != 0) return failed("the plan and its split", plan);
    step("plan", plan);
    print_process_times("plan", plan.out, {"stage", "other"});
    print_process_times("split", plan.out, {"split", "split processor"});
    print_split_census(plan.out);
  }
  const std::vector<std::string> targets = compile_targets(bench_read_file(dnc / "makefile.gmake"));
  if (targets.empty()) {
    fmt::print(stderr, "bench_dnc: the split wrote no partition compile into makefile.gmake\n");
    return false;
  }
  // A job for every compile and one for the merge, which the makefile starts
  // beside them (unless --jobs says otherwise).
  const int jobs = a.jobs > 0 ? a.jobs : int(targets.size()) + 1;
  std::string make = fmt::format("PATH={}:\"$PATH\" make -f makefile.gmake -j{}", bench_quote(a.bin), jobs);
  const bool shell_rule = std::find(targets.begin(), targets.end(), "shell.zdb") != targets.end();
  if (a.merge_after || !shell_rule) {
    for (const std::string& t : targets) make += " " + t;
    // Without a rule for the shell's database, the shell compile runs beside
    // the partition compiles from the committed plan.
    if (!shell_rule)
      make = "{ " + make + " & " + fit +
             " p --place --route --retime --finalize >zshell.txt 2>&1; s=$?; wait $! && [ $s = 0 ]; }";
  }
  const bool beside = !a.merge_after && shell_rule;
  double merge_s = 0;
  const fs::file_time_type started = fs::file_time_type::clock::now();
  const BENCH_RUN compiles = bench_run_shell(dnc, make);
  if (compiles.code != 0)
    return failed(beside ? "the compiles and the merge beside them" : "the partition and shell compiles", compiles);
  if (beside) {
    // One make ran the compiles and the merge: the compiles' step ends with
    // the last of them (its database or its log written last), the merge's
    // is what it took after that.
    step("make", compiles);
    fs::file_time_type last = started;
    std::error_code ec;
    for (const std::string& t : targets) {
      const std::string process = fs::path(t).stem().string();
      for (const fs::path& f : {dnc / t, dnc / ("z" + process + ".txt")}) {
        const fs::file_time_type changed = fs::last_write_time(f, ec);
        if (!ec) last = std::max(last, changed);
      }
    }
    const double compiles_s = std::chrono::duration<double>(last - started).count();
    figure("compiles_s", compiles_s, "s");
    merge_s = std::max(0.0, compiles.wall_s - compiles_s);
    figure("merge_s", merge_s, "s");
  } else {
    step("compiles", compiles);
  }
  for (const std::string& t : targets) {
    const std::string process = fs::path(t).stem().string();
    const std::string log = bench_read_file(dnc / ("z" + process + ".txt"));
    print_process_times(process, log);
    print_process_memory(process, log);
  }
  if (std::find(targets.begin(), targets.end(), "shell.zdb") == targets.end()) {
    const std::string log = bench_read_file(dnc / "zshell.txt");
    print_process_times("shell", log);
    print_process_memory("shell", log);
  }
  // Kept, the compiled partitions stay as the merge found them, so that the
  // merge can run again on them (a copy of the folder, merged in place).
  // (The merge beside the compiles loaded the planned snapshot and stored
  // the final one: run again in a copy it merges the same databases.)
  if (a.keep && !g_quiet) {
    std::error_code ec;
    fs::copy(dnc, work / (g_round + "dnc-compiled"), fs::copy_options::recursive, ec);
    if (ec) fmt::print(stderr, "bench_dnc: the compiled partitions are not kept: {}\n", ec.message());
  }
  if (beside) {
    const std::string log = bench_read_file(dnc / "zm.txt");
    print_process_times("merge", log);
    print_merge_commit(log, merge_s);
  } else {
    const BENCH_RUN merge = bench_run_shell(dnc, fit + " -t dnc_merge.tcl");
    if (merge.code != 0) return failed("the merge", merge);
    step("merge", merge);
    print_process_times("merge", merge.out);
    print_merge_commit(merge.out, std::nullopt);
  }
  figure("load_end", load_1min(), "load");
  figure("s", total, "s");
  figure("cpu_s", total_cpu, "s");
  figure("peak_mb", peak, "MB");
  figure("vs_flat", whole.wall_s > 0 ? total / whole.wall_s : 0, "ratio");
  pair->flat_s = whole.wall_s;
  pair->road_s = total;
  figure("peak_vs_flat", whole.peak_mb > 0 ? peak / whole.peak_mb : 0, "ratio");
  figure("cpu_vs_flat", whole.cpu_s > 0 ? total_cpu / whole.cpu_s : 0, "ratio");
  if (!check_merged) return true;
  bench_write_file(dnc / "bench_uncut.tcl", kUncutScript);
  if (BENCH_RUN r = bench_run_shell(dnc, fit + " -t bench_uncut.tcl"); r.code != 0)
    return failed("taking the cut command off the project", r);
  const BENCH_RUN check = bench_run_shell(dnc, fit + " p --finalize");
  if (check.code != 0) return failed("the merged design's check", check);
  const double merged = critical_ps(check.out), flat_critical_ps = critical_ps(whole.out);
  figure("merged_critical_ps", merged, "ps");
  figure("merged_slack_ps", critical_slack_ps(check.out), "ps");
  if (merged > 0 && flat_critical_ps > 0) figure("critical_vs_flat", merged / flat_critical_ps, "ratio");
  return true;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A round: the first pair of runs with all its figures, then --repeat's
// further pairs gathered into medians. The road's results do not depend on
// the machine's speed, so the merged design is checked in the first pair
// only.
bool run_round(const BENCH_DNC_ARGS& a, const fs::path& work, double* flat_critical)
{
  std::vector<BENCH_DNC_PAIR> pairs(size_t(a.repeat));
  for (size_t i = 0; i < pairs.size(); ++i) {
    g_quiet = i > 0;
    const bool ok = run_pair(a, work, i == 0, i == 0 ? flat_critical : nullptr, &pairs[i]);
    g_quiet = false;
    if (!ok) return false;
  }
  if (a.repeat < 2) return true;
  std::vector<double> ratios, flat, road;
  for (const BENCH_DNC_PAIR& p : pairs) {
    if (p.flat_s > 0) ratios.push_back(p.road_s / p.flat_s);
    flat.push_back(p.flat_s);
    road.push_back(p.road_s);
  }
  figure("repeats", double(pairs.size()), "count");
  figure("flat_s_median", median(flat), "s");
  figure("s_median", median(road), "s");
  figure("vs_flat_median", median(ratios), "ratio");
  figure("vs_flat_min", ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()), "ratio");
  figure("vs_flat_max", ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()), "ratio");
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  BENCH_DNC_ARGS a;
  const char* mcnc = std::getenv("MCNC_DIR");
  a.circuits = mcnc && *mcnc ? mcnc : std::string(ZORVANT_SOURCE_DIR) + "/../shared/designs/mcnc-lut6";
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--luts" && i + 1 < argc) {
      a.luts = std::atoi(argv[++i]);
    } else if (w == "--atoms" && i + 1 < argc) {
      a.atoms = size_t(std::max(1, std::atoi(argv[++i])));
    } else if (w == "--circuits" && i + 1 < argc) {
      a.circuits = argv[++i];
    } else if (w == "--blif" && i + 1 < argc) {
      a.blif = argv[++i];
    } else if (w == "--part" && i + 1 < argc) {
      a.part = argv[++i];
    } else if (w == "--period" && i + 1 < argc) {
      a.period = std::atoi(argv[++i]);
    } else if (w == "--periods") {
      a.periods = true;
    } else if (w == "--cut" && i + 1 < argc) {
      a.cut = argv[++i];
    } else if (w == "--options" && i + 1 < argc) {
      a.options = argv[++i];
    } else if (w == "--jobs" && i + 1 < argc) {
      a.jobs = std::max(1, std::atoi(argv[++i]));
    } else if (w == "--merge-after") {
      a.merge_after = true;
    } else if (w == "--keep") {
      a.keep = true;
    } else if (w == "--separate-split") {
      a.separate_split = true;
    } else if (w == "--ini" && i + 1 < argc) {
      a.ini = argv[++i];
    } else if (w == "--bin" && i + 1 < argc) {
      a.bin = argv[++i];
    } else if (w == "--repeat" && i + 1 < argc) {
      a.repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      fmt::print(stderr,
                 "usage: bench_dnc [--luts N | --atoms N [--circuits DIR] | --blif FILE] [--part P] [--period PS] "
                 "[--periods] [--cut C] [--options W] [--separate-split] [--jobs J] [--merge-after] [--keep] "
                 "[--ini SETTINGS] [--bin DIR] [--repeat N]\n");
      return 2;
    }
  }
  if (a.atoms > 0 && a.blif.empty() && !fs::is_directory(a.circuits)) {
    fmt::print("bench_dnc: skipped: no circuits at {}\n", a.circuits);
    return 0;
  }
  if (!a.blif.empty() && !fs::is_regular_file(a.blif)) {
    fmt::print("bench_dnc: skipped: no design at {}\n", a.blif);
    return 0;
  }
  const std::optional<BENCH_WORK_FOLDER> folder = BENCH_WORK_FOLDER::make("bench_dnc", a.keep);
  if (!folder) return 1;
  const fs::path& work = folder->path();
  if (!a.periods) {
    if (!make_project(a, work, a.period, true)) return folder->finish(1);
    return folder->finish(run_round(a, work, nullptr) ? 0 : 1);
  }
  // The flat compile at --period finds the design's critical path; the
  // rounds then run at a period the flat compile meets (that path plus
  // 10%) and at one it misses by about 10% (the first round's flat
  // critical path less 10%).
  if (!make_project(a, work, a.period, true)) return folder->finish(1);
  {
    const fs::path probe = work / "probe";
    fs::copy(work / "synthesized", probe, fs::copy_options::recursive);
    const BENCH_RUN r = bench_run_shell(probe, bench_quote(a.bin + "/zorvant_fit") + " p");
    if (r.code != 0) {
      fmt::print(stderr, "bench_dnc: the first flat compile failed (exit {}):\n{}\n", r.code, r.out);
      return folder->finish(1);
    }
    fs::remove_all(probe);
    const double critical = critical_ps(r.out);
    if (critical <= 0) {
      fmt::print(stderr, "bench_dnc: the first flat compile timed no clocked path\n");
      return folder->finish(1);
    }
    bench_figure("dnc_probe_critical_ps", critical, "ps");
    const int met = int(std::ceil(critical * 1.1 / 10) * 10);
    g_round = "met_";
    figure("period_ps", met, "ps");
    if (!make_project(a, work, met, false)) return folder->finish(1);
    double flat_critical = 0;
    if (!run_round(a, work, &flat_critical)) return folder->finish(1);
    const int missed = int(std::floor(flat_critical * 0.9 / 10) * 10);
    g_round = "missed_";
    figure("period_ps", missed, "ps");
    if (!make_project(a, work, missed, false)) return folder->finish(1);
    if (!run_round(a, work, nullptr)) return folder->finish(1);
  }
  return folder->finish(0);
}
