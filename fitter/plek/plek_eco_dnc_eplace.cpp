// Early-placement locations for the divide-and-conquer split.
#include "plek_eco_dnc_eplace.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_set>

#include <unistd.h>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "fio/fio.h"
#include "gen/gen.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "place/place_partition.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_merge.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace PLEK_DNC {

namespace {

// Both names are relative, so the files are looked for in the working directory of the process.
const char* const k_cache_file = "dnc_eplace_cache.txt";
const char* const k_custom_file = "dnc_custom_partitions.txt";

// The error_code overload returns false instead of throwing when the path can't be examined, so
// callers treat such a path like a missing file.
bool file_exists(const std::string& path)
{
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Parses the leading number of a field and ignores what follows it, so "12.5abc" gives 12.5. An
// empty or non-numeric field gives nullopt.
std::optional<float> read_float(const std::string& field)
{
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  // strtof reports out-of-range values only through errno, which is why errno is cleared before
  // the call. The isfinite test is needed as well, because the texts "inf" and "nan" parse without
  // an error.
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string at_line(const std::string& file, int line, const std::string& why)
{
  return safe_format("{}:{}: {}", file, line, why);
}

// Null when there is no environment. Callers that must tell "no design" from "a design without
// nodes" test this pointer, because dnc_all_nodes returns an empty list in both cases.
NLX_ATOM_NETLIST* top_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? &env->get_nlx_design().netlist() : nullptr;
}

// One non-negative coordinate is enough to count as located; (-1, -1) is the pair this code writes
// to clear a location. The test must agree with location_of and write_eplace_cache, which skip a
// node only when both coordinates are negative.
bool has_location(const NLX_ATOM_NODE* node)
{
  float x = -1, y = -1;
  return node->get_eplace_location(x, y) && (x >= 0 || y >= 0);
}

std::optional<std::pair<int, int>> location_of(const NLX_ATOM_NODE* node)
{
  float x = -1, y = -1;
  if (!node->get_eplace_location(x, y) || (x < 0 && y < 0)) return std::nullopt;
  // The conversion drops the fraction, so (12.7, 3.2) becomes tile (12, 3).
  return std::pair(int(x), int(y));
}

// The locked box of a node's location constraint (a point for an exact
// location); invalid without one.
DEV_BOX node_location_box(const NLX_ATOM_NODE* node)
{
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_LOCATION_CONSTRAINT* c = env ? env->get_design()->get_atom_location_constraint(node->get_id()) : nullptr;
  if (!c) return DEV_BOX();
  // UINT32_MAX marks a constraint without an exact location. An exact location whose x comes back
  // negative is not used either; the locked box is then tried instead.
  if (c->exact != UINT32_MAX) {
    const DNC_LOCATION_COORDINATES xy = get_location_coordinates(c->exact);
    if (xy.x >= 0) return DEV_BOX(xy.x, xy.y, xy.x, xy.y);
  }
  if (!c->has_locked()) return DEV_BOX();
  return DEV_BOX(c->locked.xmin, c->locked.ymin, c->locked.xmax, c->locked.ymax);
}

// Writes one line per cut, the X cuts first, each as axis, position less the shift, then the
// caller's tail. No cuts at all still produces a file, an empty one, while an error in the cuts
// fails before anything is written.
DNC_STEP write_cut_lines(const std::string& path, int shift, const std::string& tail)
{
  const DNC_PARTITION_CUTS cuts = get_sector_partition_cuts();
  if (!cuts.ok()) return DNC_STEP::fail(cuts.error);
  std::string text;
  for (int c : cuts.x_cuts) text += safe_format("X {}{}\n", c - shift, tail);
  for (int c : cuts.y_cuts) text += safe_format("Y {}{}\n", c - shift, tail);
  if (std::string why = dnc_write_file_whole(path, text); !why.empty()) return DNC_STEP::fail(why);
  return {};
}

}  // namespace

// Accepts null and answers false for it, so callers can pass a node without testing it first.
// Hierarchical nodes are ruled out before the partition test sees them.
bool dnc_is_core_node(const NLX_ATOM_NODE* node)
{
  return node && !node->is_hierarchical() && place_is_partitioned_atom(node);
}

// The nodes are gathered into a vector first, so callers walk a fixed list while they change node
// locations. The list is empty when no design is loaded.
std::vector<NLX_ATOM_NODE*> dnc_all_nodes()
{
  std::vector<NLX_ATOM_NODE*> out;
  if (NLX_ATOM_NETLIST* netlist = top_netlist())
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) out.push_back(node);
  return out;
}

// Positions go out unshifted: an X cut at 40 becomes "X 40 20 1". Compare
// write_apl_floorplan_scaling, which writes the same cuts one lower.
DNC_STEP write_partitioner_cuts(const std::string& path) { return write_cut_lines(path, 0, " 20 1"); }

namespace {

// Removes the scaling files of processes that no longer run (killed before
// they removed theirs): "apl_floorplan_scaling.<pid>.txt" of a gone pid.
void remove_stale_scaling_files()
{
  constexpr std::string_view prefix = "apl_floorplan_scaling.", suffix = ".txt";
  std::error_code ec;
  // Paths are collected first and deleted after the walk, because whether a directory_iterator
  // sees entries removed during the iteration is unspecified.
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The size test matters because prefix and suffix can share the dot:
    // "apl_floorplan_scaling.txt" has 25 characters and passes both name tests, yet the two
    // lengths add up to 26. Without the test the subtraction below would wrap around and the pid
    // would not be a real substring.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) continue;
    const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // At most nine digits keeps std::stol within range on every platform, so it can't throw here.
    // Names with anything but digits between prefix and suffix are left alone.
    if (pid.size() > 9 || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code type;
    if (it->is_regular_file(type) && fio_process_is_gone(std::stol(pid))) stale.push_back(it->path());
  }
  for (const std::filesystem::path& file : stale) std::filesystem::remove(file, ec);
}

}  // namespace

// Besides returning the name, each call sweeps leftover files and points the ini setting at this
// process's file. The name depends only on the pid, so a second call in the same process gives the
// same name; run_partitioner relies on this to remove the file it wrote earlier.
std::string dnc_floorplan_scaling_file()
{
  remove_stale_scaling_files();
  const std::string name = safe_format("apl_floorplan_scaling.{}.txt", ::getpid());
  cfg_set_value("apl_floorplan_scaling_file", name);
  return name;
}

// Uses the cuts of the partitioner file, but one position lower and with a configurable factor:
// with the default of 20, an X cut at 40 becomes "X 39 20 0".
DNC_STEP write_apl_floorplan_scaling(const std::string& path)
{
  const int f = cfg_get_int_value("dnc_apl_scaling_factor", 20);
  return write_cut_lines(path, 1, " " + std::to_string(f) + " 0");
}

// ------------------------------------------------------------ cache file

DNC_STEP write_eplace_cache()
{
  // Each line is "id,x,y", for example "17,12.500000,3.000000". Nodes without a location are left
  // out, so reading the file back doesn't touch them.
  std::string text;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    float x = -1, y = -1;
    if (!node->get_eplace_location(x, y) || (x < 0 && y < 0)) continue;
    text += safe_format("{},{:f},{:f}\n", node->get_id(), x, y);
  }
  if (std::string why = dnc_write_file_whole(k_cache_file, text); !why.empty()) return DNC_STEP::fail(why);
  return {};
}

// A missing file or one that can't be opened is no error: the step succeeds with *loaded false and
// the caller goes on to compute locations. *loaded true means that the file was read to its end,
// not that every node got a location from it.
DNC_STEP read_eplace_cache(bool* loaded)
{
  *loaded = false;
  if (!file_exists(k_cache_file)) return {};
  std::ifstream in(k_cache_file);
  if (!in) return {};
  NLX_ATOM_NETLIST* netlist = top_netlist();
  if (!netlist) return DNC_STEP::fail("no design is loaded");
  // Every line is checked before any location changes.
  std::vector<std::tuple<NLX_ATOM_NODE*, float, float>> updates;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> f = PLEK_DNC::dnc_split_fields(line, ",");
    // Lines without exactly three fields, blank ones included, are skipped silently. A three-field
    // line with a bad number fails the whole load instead.
    if (f.size() != 3) continue;
    const std::optional<int> id = dnc_leading_int(f[0]);
    if (!id || *id < 0)
      return DNC_STEP::fail(
          at_line(k_cache_file, number, safe_format("the atom id '{}' is not a decimal number", f[0])));
    const std::optional<float> x = read_float(f[1]), y = read_float(f[2]);
    if (!x || !y)
      return DNC_STEP::fail(
          at_line(k_cache_file, number, safe_format("the location '{},{}' is not two decimal numbers", f[1], f[2])));
    // An id that the netlist doesn't know is dropped without an error, so a cache that names atoms
    // since removed still loads.
    if (NLX_ATOM_NODE* node = netlist->get_atom_by_id(NLX_ATOM_ID(*id))) updates.emplace_back(node, *x, *y);
  }
  // Reached only once the whole file has parsed, so a failed read leaves every location as it was.
  for (const auto& [node, x, y] : updates) node->set_eplace_location(x, y);
  *loaded = true;
  return {};
}

// ------------------------------------------------------------ custom file

namespace {

using POINT_TABLE = std::unordered_map<std::string, std::pair<int, int>>;

// Index of the first valid box that holds the point, with all four edges inclusive. 0 means "no
// partition": it is returned both when nothing matches and when box 0 matches, so callers accept
// only results above 0.
int box_holding(const std::vector<PLEK_ECO_DNC::DNC_BOX>& boxes, int x, int y)
{
  for (size_t i = 0; i < boxes.size(); ++i) {
    const auto& b = boxes[i];
    if (b.is_valid() && x >= b.lx() && x <= b.hx() && y >= b.ly() && y <= b.hy()) return int(i);
  }
  return 0;
}

// A node without an instance name yields an empty string. Such a node can still be matched through
// its output names in lookup_point.
std::string short_name(const NLX_ATOM_NODE* node)
{
  return node->get_instance_name() ? node->get_instance_name()->get_short_hpath(0) : std::string();
}

// The partition of a name (or one of the node's output names) in a table.
int lookup_point(const std::vector<PLEK_ECO_DNC::DNC_BOX>& boxes, const POINT_TABLE& table, const std::string& name,
                 const NLX_ATOM_NODE* node, int* x, int* y)
{
  // The given name has precedence over the output names, and of the outputs the first one found in
  // the table wins. Passing a null node limits the search to the name itself. x and y are written
  // only on a hit, so a miss leaves the caller's -1 values in place.
  auto it = table.find(name);
  if (it == table.end() && node)
    for (NLX_ATOM_OTERM* out : node->oterms()) {
      if (!out || !out->get_instance_name()) continue;
      it = table.find(out->get_instance_name()->get_short_hpath(0));
      if (it != table.end()) break;
    }
  if (it == table.end()) return 0;
  *x = it->second.first;
  *y = it->second.second;
  return box_holding(boxes, *x, *y);
}

}  // namespace

// Works in two stages: the file is parsed into three name tables and a pattern list, then each
// node is matched against them from the most specific rule to the least. All failures come before
// the first location is set, so a bad line leaves the design's locations unchanged. A missing or
// unopenable file succeeds with *loaded false.
DNC_STEP load_custom_partitions(bool* loaded)
{
  *loaded = false;
  if (!file_exists(k_custom_file)) return {};
  PLEK_DEBUG("Loading partitions from {}...", k_custom_file);
  std::ifstream in(k_custom_file);
  if (!in) return {};
  const PLEK_ECO_DNC::PARTITION_INFO grid;
  if (!grid.ok()) return DNC_STEP::fail(safe_format("{}: no partition grid: {}", k_custom_file, grid.error));
  const std::vector<PLEK_ECO_DNC::DNC_BOX>& boxes = grid.regions;
  // Pattern lines name a partition but no point, so their nodes are put at the middle of the box:
  // x 10..19 gives 14. The list runs parallel to boxes, invalid ones included, so that a partition
  // number indexes both.
  std::vector<std::pair<int, int>> centres;
  for (const auto& b : boxes)
    centres.push_back(b.is_valid() ? std::pair((b.lx() + b.hx()) / 2, (b.ly() + b.hy()) / 2) : std::pair(-1, -1));

  POINT_TABLE exact, syn, hier;
  struct PATTERN {
    boost::regex regex;
    std::string text;
    int pid;
  };
  std::vector<PATTERN> patterns;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> f = PLEK_DNC::dnc_split_fields(line, ",");
    // Two fields are a pattern and a partition number; three are a name and a point. Lines with
    // any other number of fields are ignored.
    if (f.size() == 2) {
      const std::optional<int> pid = dnc_leading_int(f[1]);
      if (!pid)
        return DNC_STEP::fail(
            at_line(k_custom_file, number, safe_format("the partition '{}' is not a decimal number", f[1])));
      // Usable partition numbers run from 1 to boxes.size() - 1. A number outside that range is
      // skipped, not reported, unlike text that isn't a number.
      if (f[0].empty() || *pid <= 0 || *pid >= int(boxes.size())) continue;
      try {
        patterns.push_back({boost::regex(f[0]), f[0], *pid});
      } catch (const boost::regex_error& e) {
        return DNC_STEP::fail(
            at_line(k_custom_file, number, safe_format("'{}' is not a regular expression: {}", f[0], e.what())));
      }
    } else if (f.size() == 3) {
      const std::optional<int> x = dnc_leading_int(f[1]), y = dnc_leading_int(f[2]);
      if (!x || !y)
        return DNC_STEP::fail(
            at_line(k_custom_file, number, safe_format("the point '{},{}' is not two decimal numbers", f[1], f[2])));
      std::string s = f[0];
      // Only points inside a partition above 0 enter the tables, so a table hit later on always
      // gives a positive partition.
      if (s.empty() || box_holding(boxes, *x, *y) <= 0) continue;
      const std::pair point(*x, *y);
      // emplace keeps the entry already present, so when two lines give the same name the earlier
      // one wins. The same holds for the shortened names below.
      exact.emplace(s, point);
      // Shortens the name step by step down to its last '~' and enters each result in syn.
      // "top|reg~2" gives "top|reg~" and "top|reg". The loop changes s, and the '|' search below
      // works on that shortened form, so hier gets "top".
      const size_t p = s.rfind('~');
      if (p != std::string::npos && p > 0) {
        while (s.size() > p) {
          s.pop_back();
          syn.emplace(s, point);
        }
      }
      const size_t q = s.rfind('|');
      if (q != std::string::npos && q > 0) hier.emplace(s.substr(0, q), point);
    }
  }
  if (!top_netlist()) return DNC_STEP::fail("no design is loaded");
  // With its default of on, this setting limits matching to exact names, the flip-flop lookup if
  // enabled, and the patterns. The syn and hier tables are then filled but not consulted.
  const bool exact_only = cfg_is_on("dnc_custom_exact_only", true);
  const bool comb_fixup = cfg_is_on("dnc_custom_comb_fixup", false);
  int counts[8] = {};
  int unmatched = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    const std::string n = short_name(node);
    int x = -1, y = -1, pid = 0;
    // Tries ever shorter beginnings of the node's name, longest first, down to the part before the
    // last separator. For "a~bc" and '~' these are "a~b", "a~" and "a". The full name isn't tried,
    // since lookup_point has already done that. A name without the separator, or with it only at
    // the start, gives 0.
    auto prefixes = [&](const POINT_TABLE& table, char separator) {
      const size_t p = n.rfind(separator);
      if (p == std::string::npos || p == 0) return 0;
      for (size_t len = n.size() - 1; len >= p && len > 0; --len) {
        auto it = table.find(n.substr(0, len));
        if (it != table.end()) {
          x = it->second.first;
          y = it->second.second;
          return box_holding(boxes, x, y);
        }
      }
      return 0;
    };
    // step only selects the counter for the log. The flip-flop lookup with "~.comb" shares counter
    // 1 with the syn table.
    int step = 0;
    if ((pid = lookup_point(boxes, exact, n, node, &x, &y)) > 0)
      step = 0;
    else if (comb_fixup && node->is_ff() && (pid = lookup_point(boxes, exact, n + "~.comb", nullptr, &x, &y)) > 0)
      step = 1;
    else if (!exact_only && (pid = lookup_point(boxes, syn, n, node, &x, &y)) > 0)
      step = 1;
    else if (!exact_only && (pid = lookup_point(boxes, hier, n, node, &x, &y)) > 0)
      step = 2;
    else {
      // Patterns are tried in file order and the first match wins. match_continuous ties the match
      // to the start of the name but not to its end: "cpu" matches "cpu_a" but not "my_cpu".
      for (const PATTERN& pattern : patterns)
        if (boost::regex_search(n, pattern.regex, boost::match_continuous)) {
          pid = pattern.pid;
          PLEK_DEBUG("assign node id={} pid={} xy={},{} regex={} nn={}", node->get_id(), pid,
                     centres[size_t(pid)].first, centres[size_t(pid)].second, pattern.text, n);
          break;
        }
      if (pid > 0)
        step = 3;
      else if (!exact_only && (pid = prefixes(exact, '~')) > 0)
        step = 4;
      else if (!exact_only && (pid = prefixes(syn, '~')) > 0)
        step = 5;
      else if (!exact_only && (pid = prefixes(hier, '|')) > 0)
        step = 6;
    }
    // An unmatched node keeps the location it had before, if any. It is only counted here; the
    // propagation below may still give it a point.
    if (pid <= 0) {
      ++unmatched;
      PLEK_DEBUG("No rule specified for node id={} nn={}", node->get_id(), n);
      continue;
    }
    ++counts[step];
    // Only a pattern match gets here without a point, because each table lookup that succeeds also
    // fills x and y.
    if (x < 0 || y < 0) std::tie(x, y) = centres[size_t(pid)];
    node->set_eplace_location(float(x), float(y));
  }
  PLEK_DEBUG("DNCFB: exact={}", counts[0]);
  PLEK_DEBUG("DNCFB: syn={}", counts[1]);
  PLEK_DEBUG("DNCFB: hier={}", counts[2]);
  PLEK_DEBUG("DNCFB: regexp={}", counts[3]);
  PLEK_DEBUG("DNCFB: short={}", counts[4]);
  PLEK_DEBUG("DNCFB: ssyn={}", counts[5]);
  PLEK_DEBUG("DNCFB: shier={}", counts[6]);
  PLEK_DEBUG("DNCFB: unmatched={}", unmatched);
  PLEK_DEBUG("{} leaves {} nodes unassigned!", k_custom_file, unmatched);
  // Spreads the points from the file to neighbours in the netlist. The has_location test is needed
  // because the proposals can also name nodes that already have a location, and those must keep
  // it.
  if (cfg_is_on("dnc_custom_propagate_eplace_xy", true)) {
    std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>> proposed;
    dnc_propagate_eplace_xy(&proposed);
    for (const auto& [node, xy] : proposed)
      if (!has_location(node)) node->set_eplace_location(float(xy.first), float(xy.second));
  }
  *loaded = true;
  return {};
}

// ------------------------------------------------------------ partitioner

namespace {

// The partitioner's cut file and settings.
DNC_STEP prepare_partitioner_cuts()
{
  cfg_set_value("murl_part_cuts_file", "partitioner_cuts.txt");
  if (cfg_is_on("dnc_cut_stop_at_sectors", false)) {
    cfg_set_int_value("murl_part_load_spine_regions", 1);
    cfg_set_int_value("part_solve_drop_cut_prio_below", 0);
  }
  return write_partitioner_cuts("partitioner_cuts.txt");
}

// The partitioner without early placement (`eco run fit_part`): each core
// atom's location is the middle of its cell, or of its tile when a location
// it had lies in that cell.
DNC_STEP run_partitioner_only(Tcl_Interp* interp)
{
  if (DNC_STEP s = prepare_partitioner_cuts(); !s.ok) return s;
  // The partitions are compiled side by side, so the road waits for the
  // largest: with crossings between cells that do not touch passing through
  // a neighbour (dnc_only_adjacent_connections), each cell takes an equal
  // share of the atoms, unless the project says otherwise (ini
  // part_equal_shares). Otherwise the shares follow the cells' core sites:
  // a crossing between cells that do not touch would get no pin, and on a
  // cut into two cells equal shares gained no time where measured and left
  // a longer critical path.
  const bool adjacent = cfg_is_on("dnc_only_adjacent_connections", false);
  // A value set by the project always wins; otherwise the adjacency setting decides.
  const bool equal = cfg_is_set("part_equal_shares") ? cfg_is_on("part_equal_shares") : adjacent;
  const CFG_SCOPED_VALUE shares("part_equal_shares", equal ? "on" : "off");
  // The cut keeps off the critical paths (the partitioner weighs nets by
  // their criticality) where every crossing gets its pin whichever cells it
  // joins: with crossings through a neighbour, or on a grid of two cells.
  // Elsewhere a critical net kept whole may join cells that do not touch.
  const DNC_PARTITION_CUTS cuts = get_sector_partition_cuts();
  // One cut makes two cells and no cut makes one, so a sum of at most 1 covers both. One X cut
  // plus one Y cut already makes four cells.
  const bool two_cells = cuts.ok() && cuts.x_cuts.size() + cuts.y_cuts.size() <= 1;
  // Held in an optional because the override is conditional but has to outlive the if statement:
  // it must still be in force when the command below runs.
  std::optional<CFG_SCOPED_VALUE> untimed;
  if (!cfg_is_set("part_timing_weight") && !adjacent && !two_cells) untimed.emplace("part_timing_weight", "0");
  std::string result;
  if (!dnc_tcl_eval("eco run fit_part", interp, &result))
    return DNC_STEP::fail("the partitioner (eco run fit_part) failed: " + result);
  return {};
}

// Deals the core nodes out in turn over the rows of the grid, all at x 3 and three above each
// row's lower edge. With Y cuts at 50 and 100 the nodes get y 3, 53, 103, then 3 again. Locations
// that were already set are overwritten.
void fake_placement()
{
  const DNC_PARTITION_CUTS cuts = get_sector_partition_cuts();
  const size_t rows = cuts.y_cuts.size() + 1;
  size_t i = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    if (!dnc_is_core_node(node)) continue;
    const int y = i == 0 ? 3 : cuts.y_cuts[i - 1] + 3;
    node->set_eplace_location(3.0f, float(y));
    PLEK_DEBUG("fake partitioner node={} xy={},{}", node->get_id(), 3, y);
    if (++i == rows) i = 0;
  }
}

}  // namespace

// Gets locations from the first source that applies: the fake placement, the cache or custom file,
// the partitioner alone, or an early-placement run. *placed_now becomes true only in the last
// case, and the pointer may be null. dnc_partitioner_leaves_netlist repeats these choices from the
// settings and must be kept in step with them.
DNC_STEP run_partitioner(Tcl_Interp* interp, bool* placed_now)
{
  if (placed_now) *placed_now = false;
  if (cfg_is_on("dnc_fake_partitioner", false)) {
    fake_placement();
    return {};
  }
  GEN_PROFILER profile(PLEK_TAG, "run_partitioner");
  const bool use_cache = cfg_is_on("dnc_eplace_cache", false);
  bool loaded = false;
  if (use_cache)
    if (DNC_STEP s = read_eplace_cache(&loaded); !s.ok) return s;
  // Runs after the cache has been read, so where both files give a node a point, the custom one
  // stands.
  if (cfg_is_on("dnc_use_custom_partitions", false))
    if (DNC_STEP s = load_custom_partitions(&loaded); !s.ok) return s;
  if (loaded) return {};

  const bool use_partitioner = cfg_is_on("dnc_use_partitioner", true);
  if (use_partitioner && !cfg_is_on("dnc_eplace_before_partitioner", false)) {
    // The partitioner alone decides the cells (it reads the netlist, not
    // the locations); early placement runs once, after the regions hold
    // each partition in its cell (dnc_split_design).
    if (DNC_STEP s = run_partitioner_only(interp); !s.ok) return s;
    if (use_cache)
      if (DNC_STEP s = write_eplace_cache(); !s.ok) return s;
    return {};
  }
  // The static keeps the value seen on the first call. Later calls use it again even though this
  // function itself changes the setting further down.
  static const bool run_fitter_apl_ble = cfg_is_on("run_fitter_apl_ble", true);
  if (run_fitter_apl_ble) cfg_set_value("run_fitter_apl_ble", "on");
  // Both guards are created before the settings change and live until the function returns, so
  // they span the placement run.
  const DNC_SCOPED_INI_SETTING part("part_instead_of_apl_ble");
  const DNC_SCOPED_INI_SETTING ble("run_fitter_apl_ble");
  if (use_partitioner) {
    set_ini_on_off("part_instead_of_apl_ble", true);
    set_ini_on_off("run_fitter_apl_ble", false);
    if (DNC_STEP s = prepare_partitioner_cuts(); !s.ok) return s;
  } else {
    cfg_set_on("apl_custom_floorplan_scaling");
    if (DNC_STEP s = write_apl_floorplan_scaling(dnc_floorplan_scaling_file()); !s.ok) return s;
  }
  // The result is held back, not returned at once, so that the scaling file is removed after a
  // failed run too.
  const DNC_STEP placed = run_early_placement(interp);
  if (!use_partitioner) {
    std::error_code ec;
    std::filesystem::remove(dnc_floorplan_scaling_file(), ec);
  }
  // The split cuts the nodes out by these locations: without them there is
  // no split.
  if (!placed.ok) return placed;
  if (placed_now) *placed_now = true;
  if (use_cache)
    if (DNC_STEP s = write_eplace_cache(); !s.ok) return s;
  return {};
}

// Answers from the settings alone, in the order in which run_partitioner tests them. With the
// cache or the custom file switched on the answer is false whether or not the file exists, since a
// missing file can lead to another path.
bool dnc_partitioner_leaves_netlist()
{
  if (cfg_is_on("dnc_fake_partitioner", false)) return true;
  if (cfg_is_on("dnc_eplace_cache", false) || cfg_is_on("dnc_use_custom_partitions", false)) return false;
  return cfg_is_on("dnc_use_partitioner", true) && !cfg_is_on("dnc_eplace_before_partitioner", false);
}

DNC_STEP run_early_placement(Tcl_Interp* interp)
{
  // The split reads early-placement locations only: the early placement
  // neither routes nor leaves its placement (the atoms stay unplaced, as at
  // the planned stage, so that the cells' membership rules see them as the
  // core logic they are). Whatever it leaves placed goes back here too.
  GEN_PROFILER profile(PLEK_TAG, "run_early_placement", "DNC");
  // Remembers which nodes were unplaced before the run, so that only those are reset afterwards.
  // Nodes that already had a placement are not touched.
  std::vector<NLX_ATOM_NODE*> unplaced_before;
  for (NLX_ATOM_NODE* node : dnc_all_nodes())
    if (node->get_location_index() == NLX_LOCATION_UNPLACED) unplaced_before.push_back(node);
  std::string result;
  const DNC_SCOPED_INI_SETTING locations_only("murl_apl_locations_only", true);
  const bool ok = dnc_tcl_eval("eco run apl", interp, &result);
  // Comes before the test of ok, so that a run that fails halfway has its placements undone as
  // well.
  for (NLX_ATOM_NODE* node : unplaced_before)
    if (node->get_location_index() != NLX_LOCATION_UNPLACED) dnc_set_node_location(node, NLX_LOCATION_UNPLACED, false);
  if (!ok) return DNC_STEP::fail("early placement (eco run apl) failed: " + result);
  return {};
}

// Each cell's share is the atom total split by capacity. With capacities 300 and 100, loads 80 and
// 40 and 10 percent, the shares are 90 and 30 and the limits 100 and 34, so only cell 1 is
// returned. A load list shorter than the capacities counts as zero for the rest. shares may be
// null.
std::vector<size_t> dnc_cells_over_share(const std::vector<int64_t>& capacity, const std::vector<int64_t>& load,
                                         int percent, std::vector<double>* shares)
{
  std::vector<size_t> over;
  if (shares) shares->assign(capacity.size(), 0.0);
  int64_t atoms = 0, sites = 0;
  for (size_t c = 0; c < capacity.size(); ++c) {
    sites += capacity[c];
    if (c < load.size()) atoms += load[c];
  }
  // Avoids dividing by zero. The shares have already been filled with zeros, so the caller still
  // gets one value per cell.
  if (sites == 0 || atoms == 0) return over;
  for (size_t c = 0; c < capacity.size(); ++c) {
    const double share = double(atoms) * double(capacity[c]) / double(sites);
    if (shares) (*shares)[c] = share;
    const int64_t held = c < load.size() ? load[c] : 0;
    // The extra 1.0 allows one atom beyond the percentage, which matters for tiny shares: a cell
    // with no capacity may hold one atom, but two put it over.
    if (double(held) > share * (1.0 + percent / 100.0) + 1.0) over.push_back(c);
  }
  return over;
}

// Fills *out step by step, so after a failure its contents are incomplete and must not be used.
// The capacities are computed from the grid and therefore come last.
DNC_STEP dnc_balance_grid(DNC_BALANCE_GRID* out)
{
  const DNC_PARTITION_CUTS cuts = get_sector_partition_cuts();
  if (!cuts.ok()) return DNC_STEP::fail(cuts.error);
  TREN_ENV* env = TREN_ENV::get_env();
  const DEV_DEVICE* device = env ? env->get_dev_device() : nullptr;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!die) return DNC_STEP::fail("the design has no device");
  std::string why;
  if (!place_make_cut_grid(die->get_width(), die->get_height(), cuts.x_cuts, cuts.y_cuts, &out->grid, &why))
    return DNC_STEP::fail("no partition grid: " + why);
  out->percent = cfg_get_int_value("dnc_apl_max_imbalance", 10);
  // Zero is accepted and leaves only the one-atom allowance of dnc_cells_over_share.
  if (out->percent < 0)
    return DNC_STEP::fail(
        safe_format("dnc_apl_max_imbalance {} is below 0 (a percentage over the share)", out->percent));
  out->capacity = place_cell_capacities(*die, out->grid);
  return {};
}

DNC_STEP check_early_placement_balance()
{
  DNC_BALANCE_GRID b;
  if (DNC_STEP s = dnc_balance_grid(&b); !s.ok) return s;
  // One counter per capacity entry, indexed by the cell numbers of the same grid.
  std::vector<int64_t> load(b.capacity.size(), 0);
  int64_t atoms = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    if (!dnc_is_core_node(node)) continue;
    const auto at = location_of(node);
    const int cell = at ? b.grid.cell_of(at->first, at->second) : -1;
    // Atoms without a location or outside the grid are left out of both the cell's load and the
    // total. The shares therefore describe the located atoms only, and missing locations don't
    // make this check fail.
    if (cell < 0) continue;
    ++load[size_t(cell)];
    ++atoms;
  }
  std::vector<double> shares;
  const std::vector<size_t> over = dnc_cells_over_share(b.capacity, load, b.percent, &shares);
  if (over.empty()) return {};
  std::string list;
  for (size_t c : over) {
    const DEV_BOX box = b.grid.cell_box(int(c));
    list += safe_format("{}the cell x {}..{}, y {}..{} holds {} core atoms, its share is {:.0f}",
                        list.empty() ? "" : "; ", box.lx(), box.hx(), box.ly(), box.hy(), load[c], shares[c]);
  }
  return DNC_STEP::fail(
      safe_format("early placement did not spread the design over the partitions ({} core atoms; at most {}% over a "
                  "share in proportion to the cell's core sites, ini dnc_apl_max_imbalance): {}",
                  atoms, b.percent, list));
}

DNC_STEP dnc_zsf_flow_run_apl_from_scratch(Tcl_Interp* interp)
{
  if (!cfg_is_on("dnc_zsf_flow_run_apl_from_scratch", true)) {
    PLEK_DEBUG("Skip!");
    return {};
  }
  // Clears every location, not just those of core nodes, so nothing from an earlier run remains to
  // be taken for a result of the new one. When the setting above is off, the step succeeds and the
  // old locations stay.
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) node->set_eplace_location(-1.0f, -1.0f);
  set_ini_on_off("part_instead_of_apl_ble", false);
  return run_early_placement(interp);
}

// ------------------------------------------------------------ missing locations

void dnc_propagate_eplace_xy(std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>>* map)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_propagate_eplace_xy");
  // Results go into the map only; no node is changed here, and callers decide which proposals to
  // apply. Entries left from an earlier use are dropped first.
  map->clear();
  cfg_set_on("BRV_DEPOPULATE_CHECK_REGION_OVERLAP");
  const std::vector<NLX_ATOM_NODE*> nodes = dnc_all_nodes();
  // Stricter than located below: a location can be passed on only when both coordinates are
  // non-negative. A node at (5, -1) thus neither receives a proposal in the rounds nor serves as a
  // source for one. Proposals made earlier are preferred to the node's own location.
  auto usable = [&](NLX_ATOM_NODE* n) -> std::optional<std::pair<int, int>> {
    if (!n) return std::nullopt;
    auto it = map->find(n);
    std::optional<std::pair<int, int>> xy = it != map->end() ? std::optional(it->second) : location_of(n);
    if (xy && xy->first >= 0 && xy->second >= 0) return xy;
    return std::nullopt;
  };
  auto located = [&](NLX_ATOM_NODE* n) { return map->count(n) > 0 || has_location(n); };
  // Gives one entry per connected input, not per distinct node. A node that drives two inputs of
  // the same neighbour has two entries and so doesn't pass the single-sink rule.
  auto sinks = [](NLX_ATOM_NODE* n) {
    std::vector<NLX_ATOM_NODE*> out;
    for (NLX_ATOM_OTERM* o : n->oterms()) {
      if (!o || o->is_global()) continue;
      for (NLX_ATOM_ITERM* s : o->fanout(NLX_TRAVERSE_LOCAL))
        if (s && !s->is_global()) out.push_back(s->get_my_node());
    }
    return out;
  };
  int iterations = 0, total = 0;
  // Each round tries the rules in order: the only sink, then a source, then any sink. A weaker
  // rule runs only when the stronger ones added nothing, and any success goes back to the
  // strongest. If a drives only b, b drives only c, and c has a location, visiting a first takes
  // two rounds plus a final empty one. The loop ends because a node enters the map at most once.
  while (true) {
    ++iterations;
    int entered = 0;
    // Entries made earlier in the same pass are already visible through usable, so the order of
    // the nodes can affect both the round count and the chosen point.
    for (NLX_ATOM_NODE* n : nodes) {
      if (located(n)) continue;
      const std::vector<NLX_ATOM_NODE*> s = sinks(n);
      if (s.size() == 1)
        if (auto xy = usable(s.front())) {
          (*map)[n] = *xy;
          ++entered;
        }
    }
    if (entered == 0)
      for (NLX_ATOM_NODE* n : nodes) {
        if (located(n)) continue;
        for (NLX_ATOM_ITERM* in : n->iterms()) {
          if (!in || in->is_global()) continue;
          NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
          if (auto xy = src ? usable(src->get_my_node()) : std::nullopt) {
            (*map)[n] = *xy;
            ++entered;
            break;
          }
        }
      }
    if (entered == 0)
      for (NLX_ATOM_NODE* n : nodes) {
        if (located(n)) continue;
        for (NLX_ATOM_NODE* s : sinks(n))
          if (auto xy = usable(s)) {
            (*map)[n] = *xy;
            ++entered;
            break;
          }
      }
    total += entered;
    if (entered == 0) break;
  }
  PLEK_DEBUG("propagate_eplace_xy took {} iterations and added {} coords", iterations, total);
  if (!cfg_is_on("dnc_custom_propagate_chains", true)) return;
  std::unordered_set<NLX_ATOM_NODE*> visited;
  // Gives a whole chain the point of its first atom in node order, replacing proposals made above.
  // Members that have their own location get an entry too, and a chain whose first atom has none
  // gets (-1, -1). Callers therefore have to check has_location before they apply an entry.
  for (NLX_ATOM_NODE* n : nodes) {
    if (visited.count(n) || !CUT_LCELL_UTIL::is_atom_part_of_chain(n)) continue;
    auto it = map->find(n);
    const std::pair<int, int> xy = it != map->end() ? it->second : location_of(n).value_or(std::pair(-1, -1));
    for (NLX_ATOM_NODE* a : CUT_LCELL_UTIL::get_atoms_in_chain(n)) {
      (*map)[a] = xy;
      visited.insert(a);
    }
  }
}

// More than a count: a core node whose constraint allows exactly one tile gets that tile as its
// location here and is not counted. Calling this can therefore lower the number of missing
// locations by itself.
int count_nodes_without_eplace_location()
{
  int count = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    if (!dnc_is_core_node(node) || has_location(node)) continue;
    const DEV_BOX box = node_location_box(node);
    if (box.is_valid() && box.lx() == box.hx() && box.ly() == box.hy()) {
      node->set_eplace_location(float(box.lx()), float(box.ly()));
      continue;
    }
    // Logs the first 19 nodes only, to keep the output short on large designs.
    if (++count < 20) PLEK_DEBUG("node missing eplace coordinates id={} name={}", node->get_id(), short_name(node));
  }
  PLEK_DEBUG("set_missing_eplace_locations found {} nodes without eplace locations", count);
  return count;
}

// Fills gaps from the best source to the crudest: a constraint to one tile, an optional new
// placement run, neighbours in the netlist, and at last the middle of the constraint box or
// device. The count is taken again after each stage, so later stages run only while core nodes are
// still missing.
DNC_STEP set_missing_eplace_locations(Tcl_Interp* interp, bool allow_rerun)
{
  GEN_PROFILER profile(PLEK_TAG, "set_missing_eplace_locations");
  if (!top_netlist()) return DNC_STEP::fail("no design is loaded");
  int count = count_nodes_without_eplace_location();
  if (count == 0) return {};
  if (cfg_is_on("dnc_rerun_apl", false) && allow_rerun) {
    // The new run starts from nothing: locations that were present are cleared along with the
    // gaps. This needs both the setting, which is off by default, and the caller's permission.
    for (NLX_ATOM_NODE* node : dnc_all_nodes()) node->set_eplace_location(-1.0f, -1.0f);
    set_ini_on_off("part_instead_of_apl_ble", false);
    std::string result;
    if (!dnc_tcl_eval("eco run apl", interp, &result))
      return DNC_STEP::fail("early placement (eco run apl) failed: " + result);
    count = count_nodes_without_eplace_location();
  }
  if (count != 0 && cfg_is_on("dnc_missing_propagate_eplace_xy", true)) {
    std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>> proposed;
    dnc_propagate_eplace_xy(&proposed);
    int set = 0;
    for (const auto& [node, xy] : proposed)
      if (!has_location(node) && xy.first >= 0 && xy.second >= 0) {
        node->set_eplace_location(float(xy.first), float(xy.second));
        ++set;
      }
    PLEK_DEBUG("set_missing_eplace_locations propagated locations to {} nodes", set);
    count = count_nodes_without_eplace_location();
  }
  if (count == 0) return {};
  std::string why;
  const DNC_DEVICE_CACHE* device = dnc_init_device_cache(&why);
  if (!device) return DNC_STEP::fail(why);
  int set = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    if (!dnc_is_core_node(node) || has_location(node)) continue;
    const DEV_BOX box = node_location_box(node);
    // The middle is rounded up for an even width: x 10..19 gives 15, while 10..12 gives 11.
    // Without a valid box the node goes to the centre of the device, so a width of 100 gives x 50.
    const int x = box.is_valid() ? box.lx() + (box.hx() - box.lx() + 1) / 2 : device->device_width / 2;
    const int y = box.is_valid() ? box.ly() + (box.hy() - box.ly() + 1) / 2 : device->device_height / 2;
    node->set_eplace_location(float(x), float(y));
    ++set;
  }
  PLEK_DEBUG("set_missing_eplace_locations added locations to {} nodes", set);
  return {};
}

}  // namespace PLEK_DNC
