// Logic-analyzer taps made post-fit against a full compile of the same design.
//
//   bench_glt_taps [--luts N] [--part P] [--period PS] [--keep]
//
// The generated design (default 20000 LUTs on ZX3L, every clock at 4000 ps)
// gets an analyzer instance, mbx_glintrace_inst, of a model written here with
// 64 acquisition data inputs (the model of tests/designs/glintrace widened:
// a register per input, trigger, storage qualifier and enable, the parity of
// the sampled data as the capture word). The compiled-in taps are the first
// 64 registers of the design, trigger and qualifier the next two. The design
// is compiled (zorvant_sh --flow compile), then a tap file of 64 other
// signals (32 registers and 32 LUT outputs spread over the design) is tapped
// post-fit in the fitter's shell (eco load_design final, eco process_glt).
// Figures ("name value unit"):
//   glt_compile_s          wall time of the full compile
//   glt_compile_peak_mb    its peak resident memory (largest process)
//   glt_load_s             eco load_design final
//   glt_taps_s             eco process_glt: the 64 taps made and legalised
//   glt_taps_made          taps the tap file asked for that were made
//   glt_taps_peak_mb       peak resident memory of the shell after the taps
//   glt_load_peak_mb       ... after the load alone (the taps' own share is the difference)
//   glt_taps_vs_compile    glt_taps_s / glt_compile_s (the goal: under 0.05)
//   glt_compile_cpu_s      processor time (user and system) of the full compile
//   glt_taps_cpu_s         ... of eco process_glt
//   glt_taps_vs_compile_cpu  their ratio: unlike wall times, hardly moved by
//                          other work on the machine
// With --keep the project stays in the temporary folder (its name is printed).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_blif_gen.h"
#include "bench_common.h"
#include "bench_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDataInputs = 64;

// The cubes of the parity of `k` inputs (odd numbers of ones).
std::string parity_cubes(size_t k)
{
  std::string t;
  for (uint64_t m = 0; m < (uint64_t(1) << k); ++m) {
    if (__builtin_popcountll(m) % 2 == 0) continue;
    for (size_t j = 0; j < k; ++j) t += (m >> j & 1) ? '1' : '0';
    t += " 1\n";
  }
  return t;
}

// The analyzer model with `n` acquisition data inputs.
std::string analyzer_model(int n)
{
  auto data = [](const char* what, int i) { return fmt::format("acq_data_in{}[{}]", what, i); };
  std::string t = ".model glintrace\n.inputs acq_clk storage_enable acq_trigger_in[0] acq_storage_qualifier_in[0]\n";
  t += ".inputs";
  for (int i = 0; i < n; ++i) t += " " + data("", i);
  t += "\n.outputs trigger_out capture\n";
  for (int i = 0; i < n; ++i) t += fmt::format(".latch {} {} re acq_clk 0\n", data("", i), data("_reg", i));
  t += ".latch acq_trigger_in[0] acq_trigger_in_reg[0] re acq_clk 0\n"
       ".latch acq_storage_qualifier_in[0] acq_storage_qualifier_in_reg[0] re acq_clk 0\n"
       ".latch storage_enable storage_enable_reg re acq_clk 0\n"
       ".names acq_trigger_in_reg[0] acq_storage_qualifier_in_reg[0] storage_enable_reg trigger_hit\n111 1\n"
       ".latch trigger_hit trigger_reg re acq_clk 0\n"
       ".names trigger_reg trigger_out\n1 1\n";
  // A parity tree of six-input LUTs.
  std::vector<std::string> level;
  for (int i = 0; i < n; ++i) level.push_back(data("_reg", i));
  int made = 0;
  while (level.size() > 1) {
    std::vector<std::string> next;
    for (size_t at = 0; at < level.size(); at += 6) {
      const size_t k = std::min<size_t>(6, level.size() - at);
      const std::string out = level.size() <= 6 ? "parity" : fmt::format("parity_{}", made++);
      t += ".names";
      for (size_t j = 0; j < k; ++j) t += " " + level[at + j];
      t += " " + out + "\n" + parity_cubes(k);
      next.push_back(out);
    }
    level = std::move(next);
  }
  t += ".names storage_enable_reg parity capture_reg capture_next\n11- 1\n0-1 1\n"
       ".latch capture_next capture_reg re acq_clk 0\n"
       ".names capture_reg capture\n1 1\n.end\n";
  return t;
}

// The generated design with the analyzer instance and its pins; `taps` gets
// the 64 signals of the tap file.
std::string design_with_analyzer(int luts, std::vector<std::string>& taps)
{
  const BLIF_NETLIST b = generate_blif_design(luts, 1);
  std::string top = blif_text(b);
  std::vector<std::string> regs;
  for (const BLIF_LATCH& r : b.latches) regs.push_back(b.net_name(r.q));
  // LUTs that feed a register (each fourth) stay nodes of their own.
  std::vector<std::string> lut_outs;
  for (const BLIF_LATCH& r : b.latches) lut_outs.push_back(b.net_name(r.d));
  const size_t compiled_in = kDataInputs + 2;
  if (regs.size() < compiled_in + 2 * kDataInputs) return "";
  taps.clear();
  const size_t half = kDataInputs / 2;
  const size_t span = regs.size() - compiled_in;
  for (size_t k = 0; k < half; ++k) taps.push_back(regs[compiled_in + k * span / half]);
  for (size_t k = 0; k < half; ++k) taps.push_back(lut_outs[compiled_in + k * span / half + span / half / 2]);

  std::string pins = ".subckt glintrace acq_clk=acq_clk storage_enable=la_storage_enable";
  pins += fmt::format(" acq_trigger_in[0]={} acq_storage_qualifier_in[0]={}", regs[kDataInputs], regs[kDataInputs + 1]);
  for (int i = 0; i < kDataInputs; ++i) pins += fmt::format(" acq_data_in[{}]={}", i, regs[size_t(i)]);
  pins += " trigger_out=la_trigger_out capture=la_capture\n.cname mbx_glintrace_inst\n";
  const size_t model_end = top.find('\n');
  top.insert(model_end + 1, ".inputs acq_clk la_storage_enable\n.outputs la_trigger_out la_capture\n");
  top.insert(top.rfind(".end"), pins);
  std::string text = top + "\n" + analyzer_model(kDataInputs);
  // Hierarchy in net names is written with '|'; the generated names' '/' is
  // no hierarchy, so plain names are used throughout.
  std::replace(text.begin(), text.end(), '/', '_');
  for (std::string& t : taps) std::replace(t.begin(), t.end(), '/', '_');
  return text;
}

std::string tap_file(const std::vector<std::string>& signals)
{
  std::string wires;
  for (const std::string& s : signals) wires += fmt::format("          <wire name=\"{}\" tap_mode=\"probeonly\" />\n", s);
  return fmt::format(R"(<?xml version="1.0"?>
<glintrace_taps version="1">
  <instance name="mbx_glintrace_inst">
    <signal_set>
      <clock name="acq_clk" polarity="posedge" tap_mode="classic" />
      <config reserved_data_nodes="{}" />
      <wires>
{}      </wires>
    </signal_set>
  </instance>
</glintrace_taps>
)",
                     kDataInputs, wires);
}

// Loads the compiled design and makes the taps; prints "tapbench <word> <value>" lines.
const char* kTapScript = R"TCL(proc hwm_kb {} {
  set f [open /proc/self/status]; set t [read $f]; close $f
  if {[regexp {VmHWM:\s+(\d+)} $t -> kb]} { return $kb }
  return 0
}
# Processor time of this process so far (s): utime and stime of /proc/self/stat.
proc cpu_s {} {
  set f [open /proc/self/stat]; set t [read $f]; close $f
  set fields [string range $t [expr {[string last ")" $t] + 2}] end]
  return [expr {([lindex $fields 11] + [lindex $fields 12]) / double([exec getconf CLK_TCK])}]
}
project_open p
load_package eco
set t0 [clock microseconds]
eco load_design final
set t1 [clock microseconds]
puts "tapbench load_peak_kb [hwm_kb]"
message_log -clear
set c1 [cpu_s]
set ok [eco process_glt taps.glt]
set t2 [clock microseconds]
set c2 [cpu_s]
puts "tapbench taps_cpu_s [expr {$c2 - $c1}]"
puts "tapbench taps_peak_kb [hwm_kb]"
puts "tapbench ok $ok"
puts "tapbench load_s [expr {($t1 - $t0) / 1e6}]"
puts "tapbench taps_s [expr {($t2 - $t1) / 1e6}]"
foreach m [message_log] {
  if {[lindex $m 1] in {error warning}} { puts "tapbench message [lindex $m 3]" }
}
puts "tapbench check [eco check_netlist]"
eco unload_design
project_close
)TCL";

}  // namespace

int main(int argc, char** argv)
{
  int luts = 20000;
  std::string part = "ZX3L";
  int period = 4000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--luts" && i + 1 < argc) {
      luts = std::atoi(argv[++i]);
    } else if (a == "--part" && i + 1 < argc) {
      part = argv[++i];
    } else if (a == "--period" && i + 1 < argc) {
      period = std::atoi(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else {
      fmt::print(stderr, "usage: bench_glt_taps [--luts N] [--part P] [--period PS] [--keep]\n");
      return 2;
    }
  }
  const std::string bin = ZORVANT_BIN_DIR;
  const std::string script = std::string(ZORVANT_SOURCE_DIR) + "/scripts/blif-project.tcl";
  const std::optional<BENCH_WORK_FOLDER> folder = BENCH_WORK_FOLDER::make("bench_glt_taps", keep);
  if (!folder) return 1;
  const fs::path& work = folder->path();
  auto finish = [&](int code) { return folder->finish(code); };

  std::vector<std::string> taps;
  const std::string design = design_with_analyzer(luts, taps);
  if (design.empty()) {
    fmt::print(stderr, "bench_glt_taps: a design of {} LUTs has too few registers for {} taps\n", luts, kDataInputs);
    return finish(1);
  }
  bench_write_file(work / "design.blif", design);
  bench_write_file(work / "taps.glt", tap_file(taps));
  bench_write_file(work / "taps.tcl", kTapScript);
  std::string clock_words;
  for (const std::string& c : bench_latch_clocks(design)) clock_words += " " + bench_quote(c) + " " + std::to_string(period);
  BENCH_RUN setup =
      bench_run_shell(work, bench_quote(bin + "/zorvant_fit") + " -t " + bench_quote(script) + " p design.blif " +
                                bench_quote(part) + clock_words + " place_import_sweep_buffers=off");
  if (setup.code != 0) {
    fmt::print(stderr, "bench_glt_taps: making the project failed:\n{}\n", setup.out);
    return finish(1);
  }
  const double c0 = bench_now_s();
  BENCH_RUN compile = bench_run_shell(work, bench_quote(bin + "/zorvant_sh") + " --flow compile p");
  const double compile_s = bench_now_s() - c0;
  if (compile.code != 0) {
    fmt::print(stderr, "bench_glt_taps: the compile failed:\n{}\n", compile.out);
    return finish(1);
  }
  BENCH_RUN tap = bench_run_shell(work, bench_quote(bin + "/zorvant_fit") + " -t taps.tcl");
  std::map<std::string, std::string> said;
  std::vector<std::string> messages;
  {
    std::istringstream in(tap.out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("tapbench ", 0) != 0) continue;
      const size_t sp = line.find(' ', 9);
      const std::string key = line.substr(9, sp - 9), value = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (key == "message")
        messages.push_back(value);
      else
        said[key] = value;
    }
  }
  if (tap.code != 0 || said["ok"] != "1" || said["check"] != "1") {
    fmt::print(stderr, "bench_glt_taps: the tap insertion failed:\n{}\n", tap.out);
    return finish(1);
  }
  // "made N of M requested logic-analyzer taps" when some were not made.
  int made = kDataInputs;
  static const std::regex made_of(R"(made (\d+) of (\d+) requested logic-analyzer taps)");
  for (const std::string& m : messages) {
    std::smatch hit;
    if (std::regex_search(m, hit, made_of)) made = std::stoi(hit[1]);
    fmt::print(stderr, "bench_glt_taps: {}\n", m);
  }
  const double taps_s = std::atof(said["taps_s"].c_str());
  bench_figure("glt_compile_s", compile_s, "s");
  bench_figure("glt_compile_peak_mb", compile.peak_mb, "MB");
  bench_figure("glt_load_s", std::atof(said["load_s"].c_str()), "s");
  bench_figure("glt_taps_s", taps_s, "s");
  bench_figure("glt_taps_made", made, "taps");
  bench_figure("glt_load_peak_mb", std::atof(said["load_peak_kb"].c_str()) / 1024.0, "MB");
  bench_figure("glt_taps_peak_mb", std::atof(said["taps_peak_kb"].c_str()) / 1024.0, "MB");
  bench_figure("glt_taps_vs_compile", compile_s > 0 ? taps_s / compile_s : 0, "ratio");
  const double taps_cpu_s = std::atof(said["taps_cpu_s"].c_str());
  bench_figure("glt_compile_cpu_s", compile.cpu_s, "s");
  bench_figure("glt_taps_cpu_s", taps_cpu_s, "s");
  bench_figure("glt_taps_vs_compile_cpu", compile.cpu_s > 0 ? taps_cpu_s / compile.cpu_s : 0, "ratio");
  return finish(0);
}
