// The routing checks of the edit context: check_route_regions finds the
// routing elements of connections inside placement regions that are driven
// from outside the boxes that apply to the connection; create_wire_maps_report
// has the router facade write the wire maps of the design's routing.
#include <map>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "dev/dev_utils.h"
#include "dev/rgv_route.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_get_info.h"
#include "plek_eco_lur.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_tcl.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_regions.h"

namespace {

using REGION_BOXES = std::vector<GOWEN::BOX>;

// Adds the boxes of the instance's region to `boxes` when it differs from the
// region of `limit` (boxes contained in a listed one are left out); empties
// the list when the instance lies in no region.
void find_instance_regions(const GOWEN::MANAGER& manager, REGION_BOXES& boxes, const ARX_INSTANCE_NAME* instance,
                           const ARX_INSTANCE_NAME* limit)
{
  const auto region = manager.get_region_iter(instance);
  if (region == manager.end_regions()) {
    boxes.clear();
    return;
  }
  if (!limit || manager.get_region_iter(limit) == region) return;
  for (const GOWEN::BOX& box : region->boxes) {
    bool inside = false;
    for (const GOWEN::BOX& listed : boxes) inside = inside || listed.contains(box);
    if (!inside) boxes.push_back(box);
  }
}

const ARX_INSTANCE_NAME* common_ancestor(const ARX_INSTANCE_NAME* a, const ARX_INSTANCE_NAME* b)
{
  auto depth = [](const ARX_INSTANCE_NAME* n) {
    int d = 0;
    for (; n; n = n->get_parent()) ++d;
    return d;
  };
  int da = depth(a), db = depth(b);
  for (; da > db; --da) a = a->get_parent();
  for (; db > da; --db) b = b->get_parent();
  while (a != b) {
    a = a->get_parent();
    b = b->get_parent();
  }
  return a;
}

// The boxes a connection's routing must stay in: the region of the lowest
// common ancestor of its ends, with the ends' own regions where they differ;
// none (anything goes) when the ancestor lies in no region.
REGION_BOXES find_path_regions(const GOWEN::MANAGER& manager, const NLX_ATOM_OTERM* source, const NLX_ATOM_ITERM* sink)
{
  const ARX_INSTANCE_NAME* a = source->get_my_node()->get_instance_name();
  const ARX_INSTANCE_NAME* b = sink->get_my_node()->get_instance_name();
  if (!a || !b) return {};
  const ARX_INSTANCE_NAME* ancestor = common_ancestor(a, b);
  const auto region = ancestor ? manager.get_region_iter(ancestor) : manager.end_regions();
  if (region == manager.end_regions() || region->boxes.empty()) return {};
  REGION_BOXES boxes = region->boxes;
  find_instance_regions(manager, boxes, a, ancestor);
  find_instance_regions(manager, boxes, b, ancestor);
  return boxes;
}

struct REGION_CHECK {
  const NLX_RE_ROUTING& routing;
  const RGV_ROUTE_INFO& route;
  CUT_DEV_CLOCK_REGION_LOOKUP clocks;

  // The first routing element on the way from `start` to the root that is
  // driven from outside every box; none when the walk meets clock-region
  // routing first or nothing is outside.
  std::optional<uint32_t> violating_element(int32_t start, const REGION_BOXES& boxes) const
  {
    for (int32_t r = start; r != -1; r = routing.get_parent(r)) {
      if (!routing.is_routing_element(r)) continue;
      const uint32_t gid = routing.element_gid(r);
      if (clocks.is_clock_region_routing_gid(gid, &route)) return std::nullopt;
      if (boxes.empty()) continue;
      const RGV_ROUTE_ELEMENT_PTR element = route.get_route_element(gid);
      if (!element) continue;
      const auto [x, y] = CUT_DEV_DRIVER_LOCATION_UTIL::get_driver_location(element);
      bool inside = false;
      for (const GOWEN::BOX& box : boxes) inside = inside || box.contains(x, y);
      if (!inside) return gid;
    }
    return std::nullopt;
  }
};

std::string port_text(const NLX_ATOM_ITERM* t)
{
  return safe_format("{}:{}[{}]", t->get_my_node()->get_string_hpath(),
                     nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type())), unsigned(t->get_literal_index()));
}

bool parse_check_route_regions(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS&)
{
  const GOWEN::MANAGER& manager = GOWEN::MANAGER::get();
  if (!manager.ok()) {
    const std::string reason = manager.problems().front();
    query_word_fail(interp, "check_route_regions", reason);
    set_query_text(interp, "ECO: check_route_regions: " + reason);
    return false;
  }
  const NLX_RE_ROUTING* routing = get_chip_routing();
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!routing || !die) PLEK_INTERNAL_ERROR("routing");
  REGION_CHECK check{*routing, *die->get_route_info(), {}};
  check.clocks.load_clock_region_mapping_from_rgv(die->get_place_info(), die->get_route_info(), 3,
                                                  device->get_basic_info().get_base_family_enum());
  std::vector<const NLX_ATOM_ITERM*> violating;
  std::map<uint32_t, std::vector<std::pair<const NLX_ATOM_ITERM*, const NLX_ATOM_OTERM*>>> elements;
  size_t clean = 0;
  for (int32_t root : routing->roots()) {
    const NLX_RE_ROUTING_PORT_REF root_ref = routing->get_port_ref(root);
    const NLX_ATOM_OTERM* source = root_ref.is_output_atom_port() ? root_ref.get_oterm() : nullptr;
    if (source && manager.get_region_iter(source->get_my_node()->get_instance_name()) == manager.end_regions())
      continue;
    for (int32_t leaf : routing->leaves(root)) {
      const NLX_RE_ROUTING_PORT_REF ref = routing->get_port_ref(leaf);
      const NLX_ATOM_ITERM* sink = ref.is_input_atom_port() ? ref.get_iterm() : nullptr;
      REGION_BOXES boxes;
      if (sink) {
        if (manager.get_region_iter(sink->get_my_node()->get_instance_name()) == manager.end_regions()) continue;
        if (source) boxes = find_path_regions(manager, source, sink);
      } else if (!source) {
        // A tree of routing elements alone (a clock spine kept for later
        // use) joins no ports: nothing of it belongs to a region.
        continue;
      }
      const std::optional<uint32_t> bad = check.violating_element(leaf, boxes);
      if (!bad) {
        ++clean;
        continue;
      }
      if (sink && (violating.empty() || violating.back() != sink)) violating.push_back(sink);
      elements[*bad].emplace_back(sink, source);
    }
  }
  PLEK_DEBUG("num violating iterms: {}, num non-violating iterms: {}", violating.size(), clean);
  for (const auto& [gid, pairs] : elements) {
    PLEK_DEBUG("found violating RE with gid {}", gid);
    for (const auto& [sink, source] : pairs)
      PLEK_DEBUG("on path from {} to {}", source ? source->get_my_node()->get_string_hpath() : "[none]",
                 sink ? sink->get_my_node()->get_string_hpath() : "[none]");
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const NLX_ATOM_ITERM* t : violating) {
    const std::string text = port_text(t);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text.data(), int(text.size())));
  }
  Tcl_SetObjResult(interp, list);
  return true;
}

bool parse_create_wire_maps_report(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  const GLOM_VPR_FACADE* facade = GLOM_ENV::get_vpr_facade();
  if (!facade) PLEK_INTERNAL_ERROR("vpr_facade");
  const std::string name = eco_word_arg(args, 1);
  const std::string problem = facade->write_wire_maps_report(name);
  if (!problem.empty()) return query_word_fail(interp, "create_wire_maps_report", problem);
  return true;
}

const PLEK_ECO_WORD k_route_region_words[] = {
    {"check_route_regions", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::FLOW, PLEK_RESULT::CODE, parse_check_route_regions},
    {"create_wire_maps_report", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_create_wire_maps_report},
};
PLEK_REGISTER_ECO_WORDS(k_route_region_words);

}  // namespace
