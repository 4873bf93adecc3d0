// The location constraints and placement regions of a design, read from the
// revision's assignments when the design is built:
//   set_location_assignment X3_Y4_N6 -to <atom>     an exact location
//   set_location_assignment X3_Y4 -to <atom>        a tile
//   set_location_assignment "X1 Y1 X4 Y4" -to <atom> a box of tiles
//   set_location_assignment CUSTOM_REGION_X1_Y1_X4_Y4 -to <atom>   the same box
//   set_instance_assignment -name PLACE_REGION "X1 Y1 X4 Y4[; X6 Y1 X7 Y2]" -to <instance>
//   set_instance_assignment -name PLACE_REGION "1 1 4 4;6 1 7 2;" -to <instance>
//   set_instance_assignment -name PLACE_REGION "FILE:<file>" -to <instance>  (the text in a file
//                                                      of the project folder)
//   set_instance_assignment -name CORE_ONLY_PLACE_REGION ON -to <instance>  (the region holds
//                                                      no pad, clock buffer or PLL)
// An atom lies in the region of its nearest ancestor instance (itself
// included; then the instance of the block it lies in; "|" is the top) that
// has one, as GOWEN::MANAGER reads them. An atom is named by its path or by
// its levels' names as written, joined by "|".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_regions.h"

namespace {

namespace fs = std::filesystem;

// A CUSTOM_REGION_X<x1>_Y<y1>_X<x2>_Y<y2> location: the box of tiles.
std::optional<NLX_TILE_BOX> custom_region(const std::string& text)
{
  NLX_TILE_BOX b;
  int used = 0;
  if (std::sscanf(text.c_str(), "CUSTOM_REGION_X%d_Y%d_X%d_Y%d%n", &b.xmin, &b.ymin, &b.xmax, &b.ymax, &used) != 4 ||
      size_t(used) != text.size() || b.xmin > b.xmax || b.ymin > b.ymax)
    return std::nullopt;
  return b;
}

// The text of a region kept in a file of the project folder
// (PLACE_REGION "FILE:<name>").
bool region_from_file(const std::string& name, std::string* text, std::string* error)
{
  const fs::path rel = fs::path(name).lexically_normal();
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (rel.is_absolute() || rel.empty() || *rel.begin() == "..") {
    *error = fmt::format("the region file \"{}\" lies outside the project folder", name);
    return false;
  }
  if (!project) {
    *error = fmt::format("the region file \"{}\" needs an open project", name);
    return false;
  }
  std::ifstream in(fs::path(project->get_directory()) / rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in) {
    *error = fmt::format("the region file \"{}\" cannot be read", name);
    return false;
  }
  *text = s.str();
  while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back()))) text->pop_back();
  return true;
}

// A region target as the region table keys it ("|ua" is ua).
std::string region_key(const std::string& target)
{
  return target.size() > 1 && target.front() == '|' ? target.substr(1) : target;
}

bool inside_die(const NLX_TILE_BOX& b, const DEV_DIE_INFO* die)
{
  const RGV_PLACE_INFO* pi = die->get_place_info();
  return b.xmin >= 0 && b.ymin >= 0 && b.xmax < pi->get_width() && b.ymax < pi->get_height();
}

// The levels' names joined by "|", unescaped.
std::string written_path(const ARX_INSTANCE_NAME* iname)
{
  std::string path = iname->get_unit_name();
  for (const ARX_INSTANCE_NAME* n = iname->get_parent(); n && !n->is_root(); n = n->get_parent())
    path = n->get_unit_name() + "|" + path;
  return path;
}

// The constraints of every atom (`only` null: the table is filled afresh,
// and every assignment that cannot be used is a problem), or of the atoms
// of `only` (the rest of the table is kept; the problems were said when the
// design was built).
std::vector<std::string> apply_constraints(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                           const boost::unordered_flat_set<const NLX_ATOM_NODE*>* only)
{
  std::vector<std::string> problems;
  NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
  if (!only) table.clear_all();
  const bool any = std::any_of(store.all().begin(), store.all().end(), [](const ZHD_ASSIGNMENT& a) {
    return a.kind == ZHD_ASSIGNMENT_KIND::LOCATION ||
           (a.kind == ZHD_ASSIGNMENT_KIND::INSTANCE && a.name == ZHD_PLACE_REGION);
  });
  if (!any) return problems;
  const DEV_DEVICE* device = design.device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  std::unordered_map<std::string, NLX_ATOM_NODE*> by_name;
  std::vector<std::pair<std::string, NLX_ATOM_NODE*>> leaves;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_deleted() || n->is_hierarchical() || (only && !only->contains(n))) continue;
      std::string name = n->get_string_hpath();
      by_name.emplace(name, n);
      // The name as written too: its levels joined by "|" ("ua|q[3]").
      if (const ARX_INSTANCE_NAME* iname = n->get_instance_name()) by_name.emplace(written_path(iname), n);
      leaves.emplace_back(std::move(name), n);
    }
  auto describe = [](const ZHD_ASSIGNMENT& a) { return zhd_assignment_line(a); };

  for (const ZHD_ASSIGNMENT& a : store.all()) {
    if (a.kind != ZHD_ASSIGNMENT_KIND::LOCATION) continue;
    auto it = by_name.find(a.to);
    if (it == by_name.end()) {
      if (only) continue;
      problems.push_back(fmt::format("{}: no atom is named \"{}\"; the constraint is ignored", describe(a), a.to));
      continue;
    }
    if (!die) {
      problems.push_back(fmt::format("{}: the design has no device; the constraint is ignored", describe(a)));
      continue;
    }
    NLX_LOCATION_CONSTRAINT c;
    c.location_text = a.value;
    c.source_text = describe(a);
    DEV_LOCATION loc;
    const DEV_LOCATION_KIND kind = die->parse_location_name(a.value, &loc);
    std::vector<GOWEN::BOX> boxes;
    std::string box_error;
    if (kind == DEV_LOCATION_KIND_SUBLOC) {
      c.locked = {loc.x, loc.y, loc.x, loc.y};
      c.exact = die->location_to_index(loc, kind);
    } else if (kind == DEV_LOCATION_KIND_BLOCK) {
      c.locked = {loc.x, loc.y, loc.x, loc.y};
    } else if (GOWEN::parse_region_boxes(a.value, &boxes, &box_error) && boxes.size() == 1) {
      c.locked = {boxes[0].x1, boxes[0].y1, boxes[0].x2, boxes[0].y2};
    } else if (std::optional<NLX_TILE_BOX> custom = custom_region(a.value)) {
      c.locked = *custom;
    } else {
      problems.push_back(
          fmt::format("{}: \"{}\" is neither a location of {} (X<x>_Y<y>_N<n>, X<x>_Y<y>) nor a box "
                      "(\"X<x1> Y<y1> X<x2> Y<y2>\", CUSTOM_REGION_X<x1>_Y<y1>_X<x2>_Y<y2>); the "
                      "constraint is ignored",
                      describe(a), a.value, device->get_part_name()));
      continue;
    }
    if (!inside_die(c.locked, die)) {
      problems.push_back(fmt::format("{}: \"{}\" lies outside the device {}; the constraint is ignored", describe(a),
                                     a.value, device->get_part_name()));
      continue;
    }
    table.set(it->second->get_id(), std::move(c));
  }

  // Regions: each assignment read once (a value kept in a file belongs to
  // the partition tools), then every atom takes the region of its nearest
  // ancestor that has one.
  std::vector<std::pair<std::string, std::string>> readable;
  for (const ZHD_ASSIGNMENT& a : store.instance_assignments(ZHD_PLACE_REGION)) {
    std::string value = a.value;
    std::string error;
    if (value.rfind("FILE:", 0) == 0 && !region_from_file(value.substr(5), &value, &error)) {
      problems.push_back(fmt::format("{}: {}; the region is ignored", describe(a), error));
      continue;
    }
    std::vector<GOWEN::BOX> boxes;
    if (!GOWEN::parse_region_boxes(value, &boxes, &error)) {
      problems.push_back(fmt::format("{}: {}; the region is ignored", describe(a), error));
      continue;
    }
    const bool inside = die && std::all_of(boxes.begin(), boxes.end(), [&](const GOWEN::BOX& b) {
                          return inside_die({b.x1, b.y1, b.x2, b.y2}, die);
                        });
    if (!inside) {
      problems.push_back(fmt::format("{}: \"{}\" lies outside the device{}; the region is ignored", describe(a), value,
                                     device ? " " + device->get_part_name() : std::string()));
      continue;
    }
    readable.emplace_back(a.to, value);
  }
  if (readable.empty()) return problems;
  GOWEN::MANAGER regions;
  regions.load(readable);
  std::vector<int> ids;
  for (const GOWEN::REGION& r : regions.regions()) {
    // A region the table holds already (by name) is used again.
    const std::vector<NLX_PLACE_REGION>& held = table.regions();
    int id = -1;
    if (only)
      for (size_t i = 0; i < held.size() && id < 0; ++i)
        if (held[i].name == r.name) id = int(i);
    if (id < 0) {
      NLX_PLACE_REGION region{r.name, {}};
      for (const GOWEN::BOX& b : r.boxes) region.boxes.push_back({b.x1, b.y1, b.x2, b.y2});
      id = table.add_region(std::move(region));
    }
    ids.push_back(id);
  }
  // A region marked CORE_ONLY_PLACE_REGION ON holds the core logic of its
  // instance; pads, clock buffers and PLLs below it are placed freely.
  std::unordered_set<std::string> core_only;
  for (const ZHD_ASSIGNMENT& a : store.instance_assignments("CORE_ONLY_PLACE_REGION"))
    if (a.value == "ON" || a.value == "on") core_only.insert(region_key(a.to));
  std::vector<bool> used(ids.size(), false);
  for (const auto& [name, node] : leaves) {
    const auto it = regions.get_region_iter(node);
    if (it == regions.end_regions()) continue;
    if ((node->is_io() || node->is_clkbuf() || node->is_pll()) && core_only.contains(region_key(it->name))) continue;
    // A CUSTOM_REGION location pins the atom where it is meant to stay (the
    // debug logic of a tap revision, where the fitted design has it): it
    // holds even outside the region of its instance.
    if (const NLX_LOCATION_CONSTRAINT* pinned = table.get(node->get_id());
        pinned && pinned->location_text.rfind("CUSTOM_REGION_", 0) == 0)
      continue;
    const size_t index = size_t(it - regions.begin_regions());
    used[index] = true;
    NLX_LOCATION_CONSTRAINT c = table.get(node->get_id()) ? *table.get(node->get_id()) : NLX_LOCATION_CONSTRAINT{};
    c.region = ids[index];
    if (c.source_text.empty()) c.source_text = fmt::format("PLACE_REGION of {}", it->name);
    table.set(node->get_id(), std::move(c));
  }
  for (size_t i = 0; i < used.size(); ++i)
    if (!used[i] && !only)
      problems.push_back(fmt::format("set_instance_assignment -name PLACE_REGION -to {}: no atom lies at or below "
                                     "\"{}\"; the region holds nothing",
                                     regions.regions()[i].name, regions.regions()[i].name));
  return problems;
}

}  // namespace

std::vector<std::string> zhd_apply_location_constraints(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design)
{
  return apply_constraints(store, design, nullptr);
}

void zhd_apply_location_constraints_to(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                       const std::vector<NLX_ATOM_NODE*>& atoms)
{
  // Asked once per atom of the design: a flat set (a partition's import
  // passes tens of thousands).
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> only(atoms.begin(), atoms.end());
  if (!only.empty()) apply_constraints(store, design, &only);
}
