// Pending partitions: atoms of the loaded design gathered under a partition
// name (create_partition, assign_partition, the port-name words), and their
// finalization into a real partition (a block with a child netlist and
// boundary ports).
#include <algorithm>
#include <map>
#include <memory>
#include <boost/regex.hpp>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "nlx/nlx_block.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"

namespace {

// The one store of pending partitions, built on first use. It owns each entry through a
// unique_ptr, so the raw pointers handed out by find_pending and register_pending_partition stay
// valid until that entry is erased. Finalizing does not erase an entry; only creating the name
// again for another design does.
std::map<std::string, std::unique_ptr<PENDING_PARTITION>>& registry()
{
  static std::map<std::string, std::unique_ptr<PENDING_PARTITION>> r;
  return r;
}

// The loaded design's identity: a pending partition holds atoms of one
// design only.
uint64_t current_design_serial()
{
  TREN_ENV* env = TREN_ENV::get_env();
  // Zero stands for "no design loaded". The same zero marks a pending partition that has no serial
  // yet, which register_pending_partition fills in.
  return env ? env->get_nlx_design().netlist().get_serial() : 0;
}

PENDING_PARTITION* find_pending(const std::string& name)
{
  auto it = registry().find(name);
  if (it == registry().end()) return nullptr;
  // An unknown name is an ordinary answer (nullptr), but a registered name with an empty entry
  // means the registry itself is broken, hence the internal error.
  if (!it->second) PLEK_INTERNAL_ERROR("tmp_partition");
  return it->second.get();
}

// Used by the box search only, which leaves these atoms out. Naming an I/O or PLL directly still
// selects it.
bool is_periphery(const NLX_ATOM_NODE* node) { return node->is_io() || node->is_pll(); }

}  // namespace

// The set decides whether the id is new and the vector keeps the order of first adding, so adding
// an atom twice, or a null node, changes nothing. Ids are kept rather than pointers, so that
// live_members can look the atoms up afresh.
void PENDING_PARTITION::add_atom(const NLX_ATOM_NODE* node)
{
  if (node && member_set.insert(node->get_id()).second) members.push_back(node->get_id());
}

// Resolves the stored ids against the loaded design at every call and drops those whose atom is
// gone or no longer alive in the ECO engine. The result can therefore be shorter than `members`,
// and it is empty without an environment or an engine. It does not compare serials; callers must
// do that first, since an id means something only in its own design.
std::vector<NLX_ATOM_NODE*> PENDING_PARTITION::live_members() const
{
  std::vector<NLX_ATOM_NODE*> out;
  TREN_ENV* env = TREN_ENV::get_env();
  PLEK_ECO_LUR* lur = env ? PLEK_ECO_LUR::get_instance() : nullptr;
  if (!lur) return out;
  for (NLX_ATOM_ID id : members)
    if (NLX_ATOM_NODE* node = nlx_find_atom_below(&env->get_nlx_design().netlist(), id))
      if (lur->engine().is_alive(node)) out.push_back(node);
  return out;
}

// emplace keeps an entry that already has this name: the caller then gets the old one back and the
// one passed in is dropped. To replace an entry, erase it first, as handle_create_partition does
// for a stale one.
PENDING_PARTITION* register_pending_partition(const std::string& name, std::unique_ptr<PENDING_PARTITION> pending)
{
  if (pending && !pending->design_serial) pending->design_serial = current_design_serial();
  auto [it, added] = registry().emplace(name, std::move(pending));
  (void)added;
  return it->second.get();
}

PENDING_PARTITION* find_pending_partition(const std::string& name) { return find_pending(name); }

// Reads the text as a node first and as a box second, and returns an empty list for anything else.
// Only the box form filters by kind and placement; a node found by name is returned as it is, even
// a hierarchical one, which finalizing later refuses.
std::vector<NLX_ATOM_NODE*> parse_region_spec(const std::string& text)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (text.empty()) return out;
  if (NLX_ATOM_NODE* node = find_node_by_name(text)) return {node};
  // regex_match needs the whole text to fit, so trailing characters, signs or blanks make it no
  // box at all. The pattern is compiled once.
  static const boost::regex pattern("X([0-9]+)Y([0-9]+)X([0-9]+)Y([0-9]+)");
  boost::smatch m;
  if (!boost::regex_match(text, m, pattern)) return out;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  try {
    x1 = std::stoi(m[1].str());
    y1 = std::stoi(m[2].str());
    x2 = std::stoi(m[3].str());
    y2 = std::stoi(m[4].str());
  } catch (const std::exception&) {
    return out;  // a coordinate beyond any device
  }
  PLEK_DEBUG("Using region {},{} to {},{}", x1, y1, x2, y2);
  // The corners may come in either order and both edges count: X5Y9X2Y4 covers x 2 to 5 and y 4 to
  // 9, so an atom at (5,4) is inside.
  const int lo_x = std::min(x1, x2), hi_x = std::max(x1, x2), lo_y = std::min(y1, y2), hi_y = std::max(y1, y2);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  NLX_ATOM_NETLIST* netlist = top ? top->get_netlist() : nullptr;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!netlist || !die) return out;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    // Blocks are skipped because finalizing refuses hierarchical members, and unplaced atoms
    // because they have no position to compare with the box.
    if (is_periphery(node) || !node->is_placed() || node->is_hierarchical()) continue;
    const std::optional<std::pair<int, int>> xy = location_xy(die, node->get_location_index());
    if (xy && xy->first >= lo_x && xy->first <= hi_x && xy->second >= lo_y && xy->second <= hi_y)
      out.push_back(node);
  }
  return out;
}

namespace {

// Whether a partition of this name can be made beside `member`'s netlist:
// the name is one the partition database takes, no partition has it, and
// no instance of that netlist's namespace has it. Posts why not.
bool partition_name_usable(const std::string& name, const NLX_ATOM_NODE* member)
{
  // Each test posts its own message, so callers only need to return false.
  // finalize_pending_partition repeats the same three tests, because the design can change between
  // creating and finalizing.
  if (const std::string problem = zhd_partition_name_problem(name); !problem.empty()) {
    post_stamp_error(safe_format("Partition {} cannot be made: {}", name, problem));
    return false;
  }
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (design && design->find_partition(name)) {
    post_stamp_error(safe_format("Partition {} exists already", name));
    return false;
  }
  const NLX_ATOM_NETLIST* netlist = member ? member->get_parent_netlist() : nullptr;
  const ARX_NAMESPACE* names = netlist ? netlist->get_namespace() : nullptr;
  if (names && names->get_instance_name(name)) {
    post_stamp_error(safe_format("Partition {}: the design has an instance of that name already", name));
    return false;
  }
  return true;
}

}  // namespace

// Shared body of create_partition and assign_partition. Assigning needs an existing entry of the
// loaded design; creating makes one, replaces a stale one, or adds to a current one. All refusals
// come before the registry is touched, so a failed call leaves even a stale entry in place.
bool handle_create_partition(Tcl_Interp*, const OBIK_ARGS& args, bool create)
{
  const std::string name = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string spec = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PENDING_PARTITION* pending = find_pending(name);
  // A pending partition of a design no longer loaded holds nothing usable:
  // creating the name again starts afresh.
  const bool stale = pending && create && pending->design_serial != current_design_serial();
  if (!pending && !create) {
    PLEK_DEBUG("Failed to find partition {}", name);
    post_stamp_error(safe_format("Failed to find partition {}: create it first with eco create_partition", name));
    return false;
  }
  if (!pending && name.empty()) {
    post_stamp_error("create_partition: the partition needs a name");
    return false;
  }
  // Only assigning gets here with a foreign serial: when creating, the same mismatch has already
  // set `stale`.
  if (pending && !stale && pending->design_serial != current_design_serial()) {
    post_stamp_error(safe_format("Pending partition {} holds atoms of a design that is no longer loaded", name));
    return false;
  }
  const std::vector<NLX_ATOM_NODE*> atoms = parse_region_spec(spec);
  // A partition without atoms is never made: it would answer success and
  // then not exist. Nothing is registered or changed.
  if (atoms.empty() && (!pending || stale || pending->members.empty())) {
    post_stamp_error(safe_format("Partition {} would hold no atom: \"{}\" names no node, atom id or placed atom of the "
                                 "design (give a node name, an atom id or a box X<x1>Y<y1>X<x2>Y<y2> holding placed "
                                 "atoms)",
                                 name, spec));
    return false;
  }
  // A new name is checked as finalize_partition checks it, so that a name
  // no later step takes is refused before anything is registered.
  if ((!pending || stale) && !partition_name_usable(name, atoms.front())) return false;
  // A finalized partition keeps its pending entry, so the name can be both pending and real. This
  // stops further atoms from being gathered for a partition that has already been made.
  if (pending && !stale && ZHD_ROOT::get().get_design() && ZHD_ROOT::get().get_design()->find_partition(name)) {
    post_stamp_error(safe_format("Partition {} exists already", name));
    return false;
  }
  // The old entry must go first, or registering would hand it back unchanged. `pending` dangles
  // after the erase until the next line sets it again.
  if (stale) registry().erase(name);
  if (!pending || stale) pending = register_pending_partition(name, std::make_unique<PENDING_PARTITION>());
  for (NLX_ATOM_NODE* node : atoms) pending->add_atom(node);
  return true;
}

bool handle_create_partition(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return handle_create_partition(interp, args, true);
}
bool handle_assign_partition(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return handle_create_partition(interp, args, false);
}

// Remembers a port name for a terminal; nothing in the netlist changes until finalizing looks the
// name up by logical port. The first name given to a port stays, since emplace does not overwrite.
bool es_assign_partition_port(Tcl_Interp*, const OBIK_ARGS& args, bool input)
{
  const std::string first = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string term = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  const size_t bar = first.find('|');
  // Exactly one bar is accepted: "core|din" gives partition "core" and port "din", while "core"
  // and "a|b|c" are refused.
  if (bar == std::string::npos || first.find('|', bar + 1) != std::string::npos) {
    PLEK_DEBUG("Bad partition port: {}", first);
    post_stamp_error(safe_format("Bad partition port: {} (expected <partition>|<port name>)", first));
    return false;
  }
  const std::string name = first.substr(0, bar);
  const std::string port = first.substr(bar + 1);
  PENDING_PARTITION* pending = find_pending(name);
  if (!pending) {
    PLEK_DEBUG("Failed to find partition {}", name);
    post_stamp_error(safe_format("Failed to find partition {}: create it first with eco create_partition", name));
    return false;
  }
  if (input) {
    if (NLX_ATOM_ITERM* iterm = get_iterm_by_name(term, false))
      pending->input_port_names.emplace(NLX_ATOM_LOGICAL_PORT(iterm), port);
    else
      PLEK_DEBUG("Failed to find iterm: {}", term);
  } else {
    if (NLX_ATOM_OTERM* oterm = find_oterm_by_name(term))
      pending->output_port_names.emplace(NLX_ATOM_LOGICAL_PORT(oterm), port);
    else
      PLEK_DEBUG("Failed to find oterm: {}", term);
  }
  return true;
}

bool handle_assign_partition_input(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return es_assign_partition_port(interp, args, true);
}
bool handle_assign_partition_output(Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return es_assign_partition_port(interp, args, false);
}

// ------------------------------------------------------------ finalize

bool finalize_pending_partition(const std::string& name, PENDING_PARTITION& pending, bool make_names_unique)
{
  // Runs in three stages: checks that change nothing, then the netlist work (routing removed,
  // block made), then the entry in the partition database. Undo steps are journaled along the way.
  TREN_ENV* env = TREN_ENV::get_env();
  ZHD_DESIGN* zdesign = ZHD_ROOT::get().get_design();
  if (!env || !zdesign) PLEK_INTERNAL_ERROR("env");
  if (pending.design_serial != current_design_serial()) {
    post_stamp_error(safe_format("Pending partition {} holds atoms of a design that is no longer loaded", name));
    return false;
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  const std::vector<NLX_ATOM_NODE*> members = pending.live_members();
  // Success without a partition: handle_finalize_partition tells this case apart by looking the
  // name up in the design afterwards.
  if (members.empty()) return true;

  // Everything that can refuse comes before the first change.
  NLX_ATOM_NETLIST* ref = members.front()->get_parent_netlist();
  // The block is made inside one netlist, that of the first live member, so every other member
  // must share it.
  for (NLX_ATOM_NODE* node : members)
    if (node->get_parent_netlist() != ref) {
      PLEK_DEBUG("Partition pulls nodes from different netlists - not supported yet!");
      post_stamp_error(safe_format("Partition {} pulls nodes from different netlists: not supported", name));
      return false;
    }
  for (NLX_ATOM_NODE* node : members)
    if (node->is_hierarchical()) {
      post_stamp_error(safe_format("Partition {} cannot take the block or port {}: only atoms go into a partition",
                                   name, node->get_string_hpath()));
      return false;
    }
  if (const std::string problem = zhd_partition_name_problem(name); !problem.empty()) {
    post_stamp_error(safe_format("Partition {} cannot be made: {}", name, problem));
    return false;
  }
  if (zdesign->find_partition(name)) {
    post_stamp_error(safe_format("Partition {} exists already", name));
    return false;
  }
  ARX_NAMESPACE* ref_names = ref->get_namespace();
  if (!ref_names) PLEK_INTERNAL_ERROR("ref_ns");
  if (ref_names->get_instance_name(name)) {
    post_stamp_error(safe_format("Partition {}: the design has an instance of that name already", name));
    return false;
  }

  // The routing of the members goes: the partition's connections are routed
  // again by the next legalisation (through the block's ports).
  {
    // The inner scope ends this routing edit before the block is made and the members move.
    NLX_RE_ROUTING_MODIFIER edit(env->get_nlx_design().routing(), "eco_finalize_partition");
    for (NLX_ATOM_NODE* node : members) edit.erase(node);
  }

  // The box, its namespace and its netlist, the ports and the members.
  ARX_INSTANCE_NAME* instance = ref_names->create_instance_name(name, "", "", ref_names->get_root());
  if (!instance) PLEK_INTERNAL_ERROR("parent_iname");
  PLEK_DEBUG("Create new iname for partition: {}", instance->get_short_hpath());
  NLX_BLOCK_REQUEST request;
  request.instance = instance;
  request.namespace_name = name;
  request.members = members;
  // Both callbacks hold `pending` by reference, so it must outlive the request. An empty string
  // means that no name was assigned to the port.
  request.input_port_name = [&pending](NLX_ATOM_ITERM* in) {
    auto given = pending.input_port_names.find(NLX_ATOM_LOGICAL_PORT(in));
    return given == pending.input_port_names.end() ? std::string() : given->second;
  };
  request.output_port_name = [&pending](NLX_ATOM_OTERM* out) {
    auto given = pending.output_port_names.find(NLX_ATOM_LOGICAL_PORT(out));
    return given == pending.output_port_names.end() ? std::string() : given->second;
  };
  request.input_prefix = "eco_iport";
  request.output_prefix = "eco_oport";
  request.rename = make_names_unique;
  request.before_move = [](NLX_ATOM_NODE* node) { unregister_node_names(node); };
  // Recorded before the block is made, so that a restore runs it after the
  // block's journaled changes are undone: the box is gone by then, and its
  // namespace goes too; the child netlist (kept by its parent netlist)
  // stays behind, empty and unreachable.
  auto made = std::make_shared<NLX_BLOCK>();
  // The shared pointer lets the undo step see the block although it is filled in only afterwards.
  // If making the block never finished, `box` is still null and the step does nothing.
  journal_stamp_undo([made, design = &env->get_nlx_design(), ref_names, instance]() {
    if (!made->box) return;
    ref_names->get_model_linker()->unlink(instance, made->names->get_root());
    NLX_ATOM_BLACKBOX(made->box).set_child_netlist(nullptr);
    made->netlist->set_namespace(nullptr);
    design->remove_namespace(made->names);
  });
  *made = nlx_make_block(env->get_nlx_design(), request);
  const NLX_BLOCK& block = *made;
  if (cfg_is_on("eco_finalize_extra_clkgate_ports", false)) add_sector_clock_gate_ports(block.box, nullptr);

  // The partition of the design database.
  ZHD_PARTITION* top = zdesign->get_top_partition();
  ZHD_PARTITION* partition =
      zdesign->add_partition(name, block.box->get_string_hpath(), zdb_partition_vlnv(name), top);
  if (!partition) PLEK_INTERNAL_ERROR("partition");
  // Journaled after the block's undo step, so a restore removes the database partition before it
  // takes down the namespace behind it.
  journal_stamp_undo([zdesign, partition]() { zdesign->remove_partition(partition); });
  ZHD_STATE* state = partition->get_state(ZHD_PARTITION::DEFAULT);
  state->set_netlist(block.netlist);
  state->set_database_state(true);
  // The root's path with the partition's location: same snapshot and iteration.
  ZDB_PATH path = top->get_state(ZHD_PARTITION::DEFAULT)->get_path();
  path.set_location(zdb_partition_vlnv(name));
  state->set_path(path);
  // The members now sit below the new block, so lookups by their earlier names can no longer be
  // relied on.
  mark_name_lookup_stale();
  return true;
}

// Only the exact option "keep_names" turns renaming off; no option, or any other text, makes the
// names unique.
bool handle_finalize_partition(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string option = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PENDING_PARTITION* pending = find_pending(name);
  if (!pending) {
    PLEK_DEBUG("Failed to find partition {} {}", name, option);
    post_stamp_error(safe_format("Failed to find partition {}: create it first with eco create_partition", name));
    return false;
  }
  if (!finalize_pending_partition(name, *pending, option != "keep_names")) return false;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design || !design->find_partition(name)) return true;  // no member: nothing was made
  if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance()) {
    // The partition's connections are routed again by the next legalisation.
    for (NLX_ATOM_NODE* node : pending->live_members()) {
      // An input without a source has no connection to route. The flattened traversal looks
      // through the block's new ports to the real driver.
      for (NLX_ATOM_ITERM* in : node->iterms())
        if (in->get_source(NLX_TRAVERSE_FLATTEN)) lur->engine().reroute(in);
      // Outputs are rerouted through their sinks, which also covers atoms outside the partition. A
      // connection between two members is therefore requested twice, once from each end.
      for (NLX_ATOM_OTERM* out : node->oterms())
        for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_FLATTEN)) lur->engine().reroute(fan);
    }
  }
  post_tcl_message("info", "Partition '%s' made from %d atoms", name, int(pending->live_members().size()));
  return true;
}
