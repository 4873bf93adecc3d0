// The shell loader of a divide-and-conquer compile (plek_eco_dnc_shell_loader.h).
#include "plek_eco_dnc_shell_loader.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/ranges.h>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "place_db/place_db.h"
#include "plek_dev_utils.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_eco_wirelut.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"
#include "ztl/ztl_hashing.h"

namespace {

// The name carries no folder: dnc_export_shell_zdb hands it on as the file to write, and
// dnc_load_shell looks for it in the process's current folder. Both use this constant, so the two
// ends cannot drift apart.
constexpr const char* k_shell_file = "shell.zdb";
// The node flag by which remove_flagged_nodes picks what leaves a netlist. move_nodes and
// remove_shell_nodes set it, and neither may meet a mark left over from earlier work, or a node
// that should stay would be taken out too.
constexpr uint32_t k_removal_mark = 0x400;
// The element kind that dnc_shell_import_rt compares with the route graph to tell a clock spine
// from other routing elements. It matters only when dnc_zsf_flow_import_clocks is on.
constexpr uint32_t k_spine_kind = 318;

using NODES = std::vector<NLX_ATOM_NODE*>;

// Answers an empty string for a null node or a node without a name. check_fib_mapping uses the
// result as its pairing key and the debug messages print it, so it has to cope with both.
std::string short_name(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string();
}

// This accessor and the three after it turn a missing global object into an internal error, so
// that their callers can work with references and need no null checks of their own.
TREN_ENV& env()
{
  TREN_ENV* e = TREN_ENV::get_env();
  if (!e) PLEK_INTERNAL_ERROR("env");
  return *e;
}

NLX_RE_ROUTING& env_routing()
{
  NLX_RE_ROUTING* routing = env().get_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  return *routing;
}

NLX_ATOM_NETLIST& env_netlist()
{
  NLX_ATOM_NETLIST* netlist = env().get_atom_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  return *netlist;
}

PLEK_ECO_LUR& eco_lur()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  return *lur;
}

// Keeps the edit journal (netlist and name listeners) out of work on the
// shell, a design that is not the loaded one and dies with its state.
class SHELL_EDIT_SCOPE {
public:
  // The name listener is remembered before it is taken away and put back by the destructor, so an
  // early return or a nested scope leaves the right one in place: an inner scope saves null and
  // restores null, the outer one then restores the real listener.
  SHELL_EDIT_SCOPE() : m_names(arx_name_listener()) { arx_set_name_listener(nullptr); }
  ~SHELL_EDIT_SCOPE() { arx_set_name_listener(m_names); }
  SHELL_EDIT_SCOPE(const SHELL_EDIT_SCOPE&) = delete;
  SHELL_EDIT_SCOPE& operator=(const SHELL_EDIT_SCOPE&) = delete;

private:
  // Pauses the netlist listeners for as long as the scope object lives. Edits of the live design
  // that a refusal must be able to undo therefore have to stay outside such a scope.
  ZHD_LISTENER_PAUSE m_netlist;
  ARX_NAME_LISTENER* m_names;
};

// The cloud of a netlist: the top-level logic (neither boundary ports nor
// boxes nor periphery atoms; with ini dnc_shell_include_clkgate also the
// periphery clock gates and the drivers of their inputs).
bool in_cloud_by_kind(const NLX_ATOM_NODE* node, bool include_clkgate)
{
  if (node->is_port() || node->is_box()) return false;
  if (!CUT_ATOM_UTIL::must_be_in_periphery(node)) return true;
  return include_clkgate && node->is_clock_gate();
}

// The type is one field of a FIB name, so a type without a name still yields a fixed text. Design
// and shell then build the same name for the same atom.
std::string atom_type_name(const NLX_ATOM_NODE* node)
{
  const char* name = nlx_atom_type_name(node->get_atom_type());
  return name && *name ? name : "UNKNOWN";
}

// The port part of a FIB name: a box's own name for the port, else the
// port's name (every LUT data input reads as DATAA) with its literal index
// when above 0.
std::string port_part(const NLX_ATOM_NODE* node, const NLX_ATOM_TERM* term)
{
  // A box names its ports itself, so its name for the term is taken as it is, without the literal
  // index. The cast is there because the box wrapper takes a node that is not const; only a name
  // is read through it.
  if (node->is_box()) return NLX_ATOM_BLACKBOX(const_cast<NLX_ATOM_NODE*>(node)).get_name(term);
  std::string port =
      term->is_input() ? nlx_input_port_name(term->get_port_type()) : nlx_output_port_name(term->get_port_type());
  // Folds DATAA to DATAG into one name, so that a FIB name does not change when a connection sits
  // on another data input of the same cell. DATAC with literal index 2 becomes "DATAA_2", with
  // index 0 just "DATAA".
  if (port.size() == 5 && port.starts_with("DATA") && port[4] >= 'A' && port[4] <= 'G') port = "DATAA";
  if (term->get_literal_index() > 0) port += "_" + std::to_string(term->get_literal_index());
  return port;
}

// A FIB with its two terms, marked as made by the flow, in `netlist`.
struct FIB_FACTORY {
  std::string label;
  NLX_ATOM_NETLIST* netlist = nullptr;
  int family = 0;
  // Remembers the FIBs made in one insertion run by their requested name. This is what lets
  // several loads of one outside driver share a single input FIB.
  boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> by_name;

  // Answers the FIB already made under this name, or makes one. A boundary port has exactly one
  // input and one output here, and the other methods rely on that when they take the front term
  // without asking further.
  NLX_ATOM_NODE* create_fib(const std::string& name, bool input)
  {
    if (auto it = by_name.find(name); it != by_name.end()) return it->second;
    NLX_ATOM_NODE* fib = NLX_ATOM_FACTORY::create_boundary_port(family, input);
    if (!fib) PLEK_INTERNAL_ERROR("bp_node");
    if (!fib->is_port()) PLEK_INTERNAL_ERROR("bp");
    // This mark is how bypass_boundary_ports later recognises the FIBs among the ports of the top
    // netlist. A FIB without it would stay in the design for good.
    fib->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
    if (fib->iterms().size() != 1) PLEK_INTERNAL_ERROR("bp_iterm != nullptr");
    if (fib->oterms().size() != 1) PLEK_INTERNAL_ERROR("bp_oterm != nullptr");
    std::string path = written_name_to_path(name);
    // The name is made in the namespace of the FIB's own netlist, so design and shell each hold
    // their own name object for the same crossing. The pairing therefore compares the path texts
    // and not the pointers.
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(path, nullptr, netlist->get_namespace(), true);
    if (!iname) PLEK_INTERNAL_ERROR("bp_iname");
    netlist->add_node(fib, false);
    fib->set_instance_name(iname);
    fib->oterms().front()->set_instance_name(iname);
    by_name.emplace(name, fib);
    PLEK_DEBUG("{} create_fib: id={} name={} fib={}", label, fib->get_id(), short_name(fib), name);
    return fib;
  }
};

// The FIB name of input FIB / output FIB owner ends: in both netlists the
// same for the same crossing.
std::string fib_name(const std::string& prefix, const NLX_ATOM_TERM* term, bool use_gid)
{
  // The name is built from the prefix, atom type, port, unit name and a suffix that tells apart
  // equal unit names. A LUT with unit name "u" placed at 1234, met at its DATAC input as an output
  // crossing, gives "out_", its type and then "_DATAA_u_1234".
  const NLX_ATOM_NODE* node = term->get_my_node();
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  std::string out = prefix + "_" + atom_type_name(node) + "_" + port_part(node, term) + "_" +
                    (name ? name->get_unit_name() : std::string());
  // A placed node is told apart by its location. Clock gates and unplaced nodes fall to the other
  // branch and use a digest of the parent's path, as does everything when locations are switched
  // off. A node directly under the root gets no suffix, since its unit name is its whole path.
  if (use_gid && !node->is_clock_gate() && node->is_placed()) {
    out += "_" + std::to_string(node->get_location_index());
  } else if (name && name->get_parent() && name->get_parent()->get_parent()) {
    out += "_" + ZTL_MD5::hex_digest(name->get_parent()->get_short_hpath());
  }
  return out;
}

// Cuts `sink` from its driver and hangs it from the FIB's output, keeping
// its inversion and global type.
void drive_from_fib(NLX_ATOM_ITERM* sink, NLX_ATOM_NODE* fib)
{
  if (!fib) PLEK_INTERNAL_ERROR("fib");
  // Inversion and global type are read before the cut and put back after the new connection, so
  // the result does not depend on what disconnecting and connecting do to them. The inversion is
  // toggled only when it really differs.
  const bool inverted = sink->is_inverted();
  const int global = sink->get_global();
  sink->disconnect_from_source(2);
  fib->oterms().front()->insert_fanout(sink);
  if (sink->is_inverted() != inverted) sink->invert();
  sink->set_global(global);
}

// Copies routing from a record of another routing under a driver of
// `live`: the record (as a sink of `sink`, or as its element), hung from
// the driver's source through the elements above it, sharing every prefix
// already there.
class ROUTE_COPY {
public:
  ROUTE_COPY(NLX_RE_ROUTING& live, const NLX_RE_ROUTING& from) : m_live(live), m_from(from) {}

  // The elements above `record` in the routing it comes from, root side first.
  std::vector<uint32_t> path_above(int32_t record) const
  {
    std::vector<uint32_t> gids;
    // Elements equal to the record's own are left out of the path. When copy makes an element
    // record, a path holding that same element could find the new record itself and try to hang it
    // under itself.
    const uint32_t own = uint32_t(m_from.raw_element(record));
    for (int32_t up = m_from.get_parent(record); up != -1; up = m_from.get_parent(up))
      if (m_from.is_routing_element(up) && m_from.element_gid(up) != own) gids.push_back(m_from.element_gid(up));
    // The walk goes from the record up to the root, while copy descends from the source. For a
    // source over A over B over the record, the walk collects B, A and this turns it into A, B.
    std::reverse(gids.begin(), gids.end());
    return gids;
  }

  // The new record first hangs directly under the source and is then pushed down one path element
  // at a time. With path A, B and A already under the source, the record moves under A, and B is
  // then inserted between A and the record. A later copy with the same path finds both and shares
  // them.
  void copy(int32_t record, NLX_ATOM_OTERM* driver, NLX_ATOM_ITERM* sink)
  {
    const int32_t source = m_live.insert_source(driver);
    int32_t made = -1;
    if (sink) {
      made = m_live.insert_sink(source, sink);
    } else {
      // Without a load input the record must be a routing element, since the element is then the
      // one thing that says what to create.
      if (!m_from.is_routing_element(record)) PLEK_INTERNAL_ERROR("rt_node.is_routing_element()");
      // The top bit is cleared where a record is created, here and in the parent insertion below.
      // Comparisons between existing records keep the identifier as element_gid answers it, so the
      // two forms must not be mixed.
      made = m_live.append_child(source, m_from.element_gid(record) & ~0x80000000u);
    }
    int32_t at = source;
    for (uint32_t gid : path_above(record)) {
      int32_t found = -1;
      for (int32_t c = m_live.get_first_child(at); c != -1; c = m_live.get_next_sibling(c))
        if (m_live.is_routing_element(c) && m_live.element_gid(c) == gid) {
          found = c;
          break;
        }
      if (found != -1) {
        // The element is already there, so the new record and what hangs under it move below it.
        // Making a second record for it would put one element twice under the same parent.
        m_live.move_tree_under(found, made);
        at = found;
      } else {
        // Inserting the wire as the parent of the new record places it between the current
        // position and the record. The next path element is then looked for among the children of
        // this wire.
        at = m_live.insert_wire_as_parent(made, gid & ~0x80000000u);
      }
    }
  }

private:
  NLX_RE_ROUTING& m_live;
  const NLX_RE_ROUTING& m_from;
};

// Removes nodes of the loaded design through the edit engine, forgetting
// their names first.
void delete_live_nodes(const NODES& nodes)
{
  PLEK_ECO_LUR& lur = eco_lur();
  for (NLX_ATOM_NODE* n : nodes) lur.delete_atom(n);
}

}  // namespace

// ------------------------------------------------------------ loader state

DNC_SHELL_LOADER::DNC_SHELL_LOADER()
{
  m_sink_records.reserve(60);
  m_source_records.reserve(60);
  m_driver_locations.reserve(60);
  // Either switch is enough. The flag governs the netlist dumps and the per-route messages of the
  // import; it does not change what is loaded.
  m_debug = cfg_is_on("dnc_shell_debug", false) || cfg_is_on("dnc_debug", false);
}

// ------------------------------------------------------------ fan-in cone

std::vector<NLX_ATOM_NODE*> DNC_SHELL_LOADER::collect_fanin_cone(const std::vector<NLX_ATOM_NODE*>& start,
                                                                 bool include_ports) const
{
  // Walks backwards from the start nodes with a work list, so deep logic does not use up the call
  // stack. A node may be queued more than once, but the visited set lets it into the result once.
  // Ports met as drivers end the walk: they are listed on request but never walked through, which
  // is how the FIBs fence in the cloud.
  NODES result;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> visited;
  NODES work = start;
  while (!work.empty()) {
    NLX_ATOM_NODE* n = work.back();
    work.pop_back();
    if (visited.contains(n)) continue;
    if (!n->is_port() || include_ports) {
      visited.insert(n);
      result.push_back(n);
    } else {
      // A start node that is a port is walked through without being listed.
      visited.insert(n);
    }
    for (NLX_ATOM_ITERM* in : n->iterms()) {
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) continue;
      NLX_ATOM_NODE* d = src->get_my_node();
      if (!d->is_port()) {
        if (!visited.contains(d)) work.push_back(d);
      } else if (include_ports && !visited.contains(d)) {
        visited.insert(d);
        result.push_back(d);
      }
    }
  }
  return result;
}

// ------------------------------------------------------------ FIB insertion

std::string fib_name_for_term(const std::string& prefix, const NLX_ATOM_ITERM* iterm, const NLX_ATOM_OTERM* oterm,
                              bool use_gid)
{
  const NLX_ATOM_TERM* term = iterm ? static_cast<const NLX_ATOM_TERM*>(iterm) : oterm;
  if (!term) PLEK_INTERNAL_ERROR("term");
  return fib_name(prefix, term, use_gid);
}

// Cuts the netlist along the border of its top-level logic. Connections and membership are
// collected first and the cuts follow, because cutting adds nodes and changes the connections
// being looked at. An output FIB is named after the outside load, so there is one per load; an
// input FIB is named after the outside driver and serves all its loads in the cloud.
FIB_SET DNC_SHELL_LOADER::insert_fibs(const std::string& label, NLX_ATOM_NETLIST* netlist)
{
  const bool use_gid = cfg_is_on("dnc_shell_fib_names_use_gid", true);
  const bool dst = label.starts_with("dst");
  const NLX_ATOM_ID orig_next_id = NLX_ATOM_NODE::get_next_id();
  if (dst) {
    // The id counter is shared with the live design, while the shell's nodes brought ids of their
    // own. It is raised past the highest of them for the shell's FIBs: with the counter at 500 and
    // a highest shell id of 820, the first FIB gets 821.
    NLX_ATOM_ID next = orig_next_id;
    for (const NLX_ATOM_NODE* n : netlist->cnodes(NLX_TRAVERSE_LOCAL)) next = std::max(next, n->get_id() + 1);
    NLX_ATOM_ALLOW_ID_MANIPULATION scope;
    NLX_ATOM_NODE::reset_next_id(next);
    PLEK_DEBUG("insert_fibs[{}] next_id={} orig_next_id={}", label, next, orig_next_id);
  }
  const bool include_clkgate = cfg_is_on("dnc_shell_include_clkgate", false);
  std::vector<NLX_ATOM_ITERM*> inputs;
  std::vector<NLX_ATOM_OTERM*> dangling;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> cloud;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (in->get_source(NLX_TRAVERSE_LOCAL)) inputs.push_back(in);
    if (!in_cloud_by_kind(n, include_clkgate)) continue;
    size_t fanouts = 0;
    for (NLX_ATOM_OTERM* out : n->oterms()) fanouts += out->get_raw_fanout_count();
    // A cloud node that drives nothing would not be reached by walking back from the output FIBs,
    // and that walk is how later steps find the cloud. It is noted here and gets an output FIB
    // without a load below.
    if (fanouts == 0) {
      NLX_ATOM_OTERM* poterm = n->get_preferred_oterm();
      if (!poterm) PLEK_INTERNAL_ERROR("poterm");
      dangling.push_back(poterm);
    }
    cloud.insert(n);
    if (n->is_clock_gate() && CUT_ATOM_UTIL::must_be_in_periphery(n))
      for (NLX_ATOM_ITERM* in : n->iterms())
        if (NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL)) cloud.insert(src->get_my_node());
  }
  // The factory needs a device family to create ports. The first node's is taken for the whole
  // netlist; an empty netlist leaves it 0, and then there is no crossing to create a port for.
  int family = 0;
  for (const NLX_ATOM_NODE* n : netlist->cnodes(NLX_TRAVERSE_LOCAL)) {
    family = n->get_device_family();
    break;
  }
  FIB_FACTORY factory{label, netlist, family, {}};
  FIB_SET out;
  for (NLX_ATOM_ITERM* in : inputs) {
    NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
    if (!driver) continue;
    // A connection is cut only where one end lies in the cloud and the other does not. With both
    // ends inside or both outside, neither flag is set and the connection stays as it is.
    const bool driver_in = cloud.contains(driver->get_my_node());
    const bool sink_in = cloud.contains(in->get_my_node());
    const bool is_output_fib = driver_in && !sink_in;
    const bool is_input_fib = !driver_in && sink_in;
    if (is_output_fib && is_input_fib) PLEK_INTERNAL_ERROR("!(is_output_fib && is_input_fib)");
    if (is_output_fib) {
      NLX_ATOM_NODE* fib = factory.create_fib(fib_name("out", in, use_gid), false);
      drive_from_fib(in, fib);
      // The FIB now sits between driver and load: the load already hangs from the FIB's output,
      // and this line feeds the FIB from the old driver.
      driver->insert_fanout(fib->iterms().front());
      out.outputs.push_back(fib);
    } else if (is_input_fib) {
      NLX_ATOM_NODE* fib = factory.create_fib(fib_name("in", driver, use_gid), true);
      drive_from_fib(in, fib);
      NLX_ATOM_ITERM* fib_in = fib->iterms().front();
      NLX_ATOM_OTERM* old = fib_in->get_source(NLX_TRAVERSE_LOCAL);
      // On the first load of a driver the FIB has no source and is connected and listed. On later
      // loads the same FIB comes back from the factory with this driver already on it, so nothing
      // more is done. Any other driver would mean that two drivers produced one name.
      if (old != driver) {
        if (old != nullptr) PLEK_INTERNAL_ERROR("old_oterm == nullptr");
        driver->insert_fanout(fib_in);
        out.inputs.push_back(fib);
      }
    }
  }
  for (NLX_ATOM_OTERM* term : dangling) {
    // The location is kept out of this name. Its owner is a cloud node, whose placement the shell
    // replaces, so the same dangling node may sit elsewhere in the design and would then not pair
    // with its counterpart.
    NLX_ATOM_NODE* fib = factory.create_fib(fib_name("out", term, false), false);
    if (!fib) PLEK_INTERNAL_ERROR("fib");
    term->insert_fanout(fib->iterms().front());
    out.outputs.push_back(fib);
  }
  if (msg_debug_enabled(2)) {
    const NODES cone = collect_fanin_cone(out.outputs, false);
    PLEK_DEBUG("{} ifibs={} ofibs={} cloud={}", label, out.inputs.size(), out.outputs.size(), cone.size());
    const boost::unordered_flat_set<const NLX_ATOM_NODE*> in_cone(cone.begin(), cone.end());
    for (const NLX_ATOM_NODE* n : cone)
      if (!cloud.contains(n))
        PLEK_DEBUG("{} collect nodes found node not in cloud id={} name={}", label, n->get_id(), short_name(n));
    for (const NLX_ATOM_NODE* n : cloud)
      if (!in_cone.contains(n))
        PLEK_DEBUG("{} collect nodes missing node in cloud id={} name={}", label, n->get_id(), short_name(n));
  }
  if (dst) {
    NLX_ATOM_ALLOW_ID_MANIPULATION scope;
    const NLX_ATOM_ID now = NLX_ATOM_NODE::get_next_id();
    // The counter goes back to the live design's value. The shell's FIBs keep ids from the raised
    // range only until move_nodes gives the moved nodes fresh ones.
    NLX_ATOM_NODE::reset_next_id(orig_next_id);
    PLEK_DEBUG("Restore next_id={} ({})", orig_next_id, now);
  }
  return out;
}

// ------------------------------------------------------------ mapping and checks

NLX_ATOM_OTERM* trace_source_through_wireluts(const NLX_ATOM_ITERM* iterm)
{
  // Follows the drivers back to the first one that can own routing. An unplaced wire LUT has no
  // place to route from and is passed through, while a placed one counts as a driver. Ports and
  // boxes answer null, so a net that enters the cloud through an input FIB has no source here. The
  // 50 steps end a walk that would otherwise run round a loop of wire cells.
  if (!iterm) PLEK_INTERNAL_ERROR("iterm");
  NLX_ATOM_OTERM* src = iterm->get_source(NLX_TRAVERSE_LOCAL);
  for (int step = 0; src && step < 50; ++step) {
    const NLX_ATOM_NODE* node = src->get_my_node();
    if (node->is_port() || node->is_box()) return nullptr;
    if (node->is_placed() || !atom_is_wire_lut(node)) return src;
    const NLX_ATOM_ITERM* through = wire_lut_input(node);
    src = through ? through->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
  }
  return nullptr;
}

void DNC_SHELL_LOADER::map_boundary_ports(const std::vector<NLX_ATOM_NODE*>& shell_output_fibs,
                                          const NLX_RE_ROUTING& shell_routing)
{
  // Indexes the shell's routing by term, so that the import can find records after the nodes have
  // changed netlist. It has to run after the shell's FIBs exist and before move_nodes, which cuts
  // the FIBs from the shell's own loads. The keys are term pointers, which stay good because nodes
  // are moved and not copied.
  const NLX_RE_ROUTING& r = shell_routing;
  if (r.ports().size() != r.port_info().size()) PLEK_INTERNAL_ERROR("ports.size() == port_info.size()");
  for (int32_t leaf : r.all_leaves()) {
    if (!r.is_port_record(leaf)) continue;
    const NLX_RE_ROUTING_PORT_REF ref = r.get_port_ref(leaf);
    if (!ref.is_input_atom_port()) continue;
    const NLX_ATOM_ITERM* iterm = ref.get_iterm();
    if (!iterm) PLEK_INTERNAL_ERROR("dst_iterm");
    // One input can have several sink records, so they are kept as a list; an output keeps the
    // first root found for it.
    m_sink_records[iterm].push_back(leaf);
  }
  for (int32_t root : r.roots()) {
    if (!r.is_port_record(root)) continue;
    const NLX_RE_ROUTING_PORT_REF ref = r.get_port_ref(root);
    if (!ref.is_output_atom_port()) continue;
    const NLX_ATOM_OTERM* oterm = ref.get_oterm();
    if (!oterm) PLEK_INTERNAL_ERROR("dst_oterm");
    m_source_records.emplace(oterm, root);
  }
  for (const NLX_ATOM_NODE* fib : shell_output_fibs) {
    const NLX_ATOM_ITERM* in = fib->iterms().empty() ? nullptr : fib->iterms().front();
    const NLX_ATOM_OTERM* out = fib->oterms().empty() ? nullptr : fib->oterms().front();
    if (!out) PLEK_INTERNAL_ERROR("bp_oterm");
    // An output FIB made for a dangling node has no load and so no routing to inherit. Any other
    // must have exactly one, since insert_fibs makes one FIB per outside load.
    if (!out->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
    if (!out->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL))
      PLEK_INTERNAL_ERROR("bp_oterm->has_fanout_exactly( 1, NLX_TRAVERSE::LOCAL )");
    const NLX_ATOM_ITERM* load = out->get_first_fanout(NLX_TRAVERSE_LOCAL);
    if (!load || load->get_my_node()->is_box()) continue;
    if (auto it = m_sink_records.find(load); it != m_sink_records.end()) {
      // The load outside the cloud stays behind in the shell, so its sink records are also filed
      // under the FIB's input, where the import looks. The list is copied before the insertion
      // because a growing map may move its entries.
      const RECORDS copy = it->second;
      m_sink_records.emplace(in, copy);
    }
  }
  // Notes where the shell's driver of each cloud input sits. The import compares this with the
  // driver's place in the live design and leaves a route out when the two differ, since such a
  // route would start at the wrong spot.
  for (const NLX_ATOM_NODE* n : collect_fanin_cone(shell_output_fibs, true)) {
    if (n->is_port()) continue;
    for (const NLX_ATOM_ITERM* in : n->iterms())
      if (const NLX_ATOM_OTERM* d = trace_source_through_wireluts(in))
        m_driver_locations.emplace(in, d->get_my_node()->get_location_index());
  }
}

// Pairs the design's FIBs (alpha) with the shell's (beta) by name. The map holds each pair in both
// directions, because later steps look up from either side. A difference in counts is only logged;
// what decides is a FIB without a partner or one met twice, and every such case is listed so that
// the refusal can name them.
FIB_MAPPING DNC_SHELL_LOADER::check_fib_mapping(const std::vector<NLX_ATOM_NODE*>& alpha,
                                                const std::vector<NLX_ATOM_NODE*>& beta) const
{
  FIB_MAPPING m;
  m.ok = true;
  if (alpha.size() != beta.size())
    PLEK_DEBUG("WARNING: FIB count mismatch alpha={} beta={}", alpha.size(), beta.size());
  boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> index;
  for (NLX_ATOM_NODE* a : alpha) index.emplace(short_name(a), a);
  for (NLX_ATOM_NODE* b : beta) {
    const std::string name = short_name(b);
    auto it = index.find(name);
    if (it == index.end()) {
      PLEK_DEBUG("unmapped fib={}", name);
      PLEK_DEBUG("FIB beta missing from alpha id={} name={}", b->get_id(), name);
      // A shell FIB with this text in its name may lack a partner without failing the check. It
      // then has no entry in the map, so steps that start from the shell's side must skip unknown
      // FIBs.
      if (name.find("EMULATION_WB_FLOP") == std::string::npos) {
        m.ok = false;
        m.problems.push_back("the shell's crossing " + name + " is not in the design");
      }
      continue;
    }
    if (m.map.contains(it->second)) {
      PLEK_DEBUG("FIB beta multiple mapping to alpha id={} name={}", b->get_id(), name);
      m.ok = false;
      m.problems.push_back("the shell's crossing " + name + " is met twice");
      continue;
    }
    m.map.emplace(b, it->second);
    m.map.emplace(it->second, b);
  }
  for (NLX_ATOM_NODE* a : alpha)
    if (!m.map.contains(a)) {
      PLEK_DEBUG("FIB alpha missing from beta id={} name={}", a->get_id(), short_name(a));
      m.ok = false;
      m.problems.push_back("the design's crossing " + short_name(a) + " is not in the shell");
    }
  return m;
}

void DNC_SHELL_LOADER::adopt_mapped_fanouts(const std::vector<NLX_ATOM_NODE*>& live_output_fibs,
                                            const FIB_MAPPING& mapping)
{
  // Hands the outside loads from the design's output FIBs to the shell's. The old logic still
  // drives the old FIBs afterwards, and that matters: the global routing transfer finds the old
  // source through them, and the sweeps walk back from them.
  for (NLX_ATOM_NODE* f : live_output_fibs) {
    auto it = mapping.map.find(f);
    if (it == mapping.map.end()) {
      PLEK_DEBUG("BAD: output fib id={} has no mapping name={}", f->get_id(), short_name(f));
      PLEK_INTERNAL_ERROR("find_it != mapping.end()");
    }
    NLX_ATOM_OTERM* src = f->get_preferred_oterm();
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    NLX_ATOM_OTERM* dst = it->second->get_preferred_oterm();
    if (!dst) PLEK_INTERNAL_ERROR("dst_oterm");
    // Both terms must be in the live netlist by now, so this has to follow move_nodes, which also
    // freed the shell's FIB from its former loads.
    dst->adopt_fanouts(src);
  }
}

void DNC_SHELL_LOADER::reconnect_mapped_iterm(const std::vector<NLX_ATOM_NODE*>& shell_input_fibs,
                                              const FIB_MAPPING& mapping)
{
  for (NLX_ATOM_NODE* g : shell_input_fibs) {
    auto it = mapping.map.find(g);
    // A shell FIB the pairing let pass (an emulation write-back register)
    // has no partner: it stays undriven.
    if (it == mapping.map.end()) continue;
    // Moves the outside driver from the design's input FIB to the shell's, leaving the old one
    // undriven. An input FIB without a driver in the design has nothing to hand over. The shell's
    // FIB must be undriven before this; move_nodes saw to that.
    NLX_ATOM_ITERM* src_in = it->second->iterms().empty() ? nullptr : it->second->iterms().front();
    if (!src_in) PLEK_INTERNAL_ERROR("src_iterm");
    NLX_ATOM_ITERM* dst_in = g->iterms().empty() ? nullptr : g->iterms().front();
    if (!dst_in) PLEK_INTERNAL_ERROR("dst_iterm");
    NLX_ATOM_OTERM* driver = src_in->get_source(NLX_TRAVERSE_LOCAL);
    if (!driver) continue;
    src_in->disconnect_from_source(2);
    if (dst_in->get_source(NLX_TRAVERSE_LOCAL)) {
      PLEK_DEBUG("BAD: input fib has driver id={} src_id={} name={}", g->get_id(), it->second->get_id(), short_name(g));
      PLEK_INTERNAL_ERROR("dst_oterm == nullptr");
    }
    driver->insert_fanout(dst_in);
  }
}

// ------------------------------------------------------------ moving the shell's cloud

bool DNC_SHELL_LOADER::move_nodes(const std::vector<NLX_ATOM_NODE*>& shell_output_fibs, NLX_ATOM_NETLIST* live,
                                  NLX_ATOM_NETLIST* shell)
{
  ARX_NAMESPACE* src_namespace = live->get_namespace();
  if (!src_namespace) PLEK_INTERNAL_ERROR("src_namespace");
  ARX_NAMESPACE* ref_namespace = shell->get_namespace();
  if (!ref_namespace) PLEK_INTERNAL_ERROR("ref_namespace");
  // Remembers translated names by path, so that a name used by a node, its outputs and its
  // parameters is created once. The name's id is stored and looked up again in the live namespace
  // on reuse.
  boost::unordered_flat_map<std::string, uint32_t> names;
  auto translate = [&](const ARX_INSTANCE_NAME* name) -> ARX_INSTANCE_NAME* {
    const std::string path = name->get_short_hpath();
    if (auto it = names.find(path); it != names.end()) return src_namespace->get_instance_name(it->second);
    ARX_INSTANCE_NAME* made = src_namespace->create_instance_name_from_path(path, src_namespace->get_root());
    if (!made) PLEK_INTERNAL_ERROR("iname");
    if (made->get_namespace() != src_namespace) PLEK_INTERNAL_ERROR("iname->get_namespace() == src_namespace");
    names.emplace(path, made->get_id());
    return made;
  };
  {
    SHELL_EDIT_SCOPE scope;
    // Marks that came with the stored shell are wiped first, since removal goes by the mark alone
    // and would otherwise take nodes that are meant to stay.
    for (NLX_ATOM_NODE* n : shell->nodes(NLX_TRAVERSE_LOCAL)) n->clear_flags(k_removal_mark);
  }
  // With this option the live design's own names are entered beforehand, so a moved node with the
  // same path takes over the existing name. Ports and boxes are left out.
  if (cfg_is_on("ini_register_name_ids", false))
    for (const NLX_ATOM_NODE* n : live->cnodes(NLX_TRAVERSE_LOCAL))
      if (!n->is_port() && !n->is_box() && n->get_instance_name())
        names.emplace(n->get_instance_name()->get_short_hpath(), n->get_instance_name()->get_id());
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> ofibs(shell_output_fibs.begin(), shell_output_fibs.end());
  // The inputs to cut are gathered before any of them is cut, because disconnecting changes the
  // fan-out lists being walked. They are the loads behind the output FIBs and the inputs of the
  // input FIBs, in other words both sides of the border with the rest of the shell.
  std::vector<NLX_ATOM_ITERM*> disconnect;
  for (NLX_ATOM_NODE* f : shell_output_fibs)
    for (NLX_ATOM_OTERM* out : f->oterms())
      for (NLX_ATOM_ITERM* load : out->fanout(NLX_TRAVERSE_LOCAL)) disconnect.push_back(load);
  const NODES cloud = collect_fanin_cone(shell_output_fibs, true);
  PLEK_DEBUG("move_nodes: ofibs={} cloud={}", shell_output_fibs.size(), cloud.size());
  {
    SHELL_EDIT_SCOPE scope;
    for (NLX_ATOM_NODE* n : cloud) {
      if (n->is_port() && !ofibs.contains(n))
        for (NLX_ATOM_ITERM* in : n->iterms()) disconnect.push_back(in);
      n->set_flags(k_removal_mark);
    }
    for (NLX_ATOM_ITERM* in : disconnect)
      if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);
    // The shell keeps the nodes that stay; the moved ones leave its lists.
    shell->remove_flagged_nodes();
    // The moved nodes must not carry the mark into the live netlist.
    for (NLX_ATOM_NODE* n : cloud) n->clear_flags(k_removal_mark);
    // If the shell's ground cell was among the moved nodes, the shell must forget it. The live
    // netlist takes it over as its ground only when it has none yet.
    if (NLX_ATOM_OTERM* gnd = shell->get_gnd_oterm(); gnd && gnd->get_my_node()->get_parent_netlist() != shell) {
      if (!live->get_gnd_oterm()) live->set_gnd_oterm(gnd);
      shell->clear_gnd_oterm();
    }
  }
  // Names in the live namespace, fresh ids, then into the live netlist.
  for (NLX_ATOM_NODE* n : cloud) {
    for (NLX_ATOM_OTERM* out : n->oterms())
      if (out->get_instance_name()) out->set_instance_name(translate(out->get_instance_name()));
    if (n->get_instance_name()) n->set_instance_name(translate(n->get_instance_name()));
    // Name ids held as parameters count in the shell's namespace and mean nothing in the live one.
    // Each is resolved there, translated by path and replaced by the id of the live name. Zero and
    // ids the shell's namespace does not know are left as they are.
    for (uint16_t slot = 1; slot < NLX_ARXID_SLOT_COUNT; ++slot) {
      const uint32_t id = n->get_arxid_parameter_value(slot);
      if (id == 0) continue;
      if (const ARX_INSTANCE_NAME* known = ref_namespace->get_instance_name(id))
        n->set_arxid_parameter_value(slot, translate(known)->get_id());
    }
    {
      NLX_ATOM_ALLOW_ID_MANIPULATION ids;
      // Ids from the stored shell could collide with live ones, so each node takes the next free
      // id and the counter moves on: at 500 the node becomes 500 and the counter 501.
      const NLX_ATOM_ID fresh = NLX_ATOM_NODE::get_next_id();
      n->reset_id(fresh);
      NLX_ATOM_NODE::reset_next_id(fresh + 1);
    }
    live->add_node(n, false);
  }
  return true;
}

bool DNC_SHELL_LOADER::unplace_cloud(const std::vector<NLX_ATOM_NODE*>& live_output_fibs)
{
  // Frees the locations of the old logic so that the shell's nodes, which arrive with their
  // placement, do not share them. The old nodes themselves must stay for now, since the routing
  // steps still find the old sources through them.
  const NODES cone = collect_fanin_cone(live_output_fibs, true);
  PLEK_DEBUG("sweep_cloud: ofibs={} cloud={}", live_output_fibs.size(), cone.size());
  PLEK_ECO_LUR& lur = eco_lur();
  for (NLX_ATOM_NODE* n : cone)
    if (n->is_placed()) lur.set_location(n, NLX_LOCATION_UNPLACED);
  return true;
}

void DNC_SHELL_LOADER::dnc_shell_sweep(const std::vector<NLX_ATOM_NODE*>& live_output_fibs)
{
  // Erases the old cloud's routing. It belongs after the global transfer, which still reads the
  // old trees, and before the import, which treats elements still in use as conflicts and would
  // refuse shell routes because of logic that is about to go.
  NLX_RE_ROUTING_MODIFIER mod(env_routing(), "dnc_shell_sweep");
  for (NLX_ATOM_NODE* n : collect_fanin_cone(live_output_fibs, true)) mod.erase(n);
}

void DNC_SHELL_LOADER::sweep_cloud(const std::vector<NLX_ATOM_NODE*>& live_output_fibs)
{
  // The cone includes ports, so the design's own FIBs go together with the old logic. What
  // bypass_boundary_ports finds afterwards are then the shell's. The netlist checks run over the
  // whole cone before anything is deleted.
  const NODES cone = collect_fanin_cone(live_output_fibs, true);
  PLEK_DEBUG("sweep_cloud: ofibs={} cloud={}", live_output_fibs.size(), cone.size());
  if (cone.empty()) return;
  const NLX_ATOM_NETLIST* parent = cone.front()->get_parent_netlist();
  for (const NLX_ATOM_NODE* n : cone) {
    if (!n->get_parent_netlist()) PLEK_INTERNAL_ERROR("cnetlist");
    if (n->get_parent_netlist() != parent) PLEK_INTERNAL_ERROR("pnetlist == cnetlist");
  }
  // The edit engine removes them (their traits and names with them) and
  // keeps the objects until the history goes.
  delete_live_nodes(cone);
}

// ------------------------------------------------------------ routing

void DNC_SHELL_LOADER::dnc_shell_transfer_global_rt(NLX_RE_ROUTING& live_routing,
                                                    const std::vector<NLX_ATOM_NODE*>& shell_output_fibs,
                                                    const FIB_MAPPING& mapping)
{
  NLX_RE_ROUTING_MODIFIER mod(live_routing, "dnc_shell_transfer_global_rt");
  // Source and destination are the same routing here: branches of the old driver's tree are
  // rebuilt under the new driver.
  ROUTE_COPY copier(live_routing, live_routing);
  for (NLX_ATOM_NODE* g : shell_output_fibs) {
    auto it = mapping.map.find(g);
    if (it == mapping.map.end()) continue;
    const NLX_ATOM_NODE* f = it->second;
    // The old source hangs on the design's FIB and the new one on the shell's, so both sets of
    // logic must be in the live netlist at this point. An old source without routing has nothing
    // to pass on.
    NLX_ATOM_OTERM* old_src = f->iterms().empty() ? nullptr : f->iterms().front()->get_source(NLX_TRAVERSE_LOCAL);
    if (!old_src) PLEK_INTERNAL_ERROR("osrc_oterm");
    const int32_t old_root = live_routing.find_source_record(old_src);
    if (old_root == -1) continue;
    NLX_ATOM_OTERM* new_src = g->iterms().empty() ? nullptr : g->iterms().front()->get_source(NLX_TRAVERSE_LOCAL);
    if (!new_src) PLEK_INTERNAL_ERROR("nsrc_oterm");
    const NLX_ATOM_OTERM* fib_out = g->oterms().empty() ? nullptr : g->oterms().front();
    if (!fib_out) PLEK_INTERNAL_ERROR("nfib_oterm");
    size_t globals = 0;
    // Only nets with at least one global load behind the FIB are transferred. The loads are those
    // of the design, handed over by adopt_mapped_fanouts.
    for (const NLX_ATOM_ITERM* load : fib_out->cfanout(NLX_TRAVERSE_FLATTEN))
      if (load->is_global()) ++globals;
    if (globals == 0) continue;
    for (int32_t leaf : live_routing.leaves(old_root)) {
      // A negative raw element means that the leaf is not a port. Leaves that end at a load's
      // input are left out, as those loads get their routing from the import or from a later
      // reroute.
      const bool element_or_virtual = live_routing.raw_element(leaf) < 0;
      const bool other_port =
          live_routing.is_port_record(leaf) && !live_routing.get_port_ref(leaf).is_input_atom_port();
      if (element_or_virtual || other_port) copier.copy(leaf, new_src, nullptr);
    }
  }
}

bool DNC_SHELL_LOADER::dnc_shell_import_rt(NLX_RE_ROUTING& live_routing, const NLX_RE_ROUTING& shell_routing,
                                           const std::vector<NLX_ATOM_NODE*>& shell_output_fibs, std::string* why)
{
  // Works in three steps whose order matters: erase live routing that the shell's will replace,
  // list the elements still in use, then copy. A route that meets a used element is skipped and
  // reported; the others still go in, so a false answer means partly imported and not unchanged.
  NLX_RE_ROUTING_MODIFIER mod(live_routing, "dnc_shell_import_rt");
  const NODES cone = collect_fanin_cone(shell_output_fibs, true);
  auto has_sinks = [&](const NLX_ATOM_ITERM* in) {
    auto it = m_sink_records.find(in);
    return it != m_sink_records.end() && !it->second.empty();
  };
  // What is to be replaced goes first.
  for (NLX_ATOM_NODE* n : cone) {
    // For a FIB the routing of the loads behind it is erased; for a cloud node, that of the driver
    // found through wire LUTs. Inputs without records in the shell are passed over, so live
    // routing that has no replacement is kept.
    if (n->is_port()) {
      NLX_ATOM_ITERM* in = n->iterms().empty() ? nullptr : n->iterms().front();
      if (!in) PLEK_INTERNAL_ERROR("bp_iterm");
      if (!has_sinks(in)) continue;
      NLX_ATOM_OTERM* out = n->oterms().empty() ? nullptr : n->oterms().front();
      if (!out) PLEK_INTERNAL_ERROR("bp_oterm");
      for (NLX_ATOM_ITERM* load : out->fanout(NLX_TRAVERSE_LOCAL)) mod.erase(load);
      continue;
    }
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (has_sinks(in))
        if (NLX_ATOM_OTERM* d = trace_source_through_wireluts(in)) mod.erase(d);
  }
  // Taken once, after the erasing and before the first copy. Elements brought in by this import
  // are not in it, so branches of one shell net can share elements without being taken for
  // conflicts.
  boost::unordered_flat_set<uint32_t> used;
  for (int32_t r = live_routing.next_used_unsplit_record(-1); r != -1; r = live_routing.next_used_unsplit_record(r))
    if (live_routing.is_routing_element(r)) used.insert(live_routing.element_gid(r));
  ROUTE_COPY copier(live_routing, shell_routing);
  std::vector<std::string> skipped;
  auto copy = [&](int32_t record, NLX_ATOM_OTERM* driver, NLX_ATOM_ITERM* sink) {
    // The whole way up to the source is checked before anything is created, so a refused route
    // leaves no half-built branch. One shared element is enough to skip it, and its load is routed
    // again later.
    for (int32_t up = shell_routing.get_parent(record); up != -1; up = shell_routing.get_parent(up))
      if (shell_routing.is_routing_element(up) && used.contains(shell_routing.element_gid(up))) {
        const std::string what = sink
                                     ? safe_format("{}:{}", sink->get_my_node()->get_id(), get_iterm_display_name(sink))
                                     : safe_format("dangling:{}", record);
        PLEK_DEBUG("SHELL: skip routing for iterm {} due to conflicting GID {}", what, shell_routing.element_gid(up));
        skipped.push_back(safe_format("{} (element {})", what, shell_routing.element_gid(up)));
        return;
      }
    if (m_debug)
      PLEK_DEBUG("SHELL: import routing for iterm {}",
                 sink ? safe_format("{}:{}", sink->get_my_node()->get_id(), get_iterm_display_name(sink))
                      : safe_format("dangling:{}", record));
    copier.copy(record, driver, sink);
  };
  // Nets through the shell's output FIBs, to the load each feeds.
  for (NLX_ATOM_NODE* bp : shell_output_fibs) {
    NLX_ATOM_ITERM* in = bp->iterms().empty() ? nullptr : bp->iterms().front();
    if (!in) PLEK_INTERNAL_ERROR("bp_iterm");
    if (!has_sinks(in)) {
      if (m_debug) PLEK_DEBUG("missing routing for bp={}", bp->get_id());
      continue;
    }
    NLX_ATOM_OTERM* out = bp->oterms().empty() ? nullptr : bp->oterms().front();
    if (!out) PLEK_INTERNAL_ERROR("bp_oterm");
    NLX_ATOM_ITERM* load = out->get_first_fanout(NLX_TRAVERSE_LOCAL);
    // The path runs from the moved driver in the cloud to the live load behind the FIB. The
    // records were filed under the FIB's input by map_boundary_ports, since the shell's own load
    // was left behind.
    NLX_ATOM_OTERM* driver = trace_source_through_wireluts(in);
    if (!driver) {
      if (m_debug) PLEK_DEBUG("bp={} has no routing source!", bp->get_id());
      continue;
    }
    for (int32_t record : m_sink_records.at(in)) {
      PLEK_DEBUG("copy_routing_to_top re_id={} bp={} iterm={}", record, bp->get_id(),
                 load ? get_iterm_display_name(load) : std::string("none"));
      copy(record, driver, load);
    }
  }
  // Nets inside the cloud.
  for (NLX_ATOM_NODE* n : cone) {
    if (n->is_port()) continue;
    for (NLX_ATOM_ITERM* in : n->iterms()) {
      if (!has_sinks(in)) continue;
      NLX_ATOM_OTERM* driver = trace_source_through_wireluts(in);
      if (!driver) continue;
      const NLX_ATOM_NODE* d = driver->get_my_node();
      // A route is taken over only from a placed driver in the top netlist that sits where the
      // shell had it. Elsewhere the copied wires would not start at the driver; such inputs are
      // left to the reroute.
      if (!d->get_parent_netlist() || !d->get_parent_netlist()->is_top() || !d->is_placed()) continue;
      if (auto it = m_driver_locations.find(in);
          it != m_driver_locations.end() && it->second != d->get_location_index())
        continue;
      for (int32_t record : m_sink_records.at(in)) copy(record, driver, in);
    }
  }
  // Clock routing down to the spines, when asked for.
  if (cfg_is_on("dnc_zsf_flow_import_clocks", false)) {
    const RGV_ROUTE_INFO* info = dev_current_route_info();
    // Without route information for the device nothing counts as a spine. The size check keeps a
    // node id beyond the route graph from being looked up in it.
    auto is_spine = [&](const NLX_RE_ROUTING& rt, int32_t r) {
      if (!rt.is_routing_element(r) || !info) return false;
      const uint32_t node = rt.element_node_id(r);
      const RGV_ROUTE_GRAPH& graph = info->get_route_graph();
      return node < graph.size() && graph.element(node).get_element_enum() == k_spine_kind;
    };
    for (NLX_ATOM_NODE* n : cone) {
      if (n->is_port()) continue;
      for (NLX_ATOM_OTERM* out : n->oterms()) {
        auto src = m_source_records.find(out);
        if (src == m_source_records.end()) continue;
        // Starts with the spines the driver already reaches in the live routing, so a spine is not
        // copied a second time for the same output.
        boost::unordered_flat_set<uint32_t> spines;
        if (const int32_t live_root = live_routing.find_source_record(out); live_root != -1)
          for (int32_t r : live_routing.preorder_subtree(live_root))
            if (is_spine(live_routing, r)) spines.insert(live_routing.element_gid(r));
        for (int32_t leaf : shell_routing.leaves(src->second)) {
          const bool sink_port =
              shell_routing.is_port_record(leaf) && shell_routing.get_port_ref(leaf).is_input_atom_port();
          // A leaf that is not a load input is a dangling end of clock routing. It is copied when
          // it is an element not yet present; other kinds of leaf are passed over.
          if (!sink_port) {
            PLEK_DEBUG("copy_routing_to_top re_id={} node={} rgid={} iterm=dangling", leaf, n->get_id(),
                       uint32_t(shell_routing.raw_element(leaf)));
            if (!shell_routing.is_routing_element(leaf)) continue;
            if (!spines.insert(shell_routing.element_gid(leaf)).second) continue;
            copy(leaf, out, nullptr);
            continue;
          }
          bool first = true;
          for (int32_t up = shell_routing.get_parent(leaf); up != -1; up = shell_routing.get_parent(up)) {
            if (!is_spine(shell_routing, up) || !spines.insert(shell_routing.element_gid(up)).second) continue;
            PLEK_DEBUG("copy_routing_to_top re_id={} node={} gid={} iterm=spine", up, n->get_id(),
                       shell_routing.element_gid(up));
            // Copying a spine brings along the elements above it, so the new spine nearest the
            // leaf is the one to copy; higher ones are just noted. With S1 under S2, the first
            // leaf copies S1 and with it S2; a later leaf under S3 below S2 copies S3 and shares
            // S2.
            if (first) copy(up, out, nullptr);
            first = false;
          }
        }
      }
    }
  }
  if (!skipped.empty()) {
    *why = safe_format("{} route(s) of the shell meet routing elements the design already uses: {}", skipped.size(),
                       fmt::join(skipped, ", "));
    return false;
  }
  return true;
}

// ------------------------------------------------------------ undoing fitter-inserted clocks

namespace {

// A wire cell the fitter put into a clock path: its name was made from
// another name and its unit name, past the base's, begins with the marker.
bool is_fitter_inserted_lcell(const NLX_ATOM_NODE* node)
{
  // The marker is looked for right after as many characters as the base's unit name has: with base
  // "clk", the name "clk~FITTER_INSERTED_0" counts. A name that is its own base, or is no longer
  // than it, does not.
  if (!node->is_lcell_comb()) return false;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  const ARX_INSTANCE_NAME* base = name ? name->get_base_name() : nullptr;
  if (!base || base == name) return false;
  const std::string& nn = name->get_unit_name();
  const std::string& bn = base->get_unit_name();
  if (bn.size() >= nn.size()) return false;
  return std::string_view(nn).substr(bn.size()).starts_with("~FITTER_INSERTED");
}

// A gate without a base name, or with itself as base, is an original; any other is a duplicate of
// the gate whose name is its base.
bool is_original_clock_gate(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  const ARX_INSTANCE_NAME* base = name ? name->get_base_name() : nullptr;
  return !base || base == name;
}

void remove_shell_nodes(NLX_ATOM_NETLIST* shell, const NODES& doomed)
{
  // The nodes are destroyed outright, since the journal is paused and nothing will bring them
  // back. Callers must have moved their loads, cut their inputs and erased their routing
  // beforehand; the pointers in the list are dead afterwards.
  for (NLX_ATOM_NODE* n : doomed) n->set_flags(k_removal_mark);
  for (NLX_ATOM_NODE* n : shell->remove_flagged_nodes()) NLX_ATOM_FACTORY::destroy_node(n);
}

}  // namespace

bool DNC_SHELL_LOADER::dnc_shell_undo_clocks(NLX_ATOM_NETLIST* shell, NLX_RE_ROUTING& shell_routing)
{
  // Takes the fitter's clock changes back out of the shell: global routing, inserted wire cells
  // and duplicated clock gates. It must run before the shell's FIBs are inserted, since removing
  // cells and merging gates changes which terms cross the border and so the names being paired.
  SHELL_EDIT_SCOPE scope;
  NLX_RE_ROUTING_MODIFIER mod(shell_routing, "dnc_shell_undo_clocks");
  OWLT::TRAIT_TABLE& traits = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  // The clock-tree-root mark the top-routing file carries.
  const OWLT::DETAIL::DEFINITION* root_trait = traits.find_or_create_definition(
      OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME(PLEK_DNC::CLK_TREE_ROOT_TRAIT, "clock"));
  NODES gates, lcells;
  for (NLX_ATOM_NODE* n : shell->nodes(NLX_TRAVERSE_LOCAL)) {
    if (n->is_port()) continue;
    if (n->is_clock_gate()) gates.push_back(n);
    if (is_fitter_inserted_lcell(n)) lcells.push_back(n);
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (in->is_global()) mod.erase(in);
    if (root_trait)
      for (NLX_ATOM_OTERM* out : n->oterms()) traits.reset_value(*root_trait, out);
  }
  if (cfg_is_on("dnc_shell_undo_clk_lcell", true)) {
    NODES doomed;
    for (NLX_ATOM_NODE* n : lcells) {
      NODES connected;
      NLX_ATOM_ITERM* only = nullptr;
      size_t count = 0;
      for (NLX_ATOM_ITERM* in : n->iterms())
        if (in->get_source(NLX_TRAVERSE_LOCAL)) {
          if (++count > 1) PLEK_DEBUG("Multiple connected iterms on node id={} name={}", n->get_id(), short_name(n));
          only = in;
        }
      // A cell is removed only when exactly one input is connected, because only then is it clear
      // which source takes over its loads.
      if (count != 1) continue;
      PLEK_DEBUG("undo_clocks: remove node={} gid={} name={}", n->get_id(), n->get_location_index(), short_name(n));
      if (!atom_is_wire_lut(n)) PLEK_INTERNAL_ERROR("CUT_LCELL_UTIL::atom_is_wire_lut( node )");
      mod.erase(n);
      NLX_ATOM_OTERM* src = only->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) PLEK_INTERNAL_ERROR("src_oterm");
      // The loads move straight to the cell's source. In a chain of such cells this works in any
      // order, as a load handed to a cell not yet treated moves on when that cell's turn comes.
      if (NLX_ATOM_OTERM* out = n->get_preferred_oterm()) src->adopt_fanouts(out);
      for (NLX_ATOM_ITERM* in : n->iterms())
        if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);
      doomed.push_back(n);
    }
    remove_shell_nodes(shell, doomed);
  }
  if (cfg_is_on("dnc_shell_undo_clkgate_dup", true)) {
    // Originals are collected in a pass of their own because a duplicate may come before its
    // original in the list. The key is the name object itself, which is what get_base_name answers
    // for a duplicate.
    boost::unordered_flat_map<const ARX_INSTANCE_NAME*, NLX_ATOM_NODE*> originals;
    for (NLX_ATOM_NODE* g : gates) {
      if (!is_original_clock_gate(g)) continue;
      PLEK_DEBUG("clkgate ORIGINAL id={} name={}", g->get_id(), short_name(g));
      originals.emplace(g->get_instance_name(), g);
      mod.erase(g);
    }
    NODES doomed;
    for (NLX_ATOM_NODE* g : gates) {
      if (is_original_clock_gate(g)) continue;
      mod.erase(g);
      auto it = originals.find(g->get_instance_name()->get_base_name());
      if (it == originals.end()) PLEK_INTERNAL_ERROR("find_it != original_clk_gates.end()");
      NLX_ATOM_OTERM* base_out = it->second->get_preferred_oterm();
      if (!base_out) PLEK_INTERNAL_ERROR("base_oterm");
      NLX_ATOM_OTERM* curr_out = g->get_preferred_oterm();
      if (!curr_out) PLEK_INTERNAL_ERROR("curr_oterm");
      // The duplicates' loads go back to the original gate, and the duplicate is then cut off so
      // that it can be destroyed. A duplicate whose original is not in the shell stops the load
      // with an internal error.
      base_out->adopt_fanouts(curr_out);
      for (NLX_ATOM_ITERM* in : g->iterms())
        if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);
      PLEK_DEBUG("clkgate DUP id={} name={} orig={} name={}", g->get_id(), short_name(g), it->second->get_id(),
                 short_name(it->second));
      doomed.push_back(g);
    }
    remove_shell_nodes(shell, doomed);
  }
  return true;
}

// ------------------------------------------------------------ finishing

size_t bypass_boundary_ports()
{
  // Joins the crossings: each FIB's driver takes over the FIB's loads, and the FIBs are deleted
  // together at the end. They are collected first, so the netlist is not changed while it is
  // walked. It must come after every step that walks the cloud from the FIBs.
  NLX_ATOM_NETLIST& netlist = env_netlist();
  NODES fibs;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_LOCAL))
    if (n->is_port() && n->test_bit(NLX_ATOM_BITS_ECO_MODIFIED)) fibs.push_back(n);
  for (NLX_ATOM_NODE* fib : fibs) {
    NLX_ATOM_OTERM* out = fib->oterms().empty() ? nullptr : fib->oterms().front();
    if (!out) PLEK_INTERNAL_ERROR("bp_oterm");
    NLX_ATOM_ITERM* in = fib->iterms().empty() ? nullptr : fib->iterms().front();
    if (!in) PLEK_INTERNAL_ERROR("bp_iterm");
    NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    // The FIB leaves its driver's fan-out before the driver takes over the loads, so the driver is
    // left with the real loads alone.
    in->disconnect_from_source(2);
    src->adopt_fanouts(out);
  }
  delete_live_nodes(fibs);
  return fibs.size();
}

size_t remove_shell_r7m_directives()
{
  // Drops the mappings of global inputs that have no sink record, and then those of their drivers
  // that have no source record either. A driver with routing keeps its mapping, since other loads
  // may still use it. The count is of the terms met and rises even without an R7M instance.
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
  NLX_ATOM_NETLIST& netlist = env_netlist();
  const NLX_RE_ROUTING& routing = env_routing();
  if (!routing.get_atom_netlist()) PLEK_INTERNAL_ERROR("m_atom_netlist");
  size_t count = 0;
  std::vector<NLX_ATOM_OTERM*> drivers;
  boost::unordered_flat_set<const NLX_ATOM_OTERM*> seen;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->is_port()) continue;
    for (NLX_ATOM_ITERM* in : n->iterms()) {
      if (!in->is_global()) continue;
      const NLX_RE_ROUTING::SINK_LIST& sinks = routing.find_sink_records(in);
      if (!sinks.empty() && sinks.front() != -1) continue;
      if (NLX_ATOM_OTERM* d = in->get_source(NLX_TRAVERSE_FLATTEN); d && seen.insert(d).second) drivers.push_back(d);
      if (r7m) r7m->delete_atom_mapping(in);
      ++count;
    }
  }
  for (NLX_ATOM_OTERM* d : drivers)
    if (routing.find_source_record(d) == -1) {
      if (r7m) r7m->delete_atom_mapping(d);
      ++count;
    }
  PLEK_DEBUG("Removed {} r7m directives after replacing shell", count);
  return count;
}

void DNC_SHELL_LOADER::dump_netlist(const std::string& name, const NLX_DESIGN& design,
                                    const NLX_RE_ROUTING& routing) const
{
  if (!m_debug) return;
  auto write = [](const std::string& path, const std::string& text) {
    // A dump that cannot be written is only logged; it never stops a load.
    if (const std::string why = PLEK_DNC::dnc_write_file_whole(path, text); !why.empty())
      PLEK_DEBUG("dnc_load_shell: {}", why);
  };
  write(name + ".netlist", nlx_dump_design(design));
  write(name + ".rt", routing.debug_dump());
}

// ------------------------------------------------------------ the load

bool DNC_SHELL_LOADER::dnc_load_shell(std::string* why)
{
  // Replaces the design's top-level logic by the shell's in two phases. Up to the pairing of the
  // FIBs a misfit is refused and undone; after it the change is final, and trouble is either an
  // internal error or a route left for later.
  GEN_PROFILER profile(PLEK_TAG, "dnc_load_shell", "DNC");
  std::string local_why;
  if (!why) why = &local_why;
  std::error_code ec;
  if (!std::filesystem::exists(k_shell_file, ec)) {
    PLEK_DEBUG("Missing shell.zdb - continue flow without it!?");
    *why = safe_format("the shell {} is missing in {}", k_shell_file, std::filesystem::current_path(ec).string());
    return false;
  }
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* root = design ? design->get_top_partition() : nullptr;
  if (!root || !root->get_netlist() || !TREN_ENV::get_env()) {
    *why = "no design is loaded";
    return false;
  }
  const std::string root_name = root->get_name();
  PLEK_ECO_LUR& lur = eco_lur();
  // Taken before the shell is read, so that restoring it also removes the FIBs that are put into
  // the live design for the comparison.
  const LUR_CHECKPOINT_ID before = lur.get_checkpoint_id();
  if (!load_state(root_name, k_shell_file, "", false)) {
    PLEK_DEBUG("Error: import partition {} failed!", "root_partition");
    *why = safe_format("the shell {} cannot be read into the root partition (the errors above say why)", k_shell_file);
    return false;
  }
  const auto [slot, partition] = find_partition_and_state(root_name, "");
  if (!partition) PLEK_INTERNAL_ERROR("partition");
  if (!partition->has_state(slot)) PLEK_INTERNAL_ERROR("partition->has_state( st )");
  // The default slot is the loaded design. The shell must sit in a state of its own, as that state
  // is removed at the end.
  if (slot == ZHD_PARTITION::DEFAULT) PLEK_INTERNAL_ERROR("st != ZHD_PARTITION::STATE_ENUM::DEFAULT");
  ZHD_STATE* shell_state = partition->get_state(slot);
  NLX_DESIGN* shell_design = shell_state->get_design();
  NLX_ATOM_NETLIST* shell = shell_state->get_netlist();
  // Nothing of the live design has changed yet; a refusal puts the journal back.
  auto refuse = [&](std::string text) {
    lur.restore_checkpoint(before);
    if (partition->has_state(slot)) partition->remove_state(slot);
    *why = std::move(text);
    PLEK_DEBUG("dnc_load_shell: {}", *why);
    return false;
  };
  if (!shell_design || !shell || shell != shell_design->all_netlists().front())
    return refuse(
        safe_format("{} holds a block partition, not a shell (the root partition of a shell compile)", k_shell_file));
  NLX_RE_ROUTING& shell_routing = shell_design->routing();
  {
    // The records of the stored routing have to point at the shell's terms before the clock
    // undoing, the dumps and map_boundary_ports can use them.
    SHELL_EDIT_SCOPE scope;
    shell_routing.attach_atom_netlist(shell, NLX_TRAVERSE_LOCAL);
    shell_routing.update_atom_pointers(NLX_TRAVERSE_LOCAL);
  }
  dump_netlist("shell.zdb", *shell_design, shell_routing);
  NLX_ATOM_NETLIST* live = root->get_netlist();
  NLX_RE_ROUTING& live_routing = env_routing();
  if (cfg_is_on("dnc_shell_undo_clocks", true)) dnc_shell_undo_clocks(shell, shell_routing);

  // The live FIBs go in with the journal listening, so that a refusal can take them out again. The
  // shell's are made inside a pause: its state is dropped whole, and there is nothing to undo
  // piece by piece.
  const FIB_SET src = insert_fibs("src", live);
  FIB_SET dst;
  {
    SHELL_EDIT_SCOPE scope;
    dst = insert_fibs("dst", shell);
  }
  dump_netlist("insert_fibs_src", env().get_nlx_design(), live_routing);
  dump_netlist("insert_fibs_dst", *shell_design, shell_routing);
  map_boundary_ports(dst.outputs, shell_routing);
  const FIB_MAPPING out_map = check_fib_mapping(src.outputs, dst.outputs);
  const FIB_MAPPING in_map = check_fib_mapping(src.inputs, dst.inputs);
  if (!out_map.ok || !in_map.ok) {
    PLEK_DEBUG("FIB mapping failed: outputs_ok={} inputs_ok={}", out_map.ok, in_map.ok);
    std::vector<std::string> problems = out_map.problems;
    problems.insert(problems.end(), in_map.problems.begin(), in_map.problems.end());
    // At most five problems are quoted: with seven, the message gives the count 7, five texts and
    // "; ...".
    const size_t shown = std::min<size_t>(problems.size(), 5);
    return refuse(
        safe_format("the shell {} does not fit the design: {} crossing(s) of the top-level logic differ "
                    "({}{}); the design is unchanged",
                    k_shell_file, problems.size(), fmt::join(problems.begin(), problems.begin() + long(shown), "; "),
                    problems.size() > shown ? "; ..." : ""));
  }
  // From here on the live design changes for good.
  const bool unplaced = unplace_cloud(src.outputs);
  // The order from here to the import is fixed. The old logic frees its locations, the shell's
  // logic moves in, loads and drivers change over, the global branches are copied while the old
  // trees exist, the old routing goes, and the shell's routes come in last.
  const bool moved = move_nodes(dst.outputs, live, shell);
  if (!unplaced || !moved) PLEK_INTERNAL_ERROR("ok");
  adopt_mapped_fanouts(src.outputs, out_map);
  reconnect_mapped_iterm(dst.inputs, in_map);
  if (cfg_is_on("dnc_shell_use_live_gr", true)) dnc_shell_transfer_global_rt(live_routing, dst.outputs, out_map);
  dnc_shell_sweep(src.outputs);
  dump_netlist("import_rt_begin", env().get_nlx_design(), live_routing);
  std::string conflicts;
  const bool imported = dnc_shell_import_rt(live_routing, shell_routing, dst.outputs, &conflicts);
  dump_netlist("import_rt_end", env().get_nlx_design(), live_routing);
  // The shell state goes; the history goes with it (the load cannot be
  // undone, and the journal must not outlive the shell's objects).
  lur.clear_checkpoint_data();
  lur.checkpoints().clear();
  // The shell's routing belongs to this state, so the state can go only after the import. From
  // here on the pointers and references to the shell's netlist and routing must not be used, while
  // the moved nodes belong to the live netlist.
  partition->remove_state(slot);
  sweep_cloud(src.outputs);
  size_t moved_count = 0;
  {
    NLX_RE_ROUTING_MODIFIER mod(live_routing, "dnc_load_shell_world_update");
    mod.split_at_all_routing_registers();
    if (PLACE_DB* place_db = PLACE_DB::get()) place_db->update(true);
    // The cone is walked while the shell's FIBs still stand, because bypass_boundary_ports deletes
    // the nodes it starts from. Without ports it holds just the logic, which is also the number
    // reported.
    const NODES cloud = collect_fanin_cone(dst.outputs, false);
    moved_count = cloud.size();
    for (NLX_ATOM_NODE* n : cloud) lur.engine().insert_atom(n, false);
    // The device-port map of the chip knows the new atoms, so that the
    // routing of what is missing finds their ports.
    if (HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
        bundle && bundle->get_port_map_db()->chip() == &env().get_nlx_design()) {
      // The map is touched only when it was built for this very design. Stale entries are purged
      // before the new atoms are entered.
      X3N3_PORT_MAP_DB& port_map = *bundle->get_port_map_db();
      port_map.purge_stale();
      for (const NLX_ATOM_NODE* n : cloud) port_map.update_node(n);
    }
  }
  const size_t bypassed = bypass_boundary_ports();
  remove_shell_r7m_directives();
  dump_netlist("load_shell_final", env().get_nlx_design(), live_routing);
  // A check for the log alone: two placed nodes of the top netlist on one location are reported
  // and nothing is changed.
  std::set<uint32_t> seen;
  for (const NLX_ATOM_NODE* n : live->cnodes(NLX_TRAVERSE_LOCAL))
    if (n->is_placed() && !seen.insert(n->get_location_index()).second)
      PLEK_DEBUG("BAD GID={}", n->get_location_index());
  lur.clear_checkpoint_data();
  mark_name_lookup_stale();
  // The connections the copied routing does not reach (those entering the
  // top-level logic from the periphery and the blocks, and those across the
  // blocks' borders) are routed by the next legalisation.
  for (NLX_ATOM_NODE* n : live->nodes(NLX_TRAVERSE_FLATTEN))
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (in->get_source(NLX_TRAVERSE_FLATTEN) && live_routing.find_sink_records(in).empty()) lur.reroute(in);
  // An input with a driver but no sink record is queued here. That also covers the routes skipped
  // by the import for conflicts, which is why a partial import does not fail the load.
  post_tcl_message("info", "%s",
                   safe_format("ECO: shell {} loaded: the top-level logic replaced by the shell's {} node(s), {} "
                               "crossing(s) joined{}; this cannot be undone, the checkpoint history was cleared",
                               k_shell_file, moved_count, bypassed,
                               imported ? std::string() : "; " + conflicts + ": those are routed again"));
  return true;
}

// ------------------------------------------------------------ planned partitions

bool dnc_load_planned_partitions(int index, const std::vector<std::string>& names, std::string* why)
{
  const bool debug = cfg_is_on("dnc_debug", false);
  // The index counts from 1 in practice, since dnc_load_planned_design puts an empty name at 0. A
  // bad index is a caller's error and not a refusal.
  if (index < 0 || size_t(index) >= names.size()) PLEK_INTERNAL_ERROR("partition_id < names.size()");
  const std::string name = names[size_t(index)];
  PLEK_DEBUG("dnc_init pid={} np={} pn={}", index, names.size() - 1, name);
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  if (!top) {
    *why = "no design is loaded";
    return false;
  }
  ZHD_PARTITION* found = nullptr;
  for (const auto& p : design->partitions()) {
    if (!p || p->is_top()) continue;
    PLEK_DEBUG("Found partition: {}", p->get_name());
    if (p->get_name() == name) {
      found = p.get();
      break;
    }
  }
  if (!found) {
    *why = safe_format("the design holds no partition {}", name);
    return false;
  }
  // The stored state is stamped into the partition's box, so a partition without a netlist or a
  // box is refused before any file is read.
  if (!found->get_netlist() || !found->get_netlist()->get_parent_blackbox()) {
    *why = safe_format("partition {} has no block in the design", name);
    return false;
  }
  // The stored state is stamped into the block under the block's own
  // names: activation maps the stored ports onto the live ones by their
  // paths in the block's namespace, which a block named in the top's
  // namespace does not have.
  if (found->get_arx() == top->get_arx()) {
    *why = safe_format(
        "partition {} is named in the top's namespace: its planned database is stamped into a block "
        "with a namespace of its own",
        name);
    return false;
  }
  const std::string file = name + ".planned.zdb";
  if (!load_state(name, file, "", true)) {
    PLEK_DEBUG("Error: import partition {} failed!", name);
    *why =
        safe_format("the planned database {} cannot be read into partition {} (the errors above say why)", file, name);
    return false;
  }
  const auto [slot, partition] = find_partition_and_state(name, "");
  if (!partition) PLEK_INTERNAL_ERROR("partition");
  if (!partition->has_state(slot)) PLEK_INTERNAL_ERROR("partition->has_state( st )");
  ZHD_STATE* state = partition->get_state(slot);
  NLX_DESIGN* stored = state->get_design();
  if (!stored) PLEK_INTERNAL_ERROR("dst_routing");
  {
    // The stored routing is tied to the stored netlist's terms before the state is used. The pause
    // keeps this out of the journal, since it does not touch the loaded design.
    SHELL_EDIT_SCOPE scope;
    stored->routing().attach_atom_netlist(state->get_netlist(), NLX_TRAVERSE_LOCAL);
    stored->routing().update_atom_pointers(NLX_TRAVERSE_LOCAL);
  }
  if (debug) {
    DNC_SHELL_LOADER dumper;
    dumper.dump_netlist(file, *stored, stored->routing());
  }
  if (!PLEK_ECO_STAMP::activate_state(name, "", PLEK_ECO_STAMP::BATCH_MODE::SEMI_BATCH, true)) {
    *why = safe_format("the planned database {} cannot be activated in partition {}", file, name);
    return false;
  }
  return true;
}

namespace {

// The planned database dnc_read_planned_ahead reads until a load takes it.
// Held on the heap and never destroyed at the process's exit: a compile
// that stops before its load leaves the thread to the exit.
STAMP_READ_AHEAD*& planned_read_ahead()
{
  // The pointer is answered by reference, so that callers can replace or clear the one holder
  // there is.
  static STAMP_READ_AHEAD* holder = nullptr;
  return holder;
}

}  // namespace

std::string dnc_read_planned_ahead(const std::string& partition, const std::string& database_folder)
{
  const std::string file = partition + ".planned.zdb";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return safe_format("{} does not exist", file);
  STAMP_READ_AHEAD*& holder = planned_read_ahead();
  // At most one read-ahead is held: a second call drops the earlier one, taken or not, before it
  // starts its own. A missing file is answered before that and leaves the earlier one alone.
  delete holder;
  holder = new STAMP_READ_AHEAD;
  return holder->read_on_thread(file, database_folder);
}

DNC_PLANNED_LOAD dnc_load_planned_design(const std::vector<std::string>& only)
{
  // What was read ahead and not taken goes once the loads are done.
  struct DROP_READ_AHEAD {
    // Runs on every way out of the load, the early refusals included, so a read-ahead never
    // outlives the load it was meant for. The message appears only if something was actually taken
    // from it.
    ~DROP_READ_AHEAD()
    {
      if (STAMP_READ_AHEAD* holder = planned_read_ahead(); holder && holder->taken() > 0)
        post_tcl_message("info", "%s",
                         safe_format("ECO: the planned database was read on a thread of its own while the design "
                                     "loaded (ini dnc_read_planned_ahead)"));
      delete planned_read_ahead();
      planned_read_ahead() = nullptr;
    }
  } drop_read_ahead;
  DNC_PLANNED_LOAD out;
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design || !design->get_top_partition()) {
    out.why = "no design is loaded";
    return out;
  }
  // The split partitions by number: index k names dcp_<k>.
  std::vector<std::string> names{""};
  std::vector<std::string> missing;
  std::error_code ec;
  for (const auto& p : design->partitions())
    if (p && PLEK_ECO_DNC::is_dnc_partition(p.get())) {
      // Every split partition gets its place in the list, wanted or not, so that the index does
      // not depend on `only`. Missing files are looked for among the wanted ones alone.
      names.push_back(p->get_name());
      const bool wanted = only.empty() || std::find(only.begin(), only.end(), p->get_name()) != only.end();
      if (wanted && !std::filesystem::exists(p->get_name() + ".planned.zdb", ec))
        missing.push_back(p->get_name() + ".planned.zdb");
    }
  // Shorter names come first, then the order of the characters, which sorts equal prefixes by
  // number: dcp_2 comes before dcp_10, where comparing the text alone would reverse them. The
  // empty entry at 0 stays out of the sort.
  std::sort(names.begin() + 1, names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  if (names.size() == 1) {
    out.why = "the design holds no divide-and-conquer partition (dcp_<n>)";
    return out;
  }
  // All missing files are found before the first load, because a loaded partition cannot be undone
  // and a stop halfway would leave a mixed design.
  if (!missing.empty()) {
    out.why = safe_format("the planned database{} {} {} missing; nothing changed", missing.size() > 1 ? "s" : "",
                          fmt::join(missing, ", "), missing.size() > 1 ? "are" : "is");
    return out;
  }
  // A refused partition does not stop the others. The result then lists both sides, as the caller
  // must know which partitions have already changed.
  for (size_t k = 1; k < names.size(); ++k) {
    if (!only.empty() && std::find(only.begin(), only.end(), names[k]) == only.end()) continue;
    std::string why;
    if (dnc_load_planned_partitions(int(k), names, &why)) {
      out.loaded.push_back(names[k]);
    } else {
      out.refused.push_back(names[k] + ": " + why);
    }
  }
  // The placement database is refreshed once after the loop, not after each partition.
  if (PLACE_DB* place_db = PLACE_DB::get()) place_db->update(true);
  out.ok = out.refused.empty();
  if (!out.ok)
    out.why =
        safe_format("{}{}", fmt::join(out.refused, "; "),
                    out.loaded.empty() ? std::string("; nothing changed")
                                       : safe_format("; loaded (cannot be undone): {}", fmt::join(out.loaded, " ")));
  return out;
}

// ------------------------------------------------------------ the shell database

bool dnc_export_shell_zdb(std::string* why)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* root = design ? design->get_top_partition() : nullptr;
  if (!root) {
    *why = "no design is loaded";
    return false;
  }
  // Exports the root partition under the name that dnc_load_shell expects. The callback is empty,
  // so nothing is done to the routing or the netlist at that point of the export.
  return export_partition(
      root->get_name(), k_shell_file, [](NLX_RE_ROUTING*, NLX_ATOM_NETLIST*) {}, why);
}
