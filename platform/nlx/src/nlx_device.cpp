/*
 * Ties netlist atoms and their terms to the sites, pins and routing elements of the device, and
 * measures the insertion path of a routed tree. An atom's type gives its site class, which the
 * location test needs; a term's port gives its device pin, which the search for the routing
 * elements at that pin needs. One location test serves both the yes/no query and the worded
 * message, so the two cannot disagree. The path measurement stands apart: it climbs a routing tree
 * from each leaf to the source, then adds up delay and distance on the way back down.
 */
#include "nlx/nlx_device.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "dev/dev_clock.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"

// Several atom types may share one site class. A type without a case gives -1, which location_fit
// turns into NO_SITE_CLASS, so a new atom type cannot be put on a place location until it has a
// case here.
int nlx_node_site_class(const NLX_ATOM_NODE* n)
{
  switch (n->get_atom_type()) {
    case NLX_ATOM_TYPE_LCELL_COMB:
    case NLX_ATOM_TYPE_LOGIC_MODULE: return DEV_SITE_LUT;
    case NLX_ATOM_TYPE_LUTRAM: return DEV_SITE_LUTRAM;
    case NLX_ATOM_TYPE_FF: return DEV_SITE_REGISTER;
    case NLX_ATOM_TYPE_RAM: return DEV_SITE_RAM;
    case NLX_ATOM_TYPE_MAC: return DEV_SITE_MAC;
    case NLX_ATOM_TYPE_IOPAD: return DEV_SITE_IO_PAD;
    case NLX_ATOM_TYPE_IBUF: return DEV_SITE_IO_IBUF;
    case NLX_ATOM_TYPE_OBUF: return DEV_SITE_IO_OBUF;
    case NLX_ATOM_TYPE_PLL: return DEV_SITE_PLL;
    case NLX_ATOM_TYPE_CLKBUF:
    case NLX_ATOM_TYPE_CLK_GATE:
    case NLX_ATOM_TYPE_SECTOR_CLK_GATE: return DEV_SITE_CLKBUF;
    case NLX_ATOM_TYPE_CLK_PULSE: return DEV_SITE_CLK_PULSE;
    case NLX_ATOM_TYPE_JTAG: return DEV_SITE_CFG;
    default: return -1;
  }
}

// Outputs are settled first, by the kind of atom and the term's slot; inputs go by port type
// alone, apart from the carry input. No value means the term has no pin on the device: the atom is
// hierarchical or the port has no case. nlx_term_pin_elements then answers with an empty set.
std::optional<DEV_PIN> nlx_term_device_pin(const NLX_ATOM_TERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  if (n->is_hierarchical()) return std::nullopt;
  if (t->is_output()) {
    // A PLL's output k is the site's clock output k, whichever outputs the atom has.
    if (n->is_pll()) return DEV_PIN{DEV_PIN_OUT, t->get_literal_index()};
    // A logic cell's sum leaves on the cell's output like its LUT output
    // (a chain cell uses SUMOUT, never COMBOUT); its carry output leaves over
    // its position's carry output.
    if (n->is_lcell_comb() && t->get_port_type() == NLX_OPORT::SUMOUT) return DEV_PIN{DEV_PIN_OUT, 0};
    if (n->is_lcell_comb() && t->get_port_type() == NLX_OPORT::COUT)
      return DEV_PIN{DEV_PIN_OUT, uint16_t(DEV_LAB::CARRY_OUT_PIN)};
    // Other outputs use their slot in the atom as the pin number, so slot 1 is output pin 1. A
    // term the atom does not list has no pin.
    size_t slot = n->get_slot(t);
    if (slot == NLX_ATOM_NODE::npos) return std::nullopt;
    return DEV_PIN{DEV_PIN_OUT, uint16_t(slot)};
  }
  uint16_t type = t->get_port_type();
  uint16_t lit = t->get_literal_index();
  namespace P = NLX_IPORT;
  // Relies on the port types DATAA to DATAH being consecutive: DATAA + 2 becomes data pin 2.
  // NLX_FIXTURE::add_atom counts up from DATAA in the same way.
  if (type >= P::DATAA && type <= P::DATAH) return DEV_PIN{DEV_PIN_DATA, uint16_t(type - P::DATAA)};
  // A LUT's carry input comes over its position's carry input.
  if (type == P::ARITH && lit == 0 && n->is_lcell_comb())
    return DEV_PIN{DEV_PIN_DATA, uint16_t(DEV_LAB::CARRY_IN_PIN)};
  // Pin numbers count within the atom's own site, so ports of different atom types can share one:
  // CLK_PULSE_DELAY and PAD_FROM_PORT are both data pin 1.
  switch (type) {
    case P::D:
    case P::OBUF_DATA:
    case P::IBUF_PAD:
    case P::PAD_FROM_OBUF:
    case P::PLL_REFCLK:
    case P::CLKBUF_IN:
    case P::CLK_PULSE_DIRECT: return DEV_PIN{DEV_PIN_DATA, 0};
    case P::CLK_PULSE_DELAY: return DEV_PIN{DEV_PIN_DATA, 1};
    case P::PAD_FROM_PORT: return DEV_PIN{DEV_PIN_DATA, 1};
    case P::CLK:
    case P::LUTRAM_CLK:
    case P::RAM_CLK0: return DEV_PIN{DEV_PIN_CLK, 0};
    case P::RAM_CLK1: return DEV_PIN{DEV_PIN_CLK, 1};
    case P::SECONDARY_3:
    case P::RAM_ENA0:
    case P::CLK_GATE_ENA: return DEV_PIN{DEV_PIN_CTRL, 0};
    case P::SECONDARY_2:
    case P::RAM_ENA1: return DEV_PIN{DEV_PIN_CTRL, 1};
    // Bus ports take the literal index as the pin number: bit 5 of RAM_DATA is data pin 5, while
    // bit 5 of RAM_ADDR is pin 5 of the block kind.
    case P::RAM_DATA:
    case P::MAC_DATA: return DEV_PIN{DEV_PIN_DATA, lit};
    case P::RAM_ADDR: return DEV_PIN{DEV_PIN_BLOCK, lit};
    case P::RAM_WE: return DEV_PIN{DEV_PIN_DATA, 1};  // the slice's second input
    case P::LUTRAM_DATA: return DEV_PIN{DEV_PIN_DATA, 6};
    case P::LM_A: return DEV_PIN{DEV_PIN_DATA, 0};
    case P::LM_B: return DEV_PIN{DEV_PIN_DATA, 1};
    // Both C ports share pin 2 and both D ports pin 3, so a pin alone does not tell which port it
    // came from.
    case P::LM_C0:
    case P::LM_C1: return DEV_PIN{DEV_PIN_DATA, 2};
    case P::LM_D0:
    case P::LM_D1: return DEV_PIN{DEV_PIN_DATA, 3};
    case P::LM_E: return DEV_PIN{DEV_PIN_DATA, 4};
    case P::LM_F: return DEV_PIN{DEV_PIN_DATA, 5};
    default: return std::nullopt;
  }
}

namespace {

// What keeps an atom off a location (nlx_check_location words it).
enum class LOCATION_FIT { FITS, NOT_ROUTING, NOT_VOLU, NO_VOLU_SITE, NOT_PLACE, NO_SITE_CLASS, WRONG_SITE };

// The first test that fails gives the reason. The unplaced value is accepted before anything else,
// so taking an atom off the device passes for every atom type.
LOCATION_FIT location_fit(const DEV_DEVICE* device, const DEV_DIE_INFO* die, const NLX_ATOM_NODE* n, uint32_t loc)
{
  if (loc == NLX_LOCATION_UNPLACED) return LOCATION_FIT::FITS;
  if (dev_gid_is_route(loc)) {
    const RGV_ROUTE_INFO* ri = die->get_route_info();
    // The id has to be valid before the register lookup below and before the messages ask for the
    // element's name.
    if (!ri->is_valid_route_gid(loc)) return LOCATION_FIT::NOT_ROUTING;
    if (!n->is_volu_register()) return LOCATION_FIT::NOT_VOLU;
    // An element can hold the register only when the lookup gives back that same element.
    if (ri->get_volu_register_gid(loc) != loc) return LOCATION_FIT::NO_VOLU_SITE;
    return LOCATION_FIT::FITS;
  }
  if (!die->get_place_info()->is_valid_placement_id(loc)) return LOCATION_FIT::NOT_PLACE;
  const int site = nlx_node_site_class(n);
  if (site < 0) return LOCATION_FIT::NO_SITE_CLASS;
  TREN_DEVICE td(device);
  // The atom's mode counts as well as its site class, so two atoms of one type can get different
  // answers for the same location.
  if (!td.can_place_at(site, n->get_mode(), loc)) return LOCATION_FIT::WRONG_SITE;
  return LOCATION_FIT::FITS;
}

}  // namespace

bool nlx_location_fits(const DEV_DEVICE* device, const DEV_DIE_INFO* die, const NLX_ATOM_NODE* n, uint32_t loc)
{
  return location_fit(device, die, n, loc) == LOCATION_FIT::FITS;
}

// An empty string means the atom fits; callers such as NLX_FIXTURE::place test for that.
std::string nlx_check_location(const DEV_DEVICE* device, const DEV_DIE_INFO* die, const NLX_ATOM_NODE* n,
                               uint32_t loc)
{
  const LOCATION_FIT fit = location_fit(device, die, n, loc);
  if (fit == LOCATION_FIT::FITS) return "";
  std::string who = n->get_string_hpath();
  // An atom without a path is named by its id, as in "atom 17".
  if (who.empty()) who = fmt::format("atom {}", n->get_id());
  const RGV_ROUTE_INFO* ri = die->get_route_info();
  switch (fit) {
    case LOCATION_FIT::NOT_ROUTING:
      return fmt::format("{}: location {} is not a routing element of the device", who, loc);
    case LOCATION_FIT::NOT_VOLU:
      return fmt::format("{}: only registers in the routing (mode 403) can sit on routing element {}", who,
                         ri->get_name(loc));
    case LOCATION_FIT::NO_VOLU_SITE:
      return fmt::format("{}: routing element {} cannot hold a pipeline register", who, ri->get_name(loc));
    case LOCATION_FIT::NOT_PLACE: return fmt::format("{}: location {} is not a location of the device", who, loc);
    case LOCATION_FIT::NO_SITE_CLASS: return fmt::format("{}: this kind of atom is not placed on the device", who);
    // Only WRONG_SITE gets here, since FITS has returned above. A new LOCATION_FIT value without
    // its own case would be reported with this text.
    default:
      return fmt::format("{}: {} cannot hold a {}", who, die->location_name(loc),
                         nlx_atom_type_name(n->get_atom_type()));
  }
}

DEV_PIN_ELEMENTS nlx_term_pin_elements(const DEV_DIE_INFO* die, const NLX_ATOM_TERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  uint32_t loc = n->get_location_index();
  auto pin = nlx_term_device_pin(t);
  if (pin && loc != DEV_ILLEGAL_GLOBAL_ID && dev_gid_is_route(loc) && n->is_volu_register()) {
    // A pipeline register on a wire: its data input is the wire's end, its
    // output drives the wire's fan-out; its clock comes over the region's
    // clock network, with no element of its own.
    DEV_PIN_ELEMENTS out;
    const bool data = t->is_input() ? t->is_used_as(NLX_IPORT::D) : t->get_port_type() == NLX_OPORT::Q;
    // The set stays empty for the register's other terms, and also when the element cannot hold a
    // register.
    if (data && die->get_route_info()->get_volu_register_gid(loc) == loc) out.nodes[out.count++] = dev_node_from_gid(loc);
    return out;
  }
  // What remains needs a place location. An atom on a routing element that is not a pipeline
  // register therefore gets an empty set.
  if (!pin || !dev_gid_is_place(loc) || loc == DEV_ILLEGAL_GLOBAL_ID) return {};
  return die->get_route_info()->get_pin_elements(loc, *pin);
}

namespace {

// A device coordinate in sectors: the sector's index plus the fraction of
// its width (height) the coordinate lies in; the far edge is the count.
float sector_coordinate(const std::vector<int>& bounds, int v)
{
  // The bounds must be in ascending order for the binary search. With bounds 0, 10, 30 the value
  // 15 lies in sector 1, a quarter of the way through, and gives 1 + 5/20 = 1.25; 30 or more gives
  // 2. Fewer than two bounds enclose no sector and give 0.
  if (bounds.size() < 2) return 0.0f;
  if (v <= bounds.front()) return 0.0f;
  if (v >= bounds.back()) return float(bounds.size() - 1);
  // The early returns leave v strictly inside the outer bounds, so bounds[i] <= v < bounds[i + 1]:
  // the index stays in range and the divisor is above zero.
  const size_t i = size_t(std::upper_bound(bounds.begin(), bounds.end(), v) - bounds.begin()) - 1;
  return float(i) + float(v - bounds[i]) / float(bounds[i + 1] - bounds[i]);
}

}  // namespace

JIV::INSERTION_PATH_USAGE JIV::insertion_path_usage(const NLX_RE_ROUTING& routing, const CLK::BLOCK_DB& db,
                                                    int32_t source)
{
  INSERTION_PATH_USAGE usage;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  const RGV_ROUTE_INFO* ri = die ? die->get_route_info() : nullptr;
  // Without a device, or for a record not in use, the caller gets the default usage.
  if (!ri || !routing.is_used_record(source)) return usage;
  const RGV_ROUTE_GRAPH& graph = ri->get_route_graph();
  const DEV_SECTORS& sectors = db.sectors();
  // The place of a port record's atom, or of an element's anchor.
  auto point_of = [&](int32_t r, float* sx, float* sy) {
    int x = -1, y = -1;
    if (routing.is_routing_element(r)) {
      const uint32_t node = routing.element_node_id(r);
      if (node >= graph.size()) return false;
      x = graph.element(node).get_x();
      y = graph.element(node).get_y();
    } else if (routing.is_port_record(r)) {
      const NLX_ATOM_TERM* t = routing.get_port_term(routing.raw_element(r));
      DEV_LOCATION loc;
      if (!t || !t->get_my_node()->is_placed() || !die->get_location(t->get_my_node()->get_location_index(), &loc))
        return false;
      x = loc.x;
      y = loc.y;
    } else {
      return false;
    }
    *sx = sector_coordinate(sectors.x_boundaries(), x);
    *sy = sector_coordinate(sectors.y_boundaries(), y);
    return true;
  };
  for (int32_t leaf : routing.leaves(source)) {
    std::vector<int32_t> path;
    // Records are followed by their parent links, so the path is gathered from leaf to source and
    // read in reverse below. The size limit ends the climb should the links ever form a ring.
    for (int32_t r = leaf; r != -1; r = routing.get_parent(r)) {
      path.push_back(r);
      if (r == source || path.size() > size_t(routing.record_count())) break;
    }
    float length = 0.0f, px = 0.0f, py = 0.0f;
    bool have = false;
    RGV_DELAY delay;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      // Only routing elements add delay; port records count for distance alone.
      if (routing.is_routing_element(*it)) {
        const RGV_DELAY d = graph.delay(routing.element_node_id(*it));
        delay.min += d.min;
        delay.max += d.max;
      }
      float x = 0.0f, y = 0.0f;
      // A record without a known place is passed over, and the distance then runs straight from
      // the last known point to the next one.
      if (!point_of(*it, &x, &y)) continue;
      // Distance is measured along the axes in sectors: from (1.25, 0) to (2, 0.5) adds 0.75 + 0.5
      // = 1.25.
      if (have) length += std::abs(x - px) + std::abs(y - py);
      px = x;
      py = y;
      have = true;
    }
    usage.length = std::max(usage.length, length);
    // Both delay values come from the leaf with the largest maximum, so the minimum is that leaf's
    // own and not the smallest of the tree. The longest length may belong to another leaf.
    if (delay.max > usage.delay.max) usage.delay = delay;
  }
  return usage;
}
