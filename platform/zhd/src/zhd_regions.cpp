/*
 * Turns place-region assignments of the open project into boxes, finds the region that governs an
 * instance or atom, and writes a text report of the routing elements in use. MANAGER is one shared
 * object that get() refills from the project each time; its lookups climb from the innermost
 * hierarchy level outwards and fall back to the top's region. The report takes its data from the
 * current environment and device, not from the regions, and returns an error text that is empty on
 * success.
 */
#include "zhd/zhd_regions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace GOWEN {

namespace {

// The result views the caller's text, so it is valid only as long as that text.
std::string_view trim(std::string_view s)
{
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Boxes are separated by ";" and may be written "X0 Y0 X9 Y9" or "0 0 9 9". On failure *boxes
// keeps the ones read before the bad part.
bool parse_region_boxes(std::string_view text, std::vector<BOX>* boxes, std::string* error)
{
  boxes->clear();
  size_t start = 0;
  // The "<=" gives empty text one pass, which ends in an error rather than an empty list. An empty
  // part between two boxes is an error too.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string part(trim(text.substr(start, end - start)));
    // The ";" after the last box may end the text ("0 0 9 9;").
    if (part.empty() && end == text.size() && !boxes->empty()) break;
    BOX b;
    int used = 0;
    // %n stores how many characters were read and is not counted in the result. For "X1 Y2 X3 Y4z"
    // four numbers match, but used is 11 and the size 12, so the trailing letter is refused.
    const bool lettered = std::sscanf(part.c_str(), "X%d Y%d X%d Y%d%n", &b.x1, &b.y1, &b.x2, &b.y2, &used) == 4 &&
                          size_t(used) == part.size();
    used = 0;
    // %d would also take a sign, so the digit test keeps "-1 0 3 3" out of the bare form.
    const bool bare = !lettered && std::isdigit(static_cast<unsigned char>(part.empty() ? ' ' : part[0])) &&
                      std::sscanf(part.c_str(), "%d %d %d %d%n", &b.x1, &b.y1, &b.x2, &b.y2, &used) == 4 &&
                      size_t(used) == part.size();
    if (!lettered && !bare) {
      *error = fmt::format("\"{}\" is not a box \"X<x1> Y<y1> X<x2> Y<y2>\"", part);
      return false;
    }
    // Equal corners are allowed: "X3 Y4 X3 Y4" is a box of one tile.
    if (b.x1 > b.x2 || b.y1 > b.y2) {
      *error = fmt::format("the box \"{}\" has its first corner above or right of its second", part);
      return false;
    }
    boxes->push_back(b);
    start = end + 1;
  }
  return true;
}

// Reloads on every call, so iterators from an earlier call are invalid after the next one. With no
// project open the region list becomes empty.
MANAGER& MANAGER::get()
{
  static MANAGER manager;
  std::vector<std::pair<std::string, std::string>> assignments;
  if (const ZHD_PROJECT* project = zhd_get_open_project())
    for (const ZHD_ASSIGNMENT& a : project->assignments().instance_assignments(ZHD_PLACE_REGION))
      assignments.emplace_back(a.to, a.value);
  manager.load(assignments);
  return manager;
}

// m_by_target holds indexes into m_regions, which stay right when the vector grows and moves its
// elements. A value that cannot be parsed goes to m_problems, and an earlier good region of the
// same target stays.
void MANAGER::load(const std::vector<std::pair<std::string, std::string>>& assignments)
{
  m_regions.clear();
  m_by_target.clear();
  m_problems.clear();
  for (const auto& [target, value] : assignments) {
    REGION region;
    // An empty target stands for the top, stored under the key "|".
    region.name = target.empty() ? "|" : target;
    std::string error;
    if (!parse_region_boxes(value, &region.boxes, &error)) {
      m_problems.push_back(fmt::format("the {} assignment of \"{}\": {}", ZHD_PLACE_REGION, region.name, error));
      continue;
    }
    // "|ua" is ua: a leading "|" names the top's child.
    const std::string key = region.name.size() > 1 && region.name.front() == '|' ? region.name.substr(1) : region.name;
    // "ua" and "|ua" share a key; the later assignment takes over the earlier one's place, so no
    // index shifts.
    auto [it, added] = m_by_target.emplace(key, m_regions.size());
    if (added)
      m_regions.push_back(std::move(region));
    else
      m_regions[it->second] = std::move(region);
  }
}

// Returns the region of the nearest enclosing level, or the end for null, the root or no match.
// The top's own region is left to the callers.
MANAGER::ITER MANAGER::find_below_top(const ARX_INSTANCE_NAME* instance) const
{
  if (!instance || instance->is_root()) return end_regions();
  // The levels as written, joined by "|": a flattened netlist keeps its
  // hierarchy in its names ("ua|q[3]" is one level that lies under ua).
  std::string written = instance->get_unit_name();
  for (const ARX_INSTANCE_NAME* n = instance->get_parent(); n && !n->is_root(); n = n->get_parent())
    written = n->get_unit_name() + "|" + written;
  // For "ua|ub|q[3]" this tries the whole text, then "ua|ub", then "ua". The test for end > 0 also
  // keeps end - 1 from wrapping.
  for (size_t end = written.size(); end != std::string::npos && end > 0; end = written.rfind('|', end - 1)) {
    auto it = m_by_target.find(written.substr(0, end));
    if (it != m_by_target.end()) return m_regions.begin() + std::ptrdiff_t(it->second);
  }
  // Reached only when no written path matched; it climbs the same levels again with their short
  // paths.
  for (const ARX_INSTANCE_NAME* n = instance; n && !n->is_root(); n = n->get_parent()) {
    auto it = m_by_target.find(n->get_short_hpath(0));
    if (it != m_by_target.end()) return m_regions.begin() + std::ptrdiff_t(it->second);
  }
  return end_regions();
}

MANAGER::ITER MANAGER::top_region() const
{
  auto it = m_by_target.find("|");
  return it == m_by_target.end() ? end_regions() : m_regions.begin() + std::ptrdiff_t(it->second);
}

MANAGER::ITER MANAGER::get_region_iter(const ARX_INSTANCE_NAME* instance) const
{
  if (m_regions.empty()) return end_regions();
  // A null instance finds nothing below the top and so gets the top's region, while a null atom
  // gets none.
  const ITER below = find_below_top(instance);
  return below != end_regions() ? below : top_region();
}

MANAGER::ITER MANAGER::get_region_iter(const NLX_ATOM_NODE* node) const
{
  if (m_regions.empty() || !node) return end_regions();
  // The atom's own path, then the instance of each block it lies in, inside out.
  for (const NLX_ATOM_NODE* n = node; n;) {
    // The top's region waits until all enclosing blocks have been tried; taken earlier, it would
    // hide a region set on an outer block.
    const ITER found = find_below_top(n->get_instance_name());
    if (found != end_regions()) return found;
    const NLX_ATOM_NETLIST* netlist = n->get_parent_netlist();
    n = netlist ? netlist->get_parent_blackbox() : nullptr;
  }
  return top_region();
}

}  // namespace GOWEN

// ------------------------------------------------------------ wire maps

std::string GLOM_VPR_FACADE::write_wire_maps_report(const std::string& name) const
{
  namespace fs = std::filesystem;
  if (name.empty()) return "the report needs a file name";
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const RGV_ROUTE_INFO* route = device ? device->get_die_info()->get_route_info() : nullptr;
  if (!routing || !route) return "no design with routing is loaded";
  // Each routing element the records use, once (a pipeline register splits
  // its element into two records).
  std::set<uint32_t> used;
  for (int32_t r = 0; r < routing->record_count(); ++r)
    if (routing->is_routing_element(r)) used.insert(routing->element_gid(r));
  std::map<std::string, std::pair<uint16_t, size_t>> per_kind;  // name -> (kind, used)
  std::map<std::string, std::map<std::pair<int, int>, size_t>> per_tile;
  for (uint32_t gid : used) {
    const std::string kind(route->get_element_type_name(gid));
    auto& entry = per_kind[kind];
    // Rewritten for each element of the name; the device total below is looked up with the last
    // one.
    entry.first = route->get_dev_element_from_gid(gid);
    ++entry.second;
    ++per_tile[kind][route->get_xy(gid)];
  }
  const int width = route->get_width(), height = route->get_height();
  std::string out = fmt::format("Wire maps of revision {}\n", env->get_revision());
  out += fmt::format("Device tiles: {} x {}\n", width, height);
  out += fmt::format("Routing elements in use: {} of {}\n\n", used.size(), route->get_num_elements());
  out += fmt::format("{:<16} {:>10} {:>10} {:>8}\n", "Kind", "Used", "Device", "Use %");
  for (const auto& [kind, entry] : per_kind) {
    const uint32_t total = route->get_num_elements(entry.first);
    // 25 used of 200 prints 12.50; a total of zero prints 0.00 instead of dividing by it.
    out += fmt::format("{:<16} {:>10} {:>10} {:>8.2f}\n", kind, entry.second, total,
                       total ? 100.0 * double(entry.second) / double(total) : 0.0);
  }
  for (const auto& [kind, tiles] : per_tile) {
    out += fmt::format("\nMap of {} (elements in use per tile; top row Y{}, left column X0)\n", kind, height - 1);
    // Counts down so that Y0 is the bottom row, as the map's heading says.
    for (int y = height - 1; y >= 0; --y) {
      std::string line = fmt::format("Y{:<4}", y);
      for (int x = 0; x < width; ++x) {
        auto it = tiles.find({x, y});
        line += fmt::format(" {:>3}", it == tiles.end() ? size_t(0) : it->second);
      }
      out += line + "\n";
    }
  }
  const fs::path target(name);
  // Written beside the target and renamed at the end, so a failed write does not leave a partial
  // report under the final name.
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return fmt::format("cannot create \"{}\"", temporary.string());
    file << out;
    // Pushes buffered text out first; otherwise a full disk might only show at close, after the
    // test.
    file.flush();
    if (!file) {
      file.close();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return fmt::format("cannot write \"{}\"", temporary.string());
    }
  }
  std::error_code error;
  // The block above has ended, so the stream is closed before the file is renamed.
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fmt::format("cannot rename \"{}\" to \"{}\": {}", temporary.string(), name, error.message());
  }
  return {};
}

namespace GLOM_ENV {
// The result is null without an environment, so callers must test it. The object is static, but
// its report looks up the environment anew on each call.
const GLOM_VPR_FACADE* get_vpr_facade()
{
  static const GLOM_VPR_FACADE facade;
  return TREN_ENV::get_env() ? &facade : nullptr;
}
}  // namespace GLOM_ENV
