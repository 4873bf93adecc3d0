// Fixture builder and synthetic designs.
#include "nlx/nlx_fixture.h"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <random>

#include "nlx/nlx_device.h"

NLX_FIXTURE::NLX_FIXTURE(const std::string& part) : m_design(std::make_unique<NLX_DESIGN>(part))
{
  m_device = m_design->device();
  // Without a device m_die is never set, and the methods that test it answer with m_error or an
  // empty path.
  if (!m_device) {
    m_error = m_design->device_error();
    return;
  }
  m_die = m_device->get_die_info();
  uint32_t n = m_die->get_route_info()->get_node_count();
  // One entry for each routing node. Owner -1 means free, and stamp 0 is older than the first
  // search, which runs as generation 1.
  m_owner.assign(n, -1);
  m_stamp.assign(n, 0);
  m_prev.assign(n, 0);
}

NLX_FIXTURE::~NLX_FIXTURE() = default;

// Without a netlist the atom goes into the top one. The result is null when the factory cannot
// make the type. Types without a case below start with no terms; connect() makes their inputs when
// they are needed.
NLX_ATOM_NODE* NLX_FIXTURE::add_atom(uint16_t type, const std::string& path, NLX_ATOM_NETLIST* in, int inputs)
{
  if (!in) in = &netlist();
  NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(m_design->family(), type);
  if (!n) return nullptr;
  if (ARX_NAMESPACE* ns = in->get_namespace()) n->set_instance_name(ns->create_instance_name_from_path(path));
  using namespace NLX_IPORT;
  namespace O = NLX_OPORT;
  switch (type) {
    case NLX_ATOM_TYPE_LCELL_COMB:
      // Data ports are consecutive, so 3 inputs make DATAA, DATAA + 1 and DATAA + 2. The limit of
      // 8 stops at DATAH.
      for (int i = 0; i < std::clamp(inputs, 0, 8); ++i) n->create_input_term(uint16_t(DATAA + i));
      n->create_output_term(O::COMBOUT);
      break;
    case NLX_ATOM_TYPE_FF:
      for (uint16_t t : {D, NLX_IPORT::CLK, SECONDARY_3, SECONDARY_2}) n->create_input_term(t);
      n->create_output_term(O::Q);
      break;
    case NLX_ATOM_TYPE_IBUF:
      n->create_input_term(IBUF_PAD);
      n->create_output_term(O::IO_BUF);
      break;
    case NLX_ATOM_TYPE_OBUF:
      n->create_input_term(OBUF_DATA);
      n->create_output_term(O::IO_BUF);
      break;
    case NLX_ATOM_TYPE_IOPAD:
      n->create_input_term(PAD_FROM_OBUF);
      n->create_output_term(O::PAD);
      break;
    case NLX_ATOM_TYPE_PLL:
      n->create_input_term(PLL_REFCLK);
      n->create_output_term(O::PLL_CLK);
      break;
    case NLX_ATOM_TYPE_CLKBUF:
    case NLX_ATOM_TYPE_CLK_GATE:
      n->create_input_term(CLKBUF_IN);
      n->create_output_term(O::CLKBUF_OUT);
      break;
    case NLX_ATOM_TYPE_CLK_PULSE:
      n->create_input_term(CLK_PULSE_DIRECT);
      n->create_input_term(CLK_PULSE_DELAY);
      n->create_output_term(O::CLK_PULSE_OUT);
      break;
    default: break;
  }
  in->add_node(n);
  return n;
}

NLX_ATOM_NODE* NLX_FIXTURE::add_lut(const std::string& path, int inputs, uint64_t mask, NLX_ATOM_NETLIST* in)
{
  NLX_ATOM_NODE* n = add_atom(NLX_ATOM_TYPE_LCELL_COMB, path, in, inputs);
  // A 64-bit mask has one bit for each of the 2^6 = 64 input combinations, so its input count
  // stops at 6, although add_atom makes up to 8 terms.
  n->set_lutmask(NLX_LUTMASK(uint32_t(std::clamp(inputs, 0, 6)), mask));
  return n;
}

NLX_ATOM_NODE* NLX_FIXTURE::add_ff(const std::string& path, NLX_ATOM_NETLIST* in)
{
  return add_atom(NLX_ATOM_TYPE_FF, path, in);
}

NLX_ATOM_NODE* NLX_FIXTURE::add_box(const std::string& path, NLX_ATOM_NETLIST* in)
{
  // Resolved here as well as in add_atom, because the child netlist and the name link below need
  // the parent.
  if (!in) in = &netlist();
  NLX_ATOM_NODE* box = add_atom(NLX_ATOM_TYPE_BLACKBOX, path, in);
  ARX_NAMESPACE* ns = m_design->create_namespace(path);
  in->create_child_netlist(box, ns);
  // Ties the block's name in the parent to the root of its own namespace, so that the names inside
  // hang below the block.
  if (in->get_namespace() && box->get_instance_name()) in->get_namespace()->get_model_linker()->link(box->get_instance_name(), ns->get_root());
  return box;
}

// A port has two sides under one name: a boundary atom inside the child netlist and a term on the
// block outside. The inner atom is returned; connections from outside go to the block's term. An
// atom without a child netlist gives null.
NLX_ATOM_NODE* NLX_FIXTURE::add_box_port(NLX_ATOM_NODE* box, const std::string& name, bool input)
{
  NLX_ATOM_NETLIST* child = box->get_child_netlist();
  if (!child) return nullptr;
  NLX_ATOM_NODE* p = NLX_ATOM_FACTORY::create_boundary_port(m_design->family(), input);
  if (ARX_NAMESPACE* ns = child->get_namespace()) p->set_instance_name(ns->create_instance_name(name));
  child->add_node(p);
  NLX_ATOM_BLACKBOX bb(box);
  if (input)
    bb.create_port_iterm(name);
  else
    bb.create_port_oterm(name);
  return p;
}

// Uses the input if the atom already has it and makes it otherwise, so atoms that add_atom left
// without terms can be connected too. Gives null when `from` has no output in that slot.
NLX_ATOM_ITERM* NLX_FIXTURE::connect(NLX_ATOM_NODE* from, NLX_ATOM_NODE* to, uint16_t type, uint16_t literal,
                                     size_t out_slot)
{
  NLX_ATOM_OTERM* o = from->get_output_term(out_slot);
  if (!o) return nullptr;
  NLX_ATOM_ITERM* t = to->get_input_term_by_type(type, literal);
  if (!t) t = to->create_input_term(type, literal);
  nlx_connect(t, o);
  return t;
}

std::string NLX_FIXTURE::place(NLX_ATOM_NODE* node, std::string_view name)
{
  if (!m_die) return m_error;
  DEV_GID gid = m_die->find_location(name);
  if (gid == DEV_ILLEGAL_GLOBAL_ID) return fmt::format("'{}' is not a location of {}", name, m_design->part_name());
  return place(node, gid);
}

// The check comes before any change, so an atom that is refused stays where it was. An empty
// string means success, as in the other place and route methods.
std::string NLX_FIXTURE::place(NLX_ATOM_NODE* node, uint32_t location)
{
  if (!m_die) return m_error;
  std::string e = nlx_check_location(m_device, m_die, node, location);
  if (!e.empty()) return e;
  // Stays 0 for an unplaced atom and for a location without a place block.
  uint16_t element = 0;
  if (location != NLX_LOCATION_UNPLACED) {
    if (dev_gid_is_route(location))
      element = m_die->get_route_info()->get_dev_element_from_gid(location);
    else if (const RGV_PLACE_BLOCK* b = m_die->get_place_info()->get_place_block(location))
      element = b->get_element_enum();
  }
  node->set_location(element, location);
  return "";
}

std::string NLX_FIXTURE::route(NLX_ATOM_ITERM* sink, const std::vector<std::string>& names)
{
  if (!m_die) return m_error;
  // All names are resolved before anything is routed, so one unknown name leaves the routing
  // untouched.
  std::vector<uint32_t> gids;
  for (const auto& n : names) {
    DEV_GID g = m_die->get_route_info()->find_gid_by_name(n);
    if (g == DEV_ILLEGAL_GLOBAL_ID) return fmt::format("'{}' is not a routing element of {}", n, m_design->part_name());
    gids.push_back(g);
  }
  return route(sink, gids);
}

std::string NLX_FIXTURE::route(NLX_ATOM_ITERM* sink, const std::vector<uint32_t>& path)
{
  if (!m_die) return m_error;
  std::vector<uint32_t> nodes;
  // Setting the route bit lets callers pass ids with or without it.
  for (uint32_t g : path) nodes.push_back(dev_node_from_gid(g | DEV_GID_ROUTE_BIT));
  return route_nodes(sink, nodes);
}

// Every check runs before the modifier is opened, so a refused path changes nothing. The new path
// may overlap what the net already has; only the missing records are added.
std::string NLX_FIXTURE::route_nodes(NLX_ATOM_ITERM* sink, const std::vector<uint32_t>& nodes)
{
  const RGV_ROUTE_INFO* ri = m_die->get_route_info();
  if (!sink) return "no sink term";
  // Routes run from the real driver, through the boundary ports of blocks.
  NLX_ATOM_OTERM* driver = sink->get_source(NLX_TRAVERSE_FLATTEN);
  if (!driver) return fmt::format("{} has no driver to route from", sink->get_my_node()->get_string_hpath());
  if (nodes.empty()) return "an empty path";
  for (uint32_t n : nodes)
    if (n >= ri->get_node_count()) return fmt::format("node {} is not a routing element of the device", n);
  // Written as i + 1 < size so that a path of one element simply has no edge to check.
  for (size_t i = 0; i + 1 < nodes.size(); ++i)
    if (!ri->has_edge(nodes[i], nodes[i + 1]))
      return fmt::format("no edge from {} to {}", ri->get_name(dev_gid_from_node(nodes[i])),
                         ri->get_name(dev_gid_from_node(nodes[i + 1])));
  NLX_RE_ROUTING& rt = routing();
  int32_t root = rt.find_source_record(driver);
  // A path may start on the net's tree (its first element already routed).
  int32_t attach = -1;
  if (root != -1) {
    for (int32_t r : rt.preorder_subtree(root))
      if (rt.is_routing_element(r) && rt.element_node_id(r) == nodes.front()) {
        attach = r;
        break;
      }
  }
  // A path that starts on the net's own tree need not touch the driver's pin. Otherwise it must
  // start there, unless the driver has no known elements, as when it is unplaced; then the test is
  // waived. The sink end is treated the same way.
  if (attach == -1) {
    DEV_PIN_ELEMENTS out = nlx_term_pin_elements(m_die, driver);
    if (!out.empty() && std::find(out.begin(), out.end(), nodes.front()) == out.end())
      return fmt::format("the path does not start at the output element of {}", driver->get_my_node()->get_string_hpath());
  }
  DEV_PIN_ELEMENTS in = nlx_term_pin_elements(m_die, sink);
  if (!in.empty() && std::find(in.begin(), in.end(), nodes.back()) == in.end())
    return fmt::format("the path does not end at an element that drives {}", sink->get_my_node()->get_string_hpath());
  uint32_t sink_loc = sink->get_my_node()->get_location_index();
  if (dev_gid_is_route(sink_loc) && dev_node_from_gid(sink_loc) != nodes.back())
    return "a register in the routing is reached at its own element";

  NLX_RE_ROUTING_MODIFIER mod(rt, "fixture_route");
  int32_t cur;
  size_t first = 0;
  if (attach != -1) {
    cur = attach;
    // The first element is already `cur`, so adding it again would hang a copy below itself.
    first = 1;
  } else {
    cur = mod.insert_source(driver);
  }
  // A child that already stands for the wanted element is followed instead of doubled. After a
  // path a, b, c, the path a, b, d attaches at a, reuses b and adds only d.
  for (size_t i = first; i < nodes.size(); ++i) {
    int32_t next = -1;
    for (int32_t c = rt.raw_first_child(cur); c != -1; c = rt.raw_next_sibling(c))
      if (rt.is_routing_element(c) && rt.element_node_id(c) == nodes[i]) {
        next = c;
        break;
      }
    cur = next != -1 ? next : mod.append_child(cur, nodes[i]);
  }
  for (int32_t c = rt.raw_first_child(cur); c != -1; c = rt.raw_next_sibling(c))
    if (rt.get_port_term(rt.raw_element(c)) == sink) return "";  // already routed this way
  mod.insert_sink(cur, sink);
  // Claimed only now, so that the records just added are covered as well.
  claim_tree(rt.get_root(cur));
  return "";
}

// Writes the tree's source record as the owner of each of its elements. search() compares that
// number with its `root`, which leaves the elements open to their own net and closed to others.
void NLX_FIXTURE::claim_tree(int32_t root)
{
  const NLX_RE_ROUTING& rt = m_design->routing();
  for (int32_t r : rt.preorder_subtree(root))
    if (rt.is_routing_element(r) && rt.element_node_id(r) < m_owner.size()) m_owner[rt.element_node_id(r)] = root;
}

namespace {
// Elements at the pin of a term: the pin elements of an atom at a place
// location, or the atom's own element when it sits in the routing.
std::vector<uint32_t> term_elements(const DEV_DIE_INFO* die, const NLX_ATOM_TERM* t)
{
  std::vector<uint32_t> out;
  uint32_t loc = t->get_my_node()->get_location_index();
  if (dev_gid_is_route(loc)) {
    out.push_back(dev_node_from_gid(loc));
    return out;
  }
  for (uint32_t n : nlx_term_pin_elements(die, t)) out.push_back(n);
  return out;
}
}  // namespace

// Starts from the driver's pin and from every element the net already uses, so a further sink
// branches off the existing tree. The path then begins where route_nodes accepts it. Empty when
// either end has no elements, as with an unplaced atom.
std::vector<uint32_t> NLX_FIXTURE::find_path(const NLX_ATOM_ITERM* sink, int margin)
{
  if (!m_die || !sink || !sink->get_source(NLX_TRAVERSE_FLATTEN)) return {};
  NLX_ATOM_OTERM* driver = sink->get_source(NLX_TRAVERSE_FLATTEN);
  std::vector<uint32_t> starts = term_elements(m_die, driver);
  std::vector<uint32_t> targets = term_elements(m_die, sink);
  if (starts.empty() || targets.empty()) return {};
  const NLX_RE_ROUTING& rt = m_design->routing();
  int32_t root = rt.find_source_record(driver);
  if (root != -1)
    for (int32_t r : rt.preorder_subtree(root))
      if (rt.is_routing_element(r)) starts.push_back(rt.element_node_id(r));
  return search(starts, targets, root, margin);
}

std::vector<uint32_t> NLX_FIXTURE::find_element_path(uint32_t from_gid, uint32_t to_gid, int margin)
{
  if (!m_die) return {};
  uint32_t n = m_die->get_route_info()->get_node_count();
  uint32_t a = dev_node_from_gid(from_gid | DEV_GID_ROUTE_BIT), b = dev_node_from_gid(to_gid | DEV_GID_ROUTE_BIT);
  if (a >= n || b >= n) return {};
  // Root -1 stands for no net, so the search may use only elements nobody owns, both ends
  // included.
  return search({a}, {b}, -1, margin);
}

// A breadth-first search, so the path found has the fewest elements among those allowed. Both
// lists must hold at least one node, because their first entries set the search area; the two
// callers see to that.
std::vector<uint32_t> NLX_FIXTURE::search(const std::vector<uint32_t>& starts, const std::vector<uint32_t>& targets,
                                          int32_t root, int margin)
{
  std::vector<uint32_t> out;
  const RGV_ROUTE_GRAPH& g = m_die->get_route_info()->get_route_graph();
  // A node counts as visited when its stamp equals the current generation, which spares clearing
  // the array for each search. When the counter wraps to 0 the stamps are cleared, since an old
  // one could match again.
  if (++m_generation == 0) {
    std::fill(m_stamp.begin(), m_stamp.end(), 0);
    m_generation = 1;
  }
  const uint32_t gen = m_generation;
  const uint32_t NO_PREV = 0xFFFFFFFFu;
  auto free_for_net = [&](uint32_t n) { return m_owner[n] == -1 || m_owner[n] == root; };
  std::deque<uint32_t> queue;
  for (uint32_t s : starts) {
    // A start listed twice, once as a pin element and once from the tree, is queued only once.
    if (m_stamp[s] == gen || !free_for_net(s)) continue;
    m_stamp[s] = gen;
    m_prev[s] = NO_PREV;
    queue.push_back(s);
  }
  auto [sx, sy] = g.end_xy(starts.front());
  auto [tx, ty] = g.end_xy(targets.front());
  // The area spans the first start and the first target, widened by the margin: x from 4 to 10
  // with margin 3 allows 1 to 13. Starts are queued even when they lie outside it.
  int lx = std::min(sx, tx) - margin, hx = std::max(sx, tx) + margin;
  int ly = std::min(sy, ty) - margin, hy = std::max(sy, ty) + margin;
  auto is_target = [&](uint32_t n) { return std::find(targets.begin(), targets.end(), n) != targets.end(); };
  while (!queue.empty()) {
    uint32_t n = queue.front();
    queue.pop_front();
    // Reached only when a start is itself a target; other targets end the search as soon as they
    // are discovered below.
    if (is_target(n)) {
      for (uint32_t x = n; x != NO_PREV; x = m_prev[x]) out.push_back(dev_gid_from_node(x));
      std::reverse(out.begin(), out.end());
      return out;
    }
    for (uint32_t e : g.fanout(n)) {
      // Only the masked bits of an edge hold the node number.
      uint32_t m = e & RGV_EDGE_NODE_MASK;
      if (m_stamp[m] == gen || !free_for_net(m)) continue;
      int x = g.x(m), y = g.y(m);
      if (x < lx || x > hx || y < ly || y > hy) continue;
      if (g.kind(m) >= 315 && g.kind(m) <= 318) continue;  // no clock network for data
      // Asked before the fan-out test, because a target input pin may have no fan-out and would be
      // dropped there.
      const bool target = is_target(m);
      if (!target && g.fanout(m).empty()) continue;  // another input pin: leads nowhere
      m_stamp[m] = gen;
      m_prev[m] = n;
      if (target) {
        // The first target queued is the first one the queue would give.
        for (uint32_t k = m; k != NO_PREV; k = m_prev[k]) out.push_back(dev_gid_from_node(k));
        std::reverse(out.begin(), out.end());
        return out;
      }
      queue.push_back(m);
    }
  }
  return out;
}

std::string NLX_FIXTURE::route_connection(NLX_ATOM_ITERM* sink, int margin)
{
  // An unplaced end, a missing driver, taken wires and a margin that is too small all show up as
  // an empty path and share one message.
  std::vector<uint32_t> path = find_path(sink, margin);
  if (path.empty())
    return fmt::format("no free path into {}", sink && sink->get_my_node() ? sink->get_my_node()->get_string_hpath() : "?");
  return route(sink, path);
}

// --------------------------------------------------------------- generator

NLX_GENERATE_REPORT nlx_generate_design(NLX_FIXTURE& fx, const NLX_GENERATE_OPTIONS& opt)
{
  // Builds pairs of a LUT and the register it feeds. LUT inputs come only from earlier registers,
  // so no loop of LUTs alone can arise. A later failure returns at once with the error set and
  // leaves the atoms made so far in the fixture.
  NLX_GENERATE_REPORT rep;
  if (!fx.ok()) {
    rep.error = fx.error();
    return rep;
  }
  const RGV_PLACE_INFO* pi = fx.die()->get_place_info();
  // LAB halves in tile order: (LUT z, register z + 1).
  std::vector<std::pair<DEV_GID, DEV_GID>> halves;
  for (int x = 0; x < pi->get_width(); ++x)
    for (int y = 0; y < pi->get_height(); ++y)
      for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y)) {
        if (b->get_element_enum() != DEV_ELEMENT_LAB) continue;
        for (int z = 0; z < DEV_LAB::SUBLOCS; z += DEV_LAB::HALF_SIZE) {
          DEV_GID lut = pi->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, b->get_first_sublocation_n() + z);
          DEV_GID reg = pi->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, b->get_first_sublocation_n() + z + 1);
          // Both positions of a half must exist. A stride of 2 keeps halves 0, 2, 4 and so on in
          // each LAB; the lower limit of 1 prevents a division by zero.
          if (lut != DEV_ILLEGAL_GLOBAL_ID && reg != DEV_ILLEGAL_GLOBAL_ID && (z / DEV_LAB::HALF_SIZE) % std::max(1, opt.half_stride) == 0)
            halves.emplace_back(lut, reg);
        }
      }
  // Rounded up: 5 atoms make 3 pairs, the last one a LUT without a register.
  size_t pairs = (opt.atoms + 1) / 2;
  // Tested before the first atom is made, so a design that is too large adds nothing.
  if (opt.place && pairs > halves.size()) {
    rep.error = fmt::format("{} atoms do not fit on {} ({} LAB halves)", opt.atoms, fx.design().part_name(), halves.size());
    return rep;
  }
  std::mt19937 rng(opt.seed);
  std::vector<NLX_ATOM_NODE*> regs;
  std::vector<NLX_ATOM_ITERM*> to_route;
  regs.reserve(pairs);
  for (size_t i = 0; i < pairs && rep.atoms < opt.atoms; ++i) {
    // Each block name covers 64 pairs: pair 130 is blk2|n130.
    std::string base = fmt::format("blk{}|n{}", i / 64, i);
    NLX_ATOM_NODE* lut = fx.add_lut(base + "~lut", opt.lut_inputs, rng());
    ++rep.atoms;
    NLX_ATOM_NODE* reg = nullptr;
    if (rep.atoms < opt.atoms) {
      reg = fx.add_ff(base);
      ++rep.atoms;
    }
    if (opt.place) {
      std::string e = fx.place(lut, halves[i].first);
      if (e.empty() && reg) e = fx.place(reg, halves[i].second);
      if (!e.empty()) {
        rep.error = e;
        return rep;
      }
    }
    // The list is also the routing order, so connections added earlier get the first choice of
    // free elements.
    if (reg) to_route.push_back(fx.connect(lut, reg, NLX_IPORT::D));
    // LUT inputs from registers made shortly before (a local netlist).
    for (int k = 0; k < opt.lut_inputs && !regs.empty(); ++k) {
      size_t window = std::min<size_t>(regs.size(), size_t(std::max(1, opt.source_window)));
      // Picks among the newest registers: with 100 registers and a window of 8, one of 92 to 99.
      NLX_ATOM_NODE* src = regs[regs.size() - 1 - rng() % window];
      to_route.push_back(fx.connect(src, lut, uint16_t(NLX_IPORT::DATAA + k)));
    }
    // Added only after the LUT's inputs are chosen, so a LUT never reads the register it feeds.
    if (reg) regs.push_back(reg);
  }
  rep.connections = to_route.size();
  if (opt.route && opt.place) {
    for (NLX_ATOM_ITERM* t : to_route) {
      // An empty string means the connection was routed. A failure is counted and the run goes on
      // to the next one.
      if (fx.route_connection(t, opt.route_margin).empty())
        ++rep.routed;
      else
        ++rep.unrouted;
    }
  }
  return rep;
}
