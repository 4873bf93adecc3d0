// Netlist edits: node creation and deletion, connections, masks, parameters,
// reroute marks and routing moves.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "arx/arx_names.h"
#include "lur/lur_held_deletions.h"
#include "lur_impl.h"
#include "msg/msg.h"
#include "nlx/nlx_driver_marks.h"
#include "nlx/nlx_params.h"

namespace {

// A readable name for error texts: the hierarchical path in quotes, or the id when the path is
// empty, so node 12 without a path reads "atom 12". Null is accepted, which lets callers build a
// message before they know they have a node.
std::string label(const NLX_ATOM_NODE* n)
{
  if (!n) return "(no node)";
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : fmt::format("'{}'", path);
}

// `input` picks the name table, since input and output port ids are turned into names by separate
// functions. The port is described from the ids alone, so this works when the atom or the term
// does not exist.
std::string port_label(const NLX_ATOM_LOGICAL_PORT& p, bool input)
{
  return fmt::format("atom {} port {}[{}]", p.atom_id, input ? nlx_input_port_name(uint16_t(p.port_id))
                                                              : nlx_output_port_name(uint16_t(p.port_id)),
                     p.literal_index);
}

// Atom type of a basic type (and, for IO, of the output kind).
uint16_t atom_type_of_basic(uint16_t basic, uint16_t output_type)
{
  switch (basic) {
    case NLX_BASIC_COMB: return NLX_ATOM_TYPE_LCELL_COMB;
    case NLX_BASIC_REGISTER: return NLX_ATOM_TYPE_FF;
    case NLX_BASIC_LUTRAM: return NLX_ATOM_TYPE_LUTRAM;
    case NLX_BASIC_RAM: return NLX_ATOM_TYPE_RAM;
    case NLX_BASIC_DSP: return NLX_ATOM_TYPE_MAC;
    case NLX_BASIC_PLL: return NLX_ATOM_TYPE_PLL;
    case NLX_BASIC_CLOCK: return NLX_ATOM_TYPE_CLKBUF;
    case NLX_BASIC_LOGIC_MODULE: return NLX_ATOM_TYPE_LOGIC_MODULE;
    case NLX_BASIC_IO: return output_type == NLX_OPORT::PAD ? NLX_ATOM_TYPE_IOPAD : NLX_ATOM_TYPE_IBUF;
    // NONE is the refusal: create_atom tests for it and fails before a node is made.
    default: return NLX_ATOM_TYPE_NONE;
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers

NLX_ATOM_NODE* LUR::IMPL::find_atom(NLX_ATOM_ID id) const
{
  // The design's main netlist is asked before the list of all netlists, so its node wins if an id
  // can be found in more than one.
  if (NLX_ATOM_NODE* n = design.netlist().get_atom_by_id(id)) return n;
  for (NLX_ATOM_NETLIST* nl : netlists())
    if (NLX_ATOM_NODE* n = nl->get_atom_by_id(id)) return n;
  return nullptr;
}

// Null stands for a missing atom as well as for an atom without that input; a caller that must
// tell the two apart calls find_atom itself.
NLX_ATOM_ITERM* LUR::IMPL::find_iterm(const NLX_ATOM_LOGICAL_PORT& p) const
{
  NLX_ATOM_NODE* n = find_atom(p.atom_id);
  return n ? n->get_input_term_by_type(uint16_t(p.port_id), p.literal_index) : nullptr;
}

NLX_ATOM_OTERM* LUR::IMPL::find_oterm(const NLX_ATOM_LOGICAL_PORT& p) const
{
  NLX_ATOM_NODE* n = find_atom(p.atom_id);
  return n ? n->get_output_term_by_type(uint16_t(p.port_id), p.literal_index) : nullptr;
}

// The gate most edits pass before they touch a node. The reason for a refusal is left in `error`,
// and the false from fail() is handed on. The null test has to come first, because in_design reads
// the node.
bool LUR::IMPL::check_node(const NLX_ATOM_NODE* n, const char* what)
{
  if (!n) return fail(fmt::format("{}: no node given", what));
  if (!in_design(n)) return fail(fmt::format("{}: {} is not part of the design (deleted or removed)", what, label(n)));
  if (!n->is_modifiable()) return fail(fmt::format("{}: {} is in a read-only netlist", what, label(n)));
  return true;
}

// Weaker than check_node: null passes and membership in the design is not tested. The connection
// edits call it after is_alive has dealt with the term.
bool LUR::IMPL::check_modifiable(const NLX_ATOM_NODE* n)
{
  if (n && !n->is_modifiable()) return fail(fmt::format("{} is in a read-only netlist", label(n)));
  return true;
}

// Puts the connections on both sides of the node on the list the next implement routes. Inputs
// without a driver are left out, as there is nothing to route to them.
void LUR::IMPL::mark_node_connections(NLX_ATOM_NODE* n)
{
  for (NLX_ATOM_ITERM* i : n->iterms())
    if (i->get_source()) mark_pending(i);
  // The sinks reached through the boundary ports of blocks as well: their
  // routes run from this node.
  for (NLX_ATOM_OTERM* o : n->oterms())
    for (NLX_ATOM_ITERM* s : o->fanout(NLX_TRAVERSE_FLATTEN, true)) mark_pending(s);
}

// Removes the routes but keeps the netlist connections. Erasing by output drops the routing of the
// whole net, erasing by input just the branch to this node; marking afterwards is what gets them
// routed again.
void LUR::IMPL::rip_up_node_routing(NLX_ATOM_NODE* n)
{
  NLX_RE_ROUTING& rt = design.routing();
  for (NLX_ATOM_OTERM* o : n->oterms()) rt.erase(o);
  for (NLX_ATOM_ITERM* i : n->iterms()) rt.erase(i);
  mark_node_connections(n);
}

// ---------------------------------------------------------- node creation

NLX_ATOM_NODE* LUR::create_atom_of_type(uint16_t atom_type, uint16_t output_port_type, ARX_INSTANCE_NAME* name,
                                        NLX_ATOM_NETLIST* netlist, uint16_t phys_impl)
{
  // No netlist given means the design's main one. The checks from here to the name's namespace run
  // before the factory is called, so these refusals leave no half-made node behind.
  if (!netlist) netlist = &m->design.netlist();
  if (!m->owns(netlist)) {
    m->fail("create_atom: the netlist is not part of the engine's design");
    return nullptr;
  }
  if (!netlist->is_modifiable()) {
    m->fail("create_atom: the netlist is read-only");
    return nullptr;
  }
  // Compared only when there is a name and the netlist has a namespace; an unnamed node or a
  // netlist without names passes.
  if (name && netlist->get_namespace() && name->get_namespace() != netlist->get_namespace()) {
    m->fail(fmt::format("create_atom: the name '{}' belongs to another namespace", name->get_short_hpath()));
    return nullptr;
  }
  NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(m->design.family(), atom_type);
  if (!n) {
    m->fail(fmt::format("create_atom: {} is not an atom type", atom_type));
    return nullptr;
  }
  // Zero means no particular mode: the node keeps the one the factory gave it. Mode, name and
  // output are set before add_node, so the node joins the netlist complete.
  if (phys_impl) n->set_mode(phys_impl);
  if (name) n->set_instance_name(name);
  n->create_output_term(output_port_type);
  bool ok = netlist->add_node(n);
  MSG_ASSERT(ok, "lur");
  m->note_created(n);
  return n;
}

NLX_ATOM_NODE* LUR::create_atom(uint16_t basic_type, uint16_t output_port_type, ARX_INSTANCE_NAME* name,
                                NLX_ATOM_NETLIST* netlist, uint16_t phys_impl)
{
  // Translates the basic type and leaves the remaining checks to create_atom_of_type. The output
  // type matters to the translation for IO alone: PAD gives an IOPAD, any other kind an IBUF.
  uint16_t type = atom_type_of_basic(basic_type, output_port_type);
  if (type == NLX_ATOM_TYPE_NONE) {
    m->fail(fmt::format("create_atom: basic type {} cannot be created", basic_type));
    return nullptr;
  }
  return create_atom_of_type(type, output_port_type, name, netlist, phys_impl);
}

NLX_ATOM_NODE* LUR::create_atom(uint16_t basic_type, uint16_t output_port_type, NLX_ATOM_NODE* reference,
                                std::string_view port_name, uint16_t phys_impl)
{
  // The reference node supplies the netlist and the base of the new name; it is not changed, yet
  // it must be modifiable, because the new node joins its netlist.
  if (!m->check_node(reference, "create_atom")) return nullptr;
  if (port_name.empty()) {
    m->fail("create_atom: the port name is empty");
    return nullptr;
  }
  NLX_ATOM_NETLIST* nl = reference->get_parent_netlist();
  ARX_INSTANCE_NAME* name = nullptr;
  if (ARX_NAMESPACE* ns = nl->get_namespace()) {
    // A reference without a name is replaced by its id: for atom 57 and port name "q" the new name
    // is "atom57~q". In a netlist without a namespace the new node stays unnamed.
    if (reference->get_instance_name())
      name = ns->create_synthesized_name(reference->get_instance_name(), port_name);
    else
      name = ns->create_instance_name(fmt::format("atom{}~{}", reference->get_id(), port_name));
  }
  return create_atom(basic_type, output_port_type, name, nl, phys_impl);
}

// Takes in a node made elsewhere and notes it as created. A node already in one of the design's
// netlists is just noted; one in no netlist joins the main netlist, but only if `add` allows it.
bool LUR::insert_atom(NLX_ATOM_NODE* node, bool add)
{
  if (!node) return m->fail("insert_atom: no node given");
  if (node->is_deleted()) return m->fail(fmt::format("insert_atom: {} is deleted", label(node)));
  if (!node->get_parent_netlist()) {
    if (!add) return m->fail(fmt::format("insert_atom: {} is in no netlist", label(node)));
    if (!m->design.netlist().add_node(node))
      return m->fail(fmt::format("insert_atom: {} cannot join the netlist (its id is in use)", label(node)));
  } else if (!m->owns_node(node)) {
    return m->fail(fmt::format("insert_atom: {} belongs to another design", label(node)));
  }
  m->note_created(node);
  return true;
}

// The copy gets the mode, mask, parameters, terms and input connections of the original. Its
// outputs start without fanout, so moving sinks over to it is up to the caller.
NLX_ATOM_NODE* LUR::duplicate_atom(NLX_ATOM_NODE* node, ARX_INSTANCE_NAME* name, uint16_t phys_impl)
{
  if (!m->check_node(node, "duplicate_atom")) return nullptr;
  if (node->is_hierarchical()) {
    m->fail(fmt::format("duplicate_atom: {} is a hierarchy node", label(node)));
    return nullptr;
  }
  NLX_ATOM_NETLIST* nl = node->get_parent_netlist();
  if (!name) {
    if (ARX_NAMESPACE* ns = nl->get_namespace()) {
      ARX_INSTANCE_NAME* base = node->get_instance_name();
      // Searches for a free name by counting up. With a base called "u1" and the counter at 4,
      // "u1~dup5" is tried, then "u1~dup6" if that is taken; without a base it is "~dup5" under
      // the root. The counter belongs to the engine and is not reset here, so later copies do not
      // start again from 1.
      for (;;) {
        std::string text = fmt::format("dup{}", ++m->dup_counter);
        std::string leaf = base ? base->get_unit_name_str() + "~" + text : "~" + text;
        ARX_INSTANCE_NAME* parent = base && base->get_parent() ? base->get_parent() : ns->get_root();
        if (ns->find_child(parent, leaf)) continue;
        name = base ? ns->create_synthesized_name(base, text) : ns->create_instance_name(leaf);
        break;
      }
    }
  }
  NLX_ATOM_NODE* d = NLX_ATOM_FACTORY::create_node(node->get_device_family(), node->get_atom_type());
  MSG_ASSERT(d, "lur");
  d->set_mode(phys_impl ? phys_impl : node->get_mode());
  if (name) d->set_instance_name(name);
  d->set_lutmask(node->get_lutmask());
  for (const NLX_PARAM& p : node->parameters()) d->set_parameter(p);
  for (NLX_ATOM_OTERM* o : node->oterms()) d->create_output_term(o->get_port_type(), o->get_literal_index());
  // Pairs of original and copied input, kept because the connections are made after the copy has
  // joined the netlist.
  std::vector<std::pair<NLX_ATOM_ITERM*, NLX_ATOM_ITERM*>> inputs;
  for (NLX_ATOM_ITERM* i : node->iterms()) {
    NLX_ATOM_ITERM* c = d->create_input_term(i->get_port_type(), i->get_literal_index());
    c->set_flag_byte(i->get_flag_byte());
    c->set_field(NLX_TERM_FIELD::CONSTANT, i->get_field(NLX_TERM_FIELD::CONSTANT));
    // An unset usage is held as NO_USAGE, so the setter is called just for inputs that have one.
    if (i->get_field(NLX_TERM_FIELD::USAGE) != NLX_ATOM_TERM::NO_USAGE) c->set_usage_as(i->get_any_usage_as());
    inputs.emplace_back(i, c);
  }
  bool ok = nl->add_node(d);
  MSG_ASSERT(ok, "lur");
  m->note_created(d);
  // Each copied input hangs on the same driver as the original and still needs a route of its own,
  // hence the pending mark. Inputs without a driver, such as constants, stay unconnected.
  for (auto [orig, copy] : inputs)
    if (NLX_ATOM_OTERM* src = orig->get_source()) {
      nlx_connect(copy, src);
      m->mark_pending(copy);
    }
  return d;
}

void LUR::IMPL::cut_out(NLX_ATOM_NODE* node, const boost::unordered_flat_set<const NLX_ATOM_NODE*>* going,
                        std::vector<std::pair<NLX_ATOM_ITERM*, const NLX_ATOM_OTERM*>>* unmarked)
{
  // The node itself stays in its netlist here; the callers take it out at once, in a batch, or
  // when held deletions are released. `going` and `unmarked` must be given together, since
  // `unmarked` is written whenever a sink's node is in `going`.
  design.routing().erase(node);
  for (NLX_ATOM_OTERM* o : node->oterms()) {
    // The output must leave the list of nets to reroute whole, or the next implement would be
    // asked to route a net of a deleted driver.
    set_remove(LUR_SET_TAINTED, o);
    // Takes the first sink again on each pass instead of iterating, because disconnecting changes
    // the fanout list. The loop ends only because each pass disconnects the sink it got.
    while (NLX_ATOM_ITERM* s = o->get_first_fanout()) {
      unmark_pending(s);
      // Example: A drives B and C, and A and B are deleted together. While A is cut out, C's input
      // is marked at once, and B's input goes to `unmarked` for the caller to decide.
      if (going && going->contains(s->get_my_node()))
        unmarked->emplace_back(s, o);
      else
        nlx_mark_driver_deleted(s, o);
      nlx_disconnect(s);
    }
  }
  // No lost-driver mark here: these inputs belong to the node that goes. They leave the pending
  // list so that the next implement does not try to route them.
  for (NLX_ATOM_ITERM* i : node->iterms()) {
    unmark_pending(i);
    nlx_disconnect(i);
  }
}

bool LUR::delete_atom(NLX_ATOM_NODE* node)
{
  if (!m->check_node(node, "delete_atom")) return false;
  m->cut_out(node);
  // While deletions are held the node is cut out but not yet taken from its netlist. The vector
  // keeps the order for the release, the set answers whether a node is among them.
  if (m->deletions_held > 0) {
    m->held_deleted.insert(node);
    m->held_deletions.push_back(node);
    return true;
  }
  bool ok = node->get_parent_netlist()->delete_node(node);
  MSG_ASSERT(ok, "lur");
  return true;
}

namespace {

// Each netlist's nodes in their order, netlists in the order first met.
using NETLIST_NODES = std::vector<std::pair<NLX_ATOM_NETLIST*, std::vector<NLX_ATOM_NODE*>>>;

// Must run while the node is still in its netlist, because the parent netlist is the key.
void add_to_its_list(NETLIST_NODES& lists, NLX_ATOM_NODE* node)
{
  NLX_ATOM_NETLIST* nl = node->get_parent_netlist();
  auto it = std::find_if(lists.begin(), lists.end(), [nl](const auto& l) { return l.first == nl; });
  if (it == lists.end()) it = lists.insert(lists.end(), {nl, {}});
  it->second.push_back(node);
}

// One delete_nodes call per netlist replaces a call per node. The assertion holds only if each
// listed node is there and listed once, which the callers see to with check_node before listing.
size_t delete_listed(const NETLIST_NODES& lists)
{
  size_t deleted = 0;
  for (const auto& [nl, list] : lists) {
    const size_t n = nl->delete_nodes(list);
    MSG_ASSERT(n == list.size(), "lur");
    deleted += n;
  }
  return deleted;
}

}  // namespace

// Holds nest: each call needs its own lur_release_deletions, and the nodes go with the outermost
// one.
void lur_hold_deletions(LUR& engine) { ++engine.internals().deletions_held; }

size_t lur_release_deletions(LUR& engine)
{
  LUR::IMPL& m = engine.internals();
  // The zero test comes before the decrement, so a release without a hold does nothing and the
  // count cannot fall below zero. With two holds open, the first release goes from 2 to 1 and
  // returns 0; the second reaches 0 and deletes.
  if (m.deletions_held == 0 || --m.deletions_held > 0) return 0;
  return m.take_held_deletions();
}

size_t LUR::IMPL::take_held_deletions()
{
  if (held_deletions.empty()) return 0;
  NETLIST_NODES lists;
  for (NLX_ATOM_NODE* node : held_deletions) add_to_its_list(lists, node);
  // Emptied before the deletion, so that code run from within delete_nodes no longer finds these
  // nodes held.
  held_deletions.clear();
  held_deleted.clear();
  return delete_listed(lists);
}

// Works in three steps: cut out each accepted node, settle the marks that were put off, then
// delete netlist by netlist. A refused node is skipped and the rest go on, so the returned number
// can be smaller than the list; `error` keeps the last refusal.
size_t LUR::delete_atoms(const std::vector<NLX_ATOM_NODE*>& nodes, const std::function<void(NLX_ATOM_NODE*)>& before)
{
  NETLIST_NODES lists;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> cut;
  cut.reserve(nodes.size());
  // An input whose driver goes is marked as having lost it (a check names
  // the deleted driver), but not an input of a node that goes as well: the
  // mark would go with it. A node given that stays after all (refused
  // below) gets its marks at the end.
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> going(nodes.begin(), nodes.end());
  std::vector<std::pair<NLX_ATOM_ITERM*, const NLX_ATOM_OTERM*>> unmarked;
  for (NLX_ATOM_NODE* node : nodes) {
    // Called ahead of the checks, so it also sees nodes that are then refused, null and repeats
    // included. The node's own connections are still there on its first turn, except those to
    // nodes cut out earlier in the list.
    if (before) before(node);
    // A node given twice was cut out already: delete_atom would refuse it.
    if (cut.contains(node)) {
      m->fail(fmt::format("delete_atom: {} is not part of the design (deleted or removed)", label(node)));
      continue;
    }
    if (!m->check_node(node, "delete_atom")) continue;
    m->cut_out(node, &going, &unmarked);
    // Filled only with accepted nodes, unlike `going`, which holds all that were given. The
    // difference between the two is what the loop over `unmarked` needs.
    cut.insert(node);
    add_to_its_list(lists, node);
  }
  // Example: A drives B and both are given, but B is read-only. B is in `going` and not in `cut`,
  // so its input, already disconnected from A, gets its mark here.
  for (const auto& [sink, driver] : unmarked)
    if (!cut.contains(sink->get_my_node())) nlx_mark_driver_deleted(sink, driver);
  return delete_listed(lists);
}

// ------------------------------------------------------------ connections

LUR_CONNECTION LUR::disconnect(NLX_ATOM_ITERM* iterm, bool remove_routing)
{
  // Filled before the input is disconnected, so that passing the result to connect() makes the
  // same connection again. A refusal returns it with its default values.
  LUR_CONNECTION c;
  if (!is_alive(iterm)) {
    m->fail("disconnect: the input is not part of the design");
    return c;
  }
  if (!m->check_modifiable(iterm->get_my_node())) return c;
  c.sink = iterm->get_logical_port();
  c.invert = iterm->is_inverted();
  c.global_type = iterm->get_global();
  // An input without a driver leaves `driver` at its default; the rest of the record is still
  // filled in.
  if (NLX_ATOM_OTERM* src = iterm->get_source()) c.driver = src->get_logical_port();
  if (remove_routing) {
    m->design.routing().erase(iterm);
    m->unmark_pending(iterm);
  } else {
    // Kept routing that nothing drives is cleaned up by the next implement.
    m->mark_pending(iterm);
  }
  nlx_disconnect(iterm);
  // An input disconnected on purpose has not lost its driver to a deletion, so an older mark of
  // that kind is dropped.
  if (nlx_is_driver_deleted(iterm)) nlx_set_driver_deleted(iterm, false);
  return c;
}

std::vector<LUR_CONNECTION> LUR::disconnect(NLX_ATOM_OTERM* oterm, bool remove_routing)
{
  std::vector<LUR_CONNECTION> out;
  if (!is_alive(oterm)) {
    m->fail("disconnect: the output is not part of the design");
    return out;
  }
  // Each successful disconnect shortens the fanout, so the first sink is asked for again each
  // time.
  while (NLX_ATOM_ITERM* s = oterm->get_first_fanout()) {
    out.push_back(disconnect(s, remove_routing));
    // A refused sink is still on this output and would come back as the first one for ever.
    // Stopping here leaves it and the sinks after it connected.
    if (s->get_source() == oterm) break;  // refused (read-only sink)
  }
  return out;
}

// The other connect forms end here. The sink's node must be modifiable; the driver's node need not
// be, as long as it is in the design.
NLX_ATOM_ITERM* LUR::connect_to_driver(NLX_ATOM_OTERM* driver, NLX_ATOM_ITERM* sink, bool invert, int global_type)
{
  if (!is_alive(driver)) {
    m->fail("connect: the driver is not part of the design");
    return nullptr;
  }
  if (!is_alive(sink)) {
    m->fail("connect: the sink is not part of the design");
    return nullptr;
  }
  if (!m->check_modifiable(sink->get_my_node())) return nullptr;
  if (global_type < -16 || global_type > 15) {
    m->fail(fmt::format("connect: global type {} is outside -16..15", global_type));
    return nullptr;
  }
  // Connecting to the present driver again keeps the routing and the connection, and updates only
  // inversion, global type and marks.
  if (sink->get_source() != driver) {
    // The old branch belongs to the old net. A sink disconnected with its
    // routing kept keeps it until the next implement (which reroutes it)
    // or a splice that hangs it under the new driver.
    if (sink->get_source()) m->design.routing().erase(sink);
    nlx_connect(sink, driver);
  }
  // An input has either a driver or a constant, so the constant goes once the driver is there.
  if (sink->is_vcc_or_gnd()) sink->clear_constant();
  if (nlx_is_driver_deleted(sink)) nlx_set_driver_deleted(sink, false);
  // invert() toggles, so it is called only when the present state differs from the wanted one; a
  // second call with the same arguments changes nothing.
  if (sink->is_inverted() != invert) sink->invert();
  sink->set_global(global_type);
  m->mark_pending(sink);
  return sink;
}

NLX_ATOM_ITERM* LUR::connect_to_driver(const NLX_ATOM_LOGICAL_PORT& driver, const NLX_ATOM_LOGICAL_PORT& sink,
                                       bool invert, int global_type)
{
  NLX_ATOM_OTERM* o = m->find_oterm(driver);
  if (!o) {
    m->fail(fmt::format("connect: no driver {}", port_label(driver, false)));
    return nullptr;
  }
  // The atom is looked up, not the term, since a missing input term is created below while a
  // missing atom is an error.
  NLX_ATOM_NODE* n = m->find_atom(sink.atom_id);
  if (!n) {
    m->fail(fmt::format("connect: no sink atom {}", sink.atom_id));
    return nullptr;
  }
  if (!m->check_node(n, "connect")) return nullptr;
  if (n->is_box() || n->is_port()) {
    m->fail(fmt::format("connect: {} is a hierarchy node; connect its terms instead", label(n)));
    return nullptr;
  }
  NLX_ATOM_ITERM* t = n->get_input_term_by_type(uint16_t(sink.port_id), sink.literal_index);
  if (!t) t = n->create_input_term(uint16_t(sink.port_id), sink.literal_index);
  return connect_to_driver(o, t, invert, global_type);
}

bool LUR::connect(const NLX_ATOM_LOGICAL_PORT& driver, const NLX_ATOM_LOGICAL_PORT& sink, bool invert, int global_type)
{
  return connect_to_driver(driver, sink, invert, global_type) != nullptr;
}

// Takes the record that disconnect returned, which makes the pair usable for cutting a connection
// and putting it back.
bool LUR::connect(const LUR_CONNECTION& c) { return connect(c.driver, c.sink, c.invert, c.global_type); }

// The counterpart of connect_to_driver for a fixed level: the input is created if missing, and
// null is returned only when the atom is missing or refused.
NLX_ATOM_ITERM* LUR::connect_to_constant(const NLX_ATOM_LOGICAL_PORT& port, bool gnd)
{
  NLX_ATOM_NODE* n = m->find_atom(port.atom_id);
  if (!n) {
    m->fail(fmt::format("connect_to_constant: no atom {}", port.atom_id));
    return nullptr;
  }
  if (!m->check_node(n, "connect_to_constant")) return nullptr;
  NLX_ATOM_ITERM* t = n->get_input_term_by_type(uint16_t(port.port_id), port.literal_index);
  if (!t) t = n->create_input_term(uint16_t(port.port_id), port.literal_index);
  // A constant has no driver to route from, so the old branch and the pending mark both go before
  // the level is set.
  m->design.routing().erase(t);
  m->unmark_pending(t);
  nlx_disconnect(t);
  if (nlx_is_driver_deleted(t)) nlx_set_driver_deleted(t, false);
  if (gnd)
    t->set_gnd();
  else
    t->set_vcc();
  return t;
}

// ------------------------------------------------- masks and parameters

bool LUR::set_lutmask(NLX_ATOM_NODE* node, const NLX_LUTMASK& mask)
{
  if (!m->check_node(node, "set_lutmask")) return false;
  node->set_lutmask(mask);
  return true;
}

// The wrapper type of the id chooses the overload. Enum and int parameters both take an int64_t
// value, and the wrapper is what keeps them apart.
bool LUR::set_atom_parameter(NLX_ATOM_NODE* node, LUR_ENUM_PARAM id, int64_t value)
{
  if (!m->check_node(node, "set_atom_parameter")) return false;
  node->set_enum_parameter_value(id.id, value);
  return true;
}

bool LUR::set_atom_parameter(NLX_ATOM_NODE* node, LUR_BOOL_PARAM id, bool value)
{
  if (!m->check_node(node, "set_atom_parameter")) return false;
  node->set_bool_parameter_value(id.id, value);
  return true;
}

bool LUR::set_atom_parameter(NLX_ATOM_NODE* node, LUR_FLAG_PARAM id, const ZTL_BOOL_VECTOR& value)
{
  if (!m->check_node(node, "set_atom_parameter")) return false;
  node->set_bitvec_parameter_value(id.id, value);
  return true;
}

bool LUR::set_atom_parameter(NLX_ATOM_NODE* node, LUR_ARXID_PARAM slot, uint32_t name_id)
{
  if (!m->check_node(node, "set_atom_parameter")) return false;
  // Unlike the other parameter setters here, this one can turn the value down, so its result is
  // checked and reported.
  if (!node->set_arxid_parameter_value(slot.slot, name_id))
    return m->fail(fmt::format("set_atom_parameter: name id {} cannot go to slot {} of {}", name_id, slot.slot, label(node)));
  // Writing the node's own name marks it modified even when it is unchanged.
  m->note_changed(node);
  return true;
}

bool LUR::set_atom_parameter(NLX_ATOM_NODE* node, LUR_UINT_PARAM id, uint64_t value)
{
  if (!m->check_node(node, "set_atom_parameter")) return false;
  node->set_uint_parameter_value(id.id, value);
  return true;
}

bool LUR::set_atom_parameter(NLX_ATOM_NODE* node, LUR_INT_PARAM id, int64_t value)
{
  if (!m->check_node(node, "set_atom_parameter")) return false;
  node->set_int_parameter_value(id.id, value);
  return true;
}

bool LUR::set_powers_up(NLX_ATOM_NODE* node, bool on)
{
  if (!m->check_node(node, "set_powers_up")) return false;
  if (!node->is_ff()) {
    return m->fail(fmt::format("set_powers_up: {} is no register; only registers have a power-up value", label(node)));
  }
  node->set_enum_parameter_value(NLX_ENUM_PARAM_POWER_UP, on ? NLX_POWER_UP_HIGH : NLX_POWER_UP_LOW);
  return true;
}

bool LUR::set_eplace_location(NLX_ATOM_NODE* node, float x, float y)
{
  if (!m->check_node(node, "set_eplace_location")) return false;
  node->set_eplace_location(x, y);
  return true;
}

// ------------------------------------------------------- rerouting marks

bool LUR::taint_oterm(NLX_ATOM_OTERM* oterm)
{
  // Marks the whole net of the output, where reroute() marks the single connection to one input.
  if (!is_alive(oterm)) return m->fail("taint_oterm: the output is not part of the design");
  m->set_add(LUR_SET_TAINTED, oterm);
  return true;
}

// The two flags are ignored. Existing routing is not erased here; the input is just put on the
// pending list.
bool LUR::reroute(NLX_ATOM_ITERM* iterm, bool, bool)
{
  if (!is_alive(iterm)) return m->fail("reroute: the input is not part of the design");
  m->mark_pending(iterm);
  return true;
}

bool LUR::keep_routing(NLX_ATOM_ITERM* iterm)
{
  if (!is_alive(iterm)) return m->fail("keep_routing: the input is not part of the design");
  // Without this test an input with no routing would leave the pending list and the next implement
  // would not route it.
  if (m->design.routing().raw_sink_records(iterm).empty()) return m->fail("keep_routing: the input has no routing");
  m->unmark_pending(iterm);
  return true;
}

bool LUR::move_port_map_and_routing(NLX_ATOM_OTERM* a, NLX_ATOM_OTERM* b)
{
  if (!is_alive(a) || !is_alive(b)) return m->fail("move_port_map_and_routing: an output is not part of the design");
  // Has to precede the erase of b's routing: with a and b the same, that would throw away the
  // routing to be moved.
  if (a == b) return true;
  NLX_RE_ROUTING& rt = m->design.routing();
  rt.erase(b);
  // When a has no source record in use there is nothing to move, and b is left without routing;
  // that still counts as success.
  if (rt.is_used_record(rt.raw_source_record(a))) rt.replace_source(a, b);
  return true;
}

bool LUR::move_port_map_and_routing(NLX_ATOM_ITERM* a, NLX_ATOM_ITERM* b)
{
  if (!is_alive(a) || !is_alive(b)) return m->fail("move_port_map_and_routing: an input is not part of the design");
  if (a == b) return true;
  NLX_RE_ROUTING& rt = m->design.routing();
  rt.erase(b);
  // The record ids are read before the loop, since it erases records of a as it goes.
  const NLX_RE_ROUTING::SINK_LIST sinks = rt.raw_sink_records(a);
  for (int32_t r : sinks) {
    // Only leaf records in use are moved, as they are the ends of the route at the input. A leaf
    // whose parent is -1 hangs on nothing that b could be attached to, so it stays with a.
    if (!rt.is_used_record(r) || !rt.is_leaf(r)) continue;
    int32_t parent = rt.raw_parent(r);
    if (parent == -1) continue;
    // b is hung under the parent before a's record goes, so the branch has an end throughout.
    rt.insert_sink(parent, b);
    rt.erase_record(r);
  }
  return true;
}
