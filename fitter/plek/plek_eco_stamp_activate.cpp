// Activation of a stored partition state: the partition's live atoms are
// replaced by the stored ones, which keep their stored placement and names;
// the connections through the boundary ports are made again at the live
// ports. Activation cannot be undone: it clears the checkpoint history.
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place/lab_rules.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_netlist_queries.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"

namespace {

// The path of a name relative to the partition's root name.
std::string relative_path(const ARX_INSTANCE_NAME* name, const std::string& partition_path)
{
  if (!name) return {};
  std::string path = name->get_short_hpath();
  if (!partition_path.empty() && path.size() > partition_path.size() &&
      path.compare(0, partition_path.size(), partition_path) == 0 && path[partition_path.size()] == '|')
    path.erase(0, partition_path.size() + 1);
  return path;
}

struct EXCHANGE {
  NLX_ATOM_NETLIST* live = nullptr;
  NLX_ATOM_NETLIST* stored = nullptr;
  ARX_NAMESPACE* live_names = nullptr;
  std::string partition_path;
  std::unordered_map<std::string, ARX_INSTANCE_NAME*> live_names_by_path;
  std::unordered_map<std::string, NLX_ATOM_NODE*> live_ports_by_path;
  std::unordered_map<const NLX_ATOM_NODE*, NLX_ATOM_NODE*> eq_port;

  void register_live_name(ARX_INSTANCE_NAME* name)
  {
    if (name) live_names_by_path.emplace(relative_path(name, partition_path), name);
  }
  // The live name of a stored name: the live name of the same path, or a
  // new one below the live root.
  ARX_INSTANCE_NAME* translate(const ARX_INSTANCE_NAME* stored_name)
  {
    if (!stored_name) return nullptr;
    const std::string path = stored_name->get_short_hpath();
    if (auto it = live_names_by_path.find(path); it != live_names_by_path.end()) return it->second;
    ARX_INSTANCE_NAME* made = live_names->create_instance_name_from_path(path, live_names->get_root());
    if (!made) PLEK_INTERNAL_ERROR("iname");
    if (made->get_namespace() != live_names) PLEK_INTERNAL_ERROR("iname->get_namespace() == &src_namespace");
    PLEK_DEBUG("Create name {} {}", made->get_id(), path);
    live_names_by_path.emplace(path, made);
    return made;
  }
};

struct CONNECTION {
  NLX_ATOM_OTERM* driver;
  NLX_ATOM_ITERM* sink;
  bool inverted;
  int global;
};

// Replaces the live atoms of the partition by the stored ones and makes the
// boundary connections again. Returns the number of atoms adopted.
std::vector<NLX_ATOM_NODE*> exchange_atoms(EXCHANGE& x, LUR& engine, bool pr_impl)
{
  // The live implementation: its ports stay, the rest goes.
  std::vector<NLX_ATOM_NODE*> doomed;
  for (NLX_ATOM_NODE* node : x.live->nodes(NLX_TRAVERSE_LOCAL)) {
    if (node->is_port()) {
      x.live_ports_by_path.emplace(relative_path(node->get_instance_name(), x.partition_path), node);
      continue;
    }
    for (NLX_ATOM_OTERM* out : node->oterms()) x.register_live_name(out->get_instance_name());
    x.register_live_name(node->get_instance_name());
    doomed.push_back(node);
  }
  // The routing outside a partial-reconfiguration partition ends and starts
  // at its wire LUTs: it moves onto the stored ones before the live ones go.
  if (pr_impl) {
    const PR_WIRELUT_ROUTING moved =
        move_pr_wirelut_routing(x.live, x.stored, TREN_ENV::get_env()->get_nlx_design().routing(), engine);
    PLEK_DEBUG("Moved routing for {} PR input wireluts, {} output wireluts", moved.inputs.size(),
               moved.o_mapping.size());
  }
  for (NLX_ATOM_NODE* node : doomed) {
    unregister_node_names(node);
    engine.delete_atom(node);
  }
  x.live->set_gnd_oterm(nullptr);

  // The stored implementation.
  std::vector<NLX_ATOM_NODE*> adopted;
  for (NLX_ATOM_NODE* node : x.stored->nodes(NLX_TRAVERSE_LOCAL)) {
    if (node->is_port()) {
      auto it = x.live_ports_by_path.find(relative_path(node->get_instance_name(), ""));
      if (it == x.live_ports_by_path.end()) PLEK_INTERNAL_ERROR("src_port");
      x.eq_port.emplace(node, it->second);
      continue;
    }
    adopted.push_back(node);
  }
  PLEK_DEBUG("Adding {} atoms", adopted.size());

  // The connections through the stored ports, made again at the live ones.
  std::vector<CONNECTION> to_make;
  std::vector<NLX_ATOM_ITERM*> to_break;
  size_t pass_throughs = 0;
  auto live_port = [&](const NLX_ATOM_NODE* stored_port) {
    auto it = x.eq_port.find(stored_port);
    if (it == x.eq_port.end()) PLEK_INTERNAL_ERROR("find_it != eq_port.end()");
    return it->second;
  };
  for (NLX_ATOM_NODE* node : adopted) {
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!driver || !driver->get_my_node()->is_port()) continue;
      NLX_ATOM_NODE* port = live_port(driver->get_my_node());
      to_break.push_back(in);
      to_make.push_back({port->get_preferred_oterm(), in, in->is_inverted(), in->get_global()});
    }
    for (NLX_ATOM_OTERM* out : node->oterms())
      for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL)) {
        if (!fan->get_my_node()->is_port()) continue;
        NLX_ATOM_NODE* port = live_port(fan->get_my_node());
        NLX_ATOM_ITERM* live_in = port->iterms().empty() ? nullptr : port->iterms().front();
        if (!live_in) PLEK_INTERNAL_ERROR("eq_src_node");
        to_break.push_back(fan);
        to_break.push_back(live_in);
        to_make.push_back({out, live_in, fan->is_inverted(), fan->get_global()});
      }
  }
  for (const auto& [stored_port, port] : x.eq_port)
    for (NLX_ATOM_ITERM* in : stored_port->iterms()) {
      NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!driver || !driver->get_my_node()->is_port()) continue;
      NLX_ATOM_NODE* from = live_port(driver->get_my_node());
      NLX_ATOM_ITERM* live_in = port->iterms().empty() ? nullptr : port->iterms().front();
      if (!live_in) PLEK_INTERNAL_ERROR("eq_src_node");
      ++pass_throughs;
      to_break.push_back(in);
      to_break.push_back(live_in);
      to_make.push_back({from->get_preferred_oterm(), live_in, in->is_inverted(), in->get_global()});
    }
  PLEK_DEBUG("connections_to_break={}, connections_to_make={}, pass_throughs={}", to_break.size(), to_make.size(),
             pass_throughs);
  for (NLX_ATOM_ITERM* in : to_break)
    if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);

  // Move the stored atoms into the live netlist under live names.
  for (NLX_ATOM_NODE* node : adopted) {
    for (NLX_ATOM_OTERM* out : node->oterms())
      if (out->get_instance_name()) out->set_instance_name(x.translate(out->get_instance_name()));
    node->set_instance_name(x.translate(node->get_instance_name()));
    x.stored->remove_node(node);
    x.live->add_node(node);
    engine.insert_atom(node, false);
    register_node_names(node);
  }
  // The block's atoms are not the engine's to connect (it addresses the
  // design's top netlist); activation is not undoable, so the netlist's own
  // writers make the connections.
  for (const CONNECTION& c : to_make) {
    if (NLX_ATOM_OTERM* old = c.sink->get_source(NLX_TRAVERSE_LOCAL); old && old != c.driver)
      c.sink->disconnect_from_source(2);
    if (!c.sink->get_source(NLX_TRAVERSE_LOCAL)) {
      c.driver->insert_fanout(c.sink);
      c.sink->set_global(c.global);
      if (c.inverted != c.sink->is_inverted()) c.sink->invert();
    }
    if (c.sink->get_source(NLX_TRAVERSE_LOCAL) != c.driver)
      PLEK_INTERNAL_ERROR("oterm == iterm->get_source( NLX_TRAVERSE::LOCAL )");
  }
  return adopted;
}

// The stamped atoms keep their stored locations. Where one now shares an
// ALE with atoms of the rest of the design and the ALE breaks the LAB rules,
// those other atoms are unplaced (legalisation places them again). Returns
// how many were unplaced.
size_t unplace_colliding_atoms(const std::vector<NLX_ATOM_NODE*>& adopted, LUR& engine)
{
  PLACE_DB* place_db = PLACE_DB::get();
  if (!place_db) return 0;
  const std::unordered_set<const NLX_ATOM_NODE*> stamped(adopted.begin(), adopted.end());
  std::unordered_set<uint32_t> seen;
  size_t unplaced = 0;
  for (NLX_ATOM_NODE* node : adopted) {
    const uint32_t location = node->get_location_index();
    if (location == NLX_LOCATION_UNPLACED || node->is_volu_register() || !seen.insert(location).second) continue;
    std::vector<NLX_ATOM_NODE*> ale = place_db->get_ale_atoms_of(location);
    bool legal = true;
    for (const LAB_PLACED& lab : lab_group_placed_atoms(place_db->get_die_info(), ale))
      if (!lab_check(lab.atoms).legal()) legal = false;
    if (legal) continue;
    for (NLX_ATOM_NODE* other : ale)
      if (!stamped.contains(other) && other->is_placed()) {
        PLEK_DEBUG("Imported state has a node at gid={} but design already has a node placed there imported={} "
                   "orig={} i={} o={}",
                   location, node->get_id(), other->get_id(), node->get_string_hpath(), other->get_string_hpath());
        engine.set_location(other, NLX_LOCATION_UNPLACED);
        ++unplaced;
      }
  }
  return unplaced;
}

struct ROUTING_COPY {
  size_t imported = 0;
  // Routes not copied: (source, sink or null) of each.
  std::vector<std::pair<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*>> skipped;
};

// Copies the stored routes between stamped atoms into the live routing where
// none of their routing elements is in use there; the others are left to be
// routed again.
ROUTING_COPY copy_stored_routing(const NLX_RE_ROUTING& stored, NLX_RE_ROUTING& live,
                                 const std::vector<NLX_ATOM_NODE*>& adopted)
{
  ROUTING_COPY out;
  const std::unordered_set<const NLX_ATOM_NODE*> stamped(adopted.begin(), adopted.end());
  std::unordered_set<uint32_t> used;
  for (int32_t r = 0; r < live.record_count(); ++r)
    if (live.is_routing_element(r)) used.insert(live.element_gid(r));
  NLX_RE_ROUTING_MODIFIER edit(live, "eco_activate_state_rt");
  for (int32_t root : stored.roots()) {
    NLX_ATOM_OTERM* source = stored.get_port_ref(root).get_oterm();
    if (!source || !stamped.contains(source->get_my_node())) continue;
    const std::vector<int32_t> tree = stored.preorder_subtree(root);
    bool inside = true, free = true;
    NLX_ATOM_ITERM* first_sink = nullptr;
    for (int32_t r : tree) {
      if (stored.is_routing_element(r) && used.contains(stored.element_gid(r))) free = false;
      if (r != root && stored.is_port_record(r)) {
        NLX_ATOM_ITERM* sink = stored.get_port_ref(r).get_iterm();
        if (!first_sink) first_sink = sink;
        if (!sink || !stamped.contains(sink->get_my_node())) inside = false;
      }
    }
    if (!inside) continue;  // leaves the partition: routed again with the boundary
    // A tree that reaches no sink (the part of a route out of the partition
    // that the export left) has nothing to copy.
    if (!first_sink) continue;
    if (!free || live.find_source_record(source) >= 0) {
      out.skipped.emplace_back(source, first_sink);
      continue;
    }
    // Copy the tree: records in pre-order, each under the copy of its parent.
    std::unordered_map<int32_t, int32_t> copy_of;
    copy_of[root] = edit.insert_source(source);
    for (int32_t r : tree) {
      if (r == root) continue;
      auto up = copy_of.find(stored.get_parent(r));
      const int32_t parent = up == copy_of.end() ? copy_of.at(root) : up->second;
      if (stored.is_routing_element(r)) {
        copy_of[r] = edit.append_child(parent, stored.element_gid(r));
        used.insert(stored.element_gid(r));
      } else if (NLX_ATOM_ITERM* sink = stored.is_port_record(r) ? stored.get_port_ref(r).get_iterm() : nullptr) {
        copy_of[r] = edit.insert_sink(parent, sink);
      } else {
        copy_of[r] = parent;  // a virtual record: its children hang from its parent
      }
    }
    ++out.imported;
  }
  return out;
}

// Marks for the next legalisation every connection of the stamped atoms
// that the copied routing does not reach.
void mark_unrouted(const NLX_RE_ROUTING& live, const std::vector<NLX_ATOM_NODE*>& adopted, LUR& engine)
{
  for (NLX_ATOM_NODE* node : adopted) {
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (in->get_source(NLX_TRAVERSE_FLATTEN) && live.find_sink_records(in).empty()) engine.reroute(in);
    for (NLX_ATOM_OTERM* out : node->oterms())
      for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_FLATTEN))
        if (live.find_sink_records(fan).empty()) engine.reroute(fan);
  }
}

}  // namespace

bool PLEK_ECO_STAMP::activate_state(const std::string& partition_name, const std::string& state, BATCH_MODE mode,
                                    bool quiet)
{
  // An empty state is "smart", as the words' pre-check reads it.
  const auto [slot, partition] = find_partition_and_state(partition_name, state.empty() ? "smart" : state);
  if (!partition || !partition->has_state(slot)) PLEK_INTERNAL_ERROR("partition");
  if (slot == ZHD_PARTITION::DEFAULT) {
    PLEK_DEBUG("Default state is already active!");
    return true;
  }
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  LUR& engine = lur->engine();
  ZHD_STATE* live = partition->get_state(ZHD_PARTITION::DEFAULT);
  ZHD_STATE* stored = partition->get_state(slot);
  EXCHANGE x;
  x.live = live->get_netlist();
  x.stored = stored->get_netlist();
  x.live_names = x.live ? x.live->get_namespace() : nullptr;
  if (!x.live || !x.stored || !x.live_names) {
    post_stamp_error(safe_format("Partition {} cannot be activated: {}", partition_name,
                                 !x.live ? "it has no live netlist" : !x.stored ? "the state holds no netlist"
                                                                                : "its netlist has no names"));
    return false;
  }
  // Nothing changes before the interfaces are known to agree.
  if (zhd_partition_interface(*x.live) != zhd_partition_interface(*x.stored)) {
    post_stamp_error(safe_format("Partition {} and its state {} do not share identical interface", partition_name,
                                 state));
    return false;
  }
  engine.set_implement_skip_ix3n3(true);
  PLEK_DEBUG("src_netlist: {} {}", x.live->raw_nodes().size(), static_cast<const void*>(x.live));
  PLEK_DEBUG("dst_netlist: {} {}", x.stored->raw_nodes().size(), static_cast<const void*>(x.stored));
  // The stored wire LUTs of a partial-reconfiguration partition take the
  // places of the live ones: both sets must agree in names and locations.
  const bool pr_impl = is_pr_impl_partition(partition, x.live);
  if (pr_impl && !pr_wireluts_match(x.live, x.stored)) {
    post_stamp_error("In Partial Reconfiguration Implementation revision, cannot have mis-matched Wire LUT positions "
                     "for the loaded database");
    return false;
  }

  // Fresh ids for the stored atoms, so that they cannot meet live ones.
  std::map<int, int> renumbered;
  x.stored->reindex_ids(NLX_ATOM_NODE::get_next_id(),
                        [&](NLX_ATOM_ID from, NLX_ATOM_ID to) { renumbered.emplace(int(from), int(to)); });
  if (NLX_DESIGN* design = stored->get_design()) design->routing().remap_atom_ids(renumbered);

  const ARX_INSTANCE_NAME* root = x.live_names->get_root();
  x.partition_path = root ? root->get_short_hpath() : std::string();
  PLEK_DEBUG("Activating scratch state {} '{}' for partition with hpath {}, batch_mode={}", slot, state,
             x.partition_path, int(mode));
  const std::vector<NLX_ATOM_NODE*> adopted = exchange_atoms(x, engine, pr_impl);
  x.live->set_created_from_map(x.stored->get_created_from_map());
  PLEK_DEBUG("STAMP: copy {} cfm entries", x.live->get_created_from_map().size());
  NLX_RE_ROUTING& live_routing = TREN_ENV::get_env()->get_nlx_design().routing();
  ROUTING_COPY copied;
  if (NLX_DESIGN* design = stored->get_design()) copied = copy_stored_routing(design->routing(), live_routing, adopted);
  if (mode == PLEK_ECO_STAMP::BATCH_MODE::NONE)
    engine.force_skerry_instance("eco_stamp_activate_state", {{"skerry_enable_congestion_rebate_manager", "on"}});
  PLEK_DEBUG("IMPORT_RT: num_imported={}, num_skipped={}", copied.imported, copied.skipped.size());
  if (!copied.skipped.empty() && cfg_is_on("plek_activate_state_fail_with_skipped", false)) return false;
  if (!copied.skipped.empty() && !quiet) {
    post_tcl_message("info",
                     "Partition '%s' has %d route(s) conflicting with existing routing, and they will be re-routed "
                     "during legalization",
                     partition_name, int(copied.skipped.size()));
    for (const auto& [source, sink] : copied.skipped)
      post_tcl_message("info", "\t%s -> %s", source->get_my_node()->get_string_hpath(),
                       sink ? get_iterm_display_name(sink) : std::string("dangling"));
  }

  // Not undoable: the history before the activation is gone.
  lur->clear_checkpoint_data();
  lur->checkpoints().clear();
  mark_name_lookup_stale();
  // After the history is gone, so that the engine's record of edited atoms
  // holds them for the next legalisation.
  mark_unrouted(live_routing, adopted, engine);
  if (const size_t moved = unplace_colliding_atoms(adopted, engine))
    post_tcl_message("info", "Partition '%s': %d atom(s) of the design sat where the state's atoms go; they are "
                     "unplaced and placed again by legalization",
                     partition_name, int(moved));
  live->set_database_state(stored->is_database_state());
  partition->remove_state(slot);
  post_tcl_message("info", "Partition '%s': activated state '%s' (%d atoms); this cannot be undone, the checkpoint "
                   "history was cleared",
                   partition_name, state, int(adopted.size()));
  return true;
}

bool handle_activate_state(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string batch = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_ECO_STAMP::BATCH_MODE mode = PLEK_ECO_STAMP::BATCH_MODE::NONE;
  if (batch == "batch_mode" || batch == "batch") mode = PLEK_ECO_STAMP::BATCH_MODE::BATCH;
  if (batch == "semi_batch_mode" || batch == "semi_batch") mode = PLEK_ECO_STAMP::BATCH_MODE::SEMI_BATCH;
  return PLEK_ECO_STAMP::activate_state(args.get_one_arg_pos_option(PLEK_ARG_arg1),
                                        args.get_one_arg_pos_option(PLEK_ARG_arg2), mode, false);
}

bool handle_import_partition(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string partition = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string file = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  const std::string state = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_DEBUG("eco import_partition partition={} zdb={} state={}", partition, file, state);
  if (!load_state(partition, file, state, true)) return false;
  return PLEK_ECO_STAMP::activate_state(partition, state, PLEK_ECO_STAMP::BATCH_MODE::NONE, false);
}
