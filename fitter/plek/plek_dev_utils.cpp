// Developer inspection of the device: gids, element names and descriptions,
// place blocks, and the device, block, sector and summary reports.
#include "plek_dev_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <boost/regex.hpp>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "timing/huo.h"
#include "zhd/zhd_design.h"

// ------------------------------------------------------------ report lines

namespace {
// Innermost live capture, or null when report lines go to standard output. Every DEV_LINE_CAPTURE
// keeps the value it found here, so captures form a stack.
DEV_LINE_CAPTURE* g_capture = nullptr;
}

void dev_line(std::string_view text)
{
  // A captured line is stored without a newline. The newline and the flush belong only to the
  // printed form, so tests compare bare text.
  if (g_capture) {
    g_capture->add(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Saving the previous capture lets captures nest: the inner one takes the lines while it lives,
// then the outer one resumes. The destructor restores the saved pointer blindly, so captures must
// end in the reverse order of their creation, as scoped locals do.
DEV_LINE_CAPTURE::DEV_LINE_CAPTURE() : m_previous(g_capture) { g_capture = this; }
DEV_LINE_CAPTURE::~DEV_LINE_CAPTURE() { g_capture = m_previous; }

// ------------------------------------------------------------------- gids

std::optional<uint32_t> parse_gid_text(const std::string& text, std::string* error)
{
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The sign must be directly followed by a digit: "-7" is read, while "- 7" and a lone "-" end in
  // the invalid argument error below.
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (error) *error = "invalid stoul argument";
    return std::nullopt;
  }
  // The 64-bit accumulator is checked after each digit. It is at most 0xFFFFFFFF before the next
  // step, so multiplying by ten and adding a digit cannot overflow it, however long the text is.
  uint64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > 0xFFFFFFFFull) {
      if (error) *error = "stoul argument out of range";
      return std::nullopt;
    }
  }
  // Negation wraps in unsigned arithmetic: "-1" gives 4294967295, which equals PLEK_NO_GID, and
  // "-0" gives 0.
  return negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
}

// ------------------------------------------------------------ the device

const DEV_DIE_INFO* dev_current_die()
{
  // The result is a plain pointer into the current device, so it must not be kept across a change
  // of that device. The route and place getters below build on this one and pass its null on.
  const DEV_DEVICE* dev = HWM_UTILITY::get_current_device();
  return dev ? dev->get_die_info() : nullptr;
}

const RGV_ROUTE_INFO* dev_current_route_info()
{
  const DEV_DIE_INFO* die = dev_current_die();
  return die ? die->get_route_info() : nullptr;
}

const RGV_PLACE_INFO* dev_current_place_info()
{
  const DEV_DIE_INFO* die = dev_current_die();
  return die ? die->get_place_info() : nullptr;
}

bool dev_project_is_open() { return ZHD_ROOT::get().has_root_partition(); }

int dev_refuse_no_project(Tcl_Interp* interp)
{
  // The text goes in as an argument of "%s" and not as the format itself, so a percent sign in it
  // would be printed as it stands.
  obik_error_msg_impl(interp, "%s", DEV_NO_PROJECT_TEXT);
  return TCL_ERROR;
}

std::vector<const NLX_ATOM_NODE*> dev_atoms_named(const NLX_ATOM_NETLIST& netlist, const std::string& name)
{
  std::vector<const NLX_ATOM_NODE*> out;
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN))
    if (node->get_string_hpath() == name) out.push_back(node);
  // The full path is tried only when no short path matched, so the result never mixes the two
  // kinds of match. Several atoms may share a name, and all of them are returned.
  if (!out.empty()) return out;
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN))
    if (const ARX_INSTANCE_NAME* full = node->get_instance_name(); full && full->get_hpath_to_root() == name)
      out.push_back(node);
  return out;
}

// ------------------------------------------------- element names, origins

uint16_t element_enum_from_name(const std::string& name)
{
  std::string upper = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The symbol lookup gets upper-case text, which is what makes the name case-insensitive. Its
  // answer 0 is turned into the generic type, so callers test for an unknown name by comparing
  // with the generic type.
  const uint16_t e = pvy_element_symbol_to_enum(upper);
  return e == 0 ? pvy_get_generic_dev_element_enum() : e;
}

void report_invalid_element(int element)
{
  // The declaration is noreturn and callers depend on it: element_enum_name reads info->name
  // straight after this call, so a report that came back would lead to a null dereference.
  const std::string text = safe_printf("Invalid element %d", element);
  MSG_INTERNAL_ERROR::report(text.c_str(), PLEK_TAG, "plek_dev_utils", __LINE__);
}

const char* element_enum_name(uint16_t element)
{
  // Both ends are excluded: 0, and the generic type that element_enum_from_name gives for unknown
  // names. A name that failed to resolve must therefore not be passed back in here.
  if (element == 0 || element >= pvy_get_generic_dev_element_enum()) report_invalid_element(element);
  const DEV_ELEMENT_INFO* info = dev_element_info(element);
  if (!info) report_invalid_element(element);
  return info->name;
}

std::string_view direction_name(int direction) { return dev_direction_name(direction); }

std::pair<int, int> route_element_origin(const RGV_ROUTE_ELEMENT& e)
{
  // The stored point is moved by the length only for left and down. A left element at (10,5) with
  // length 4 has its origin at (14,5); in the other directions the origin is the stored point
  // itself.
  int x = e.get_x(), y = e.get_y();
  if (e.get_direction() == DEV_DIRECTION_LEFT) x += e.get_length();
  if (e.get_direction() == DEV_DIRECTION_DOWN) y += e.get_length();
  return {x, y};
}

namespace {

// Indexed by the element index of a LAB_RE, so the order matters and the bound of 6 in
// route_element_port_names must match the number of entries.
constexpr const char* k_lab_inputs[] = {"leima", "leimb", "leimc0", "leimd0", "leime", "leimf"};

// The port id of a pin element, empty for other elements.
std::optional<uint64_t> pin_port_id(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  DEV_GID place = DEV_ILLEGAL_GLOBAL_ID;
  DEV_PIN pin;
  // The port id is made from the place gid and the pin together, so it is formed only after the
  // lookup has reported success.
  if (!route.get_pin_of_element(gid, &place, &pin)) return std::nullopt;
  return dev_port_id(place, pin);
}

}  // namespace

DEV_PORT_NAMES route_element_port_names(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  DEV_PORT_NAMES r;
  const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(gid);
  if (!e) return r;
  // The LAB's own ports carry the LAB's ICD names.
  const RGV_PLACE_INFO* place = dev_current_place_info();
  // A tile counts as a LAB tile when a LAB block exists at its z 0. The place view comes from the
  // current device and not from the argument, hence the next check that it belongs to the same
  // route view; otherwise coordinates of one die would be looked up in another.
  const int x = e->get_x(), y = e->get_y();
  const bool lab_tile = place && place->get_location_id_by_element(DEV_ELEMENT_LAB, x, y, 0) != DEV_ILLEGAL_GLOBAL_ID;
  if (lab_tile && place->route_info() == &route) {
    const int z = e->get_z();
    // The z of a CELL_OUT selects the output: labout_index gives the bracketed number, or a
    // negative value when z is no LAB output, and z from 30 up reads as laboutb, below that as
    // laboutt.
    if (e->get_element_enum() == DEV_ELEMENT_CELL_OUT && DEV_LAB::labout_index(z) >= 0) {
      r = {true, DEV_ELEMENT_LAB, fmt::format("X{}_Y{}", x, y),
           fmt::format("{}[{}]", z >= 30 ? "laboutb" : "laboutt", DEV_LAB::labout_index(z))};
      return r;
    }
    // Only a z at the start of a slot names a LAB input, and the slot number becomes the bracketed
    // index. Index 1 with z equal to three times SLOT_SIZE gives "leimb[3]". The bound on the
    // index keeps the table access in range.
    if (e->get_element_enum() == DEV_ELEMENT_LAB_RE && z % DEV_LAB::SLOT_SIZE == 0 && e->get_index() < 6) {
      r = {true, DEV_ELEMENT_LAB, fmt::format("X{}_Y{}", x, y),
           fmt::format("{}[{}]", k_lab_inputs[e->get_index()], z / DEV_LAB::SLOT_SIZE)};
      return r;
    }
  }
  // Reached by elements outside LAB tiles and by those in a LAB tile that matched neither pattern.
  // An element that is no pin, or whose port block is not found, leaves the result at its defaults
  // with found false.
  if (auto port = pin_port_id(route, gid)) {
    RGV_TOP_LEVEL_PORT_BLOCK b = route.get_top_level_port_block(*port);
    if (b.found) r = {true, b.kind, b.text1, b.text2};
  }
  return r;
}

std::string describe_route_element(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  std::string text = route.get_name(gid);
  const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(gid);
  // A gid without an element still gets a description, made of its name and the VoLu part alone.
  if (e) {
    const auto [ox, oy] = route_element_origin(*e);
    text += fmt::format(" L{} {} ({},{}) {} ", e->get_length(), direction_name(e->get_direction()), ox, oy,
                        element_enum_name(e->get_element_enum()));
    DEV_PORT_NAMES names = route_element_port_names(route, gid);
    if (names.found) text += " " + names.port;
  }
  const DEV_GID volu = route.get_volu_register_gid(gid);
  text += volu != DEV_ILLEGAL_GLOBAL_ID ? fmt::format(" VoLu {}", volu) : std::string(" NoVoLu");
  return text;
}

void print_route_element(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  dev_linef("RtElem {} {}", gid, describe_route_element(route, gid));
}

std::pair<bool, bool> route_element_port_direction(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  if (!route.get_route_element(gid)) return {false, false};
  auto port = pin_port_id(route, gid);
  if (!port) return {false, false};
  RGV_TOP_LEVEL_PORT p = route.get_top_level_port(*port);
  // The second value means something only when the first is true, so callers must test found
  // before they read the direction.
  return {p.found, p.direction == 2};
}

std::string route_element_top_port_name(const RGV_ROUTE_INFO& route, uint32_t gid)
{
  if (!route.get_route_element(gid)) return "NULL";
  auto port = pin_port_id(route, gid);
  if (!port) return "NULL";
  RGV_TOP_LEVEL_PORT p = route.get_top_level_port(*port);
  return p.found ? p.name : std::string("NULL");
}

namespace {

// Routing gids whose own point is (x, y), ascending: the tile's node range.
std::vector<uint32_t> tile_route_gids(const RGV_ROUTE_INFO& route, int x, int y)
{
  std::vector<uint32_t> out;
  // The range is half open and counts graph nodes, not gids, so each node is converted before the
  // lookup. Elements whose stored point differs from the tile are dropped.
  const auto [first, end] = route.get_route_graph().tile_nodes(x, y);
  for (uint32_t n = first; n < end; ++n) {
    const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(dev_gid_from_node(n));
    if (e && e->get_x() == x && e->get_y() == y) out.push_back(dev_gid_from_node(n));
  }
  return out;
}

}  // namespace

std::vector<uint32_t> route_gids_at(const RGV_ROUTE_INFO& route, int x, int y, bool use_origin)
{
  // An element's own point can be answered from one tile's node range. Its origin may lie in
  // another tile, as a left element of length 4 is stored four columns away from it, so that
  // search walks all gids.
  if (!use_origin) return tile_route_gids(route, x, y);
  std::vector<uint32_t> out;
  for (DEV_GID gid : route.gids()) {
    const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(gid);
    if (!e) continue;
    const std::pair<int, int> p = use_origin ? route_element_origin(*e) : std::make_pair(e->get_x(), e->get_y());
    if (p.first == x && p.second == y) out.push_back(gid);
  }
  return out;
}

namespace {

const char* yn(bool v) { return v ? "Y" : "N"; }

std::string phys_impl_name(uint16_t impl)
{
  switch (impl) {
    case DEV_PHYS_IMPL_GENERIC: return "GENERIC";
    case DEV_PHYS_IMPL_LAB_REG: return "LAB_REG";
    case DEV_PHYS_IMPL_VOLU: return "VOLU";
    default: return fmt::format("PHYS_IMPL_{}", impl);
  }
}

std::string sub_block_text(const RGV_SUB_BLOCK_INFO& s)
{
  return fmt::format("{} enum {} ({}) {}", s.instance_name, element_enum_name(s.element), phys_impl_name(s.phys_impl),
                     s.design_string);
}

}  // namespace

void print_place_block(const RGV_PLACE_INFO& place, const RGV_PLACE_BLOCK* block)
{
  if (!block) {
    dev_line("NULL BLK");
    return;
  }
  const RGV_BLK_PHYSICAL_IMPLEMENTATION& impl = block->get_physical_implementation();
  // One sublocation is enough to make a block composite. Composite blocks list their sub-blocks
  // and stop; the others go on to describe their place inside a container.
  const bool composite = block->get_num_sublocations() >= 1;
  dev_linef("  {} level {} blkTypName {} Composite? {} BlcHandled? {} #BlcReTyps {} #SubBlks {} #PortInfos {}",
            block->get_debug_coordinate_and_extent_string(), block->get_level(), impl.get_associated_block_type_name(),
            yn(composite), yn(impl.is_blc_handled()), impl.get_num_blc_re_types(), impl.get_sub_block_infos().size(),
            impl.get_port_infos().size());
  if (composite) {
    if (impl.get_physical_implementation_enum() == DEV_PHYS_IMPL_VOLU) dev_line("VoLu Blk ");
    int n = 0;
    for (const RGV_SUB_BLOCK_INFO& s : impl.get_sub_block_infos())
      dev_linef("    Sub-Blk [{}] {}", n++, sub_block_text(s));
    return;
  }
  // A top-level block has no container to report, so for a plain one the summary line is the whole
  // output.
  const RGV_PLACE_BLOCK* container = block->is_top_level() ? nullptr : block->get_container();
  if (!container) return;
  const auto& subs = block->get_physical_implementation().get_sub_block_infos();
  dev_linef("    Blk is Sub-Blk of {} #subBlks {}", container->get_debug_coordinate_and_extent_string(), subs.size());
  // The cast also covers a negative z, which becomes a huge unsigned value and takes the error
  // line instead of indexing before the start.
  if (size_t(block->get_z()) < subs.size())
    dev_linef("    {}", sub_block_text(subs[size_t(block->get_z())]));
  else
    dev_line("ERROR: too few sub-blocks");
}

// --------------------------------------------------------- device reports

std::vector<uint32_t> find_gids(const RGV_PLACE_INFO& place, const RGV_ROUTE_INFO& route, const FIND_GID_REQUEST& r)
{
  std::vector<uint32_t> out;
  const bool typed = !r.type.empty();
  const uint16_t t = typed ? element_enum_from_name(r.type) : 0;
  // The coordinates given decide which kinds are searched: z alone means place blocks only, i
  // alone means routing elements only, and both or neither mean both kinds. Place gids come first
  // in the result.
  if (!(r.i && !r.z)) {
    // With type and z the block is looked up directly. Otherwise the blocks of the tile are
    // filtered by the one criterion given, type or z, and with neither all of them are kept.
    if (typed && r.z) {
      const DEV_GID g = place.get_location_id_by_element(t, r.x, r.y, *r.z);
      if (g != PLEK_NO_GID) out.push_back(g);
    } else {
      for (DEV_GID g : place.get_gids_at(r.x, r.y)) {
        if (g == PLEK_NO_GID) continue;
        const RGV_PLACE_BLOCK* b = place.get_place_block(g);
        if (!b) continue;
        if (typed ? b->get_element_enum() != t : (r.z && b->get_z() != *r.z)) continue;
        out.push_back(g);
      }
    }
  }
  if (r.z && !r.i) return out;
  std::vector<uint32_t> routing;
  // With type and i the element is looked up directly at z 0. Otherwise the tile's elements are
  // listed, narrowed by type if one is given.
  if (typed && r.i) {
    const DEV_GID g = route.find_gid(t, r.x, r.y, 0, *r.i);
    if (g != PLEK_NO_GID) routing.push_back(g);
  } else {
    for (DEV_GID g : tile_route_gids(route, r.x, r.y))
      if (!typed || route.get_route_element(g)->get_element_enum() == t) routing.push_back(g);
  }
  for (uint32_t g : routing) {
    const auto [found, output] = route_element_port_direction(route, g);
    // The direction filters apply to routing gids only, and out wins when both are set. With
    // either filter on, an element without a top-level port is dropped, since found is false for
    // it.
    if (r.out && !(found && output)) continue;
    if (!r.out && r.in && !(found && !output)) continue;
    out.push_back(g);
  }
  return out;
}

std::optional<std::pair<int, int>> find_node_location(const RGV_ROUTE_INFO& route, const std::string& name,
                                                      bool volu_clk_mux)
{
  static const boost::regex pattern("([RC][0-9]+|LAB_RE)_X([0-9]+)_Y([0-9]+)_N([0-9]+)_I([0-9]+)");
  boost::smatch m;
  // regex_match needs the whole name to fit, so leading or trailing text is refused.
  if (!boost::regex_match(name, m, pattern)) {
    dev_linef("ERROR: Failed to parse node_name {} to valid node.", name);
    return std::nullopt;
  }
  std::string type = m[1];
  int v[4] = {};
  for (int k = 0; k < 4; ++k) {
    const std::string digits = m[size_t(k) + 2];
    // The pattern promises digits but not their number, so a value too large for int makes stoi
    // throw. It is reported like any other unparsable name.
    try {
      v[k] = std::stoi(digits);
    } catch (const std::exception&) {
      dev_linef("ERROR: Failed to parse node_name {} to valid node.", name);
      return std::nullopt;
    }
  }
  // Node names use R and C where the element types use H and V. "R4_X10_Y5_N0_I12" is looked up as
  // type H4 with the tuple (10,5,0,12), and LAB_RE passes unchanged.
  if (type[0] == 'R') type[0] = 'H';
  else if (type[0] == 'C') type[0] = 'V';
  const uint16_t element = element_enum_from_name(type);
  DEV_GID gid = route.find_gid(element, v[0], v[1], v[2], v[3]);
  if (gid == PLEK_NO_GID) {
    dev_linef("ERROR: Failed to find gid for tuple ({},{},{},{},{})", type, v[0], v[1], v[2], v[3]);
    return std::nullopt;
  }
  // When the node has no VoLu register the error line is printed, but the search goes on with the
  // original gid and still returns its origin.
  if (volu_clk_mux) {
    const DEV_GID volu = route.get_volu_register_gid(gid);
    if (volu != PLEK_NO_GID)
      gid = volu;
    else
      dev_line("ERROR: Routing Node is not VoLu capable. Please try without -volu_clk_mux option");
  }
  const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(gid);
  if (!e) {
    dev_linef("ERROR: Failed to get rtElem for gid {}", gid);
    return std::nullopt;
  }
  return route_element_origin(*e);
}

namespace {

void print_not_a_block(uint32_t gid)
{
  // Callers come here only after is_place_gid failed. Apart from PLEK_NO_GID, whose top bit is
  // also set, such a gid can only be a routing gid, so the second line needs no lookup.
  dev_linef("Gid {} is not a placeBlock", gid);
  if (gid != PLEK_NO_GID) dev_linef("Gid {} is actually a route Id", gid);
}

}  // namespace

GID_REPORT report_gid(const DEV_DIE_INFO& die, uint32_t gid, const GID_REPORT_SWITCHES& s)
{
  GID_REPORT r;
  // The illegal gid must be caught first: its top bit is set, so is_place_gid would let it through
  // to the routing branch.
  if (gid == PLEK_NO_GID) {
    dev_linef("Gid {} is illegal.", gid);
    return r;
  }
  // The switches have no effect on a place gid: the block is printed and no Tcl result is set.
  if (is_place_gid(gid)) {
    dev_linef("Gid {} represents a PLACE_BLOCK", gid);
    print_place_block(*die.get_place_info(), die.get_place_info()->get_place_block(gid));
    return r;
  }
  const RGV_ROUTE_INFO& route = *die.get_route_info();
  const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(gid);
  const bool needs_element = s.name || s.mux_loc || s.type || s.dnhill;
  // The branches for name, mux_loc, type and dnhill are refused here without an element, which is
  // why they can dereference it. tlpname is exempt because its lookup answers "NULL" by itself,
  // and the plain print copes with a missing element.
  if (!s.tlpname && needs_element && !e) {
    r.error = fmt::format("ERROR: Gid {} names no routing element", gid);
    return r;
  }
  // One switch is served per call, in the order of this chain, so with both name and type set only
  // the name is returned. Without a switch the element is printed and has_result stays false.
  if (s.tlpname) {
    r.has_result = true;
    r.words = {route_element_top_port_name(route, gid)};
  } else if (s.name) {
    r.has_result = true;
    r.words = {fmt::format("{} alt_name:'{}'", route.get_name(gid), die.get_alternative_name(gid))};
  } else if (s.mux_loc) {
    const auto [x, y] = route_element_origin(*e);
    r.has_result = r.is_list = true;
    r.words = {std::to_string(x), std::to_string(y)};
  } else if (s.type) {
    r.has_result = true;
    r.words = {element_enum_name(e->get_element_enum())};
  } else if (s.dnhill) {
    // The fanout iterators yield graph nodes, so each is converted to a gid before it becomes a
    // word. An element without fanout gives an empty list that still counts as a result.
    r.has_result = r.is_list = true;
    for (auto it = route.begin_fanout_gids(gid); it != route.end_fanout_gids(gid); ++it)
      r.words.push_back(std::to_string(dev_gid_from_node(*it)));
  } else {
    print_route_element(route, gid);
  }
  return r;
}

bool report_device_part(const std::string& part, std::string* error)
{
  // The part is checked before anything touches the current device. Unlike in parse_gid_text,
  // error is written without a null test, so callers must pass a valid string.
  const int part_enum = pvu_get_dev_part_enum_by_string(part);
  if (!pvu_is_valid_dev_part_enum(part_enum)) {
    *error = fmt::format("ERROR: Unknown part {}", part);
    return false;
  }
  // The report must not take the device from under a loaded design: the
  // current device is put back when the report is done.
  struct RESTORE {
    // The shared pointer keeps the previous device alive while another one is current. The guard
    // is declared before create_device so that the failure return restores it too, and with no
    // previous device the current one is cleared.
    std::shared_ptr<DEV_DEVICE> previous = HWM_UTILITY::get_current_device_shared();
    ~RESTORE()
    {
      if (previous)
        HWM_UTILITY::set_current_device(previous);
      else
        HWM_UTILITY::clear_current_device();
    }
  } restore;
  std::string why;
  const DEV_DEVICE* device = HWM_UTILITY::create_device(part, &why);
  if (!device) {
    *error = fmt::format("ERROR: Cannot create the device of part {}: {}", part, why);
    return false;
  }
  dev_linef("Device {} ({})", pvu_get_user_string(part_enum), pvu_get_debug_string(part_enum));
  const DEV_DIE_INFO* die = device->get_die_info();
  for (int kind : {1, 4, 2}) die->prepare(kind);
  const RGV_ROUTE_INFO* route = die->get_route_info();
  dev_linef(" Cols:{} Rows:{} REs: {}", route->get_num_columns(), route->get_num_rows(), route->get_num_elements());
  for (uint16_t e = 0; e < pvy_get_max_dev_element_enum(); ++e) {
    // Numbers without element info count as zero, and zero counts are skipped, so
    // element_enum_name, which raises an internal error for type 0, is asked only about types that
    // occur.
    const uint32_t count = dev_element_info(e) ? route->get_num_elements(e) : 0;
    if (count != 0) dev_linef("Count of {} :{}", element_enum_name(e), count);
  }
  return true;
}

void print_wire_class_summary(const RGV_ROUTE_INFO& route, const HUO_ROUTING_ANNOTATOR& annotator,
                              const std::string& class_name, bool detail)
{
  static const std::pair<const char*, uint16_t> k_classes[] = {
      {"h1", 3239}, {"h2", 271}, {"h4", 273}, {"h6", 274}, {"h12", 3240},
      {"v1", 3237}, {"v4", 294}, {"v8", 297}, {"labre", 282}};
  std::string lower = class_name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // This is also the labre entry of the table, so a class name that matches nothing reports the
  // labre elements rather than failing.
  uint16_t type = 282;
  for (const auto& [n, t] : k_classes)
    if (lower == n) type = t;
  for (DEV_GID gid : route.gids()) {
    const RGV_ROUTE_ELEMENT_PTR e = route.get_route_element(gid);
    if (!e || e->get_element_enum() != type) continue;
    const auto [ox, oy] = route_element_origin(*e);
    dev_linef("{} gid:{} X:{} Y:{} L:{} M:{} D:{} FO:{}", element_enum_name(type), gid, ox, oy, e->get_length(),
              e->get_metal_layer_slow_method(), direction_name(e->get_direction()), e->get_fanout_size());
    if (!detail) continue;
    // Detail prints one line per pair of fanin and fanout, so a wire with 3 fanins and 4 fanouts
    // gives 12 lines.
    for (auto fi = route.begin_fanin_gids(gid); fi != route.end_fanin_gids(gid); ++fi) {
      const DEV_GID f = dev_gid_from_node(*fi);
      for (auto fo = route.begin_fanout_gids(gid); fo != route.end_fanout_gids(gid); ++fo) {
        const DEV_GID o = dev_gid_from_node(*fo);
        KEM_RE_HOP wire, child;
        // The fanout gid is passed before the fanin gid, although the line below prints them as
        // fanin, wire, fanout. Wire and child delays are added and scaled by 1e12, so a sum of
        // 2.5e-11 prints as 25.
        annotator.get_gid_to_gid_delay(wire, child, gid, o, f);
        dev_linef("\t{} - {} - {} R={:g} F={:g}", route.get_name(f), route.get_name(gid), route.get_name(o),
                  (wire.delays[0] + child.delays[0]) * 1e12, (wire.delays[1] + child.delays[1]) * 1e12);
      }
    }
  }
}

bool report_block_gid(const RGV_PLACE_INFO& place, uint32_t gid, bool print_block)
{
  // The answer tells only whether the gid is of the place kind. A place gid without a block still
  // gives true, and print_place_block then prints "NULL BLK".
  if (!is_place_gid(gid)) {
    print_not_a_block(gid);
    return false;
  }
  if (print_block) print_place_block(place, place.get_place_block(gid));
  return true;
}

void report_blocks_at(const RGV_PLACE_INFO& place, int x, int y, std::optional<int> z)
{
  const std::vector<DEV_GID> gids = place.get_gids_at(x, y);
  // The count covers all gids of the tile, taken before the z filter, so it can exceed the number
  // of blocks printed.
  dev_linef("Found {} blocks at ({},{})", gids.size(), x, y);
  for (DEV_GID g : gids) {
    const RGV_PLACE_BLOCK* b = g == PLEK_NO_GID ? nullptr : place.get_place_block(g);
    if (!b || (z && b->get_z() != *z)) continue;
    print_place_block(place, b);
    dev_linef("Top Level block gid: {}", uint32_t(place.get_top_level_block_gid(g)));
  }
}

void report_block_icd_ports(const RGV_PLACE_INFO& place, const RGV_ROUTE_INFO& route, int x, int y, int z,
                            const std::string& port)
{
  const std::vector<DEV_GID> gids = place.get_gids_at(x, y);
  dev_linef("Found {} blocks at ({},{})", gids.size(), x, y);
  bool matched = false;
  for (DEV_GID g : gids) {
    const RGV_PLACE_BLOCK* b = g == PLEK_NO_GID ? nullptr : place.get_place_block(g);
    if (!b || b->get_z() != z) continue;
    // Set as soon as a block has the wanted z, before any port is compared. A port name that fits
    // nothing therefore prints the block line alone and not the failure line.
    matched = true;
    const RGV_BLK_PHYSICAL_IMPLEMENTATION& impl = b->get_physical_implementation();
    dev_linef("Block {} {} {}", b->get_debug_coordinate_and_extent_string(), impl.get_associated_block_type_name(),
              impl.get_ic_design_string());
    // Outputs are listed before inputs, and an empty port name lists them all. A port without a
    // gid is shown as INVALID, because get_name is asked only about real gids.
    for (const auto& [kind, label] : {std::pair<int, const char*>{2, "  OUT "}, {1, "  IN  "}}) {
      for (const std::string& name : place.get_block_icd_port_names(b, kind)) {
        if (!port.empty() && name != port) continue;
        const DEV_GID pg = place.get_block_icd_port_gid(b, kind, name);
        dev_linef("{}{} {} {}", label, name, pg, pg == PLEK_NO_GID ? std::string("INVALID") : route.get_name(pg));
      }
    }
  }
  if (!matched) dev_linef("Failed to find block at ({},{},{})", x, y, z);
}

// ------------------------------------------------------ sectors, summary

int sniff_zipper(const std::vector<int>& marks)
{
  const int columns = int(marks.size());
  int best = -1, best_distance = -1;
  for (int j = 0; j < columns; ++j) {
    if (marks[size_t(j)] != 0) continue;
    // The chosen column is the unmarked one farthest from the edges. The strict comparison keeps
    // the leftmost on a tie, and with every column marked the answer is -1.
    const int d = std::min(j, columns - j);
    if (d > best_distance) best = j, best_distance = d;
  }
  return best;
}

std::pair<int, int> longest_max_run(const std::vector<int>& counts, int max)
{
  int best_start = -1, best_length = 0;
  int start = -1;
  for (int row = 0; row < int(counts.size()); ++row) {
    const int c = counts[size_t(row)];
    if (start < 0) {
      if (c == max) start = row;
    } else if (c < max) {
      // A run is recorded when a lower row ends it. With counts {3,5,5,2} and max 5, the run opens
      // at row 1 and closes at row 3, giving (1,2). Of equally long runs the first is kept.
      if (row - start > best_length) best_start = start, best_length = row - start;
      start = -1;
    }
  }
  return {best_start, best_length};
}

void report_sectors(const RGV_DIE_INFO& die)
{
  const RGV_PLACE_INFO& place = *die.get_place_info();
  const int columns = place.get_num_columns(), rows = place.get_num_rows();
  const std::vector<RGV_CLOCK_REGION>& regions = die.get_clock_region_info()->get_clock_region_list(7);
  int j = 0;
  for (const RGV_CLOCK_REGION& r : regions) {
    const auto ll = r.get_lower_left_corner(), ur = r.get_upper_right_corner();
    dev_linef("Region [{}] : ({},{}) -> ({},{})", j++, ll.x, ll.y, ur.x, ur.y);
  }
  for (int c = 0; c < columns; ++c) {
    // Row 3 stands for the whole column here: the first top-level block found in it names the
    // column's type, and a column without one prints nothing.
    for (DEV_GID g : place.get_gids_at(c, 3)) {
      const RGV_PLACE_BLOCK* b = g == PLEK_NO_GID ? nullptr : place.get_place_block(g);
      if (!b || !b->is_top_level()) continue;
      dev_linef("{} : {}", c, element_enum_name(b->get_element_enum()));
      break;
    }
  }
  // A column is marked when any region spans it, both corners included. The bounds are clamped to
  // the device so that a region reaching past the edge cannot index outside the vector.
  std::vector<int> marks(size_t(columns), 0);
  for (const RGV_CLOCK_REGION& r : regions)
    for (int c = std::max(0, r.get_lower_left_corner().x); c <= r.get_upper_right_corner().x && c < columns; ++c)
      marks[size_t(c)] = 1;
  std::string line;
  for (int m : marks) line += fmt::format("{},", m);
  dev_line(line);
  dev_linef("Sniffed Zipper at {}", sniff_zipper(marks));
  // Counts the LAB blocks of each row over all columns; the largest count is what both row
  // searches below look for.
  std::vector<int> counts(size_t(rows), 0);
  for (int x = 0; x < columns; ++x)
    for (int y = 0; y < rows; ++y)
      for (const RGV_PLACE_BLOCK* b : place.get_place_blocks(x, y))
        if (b->get_element_enum() == DEV_ELEMENT_LAB) ++counts[size_t(y)];
  const int max = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  for (const RGV_CLOCK_REGION& r : regions) {
    const int lo = r.get_lower_left_corner().y, d = r.get_upper_right_corner().y - lo;
    // The middle is rounded up: a region from row 0 to row 7 has d 7 and middle 0 + 3 + 1 = 4. The
    // first region whose middle row holds the maximum ends the report.
    const int middle = lo + d / 2 + d % 2;
    if (middle >= 0 && middle < rows && counts[size_t(middle)] == max) {
      dev_linef("Sniffed maximal LAB row at {} with {} LABs", middle, max);
      return;
    }
  }
  // Used only when no region's middle row reaches the maximum. The row reported is the middle of
  // the run, so a run starting at 4 with length 5 gives 6.
  const auto [s, n] = longest_max_run(counts, max);
  dev_linef("Sniffed (#2) maximal LAB row at {} with {} LABs", s + n / 2, max);
}

void report_summary(const DEV_DEVICE& device)
{
  const int part = device.get_basic_info().get_part_enum();
  dev_linef("Device {} ({})", pvu_get_user_string(part), pvu_get_debug_string(part));
  dev_linef("  Num routing elements: {}", device.get_die_info()->get_route_info()->get_num_elements());
  const uint16_t lab = element_enum_from_name("LAB");
  // An unknown name comes back as the generic type, so that value means failure here just as 0
  // does.
  if (lab == 0 || lab == pvy_get_generic_dev_element_enum())
    dev_line("Failed to find enum for LAB");
  else if (lab == DEV_ELEMENT_LAB)
    dev_linef("Found lab enum {}", element_enum_name(DEV_ELEMENT_LAB));
}

namespace {

template <class TERM>
void print_terms(const std::vector<TERM*>& terms, bool input)
{
  // Numbering restarts for each list, so an input and an output term of one atom can carry the
  // same number.
  int n = 0;
  for (const TERM* t : terms) {
    const std::string port = input ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type());
    dev_linef("  Term [{}] {} {} {}", n++, port, t->get_literal_index(), port);
  }
}

}  // namespace

void print_netlist_atoms(const NLX_ATOM_NETLIST& netlist)
{
  for (const NLX_ATOM_NODE* atom : netlist.cnodes(NLX_TRAVERSE_FLATTEN)) {
    const char* kind = atom->is_lcell_comb() || atom->is_logic_module() ? "LUT"
                       : atom->is_ff()                                  ? "FF"
                                                                        : nlx_atom_type_name(atom->get_atom_type());
    float fx = 0.0f, fy = 0.0f;
    int x = 0, y = 0;
    // Locations are cut to whole coordinates, so 12.9 prints as 12. An atom without a location
    // prints (0,0), the same as one placed there.
    if (atom->get_eplace_location(fx, fy)) x = int(fx), y = int(fy);
    const ARX_INSTANCE_NAME* name = atom->get_instance_name();
    dev_linef("Atom [{}] gid {} {} {} ({},{})", uint32_t(atom->get_id()), uint32_t(atom->get_location_index()), kind,
              name ? name->get_hpath_to_root() : std::string(), x, y);
    dev_line("Iterms ");
    print_terms(atom->iterms(), true);
    dev_line("Oterms ");
    print_terms(atom->oterms(), false);
  }
}
