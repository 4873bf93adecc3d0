// Rapid recompile against a full compile on the same one-LUT change.
//
//   bench_recompile [circuit.blif ...] [--period PS] [--repeats N] [--rewire] [--rename N] [--adder-bit] [--widen]
//                   [--partition] [--part P] [--keep] [--random N [--generated LUTS] [--set K=V] [--compare K=V]]
//
// For each circuit (default: tseng and s38584.1 of the MCNC set): compile it
// on ZX2M (--part P: another member; zorvant_sh --flow compile), change the function of one LUT (the
// first cube of the first LUT with two or more inputs that feeds no output
// port; with --rewire, that LUT's first input reads another LUT instead),
// or, with --rename N, give N LUTs (the first that feed no output port) new
// names, so that the recompile meets N new LUTs in place of N removed ones,
// or, for circuits with adders (bench_flow --adders P --write-blif DIR),
// with --adder-bit the operand b of one adder inside a chain (the middle
// adder of the first chain of three or more) read from a LUT of the second
// half of the netlist, or with --widen the first chain that ends in an adder
// without a carry-out given one more bit (its register on the clock of the
// chain's last sum register), then
//   - recompile the original project (zorvant_sh --flow recompile),
//   - compile the changed netlist from scratch in another project,
// and compare: wall time of the whole runs and of the recompile step (eco
// recompile_flow) against the full compile's place and route (medians of the
// repeats; the machine is shared, so the ratios say more than the seconds), the atoms whose location changed and
// the connections whose routing changed although they did not change, and
// the critical path and worst slack of both results and of the compile before
// the change (zorvant_fit --finalize summaries). Every clock is timed at `--period` (default 4000 ps). With
// --partition, every second net that a LUT or register drives (not a port)
// is moved under instance "u1" ("u1|<net>") in both netlists, and the
// circuit is compiled with that instance as partition "pu", so that the
// recompile works on a partitioned design. With --keep the projects stay in
// the temporary folder (its name is printed) for a look by hand.
//
// With --near N the circuit is compiled once and recompiled after each of N
// small random changes instead (seeded, the same every run): a new LUT that
// reads two nets of the circuit's LUTs, its register on the first clock and
// a LUT after the register with a new output pin. The figures: the mean and
// the worst Manhattan distance in tiles from the new LUT to the centroid of
// the placed logic it reads, the mean distance between the two LUTs it reads
// (the centroid lies halfway), and the share of changes in which the new LUT
// and its register share a LAB.
//
// With --random N each circuit is compiled once and then, for each of N small
// random changes (seeded, the same every run; in turn: one LUT's function
// changed, one LUT input read from a register instead, a new LUT-register-LUT
// group as with --near), recompiled and compiled from scratch. The figures,
// per circuit: the recompile's critical path against the full compile's
// (mean and worst ratio, and the share of changes within 5%) and the worst
// against the compile before the changes (a full compile of a changed
// netlist places everything anew and lands either side), the mean
// distance of the new logic to the centroid of what it reads, and the
// processor time of the recompile step (eco recompile_flow) against that of
// the full compile's place and route (zorvant_fit --place --route, loading
// the planned snapshot included). --generated N adds the generated N-LUT
// design (bench_blif_gen.h; ZX3L above 5,000 LUTs) to the circuits, and
// --set KEY=VALUE sets an ini key for the recompiles (eco_recompile_try_bsyn=on).
// --compare KEY=VALUE (repeatable) recompiles each random change a second
// time with those keys as well, against the same full compile, so that two
// settings are compared in one sitting; its figures are named
// recompile_<circuit>_random_compare_*.
// With --keep each random change keeps its own pair of projects
// (<circuit>_random_<k> and <circuit>_random_full_<k>).
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_blif_gen.h"
#include "bench_common.h"

namespace fs = std::filesystem;

namespace {

struct RUN {
  int code = -1;
  std::string out;
};

RUN run(const std::string& command)
{
  RUN r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The BLIF with one LUT's function changed (first cube, first literal
// flipped: 0 -> 1, 1 -> 0, - -> 0), or with `rewire` its first input read
// from another LUT's output instead (a new connection); the LUT's name in `lut`.
// The names on the circuit's .outputs lines.
std::set<std::string> output_ports(const std::string& blif)
{
  std::set<std::string> outputs;
  // A backslash at the end of a line continues it.
  std::regex outs(R"(\.outputs((?:[^\\\n]|\\\n?)*))");
  std::smatch m;
  if (std::regex_search(blif, m, outs)) {
    std::istringstream w(std::regex_replace(m[1].str(), std::regex(R"(\\\n)"), " "));
    std::string o;
    while (w >> o) outputs.insert(o);
  }
  return outputs;
}

std::string change_one_lut(const std::string& blif, std::string* lut, bool rewire)
{
  std::vector<std::string> luts;
  {
    static const std::regex names(R"(\.names[^\n]*\s(\S+)\n)");
    for (auto it = std::sregex_iterator(blif.begin(), blif.end(), names); it != std::sregex_iterator(); ++it)
      luts.push_back((*it)[1]);
  }
  const std::set<std::string> outputs = output_ports(blif);
  size_t pos = 0;
  while ((pos = blif.find(".names", pos)) != std::string::npos) {
    const size_t eol = blif.find('\n', pos);
    std::istringstream w(blif.substr(pos + 6, eol - pos - 6));
    std::vector<std::string> words;
    std::string s;
    while (w >> s) words.push_back(s);
    const size_t cube = eol + 1;
    if (words.size() >= 3 && !outputs.count(words.back()) && cube < blif.size() && blif[cube] != '.') {
      std::string out = blif;
      *lut = words.back();
      if (!rewire) {
        char& c = out[cube];
        c = c == '0' ? '1' : '0';
        return out;
      }
      // A LUT output from the middle of the netlist that the LUT does not read yet.
      for (size_t k = luts.size() / 2; k < luts.size(); ++k) {
        if (std::find(words.begin(), words.end(), luts[k]) != words.end()) continue;
        words[0] = luts[k];
        std::string header = ".names";
        for (const std::string& w2 : words) header += " " + w2;
        return out.replace(pos, eol - pos, header);
      }
      return "";
    }
    pos = eol;
  }
  return "";
}

// The `.subckt adder` lines of a BLIF as (offset of the line, its
// formal -> net words), in file order.
std::vector<std::pair<size_t, std::map<std::string, std::string>>> adder_lines(const std::string& blif)
{
  std::vector<std::pair<size_t, std::map<std::string, std::string>>> out;
  size_t pos = 0;
  while ((pos = blif.find(".subckt adder", pos)) != std::string::npos) {
    const size_t eol = blif.find('\n', pos);
    std::istringstream w(blif.substr(pos + 13, eol - pos - 13));
    std::map<std::string, std::string> pins;
    std::string word;
    while (w >> word)
      if (const size_t eq = word.find('='); eq != std::string::npos) pins[word.substr(0, eq)] = word.substr(eq + 1);
    out.emplace_back(pos, std::move(pins));
    pos = eol;
  }
  return out;
}

std::string adder_line(const std::map<std::string, std::string>& pins)
{
  std::string line = ".subckt adder";
  for (const char* f : {"a", "b", "cin", "cout", "sumout"})
    if (auto it = pins.find(f); it != pins.end()) line += fmt::format(" {}={}", f, it->second);
  return line;
}

// --adder-bit: the middle adder of the first chain of three or more adders
// reads its operand b from a LUT of the second half of the netlist.
std::string change_adder_bit(const std::string& blif, std::string* cell)
{
  const auto adders = adder_lines(blif);
  std::map<std::string, size_t> by_cin;
  for (size_t k = 0; k < adders.size(); ++k)
    if (auto it = adders[k].second.find("cin"); it != adders[k].second.end()) by_cin[it->second] = k;
  std::vector<std::string> luts;
  static const std::regex names(R"(\.names[^\n]*\s(\S+)\n)");
  for (auto it = std::sregex_iterator(blif.begin(), blif.end(), names); it != std::sregex_iterator(); ++it)
    luts.push_back((*it)[1]);
  for (const auto& [pos, pins] : adders) {
    if (pins.count("cin") || !pins.count("cout")) continue;  // a chain's head
    std::vector<size_t> chain;
    for (auto it = by_cin.find(pins.at("cout")); it != by_cin.end();) {
      chain.push_back(it->second);
      const auto& next = adders[it->second].second;
      it = next.count("cout") ? by_cin.find(next.at("cout")) : by_cin.end();
    }
    if (chain.size() < 2 || luts.empty()) continue;
    const auto& [at, mid] = adders[chain[chain.size() / 2 - 1]];
    std::map<std::string, std::string> changed = mid;
    const std::string& pick = luts[luts.size() / 2];
    changed["b"] = mid.count("b") && mid.at("b") == pick ? luts.back() : pick;
    *cell = mid.count("sumout") ? mid.at("sumout") : mid.at("cout");
    std::string out = blif;
    return out.replace(at, blif.find('\n', at) - at, adder_line(changed));
  }
  return "";
}

// --widen: the first chain that ends in an adder without a carry-out (after
// at least one other) gets a bit more: "<sum>_w" registered into
// "<sum>_wq" (read by nothing but the new bit's operand a, as an
// accumulator's register).
std::string widen_chain(const std::string& blif, std::string* cell)
{
  for (const auto& [pos, pins] : adder_lines(blif)) {
    if (!pins.count("cin") || pins.count("cout") || !pins.count("sumout")) continue;
    const std::string& sum = pins.at("sumout");
    std::string clock;
    {
      std::smatch m;
      if (std::regex_search(blif, m, std::regex("\\.latch " + sum + " \\S+ re (\\S+)")) ||
          std::regex_search(blif, m, std::regex(R"(\.latch \S+ \S+ re (\S+))")))
        clock = m[1];
    }
    if (clock.empty()) continue;
    std::map<std::string, std::string> last = pins, bit;
    last["cout"] = sum + "_wc";
    bit["a"] = sum + "_wq";
    if (pins.count("b")) bit["b"] = pins.at("b");
    bit["cin"] = sum + "_wc";
    bit["sumout"] = sum + "_w";
    *cell = sum + "_w";
    std::string out = blif;
    const size_t eol = blif.find('\n', pos);
    return out.replace(pos, eol - pos,
                       adder_line(last) + "\n" + adder_line(bit) + fmt::format("\n.latch {0}_w {0}_wq re {1} 0", sum, clock));
  }
  return "";
}

// The circuit with the output nets of `count` LUTs (the first that feed no
// output port) renamed: "<net>_rn" on every line that names them.
std::string rename_luts(const std::string& blif, size_t count)
{
  const std::set<std::string> outputs = output_ports(blif);
  std::set<std::string> renamed;
  static const std::regex names(R"(\.names[^\n]*\s(\S+)\n)");
  for (auto it = std::sregex_iterator(blif.begin(), blif.end(), names); it != std::sregex_iterator() && renamed.size() < count;
       ++it)
    if (!outputs.count((*it)[1])) renamed.insert((*it)[1]);
  if (renamed.size() < count) return "";
  std::string out;
  std::istringstream in(blif);
  std::string line;
  while (std::getline(in, line)) {
    std::string word, text;
    for (size_t i = 0; i <= line.size(); ++i) {
      const bool end = i == line.size() || line[i] == ' ' || line[i] == '\t';
      if (!end) {
        word += line[i];
        continue;
      }
      text += renamed.count(word) ? word + "_rn" : word;
      if (i < line.size()) text += line[i];
      word.clear();
    }
    out += text + "\n";
  }
  return out;
}

// The circuit with every second net that a .names or .latch line drives (no
// input or output port) named "u1|<net>": the logic of instance u1. `moved`
// holds those nets; when it is not empty it is used as it is (the same nets
// for the original and the changed circuit).
std::string under_instance(const std::string& blif, std::set<std::string>& moved)
{
  const std::string text = std::regex_replace(blif, std::regex(R"(\\\n)"), " ");
  std::vector<std::vector<std::string>> lines;
  std::set<std::string> ports;
  {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream w(line);
      std::vector<std::string> words;
      std::string s;
      while (w >> s) words.push_back(s);
      if (!words.empty() && (words[0] == ".inputs" || words[0] == ".outputs"))
        ports.insert(words.begin() + 1, words.end());
      lines.push_back(words.empty() || (words[0] != ".names" && words[0] != ".latch")
                          ? std::vector<std::string>{line}
                          : std::move(words));
    }
  }
  if (moved.empty()) {
    bool take = true;
    for (const auto& words : lines) {
      if (words.size() < 2 || (words[0] != ".names" && words[0] != ".latch")) continue;
      const std::string& net = words[0] == ".names" ? words.back() : words[2];
      if (ports.count(net)) continue;
      if (take) moved.insert(net);
      take = !take;
    }
  }
  std::string out;
  for (const auto& words : lines) {
    if (words.size() == 1 || (words[0] != ".names" && words[0] != ".latch")) {
      out += words.empty() ? "\n" : words[0] + "\n";
      continue;
    }
    std::string line = words[0];
    for (size_t i = 1; i < words.size(); ++i) line += " " + (moved.count(words[i]) ? "u1|" + words[i] : words[i]);
    out += line + "\n";
  }
  return out;
}

struct SUMMARY {
  double critical_ps = -1;
  double wns_ps = 0;  // worst over the clocks
};

SUMMARY summary_of(const std::string& out)
{
  SUMMARY s;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(critical path (-?\d+) ps)"))) s.critical_ps = std::stod(m[1]);
  static const std::regex wns(R"(WNS (-?\d+) ps)");
  auto begin = std::sregex_iterator(out.begin(), out.end(), wns);
  bool first = true;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const double w = std::stod((*it)[1]);
    if (first || w < s.wns_ps) s.wns_ps = w;
    first = false;
  }
  return s;
}

// atom name -> place line, and "atom in-line" -> routing path text, from a dump
// (boxes and boundary ports of partitions left out).
struct STATE {
  std::map<std::string, std::string> place;
  std::map<std::string, std::string> sources;  // "atom:PORT" -> "driver.PORT"
  std::map<std::string, std::pair<std::string, std::string>> routes;  // "atom:PORT" -> (driver.PORT, path)
};

STATE state_of(const std::string& dump)
{
  STATE st;
  std::istringstream in(dump);
  std::string line, atom;
  std::regex atom_re(R"RE(^  atom \d+ "((?:[^"\\]|\\.)*)" (\S+))RE"), place_re(R"RE(^    place (\S+))RE"),
      in_re(R"RE(^    in \d+ (\S+) .* <- \d+ "((?:[^"\\]|\\.)*)"\.(\S+))RE");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, atom_re)) {
      // Boxes and boundary ports of partitions are no atoms of the logic.
      atom = m[2] == "BLACKBOX" || m[2] == "BOUNDARY_PORT" ? std::string() : m[1].str();
      if (!atom.empty()) st.place[atom] = "unplaced";
    } else if (line.rfind("    ", 0) != 0) {
      atom.clear();
    } else if (!atom.empty() && std::regex_search(line, m, place_re)) {
      st.place[atom] = m[1];
    } else if (!atom.empty() && std::regex_search(line, m, in_re)) {
      st.sources[atom + ":" + m[1].str()] = m[2].str() + "." + m[3].str();
    }
  }
  return st;
}

// (x, y) of a place "X<x>_Y<y>...", or (-1, -1).
std::pair<int, int> tile_of(const std::string& place)
{
  std::smatch m;
  static const std::regex xy(R"(^X(\d+)_Y(\d+))");
  if (!std::regex_search(place, m, xy)) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

std::pair<int, int> tile_of(const STATE& st, const std::string& atom)
{
  auto it = st.place.find(atom);
  return it == st.place.end() ? std::pair<int, int>{-1, -1} : tile_of(it->second);
}

// --near: `count` random new LUT-register pairs, each recompiled into a copy
// of the compiled project `base`; prints the distance figures.
template <class DUMP>
bool near_figures(const std::string& tag, const std::string& original, const fs::path& base, const STATE& before,
                  int count, const std::vector<std::string>& clocks, DUMP& dump, const std::string& bin)
{
  std::vector<std::string> nets;
  static const std::regex names(R"(\.names[^\n]*\s(\S+)\n)");
  for (auto it = std::sregex_iterator(original.begin(), original.end(), names); it != std::sregex_iterator(); ++it)
    if (tile_of(before, (*it)[1]).first >= 0) nets.push_back((*it)[1]);
  if (nets.size() < 2 || clocks.empty()) {
    fmt::print(stderr, "bench_recompile: {}: no placed LUTs or no clock for --near\n", tag);
    return false;
  }
  std::mt19937 random(42);
  std::uniform_int_distribution<size_t> pick(0, nets.size() - 1);
  std::vector<double> distances;
  std::vector<double> apart;  // tiles between the two LUTs read (the centroid lies halfway)
  int together = 0;
  for (int k = 0; k < count; ++k) {
    const std::string a = nets[pick(random)], b = nets[pick(random)];
    if (a == b) continue;
    std::string changed = original;
    const std::string add = fmt::format(".names {} {} rr_d\n11 1\n.latch rr_d rr_q re {} 2\n.names rr_q rr_o\n0 1\n", a,
                                        b, clocks.front());
    const size_t end = changed.rfind(".end");
    changed.insert(end == std::string::npos ? changed.size() : end, add);
    changed = std::regex_replace(changed, std::regex(R"(\.outputs )"), ".outputs rr_o ", std::regex_constants::format_first_only);
    const fs::path work = base.parent_path() / (tag + "_near");
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    bench_write_file(work / "design.blif", changed);
    RUN r = run("cd " + bench_quote(work.string()) + " && " + bench_quote(bin + "/zorvant_sh") + " --flow recompile p");
    if (r.code != 0) {
      fmt::print(stderr, "bench_recompile: {}: the recompile of change {} failed:\n{}\n", tag, k, r.out);
      return false;
    }
    const STATE after = dump(work);
    const auto d = tile_of(after, "rr_d"), q = tile_of(after, "rr_q"), ta = tile_of(after, a), tb = tile_of(after, b);
    if (d.first < 0 || ta.first < 0 || tb.first < 0) continue;
    const double cx = (ta.first + tb.first) / 2.0, cy = (ta.second + tb.second) / 2.0;
    distances.push_back(std::abs(d.first - cx) + std::abs(d.second - cy));
    apart.push_back(std::abs(ta.first - tb.first) + std::abs(ta.second - tb.second));
    fmt::print(stderr, "bench_recompile: {} near change {}: {} at X{}_Y{}, {} at X{}_Y{}, new LUT at X{}_Y{}\n", tag, k,
               a, ta.first, ta.second, b, tb.first, tb.second, d.first, d.second);
    together += q == d ? 1 : 0;
  }
  if (distances.empty()) return false;
  double sum = 0, worst = 0;
  for (double v : distances) {
    sum += v;
    worst = std::max(worst, v);
  }
  bench_figure(fmt::format("recompile_{}_near_changes", tag), double(distances.size()), "changes");
  bench_figure(fmt::format("recompile_{}_near_mean_distance", tag), sum / double(distances.size()), "tiles");
  bench_figure(fmt::format("recompile_{}_near_worst_distance", tag), worst, "tiles");
  double apart_sum = 0;
  for (double v : apart) apart_sum += v;
  bench_figure(fmt::format("recompile_{}_near_mean_reads_apart", tag), apart_sum / double(apart.size()), "tiles");
  bench_figure(fmt::format("recompile_{}_near_lut_with_register", tag), double(together) / double(distances.size()),
               "share");
  return true;
}

// Processor seconds of the finished child processes so far.
double children_cpu_s()
{
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A `.names` line of a BLIF on one line: its words after ".names" and where it is.
struct NAMES_LINE {
  size_t pos, eol;
  std::vector<std::string> words;  // inputs, then the output
};

std::vector<NAMES_LINE> names_lines(const std::string& blif)
{
  std::vector<NAMES_LINE> out;
  size_t pos = 0;
  while ((pos = blif.find(".names", pos)) != std::string::npos) {
    const size_t eol = blif.find('\n', pos);
    if (eol == std::string::npos) break;
    const std::string text = blif.substr(pos + 6, eol - pos - 6);
    if (text.find('\\') == std::string::npos) {
      std::istringstream w(text);
      NAMES_LINE l{pos, eol, {}};
      std::string word;
      while (w >> word) l.words.push_back(word);
      if (!l.words.empty()) out.push_back(std::move(l));
    }
    pos = eol;
  }
  return out;
}

// One random small change of `blif`, the kind picked by `kind` (0: a LUT's
// function, 1: a LUT input read from a register, 2: a new LUT reading two
// LUT outputs into a register and a LUT with a new output); "" when the
// circuit has nothing to change. For kind 2, `reads` receives the two nets
// the new LUT "rr_d" reads.
std::string random_change(const std::string& blif, int kind, std::mt19937& random, std::vector<std::string>* reads)
{
  const std::set<std::string> outputs = output_ports(blif);
  std::vector<NAMES_LINE> luts;
  for (NAMES_LINE& l : names_lines(blif))
    if (l.words.size() >= 3 && !outputs.count(l.words.back()) && l.eol + 1 < blif.size() && blif[l.eol + 1] != '.')
      luts.push_back(std::move(l));
  std::vector<std::string> registers;
  static const std::regex latch(R"(\.latch\s+\S+\s+(\S+))");
  for (auto it = std::sregex_iterator(blif.begin(), blif.end(), latch); it != std::sregex_iterator(); ++it)
    registers.push_back((*it)[1]);
  const std::vector<std::string> clocks = bench_latch_clocks(blif);
  if (luts.size() < 2) return "";
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  std::string out = blif;
  const NAMES_LINE& l = luts[pick(luts.size())];
  if (kind == 0) {
    char& c = out[l.eol + 1];
    c = c == '0' ? '1' : '0';
    return out;
  }
  if (kind == 1) {
    if (registers.empty()) return "";
    const std::string& q = registers[pick(registers.size())];
    if (std::find(l.words.begin(), l.words.end(), q) != l.words.end()) return "";
    std::vector<std::string> words = l.words;
    words[pick(words.size() - 1)] = q;
    std::string header = ".names";
    for (const std::string& w : words) header += " " + w;
    return out.replace(l.pos, l.eol - l.pos, header);
  }
  if (clocks.empty()) return "";
  const std::string a = luts[pick(luts.size())].words.back(), b = luts[pick(luts.size())].words.back();
  if (a == b) return "";
  *reads = {a, b};
  const std::string add =
      fmt::format(".names {} {} rr_d\n11 1\n.latch rr_d rr_q re {} 2\n.names rr_q rr_o\n0 1\n", a, b, clocks.front());
  const size_t end = out.rfind(".end");
  out.insert(end == std::string::npos ? out.size() : end, add);
  return std::regex_replace(out, std::regex(R"(\.outputs )"), ".outputs rr_o ",
                            std::regex_constants::format_first_only);
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string bin = fs::path(ZORVANT_BIN_DIR).string();
  const std::string script = std::string(ZORVANT_SOURCE_DIR) + "/scripts/blif-project.tcl";
  std::vector<std::string> circuits;
  int period = 4000, repeats = 3;
  std::string part = "ZX2M";
  bool rewire = false, adder_bit = false, widen = false;
  size_t rename = 0;
  bool partition = false, keep = false;
  int near = 0, random_changes = 0, generated = 0;
  std::string recompile_settings;  // --set words for the recompile runs
  std::string compare_settings;    // --compare words: a second recompile of each random change with them
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--near" && i + 1 < argc)
      near = std::max(1, std::stoi(argv[++i]));
    else if (a == "--set" && i + 1 < argc)
      recompile_settings += " " + bench_quote("--set=" + std::string(argv[++i]));
    else if (a == "--compare" && i + 1 < argc)
      compare_settings += " " + bench_quote("--set=" + std::string(argv[++i]));
    else if (a == "--random" && i + 1 < argc)
      random_changes = std::max(1, std::stoi(argv[++i]));
    else if (a == "--generated" && i + 1 < argc)
      generated = std::max(100, std::stoi(argv[++i]));
    else if (a == "--period" && i + 1 < argc)
      period = std::stoi(argv[++i]);
    else if (a == "--rewire")
      rewire = true;
    else if (a == "--rename" && i + 1 < argc)
      rename = size_t(std::max(1, std::stoi(argv[++i])));
    else if (a == "--adder-bit")
      adder_bit = true;
    else if (a == "--widen")
      widen = true;
    else if (a == "--part" && i + 1 < argc)
      part = argv[++i];
    else if (a == "--keep")
      keep = true;
    else if (a == "--partition")
      partition = true;
    else if (a == "--repeats" && i + 1 < argc)
      repeats = std::max(1, std::stoi(argv[++i]));
    else
      circuits.push_back(a);
  }
  if (circuits.empty() && !generated)
    for (const char* c : {"tseng", "s38584.1"})
      circuits.push_back(std::string(ZORVANT_DESIGNS_DIR) + "/mcnc-lut6/" + c + ".blif");
  // The generated design is named by an empty path (its text is made here).
  if (generated) circuits.push_back("");

  const fs::path root = fs::temp_directory_path() / fmt::format("bench_recompile_{}", getpid());
  int status = 0;
  const std::string default_part = part;
  for (const std::string& circuit : circuits) {
    std::string tag = circuit.empty() ? fmt::format("gen{}k", generated / 1000) : fs::path(circuit).stem().string();
    for (char& c : tag)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    part = circuit.empty() && generated > 5000 ? "ZX3L" : default_part;
    std::string original = circuit.empty() ? blif_text(generate_blif_design(generated, 1)) : bench_read_file(circuit);
    if (original.empty()) {
      fmt::print(stderr, "bench_recompile: {}: cannot read the circuit\n", circuit);
      status = 1;
      continue;
    }
    std::string lut;
    std::string changed = rename      ? rename_luts(original, rename)
                          : adder_bit ? change_adder_bit(original, &lut)
                          : widen     ? widen_chain(original, &lut)
                                      : change_one_lut(original, &lut, rewire);
    if (rewire) tag += "_rewire";
    if (adder_bit) tag += "_adder_bit";
    if (widen) tag += "_widen";
    if (rename) tag += fmt::format("_rename{}", rename);
    std::string partition_words;
    if (partition && !changed.empty()) {
      std::set<std::string> moved;
      original = under_instance(original, moved);
      changed = under_instance(changed, moved);
      // The dump writes "|" in names as "\|".
      if (moved.count(lut)) lut = "u1\\|" + lut;
      tag += "_partition";
      partition_words = " partition:pu=u1";
    }
    if (changed.empty() && !random_changes) {
      fmt::print(stderr, "bench_recompile: {}: no {} to change\n", circuit, adder_bit || widen ? "adder chain" : "LUT");
      status = 1;
      continue;
    }
    std::string clock_words;
    for (const std::string& c : bench_latch_clocks(original)) clock_words += " " + bench_quote(c) + " " + std::to_string(period);

    // Compiles `text` into folder `dir`; answers the seconds (-1 on failure).
    auto compile = [&](const fs::path& dir, const std::string& text, std::string* out) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      bench_write_file(dir / "design.blif", text);
      const std::string cd = "cd " + bench_quote(dir.string()) + " && ";
      run(cd + bench_quote(bin + "/zorvant_fit") + " -t " + bench_quote(script) + " p design.blif " + bench_quote(part) + clock_words +
          partition_words);
      const double t0 = bench_now_s();
      RUN r = run(cd + bench_quote(bin + "/zorvant_sh") + " --flow compile p");
      if (out) *out = r.out;
      return r.code == 0 ? bench_now_s() - t0 : -1.0;
    };
    auto finalize_summary = [&](const fs::path& dir) {
      return summary_of(run("cd " + bench_quote(dir.string()) + " && " + bench_quote(bin + "/zorvant_fit") + " p --finalize").out);
    };
    // The dump of final and, per connected input, "atom:PORT<tab>driver.PORT<tab>routing path".
    auto dump = [&](const fs::path& dir) {
      const fs::path tcl = dir / "dump.tcl";
      bench_write_file(tcl, R"TCL(project_open p
load_package eco
eco load_design final
set d [dump_fitter_netlist]
set f [open dump.txt w]; puts $f $d; close $f
# The route of an input: the elements from its sink record up to its tree's
# root (read from the dump, so that it holds for atoms in any partition).
set g [open paths.txt w]
set name ""
set wanted {}
set records [dict create]
set sinks [dict create]
set routing 0
foreach line [split $d \n] {
  if {[string match "routing records*" $line]} { set routing 1; continue }
  if {$routing} {
    if {[regexp {^  (\d+): \S+ \S+ \S+ \S+ (-?\d+) flags=\S+ (.*)$} $line -> r parent rest]} {
      dict set records $r [list $parent [lindex [split $rest] end]]
      if {[regexp {^port \d+ atom (\d+) in (\d+\[\d+\])} $rest -> atom key]} { dict set sinks $atom:$key $r }
    }
    continue
  }
  if {[regexp {^  atom (\d+) "((?:[^"\\]|\\.)*)" (\S+)} $line -> id name kind]} {
    if {$kind in {BLACKBOX BOUNDARY_PORT}} { set name "" }
    continue
  }
  if {![string match "    *" $line]} { set name ""; continue }
  if {$name ne "" && [regexp {^    in \d+ (\S+) idx \d+ .* usage (\d+) .* <- \d+ "((?:[^"\\]|\\.)*)"\.(\S+)} $line -> port type src sport]} {
    set literal 0
    regexp {\[(\d+)\]$} $port -> literal
    lappend wanted $name:$port $id:$type\[$literal\] $src.$sport
  }
}
foreach {key sink src} $wanted {
  set path {}
  if {[dict exists $sinks $sink]} {
    set r [dict get $sinks $sink]
    while {$r >= 0 && [dict exists $records $r]} {
      lassign [dict get $records $r] r element
      lappend path $element
    }
  }
  if {![llength $path]} { set path ? }
  puts $g "$key\t$src\t[join $path ,]"
}
close $g
)TCL");
      run("cd " + bench_quote(dir.string()) + " && " + bench_quote(bin + "/zorvant_fit") + " -t dump.tcl");
      STATE st = state_of(bench_read_file(dir / "dump.txt"));
      std::istringstream in(bench_read_file(dir / "paths.txt"));
      std::string line;
      while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        st.routes[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
      }
      return st;
    };

    // --random: the changes one after the other, each recompiled into a copy
    // of the compiled project `base` and compiled from scratch; the figures.
    auto random_figures = [&](const std::string& name, const std::string& text, const fs::path& base) {
      auto in = [&](const fs::path& dir) { return "cd " + bench_quote(dir.string()) + " && "; };
      const std::string fit = bench_quote(bin + "/zorvant_fit");
      // The placement of `dir`'s final snapshot.
      auto placement = [&](const fs::path& dir) {
        bench_write_file(dir / "place.tcl",
                         "project_open p\nload_package eco\neco load_design final\n"
                         "set f [open dump.txt w]; puts $f [dump_fitter_netlist]; close $f\n");
        run(in(dir) + fit + " -t place.tcl");
        return state_of(bench_read_file(dir / "dump.txt"));
      };
      std::mt19937 random(42);
      const double before = finalize_summary(base).critical_ps;
      // Per variant of the recompile (the settings of --set, then with those
      // of --compare as well): the figures of each change.
      struct VARIANT {
        std::string settings, label;
        std::vector<double> ratios, to_before, distances, rr_cpu;
      };
      std::vector<VARIANT> variants{{recompile_settings, "", {}, {}, {}, {}}};
      if (!compare_settings.empty())
        variants.push_back({recompile_settings + compare_settings, "_compare", {}, {}, {}, {}});
      std::vector<double> full_cpu;
      int attempts = 0;
      for (int k = 0; full_cpu.size() < size_t(random_changes) && attempts < 4 * random_changes; ++attempts) {
        std::vector<std::string> reads;
        const int kind = k % 3;
        const std::string changed_text = random_change(text, kind, random, &reads);
        if (changed_text.empty()) continue;
        ++k;
        // With --keep each change keeps its own pair of projects.
        const std::string suffix = keep ? fmt::format("_{}", k) : std::string();
        // The recompile of each variant: its critical path, step time and new logic's distance.
        std::vector<SUMMARY> rr(variants.size());
        std::vector<double> step_cpu(variants.size()), distance(variants.size(), -1);
        for (size_t v = 0; v < variants.size(); ++v) {
          const fs::path work = root / (name + "_random" + variants[v].label + suffix);
          fs::remove_all(work);
          fs::copy(base, work, fs::copy_options::recursive);
          bench_write_file(work / "design.blif", changed_text);
          RUN r = run(in(work) + bench_quote(bin + "/zorvant_sh") + " --flow recompile p" + variants[v].settings);
          std::smatch m;
          static const std::regex step(R"(processor time .* recompile ([0-9.]+) s, commit)");
          if (r.code != 0 || !std::regex_search(r.out, m, step)) {
            fmt::print(stderr, "bench_recompile: {}: the recompile{} of random change {} failed:\n{}\n", name,
                       variants[v].label, k, r.out);
            return false;
          }
          step_cpu[v] = std::stod(m[1]);
          rr[v] = finalize_summary(work);
          if (kind == 2) {
            const STATE after = placement(work);
            const auto d = tile_of(after, "rr_d"), ta = tile_of(after, reads[0]), tb = tile_of(after, reads[1]);
            if (d.first >= 0 && ta.first >= 0 && tb.first >= 0)
              distance[v] =
                  std::abs(d.first - (ta.first + tb.first) / 2.0) + std::abs(d.second - (ta.second + tb.second) / 2.0);
          }
        }
        // The full compile of the same netlist, its place and route timed alone.
        const fs::path full = root / (name + "_random_full" + suffix);
        fs::remove_all(full);
        fs::create_directories(full);
        bench_write_file(full / "design.blif", changed_text);
        run(in(full) + fit + " -t " + bench_quote(script) + " p design.blif " + bench_quote(part) + clock_words);
        run(in(full) + bench_quote(bin + "/zorvant_syn") + " p");
        run(in(full) + fit + " p --plan");
        const double c0 = children_cpu_s();
        const RUN pr = run(in(full) + fit + " p --place --route");
        const double pr_cpu = children_cpu_s() - c0;
        const RUN fin = run(in(full) + fit + " p --retime --finalize");
        const SUMMARY f = summary_of(fin.out);
        bool timed = f.critical_ps > 0;
        for (const SUMMARY& s : rr) timed = timed && s.critical_ps > 0;
        if (pr.code != 0 || fin.code != 0 || !timed) {
          fmt::print(stderr, "bench_recompile: {}: the full compile of random change {} failed:\n{}{}\n", name, k,
                     pr.out, fin.out);
          return false;
        }
        full_cpu.push_back(pr_cpu);
        for (size_t v = 0; v < variants.size(); ++v) {
          VARIANT& var = variants[v];
          var.ratios.push_back(rr[v].critical_ps / f.critical_ps);
          if (before > 0) var.to_before.push_back(rr[v].critical_ps / before);
          if (distance[v] >= 0) var.distances.push_back(distance[v]);
          var.rr_cpu.push_back(step_cpu[v]);
          fmt::print(stderr,
                     "bench_recompile: {} change {} (kind {}){}: critical path {} / {} ps (before {} ps), processor "
                     "{:.2f} / {:.2f} s\n",
                     name, k, kind, var.label, rr[v].critical_ps, f.critical_ps, before, step_cpu[v], pr_cpu);
        }
      }
      if (full_cpu.empty()) return false;
      double full_total = 0;
      for (double v : full_cpu) full_total += v;
      for (const VARIANT& var : variants) {
        const std::string prefix = fmt::format("recompile_{}_random{}", name, var.label);
        double sum = 0, worst = 0;
        int within = 0;
        for (double v : var.ratios) {
          sum += v;
          worst = std::max(worst, v);
          within += v <= 1.05 ? 1 : 0;
        }
        double dsum = 0;
        for (double v : var.distances) dsum += v;
        double rr_total = 0;
        for (double v : var.rr_cpu) rr_total += v;
        bench_figure(prefix + "_changes", double(var.ratios.size()), "changes");
        bench_figure(prefix + "_critical_ratio_mean", sum / double(var.ratios.size()), "x");
        bench_figure(prefix + "_critical_ratio_worst", worst, "x");
        bench_figure(prefix + "_within_5_percent", double(within) / double(var.ratios.size()), "share");
        // Against the compile the recompile started from (what it keeps).
        if (!var.to_before.empty())
          bench_figure(prefix + "_critical_ratio_to_before_worst",
                       *std::max_element(var.to_before.begin(), var.to_before.end()), "x");
        if (!var.distances.empty())
          bench_figure(prefix + "_new_logic_distance", dsum / double(var.distances.size()), "tiles");
        bench_figure(prefix + "_step_cpu_ratio", full_total > 0 ? rr_total / full_total : 0, "x");
      }
      return true;
    };

    const fs::path base = root / (tag + "_base");
    if (compile(base, original, nullptr) < 0) {
      fmt::print(stderr, "bench_recompile: {}: the full compile failed\n", circuit);
      status = 1;
      continue;
    }
    if (random_changes > 0) {
      if (!random_figures(tag, original, base)) status = 1;
      continue;
    }
    const STATE before = dump(base);
    if (near > 0) {
      if (!near_figures(tag, original, base, before, near, bench_latch_clocks(original), dump, bin)) status = 1;
      continue;
    }
    std::vector<double> rr_times, full_times, rr_step_times, full_pr_times;
    SUMMARY rr_summary, full_summary;
    STATE after;
    bool ok = true;
    for (int k = 0; k < repeats && ok; ++k) {
      const fs::path work = root / (tag + "_rr");
      fs::remove_all(work);
      fs::copy(base, work, fs::copy_options::recursive);
      bench_write_file(work / "design.blif", changed);
      const double t0 = bench_now_s();
      RUN r = run("cd " + bench_quote(work.string()) + " && " + bench_quote(bin + "/zorvant_sh") + " --flow recompile p");
      rr_times.push_back(bench_now_s() - t0);
      {
        std::smatch m;
        static const std::regex step(R"(recompile ([0-9.]+) s, commit)");
        if (std::regex_search(r.out, m, step)) rr_step_times.push_back(std::stod(m[1]));
      }
      if (r.code != 0) {
        fmt::print(stderr, "bench_recompile: {}: the recompile failed:\n{}\n", circuit, r.out);
        ok = false;
        break;
      }
      if (k == 0) {
        after = dump(work);
        rr_summary = finalize_summary(work);
      }
      const fs::path full = root / (tag + "_full");
      std::string full_out;
      const double t = compile(full, changed, &full_out);
      std::smatch m;
      static const std::regex pr(R"(place ([0-9.]+)s, route ([0-9.]+)s)");
      if (std::regex_search(full_out, m, pr)) full_pr_times.push_back(std::stod(m[1]) + std::stod(m[2]));
      if (t < 0) {
        fmt::print(stderr, "bench_recompile: {}: the full compile of the change failed\n", circuit);
        ok = false;
        break;
      }
      full_times.push_back(t);
      if (k == 0) full_summary = finalize_summary(full);
    }
    if (!ok) {
      status = 1;
      continue;
    }
    // What moved or was rerouted although it did not change: atoms other than
    // the changed LUT; connections whose driver stayed.
    size_t moved = 0, atoms = 0;
    for (const auto& [name, loc] : before.place) {
      if (name == lut || !after.place.count(name)) continue;
      ++atoms;
      moved += after.place.at(name) != loc ? 1 : 0;
    }
    size_t rerouted = 0, kept_connections = 0;
    for (const auto& [sink, v] : before.routes) {
      auto it = after.routes.find(sink);
      if (it == after.routes.end() || it->second.first != v.first) continue;
      ++kept_connections;
      rerouted += it->second.second != v.second ? 1 : 0;
    }
    const double rr = bench_median(rr_times), full = bench_median(full_times);
    bench_figure(fmt::format("recompile_{}_full_compile_s", tag), full, "s");
    bench_figure(fmt::format("recompile_{}_recompile_s", tag), rr, "s");
    bench_figure(fmt::format("recompile_{}_time_ratio", tag), full > 0 ? rr / full : 0, "x");
    // The recompile step itself (eco recompile_flow) against the full compile's place and route.
    const double rr_step = bench_median(rr_step_times), full_pr = bench_median(full_pr_times);
    bench_figure(fmt::format("recompile_{}_full_place_route_s", tag), full_pr, "s");
    bench_figure(fmt::format("recompile_{}_recompile_step_s", tag), rr_step, "s");
    bench_figure(fmt::format("recompile_{}_step_ratio", tag), full_pr > 0 ? rr_step / full_pr : 0, "x");
    bench_figure(fmt::format("recompile_{}_unchanged_atoms_moved", tag), double(moved), "atoms");
    bench_figure(fmt::format("recompile_{}_unchanged_atoms", tag), double(atoms), "atoms");
    bench_figure(fmt::format("recompile_{}_unchanged_connections_rerouted", tag), double(rerouted), "connections");
    bench_figure(fmt::format("recompile_{}_unchanged_connections", tag), double(kept_connections), "connections");
    bench_figure(fmt::format("recompile_{}_critical_path_before_ps", tag), finalize_summary(base).critical_ps, "ps");
    bench_figure(fmt::format("recompile_{}_critical_path_full_ps", tag), full_summary.critical_ps, "ps");
    bench_figure(fmt::format("recompile_{}_critical_path_recompile_ps", tag), rr_summary.critical_ps, "ps");
    bench_figure(fmt::format("recompile_{}_wns_full_ps", tag), full_summary.wns_ps, "ps");
    bench_figure(fmt::format("recompile_{}_wns_recompile_ps", tag), rr_summary.wns_ps, "ps");
  }
  if (keep)
    fmt::print(stderr, "bench_recompile: the projects stay in {}\n", root.string());
  else
    fs::remove_all(root);
  return status;
}
