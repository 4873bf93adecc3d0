// The partition grid of a divide-and-conquer split and the cuts it stands on.
#include "plek_eco_dnc_grid.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "gen/gen.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_utils.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"
#include "zhd/zhd_project.h"

namespace {

// Cuts of one axis sorted; a duplicate or a cut outside 1..size-1 is refused.
bool check_axis(std::vector<int>* cuts, int size, char axis, std::string* why)
{
  std::sort(cuts->begin(), cuts->end());
  for (size_t i = 0; i < cuts->size(); ++i) {
    const int c = (*cuts)[i];
    // A cut is the first column or row of the cell beyond it, so a cut at 0 would leave the first
    // cell empty and a cut at `size` the last one.
    if (c < 1 || c > size - 1) {
      *why = safe_format("the {} cut {} lies outside the device (1..{})", axis, c, size - 1);
      return false;
    }
    // Sorting has put equal cuts side by side. Let through, the pair 5, 5 would give build() a
    // cell from 5 to 4, which its min/max would turn into 4..5, overlapping both neighbours.
    if (i > 0 && (*cuts)[i - 1] == c) {
      *why = safe_format("the {} cut {} is given twice", axis, c);
      return false;
    }
  }
  return true;
}

// Why the cut command `c` is a partition-count word the split does not take
// ("DNC100", "N5"), or "" when it is none: the count is named, not a cut
// the command never asked for.
std::string partition_count_word_problem(const std::string& c)
{
  for (const char* prefix : {"DNC", "N"}) {
    const std::string_view p(prefix);
    // The bare prefix is no count: without digits behind it, all_of over an empty range would be
    // true.
    if (!c.starts_with(p) || c.size() == p.size()) continue;
    if (!std::all_of(c.begin() + std::ptrdiff_t(p.size()), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      continue;
    return safe_format(
        "the cut command '{}' asks for {} partitions, a count the split does not make by count: {}2, {}3, {}4, {}6 "
        "or {}8 (or X<column> and Y<row> cuts for another grid)",
        c, c.substr(p.size()), prefix, prefix, prefix, prefix, prefix);
  }
  return {};
}

// The partition count ini dnc_np (3 when unset) of a die of `height` rows:
// false with why when it is no whole number, below 2, or asks for more rows
// of partitions than the die has rows.
bool read_partition_count(int height, int* n, std::string* why)
{
  const std::string text = cfg_get_value("dnc_np");
  if (text.empty()) {
    *n = 3;
    return true;
  }
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would refuse
  // a good value.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Text left after the digits ("4x") is refused as well as text without digits. The INT_MAX and
  // INT_MIN tests matter where long is wider than int, since the value is narrowed afterwards.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || v > INT_MAX || v < INT_MIN) {
    *why = safe_format("the partition count dnc_np='{}' is no whole number", text);
    return false;
  }
  *n = int(v);
  if (*n < 2) {
    *why = safe_format("the partition count dnc_np={} is below 2", *n);
    return false;
  }
  // Must stay the same formula as in cuts_from_partition_count: 2 gives 1 row, 3 gives 3, 8 gives
  // 4. With more rows than the die has, height / rows there would be 0 and the equal-row cuts
  // would all fall on 0.
  const int rows = *n == 3 ? 3 : *n / 2;
  if (rows > height) {
    *why = safe_format("the partition count dnc_np={} asks for {} rows of partitions, and the device has {} rows", *n,
                       rows, height);
    return false;
  }
  return true;
}

}  // namespace

// Tries each selection of rows - 1 starts and keeps the cheapest. For starts 20, 40, 60, 3 rows
// and height 90 the target is 30: {20, 40} costs 100 + 100 + 400 = 600, {20, 60} costs 100 + 100 +
// 0 = 200 and {40, 60} also 200, so {20, 60} wins as the earlier one. The number of selections is
// m choose k, which grows fast with many sector rows.
std::vector<int> PLEK_DNC::sector_aligned_row_cuts(const std::vector<int>& ys, int rows, int height)
{
  const int k = rows - 1;
  const int m = int(ys.size());
  if (k < 1 || k > m) return {};
  const int64_t target = height / rows;
  // An upper bound: with starts inside the die and at least one die row per partition row, a
  // selection costs less than this, so the first one tried is taken. The sums are 64 bits wide
  // because squared heights add up here.
  int64_t best_cost = int64_t(rows) * height * height;
  std::vector<int> best;
  std::vector<int> pick(static_cast<size_t>(k), 0);
  for (int i = 0; i < k; ++i) pick[size_t(i)] = i;
  while (true) {
    std::vector<int> starts;
    for (int i : pick) starts.push_back(ys[size_t(i)]);
    std::sort(starts.begin(), starts.end());
    int64_t cost = 0;
    int64_t last = 0;
    for (int s : starts) {
      cost += (s - last - target) * (s - last - target);
      last = s;
    }
    // The last row has no cut at its end; it runs to the die's edge and must count too, or a
    // selection crowded near the bottom would look cheap.
    cost += (height - last - target) * (height - last - target);
    // The strict comparison keeps the earlier of two equally good selections, which makes the
    // result repeatable for the same starts.
    if (cost < best_cost) {
      best_cost = cost;
      best = starts;
    }
    // Steps to the next selection: find the rightmost index that can still grow, raise it and line
    // up those behind it. With m = 4 and k = 2, {0, 3} has its last index at the limit 3, so index
    // 0 becomes 1 and the next selection is {1, 2}. When no index can grow, the search is over.
    int i = k - 1;
    while (i >= 0 && pick[size_t(i)] == m - k + i) --i;
    if (i < 0) break;
    ++pick[size_t(i)];
    for (int j = i + 1; j < k; ++j) pick[size_t(j)] = pick[size_t(j) - 1] + 1;
  }
  return best;
}

PLEK_DNC::DNC_PARTITION_CUTS PLEK_DNC::cuts_from_partition_count(int n, bool sector, std::vector<int> xs,
                                                                 std::vector<int> ys, int width, int height,
                                                                 std::optional<double> zipper)
{
  DNC_PARTITION_CUTS r;
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  // The x position is settled by overriding: the middle of the die first, then the zipper, then
  // the middle sector column, so the last one available wins. It matters for an even n alone.
  double x = width / 2;
  if (zipper) x = *zipper;
  // The start of the middle sector column; the first sector column starts
  // at the die's edge, which cuts nothing (a die of one sector column).
  if (sector && !xs.empty() && xs[xs.size() / 2] > 0) {
    // With column starts 0, 40, 80, 120 the index is 4 / 2 = 2 and the cut falls on 80.
    x = xs[xs.size() / 2];
    PLEK_DEBUG("SECTOR_XCUT={}", x);
  }
  // Adding 0.5 rounds a fractional zipper position to the nearest column, 60.5 to 61. The one x
  // cut doubles the rows computed below: n = 8 gives 2 columns of 4 rows.
  if (n % 2 == 0) r.x_cuts.push_back(int(x + 0.5));
  const int rows = n == 3 ? 3 : n / 2;
  if (rows > 1) {
    // Row cuts on sector rows: the starts of the sector rows inside the die
    // (the first row starts at the edge and is no cut). A die with fewer
    // sector rows than the rows asked for is cut into equal rows.
    std::vector<int> inner;
    // A start at 0 or past the die would be refused later by check_axis, so it must not be offered
    // as a candidate.
    for (int v : ys)
      if (v > 0 && v < height) inner.push_back(v);
    if (sector && !inner.empty()) r.y_cuts = sector_aligned_row_cuts(inner, rows, height);
    // Still empty when sector cuts are off, when there is no inner start, or when there are fewer
    // inner starts than cuts needed.
    if (r.y_cuts.empty()) {
      if (sector && !inner.empty())
        PLEK_DEBUG("dnc_np={} asks for {} rows, but the device has {} sector rows: equal rows", n, rows,
                   inner.size() + 1);
      // The division rounds down and the last row takes the remainder: height 100 in 3 rows cuts
      // at 33 and 66, giving rows of 33, 33 and 34.
      for (int i = 1; i < rows; ++i) r.y_cuts.push_back(i * (height / rows));
    }
  }
  return r;
}

// Failures come back in `error`, and the cut lists may hold values even then, so callers must test
// ok() before using them.
PLEK_DNC::DNC_PARTITION_CUTS PLEK_DNC::get_sector_partition_cuts()
{
  DNC_PARTITION_CUTS r;
  const DNC_DEVICE_CACHE* device = dnc_init_device_cache(&r.error);
  if (!device) return r;
  const int width = device->device_width, height = device->device_height;
  const DNC_CUT_COMMAND command = get_dnc_cut_command();
  if (!command.ok()) {
    r.error = command.error;
    return r;
  }
  const std::string& c = command.command;
  if (!c.empty()) {
    PLEK_DEBUG("get_cut_lines cmd={}", c);
    // Sector tokens begin with S and so go to the device query, as do the partition-count words.
    if (c[0] == 'X' || c[0] == 'Y') {
      if (!parse_xy_cut_tokens(c, width, height, &r.x_cuts, &r.y_cuts, &r.error)) return r;
    } else {
      const CUT_LINES lines = TREN_DEVICE_QUERIES(device->device).get_cut_lines_from_dnc_cut_command(c);
      r.x_cuts = lines.x_lines;
      r.y_cuts = lines.y_lines;
      // The query's result carries no reason here, so no line on either axis is taken as failure.
      // A count word is complained about only at this point; one the query turns into cuts passes.
      if (r.x_cuts.empty() && r.y_cuts.empty()) {
        r.error = partition_count_word_problem(c);
        if (r.error.empty())
          r.error =
              safe_format("the cut command '{}' gives no cut (X<column>, Y<row>, SX<sector>, SY<sector> tokens)", c);
        return r;
      }
    }
  } else {
    int n = 0;
    if (!read_partition_count(height, &n, &r.error)) return r;
    std::vector<int> xs, ys;
    const JIV::SECTOR_SPACE_TRANSFORM t = JIV::QI::create_sector_space_transform(device->device);
    // Both axes need at least two boundaries, a start and an end. Otherwise both lists stay empty
    // and the cuts come from the zipper or the middle and from equal rows.
    if (t.m_boundaries.size() == 2 && t.m_boundaries[0].size() >= 2 && t.m_boundaries[1].size() >= 2) {
      // The last boundary is left out because it closes the last sector and starts none: 0, 50,
      // 100 becomes the starts 0, 50.
      xs.assign(t.m_boundaries[0].begin(), t.m_boundaries[0].end() - 1);
      ys.assign(t.m_boundaries[1].begin(), t.m_boundaries[1].end() - 1);
    }
    for (int v : xs) PLEK_DEBUG("SECTOR_XB={}", v);
    for (int v : ys) PLEK_DEBUG("SECTOR_YB={}", v);
    if (device->zipper) PLEK_DEBUG("ZIPPER={}", *device->zipper);
    const DNC_PARTITION_CUTS made =
        cuts_from_partition_count(n, cfg_is_on("dnc_use_sector_cuts", true), xs, ys, width, height, device->zipper);
    r.x_cuts = made.x_cuts;
    r.y_cuts = made.y_cuts;
  }
  // The three sources of cuts meet here, so whichever was used, the lists leave sorted, free of
  // duplicates and inside the die, as build() needs them. The y axis is not checked once x has
  // failed, so `error` keeps the first reason.
  if (!check_axis(&r.x_cuts, width, 'x', &r.error) || !check_axis(&r.y_cuts, height, 'y', &r.error)) return r;
  for (int v : r.x_cuts) PLEK_DEBUG("DCP_CUTX={}", v);
  for (int v : r.y_cuts) PLEK_DEBUG("DCP_CUTY={}", v);
  return r;
}

// ------------------------------------------------------------ the grid

namespace PLEK_ECO_DNC {

std::string dnc_partition_name(int id) { return "dcp_" + std::to_string(id); }

bool is_dnc_partition_name(const std::string& name) { return name.size() >= 4 && name.starts_with("dcp_"); }

bool is_dnc_partition(const ZHD_PARTITION* partition)
{
  return partition && is_dnc_partition_name(partition->get_name());
}

PARTITION_INFO::PARTITION_INFO()
{
  const PLEK_DNC::DNC_PARTITION_CUTS cuts = PLEK_DNC::get_sector_partition_cuts();
  // The device is asked for again because the cuts do not carry its size. When the cuts failed it
  // stays null, and the branch below leaves a grid of the top only.
  const PLEK_DNC::DNC_DEVICE_CACHE* device = cuts.ok() ? PLEK_DNC::dnc_init_device_cache(&error) : nullptr;
  if (!cuts.ok()) error = cuts.error;
  if (!device) {
    pnames = {""};
    regions = {DNC_BOX()};
    return;
  }
  build(cuts.x_cuts, cuts.y_cuts, device->device_width, device->device_height);
  // DNC_PARTITION assignments of the blackbox instances of the design.
  ZHD_PROJECT* project = zhd_get_open_project();
  TREN_ENV* env = TREN_ENV::get_env();
  // Without an open project or environment the grid is still valid and `error` stays empty; it
  // just has no assignment keys.
  if (!project || !env) return;
  std::map<std::string, std::string> assigned;
  for (const ZHD_ASSIGNMENT& a : project->assignments().instance_assignments("DNC_PARTITION")) {
    std::string path;
    // emplace keeps the first assignment when several name the same instance path.
    if (zhd_partition_instance_path(a.to, &path)) assigned.emplace(path, a.value);
  }
  if (assigned.empty()) return;
  for (NLX_ATOM_NETLIST* netlist : env->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* box : netlist->blackboxes()) {
      // The assignment is matched by the full path, but stored under the short path, since that is
      // the key get_partition_id(node) looks up.
      auto it = assigned.find(box->get_string_hpath());
      if (it != assigned.end() && box->get_instance_name())
        add_partition_assignment(box->get_instance_name()->get_short_hpath(0), it->second);
    }
}

PARTITION_INFO::PARTITION_INFO(const std::vector<int>& x_cuts, const std::vector<int>& y_cuts, int width, int height)
{
  // Copies, because check_axis sorts what it is given. Comparing them with the arguments
  // afterwards exposes unsorted input: {40, 20} comes back as {20, 40}, differs and is refused.
  std::vector<int> xs = x_cuts, ys = y_cuts;
  if (width < 1 || height < 1)
    error = safe_format("the device size {}x{} is empty", width, height);
  else if (check_axis(&xs, width, 'x', &error) && check_axis(&ys, height, 'y', &error) && xs == x_cuts &&
           ys == y_cuts) {
    build(xs, ys, width, height);
    return;
  } else if (error.empty()) {
    error = "the cuts are not in ascending order";
  }
  pnames = {""};
  regions = {DNC_BOX()};
}

// Expects cuts that check_axis has passed. `pnames` and `regions` grow together, so an id indexes
// both.
void PARTITION_INFO::build(const std::vector<int>& xs, const std::vector<int>& ys, int width, int height)
{
  const int nx = int(xs.size()), ny = int(ys.size());
  const int cells = (nx + 1) * (ny + 1);
  pnames = {""};
  regions = {DNC_BOX()};
  for (int f = 1; f <= cells; ++f) {
    // Example: x cut 50 and y cuts 30, 60 on a 100 x 90 die make 6 cells in columns of 3. Id 5
    // gets xi = 4 / 3 = 1 and yi = 4 % 3 = 1, hence the box 50,30 to 99,59.
    const int xi = (f - 1) / (ny + 1), yi = (f - 1) % (ny + 1);
    const int xmin = xi == 0 ? 0 : xs[size_t(xi - 1)];
    const int xmax = xi < nx ? xs[size_t(xi)] - 1 : width - 1;
    const int ymin = yi == 0 ? 0 : ys[size_t(yi - 1)];
    const int ymax = yi < ny ? ys[size_t(yi)] - 1 : height - 1;
    const DNC_BOX box(std::min(xmin, xmax), std::min(ymin, ymax), std::max(xmin, xmax), std::max(ymin, ymax));
    PLEK_DEBUG("Using region {},{} - {},{} for pid={} and num_partitions={}", box.lx(), box.ly(), box.hx(), box.hy(), f,
               cells);
    regions.push_back(box);
    pnames.push_back(dnc_partition_name(f));
  }
  // Starts at 1 so that the top's empty name does not become a key.
  for (size_t i = 1; i < pnames.size(); ++i) {
    pid_by_name.emplace(pnames[i], int(i));
    PLEK_DEBUG("add_spid: nn={} id={}", pnames[i], i);
  }
}

bool PARTITION_INFO::add_partition_assignment(const std::string& short_path, const std::string& value)
{
  std::string rest = value;
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The two prefixes are dropped in this order, so "DCP_DNC_4" gives 4, while "dnc_dcp_4" leaves
  // "dcp_4" and is unreadable.
  if (rest.starts_with("dcp_")) rest.erase(0, 4);
  if (rest.starts_with("dnc_")) rest.erase(0, 4);
  const std::optional<int> number = PLEK_DNC::dnc_leading_int(rest);
  if (!number) {
    PLEK_DEBUG("Invalid DNC_PARTITION={}", value);
    return false;
  }
  if (*number <= 0) return false;
  PLEK_DEBUG("add_spid: nn={} id={}", short_path, *number);
  // The number is not compared with the size of the grid, so users must check it before indexing
  // `regions`, as dnc_check_placement does.
  pid_by_name.emplace(short_path, *number);
  return true;
}

int PARTITION_INFO::get_partition_id(const NLX_ATOM_NODE* node) const
{
  if (!node || !node->get_instance_name()) return -1;
  return get_partition_id(node->get_instance_name()->get_short_hpath(0));
}

int PARTITION_INFO::get_partition_id(const std::string& name) const
{
  auto it = pid_by_name.find(name);
  return it == pid_by_name.end() ? -1 : it->second;
}

// Counts distinct lower corners: boxes starting at x 0, 50 and y 0, 30, 60 give (2, 3). The top's
// empty box has to be skipped, or its corner would add a column or row.
std::pair<int, int> PARTITION_INFO::get_grid_size() const
{
  std::set<int> xs, ys;
  for (const DNC_BOX& box : regions) {
    if (!box.is_valid()) continue;
    PLEK_DEBUG("DNC region {},{}-{},{}", box.lx(), box.ly(), box.hx(), box.hy());
    xs.insert(box.lx());
    ys.insert(box.ly());
  }
  return {int(xs.size()), int(ys.size())};
}

int PARTITION_INFO::partition_at(int x, int y) const
{
  // Id 0 is left out because it is the answer when nothing matches. The boxes of a built grid do
  // not overlap, so the first hit is the only one.
  for (size_t i = 1; i < regions.size(); ++i) {
    const DNC_BOX& b = regions[i];
    if (x >= b.lx() && x <= b.hx() && y >= b.ly() && y <= b.hy()) return int(i);
  }
  return 0;
}

int PARTITION_INFO::dnc_check_placement(std::string* outside) const
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_check_placement");
  int misplaced = 0;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  // With no design or no die nothing can be compared, so 0 here means unchecked, not well placed.
  if (!design || !die) return 0;
  for (const auto& p : design->partitions()) {
    if (!p || p->is_top() || !is_dnc_partition(p.get()) || !p->get_netlist()) continue;
    const NLX_ATOM_NODE* box = p->get_netlist()->get_parent_blackbox();
    if (!box) PLEK_INTERNAL_ERROR("pbox");
    const int pid = get_partition_id(box);
    // Catches both an unknown box (-1) and a number past the grid, before `regions` is indexed.
    // The return drops what was counted so far.
    if (pid <= 0 || pid >= int(regions.size())) {
      if (outside) *outside = p->get_name();
      return -1;
    }
    const DNC_BOX& b = regions[size_t(pid)];
    for (NLX_ATOM_NODE* node : p->get_netlist()->nodes()) {
      // The all-ones index marks an unplaced node, which cannot be misplaced.
      if (node->get_location_index() == uint32_t(-1)) continue;
      const auto xy = location_xy(die, node->get_location_index());
      if (!xy) continue;
      const auto [x, y] = *xy;
      if (x >= b.lx() && x <= b.hx() && y >= b.ly() && y <= b.hy()) continue;
      // The increment sits in the condition so that counting goes on after logging stops: 250
      // misplaced nodes give 99 log lines and the result 250.
      if (++misplaced < 100)
        PLEK_DEBUG("DNC_BAD: node placed outside region id={} xy={},{} box={},{}-{},{}", node->get_id(), x, y, b.lx(),
                   b.ly(), b.hx(), b.hy());
    }
  }
  return misplaced;
}

}  // namespace PLEK_ECO_DNC
