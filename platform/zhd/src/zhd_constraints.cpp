// The location constraints and placement regions of a design, read from the
// revision's assignments when the design is built:
//   set_location_assignment X3_Y4_N6 -to <atom>     an exact location
//   set_location_assignment X3_Y4 -to <atom>        a tile
//   set_location_assignment "X1 Y1 X4 Y4" -to <atom> a box of tiles
//   set_instance_assignment -name PLACE_REGION "X1 Y1 X4 Y4[; X6 Y1 X7 Y2]" -to <atom or instance>
// A region holds the atom of that name and every atom below it in the
// hierarchy ("<name>|...").
#include <algorithm>
#include <regex>
#include <unordered_map>

#include <fmt/format.h>

#include "dev/dev.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_env.h"

namespace {

std::vector<NLX_TILE_BOX> parse_boxes(const std::string& text, bool* ok)
{
  static const std::regex box(R"(^\s*[Xx](\d{1,6})\s+[Yy](\d{1,6})\s+[Xx](\d{1,6})\s+[Yy](\d{1,6})\s*$)");
  std::vector<NLX_TILE_BOX> out;
  *ok = false;
  size_t start = 0;
  for (;;) {
    const size_t semi = text.find(';', start);
    const std::string part = text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    std::smatch m;
    if (!std::regex_match(part, m, box)) return {};
    NLX_TILE_BOX b{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    if (!b.is_valid()) return {};
    out.push_back(b);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  *ok = !out.empty();
  return out;
}

bool inside_die(const NLX_TILE_BOX& b, const DEV_DIE_INFO* die)
{
  const RGV_PLACE_INFO* pi = die->get_place_info();
  return b.xmin >= 0 && b.ymin >= 0 && b.xmax < pi->get_width() && b.ymax < pi->get_height();
}

}  // namespace

std::vector<std::string> zhd_apply_location_constraints(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design)
{
  std::vector<std::string> problems;
  NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
  table.clear_all();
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
      if (n->is_deleted() || n->is_hierarchical()) continue;
      std::string name = n->get_string_hpath();
      by_name.emplace(name, n);
      leaves.emplace_back(std::move(name), n);
    }
  auto describe = [](const ZHD_ASSIGNMENT& a) { return zhd_assignment_line(a); };

  for (const ZHD_ASSIGNMENT& a : store.all()) {
    if (a.kind != ZHD_ASSIGNMENT_KIND::LOCATION) continue;
    auto it = by_name.find(a.to);
    if (it == by_name.end()) {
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
    bool boxes_ok = false;
    if (kind == DEV_LOCATION_KIND_SUBLOC) {
      c.locked = {loc.x, loc.y, loc.x, loc.y};
      c.exact = die->location_to_index(loc, kind);
    } else if (kind == DEV_LOCATION_KIND_BLOCK) {
      c.locked = {loc.x, loc.y, loc.x, loc.y};
    } else if (std::vector<NLX_TILE_BOX> b = parse_boxes(a.value, &boxes_ok); boxes_ok && b.size() == 1) {
      c.locked = b.front();
    } else {
      problems.push_back(fmt::format("{}: \"{}\" is neither a location of {} (X<x>_Y<y>_N<n>, X<x>_Y<y>) nor a box "
                                     "\"X<x1> Y<y1> X<x2> Y<y2>\"; the constraint is ignored",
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

  for (const ZHD_ASSIGNMENT& a : store.instance_assignments(ZHD_PLACE_REGION)) {
    // A region kept in a file belongs to the partition tools.
    if (a.value.rfind("FILE:", 0) == 0) continue;
    bool ok = false;
    std::vector<NLX_TILE_BOX> boxes = parse_boxes(a.value, &ok);
    if (!ok) {
      problems.push_back(fmt::format("{}: \"{}\" is not a list of boxes \"X<x1> Y<y1> X<x2> Y<y2>\" separated by "
                                     "\";\"; the region is ignored",
                                     describe(a), a.value));
      continue;
    }
    if (!die || !std::all_of(boxes.begin(), boxes.end(), [&](const NLX_TILE_BOX& b) { return inside_die(b, die); })) {
      problems.push_back(fmt::format("{}: \"{}\" lies outside the device{}; the region is ignored", describe(a),
                                     a.value, device ? " " + device->get_part_name() : std::string()));
      continue;
    }
    std::vector<NLX_ATOM_NODE*> members;
    const std::string below = a.to + "|";
    for (const auto& [name, node] : leaves)
      if (name == a.to || name.rfind(below, 0) == 0) members.push_back(node);
    if (members.empty()) {
      problems.push_back(fmt::format("{}: no atom is named \"{}\" or lies below it; the region is ignored",
                                     describe(a), a.to));
      continue;
    }
    const int id = table.add_region({a.to, std::move(boxes)});
    for (NLX_ATOM_NODE* n : members) {
      NLX_LOCATION_CONSTRAINT c = table.get(n->get_id()) ? *table.get(n->get_id()) : NLX_LOCATION_CONSTRAINT{};
      c.region = id;
      if (c.source_text.empty()) c.source_text = describe(a);
      table.set(n->get_id(), std::move(c));
    }
  }
  return problems;
}
