// Partition hierarchy words: duplicate_partition (an empty copy of a
// partition's block, fed by the same drivers), transfer_boundary_port (a
// boundary connection handed to a sibling partition) and dissolve_partition
// (a child partition merged back into its parent).
#include "plek_eco_stamp_hierarchy.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"
#include "zhd/zhd_project.h"

namespace {

std::string arg(const OBIK_ARGS& args, int id) { return args.get_one_arg_pos_option(PLEK_AUTO_ARGUMENT_ENUM(id)); }

ZHD_PARTITION* partition_of_netlist(const NLX_ATOM_NETLIST* netlist)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design || !netlist) return nullptr;
  for (const auto& p : design->partitions())
    if (p->has_netlist() && p->get_netlist() == netlist) return p.get();
  return nullptr;
}

// Sets or removes the partition assignment of an instance; a restore of the
// edit context puts the assignment back as it was.
void set_partition_assignment(const std::string& instance, const std::string& name, bool remove)
{
  ZHD_PROJECT* project = nullptr;
  if (!zhd_require_open_project(&project) || !project) return;
  const std::optional<std::string> before = project->assignments().get_instance(ZHD_PARTITION_ASSIGNMENT, instance);
  if (remove)
    project->assignments().remove_instance(ZHD_PARTITION_ASSIGNMENT, instance);
  else
    project->assignments().set_instance(ZHD_PARTITION_ASSIGNMENT, name, instance);
  journal_stamp_undo([project, instance, before]() {
    if (before)
      project->assignments().set_instance(ZHD_PARTITION_ASSIGNMENT, *before, instance);
    else
      project->assignments().remove_instance(ZHD_PARTITION_ASSIGNMENT, instance);
  });
}

// A boundary port in `child` paired with a new term of `box` named `port`.
NLX_ATOM_NODE* add_box_port(NLX_ATOM_NODE* box, NLX_ATOM_NETLIST* child, const std::string& port, bool input)
{
  NLX_ATOM_NODE* p = NLX_ATOM_FACTORY::create_boundary_port(box->get_device_family(), input);
  if (ARX_NAMESPACE* ns = child->get_namespace()) p->set_instance_name(ns->create_instance_name(port));
  child->add_node(p);
  NLX_ATOM_BLACKBOX bb(box);
  if (input)
    bb.create_port_iterm(port);
  else
    bb.create_port_oterm(port);
  return p;
}

// A boundary-port node from its name: the name translator's answer, else
// "<block path>|<port>" (the block's child netlist's port of that name), else
// a decimal atom id of any netlist of the design.
NLX_ATOM_NODE* find_boundary_port(const std::string& text)
{
  if (has_name_lookup())
    if (NLX_ATOM_NODE* n = find_node_by_name(text)) return n;
  const size_t bar = text.rfind('|');
  if (bar != std::string::npos && bar + 1 < text.size()) {
    NLX_ATOM_NODE* box = has_name_lookup() ? find_node_by_name(text.substr(0, bar)) : nullptr;
    if (box && box->get_child_netlist())
      if (NLX_ATOM_NODE* p = box->get_child_netlist()->get_boundary_port(text.substr(bar + 1))) return p;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  if (const std::optional<uint32_t> id = read_unsigned(text); id && env && starts_with_digit(text))
    return env->get_design()->get_nlx_atom_node(*id);
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------ duplicate

std::optional<HIERARCHY_PARTITION> create_hierarchy_partition(NLX_ATOM_NETLIST* parent_netlist,
                                                              const std::string& name, std::string* why)
{
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  TREN_ENV* env = TREN_ENV::get_env();
  ZHD_PARTITION* parent = partition_of_netlist(parent_netlist);
  if (!design || !env || !parent) {
    if (why) *why = "the parent netlist belongs to no partition";
    return std::nullopt;
  }
  if (const std::string problem = zhd_partition_name_problem(name); !problem.empty()) {
    if (why) *why = problem;
    return std::nullopt;
  }
  if (design->find_partition(name)) {
    if (why) *why = safe_format("a partition named {} exists already", name);
    return std::nullopt;
  }
  ARX_NAMESPACE* parent_ns = parent_netlist->get_namespace();
  const std::string path =
      parent->get_instance_path().empty() ? name : parent->get_instance_path() + "|" + name;
  if (parent_ns && parent_ns->find_instance_name(name)) {
    if (why) *why = safe_format("the name {} is taken in the parent", name);
    return std::nullopt;
  }
  NLX_ATOM_NODE* box = NLX_ATOM_FACTORY::create_node(env->get_nlx_design().family(), NLX_ATOM_TYPE_BLACKBOX);
  if (!box) PLEK_INTERNAL_ERROR("bbox");
  if (parent_ns) box->set_instance_name(parent_ns->create_instance_name(name));
  parent_netlist->add_node(box);
  ARX_NAMESPACE* ns = env->get_nlx_design().create_namespace(path);
  NLX_ATOM_NETLIST* child = parent_netlist->create_child_netlist(box, ns);
  if (!child) PLEK_INTERNAL_ERROR("pnetlist");
  // A restore takes the box away and the namespace with it; the child
  // netlist (kept by the parent netlist) stays behind, empty and unreachable.
  journal_stamp_undo([box, child, ns, design = &env->get_nlx_design()]() {
    NLX_ATOM_BLACKBOX(box).set_child_netlist(nullptr);
    child->set_namespace(nullptr);
    design->remove_namespace(ns);
  });
  if (parent_ns && box->get_instance_name() && ns) {
    parent_ns->get_model_linker()->link(box->get_instance_name(), ns->get_root());
    journal_stamp_undo([parent_ns, box_name = box->get_instance_name(), root = ns->get_root()]() {
      parent_ns->get_model_linker()->unlink(box_name, root);
    });
  }
  ZDB_VLNV vlnv = parent->get_vlnv();
  vlnv.name = name;
  PLEK_DEBUG("Using VLNV {}/{}/{}/{}", vlnv.vendor, vlnv.library, vlnv.name, vlnv.version);
  ZHD_PARTITION* partition = design->add_partition(name, path, vlnv, parent);
  if (!partition) PLEK_INTERNAL_ERROR("partition");
  journal_stamp_undo([design, partition]() { design->remove_partition(partition); });
  ZHD_STATE* state = partition->get_state(ZHD_PARTITION::DEFAULT);
  state->set_netlist(child);
  ZDB_PATH zpath = parent->get_state(ZHD_PARTITION::DEFAULT)->get_path();
  zpath.set_component(2, name);
  state->set_path(zpath);
  PLEK_DEBUG("ZSTATE path={}", zpath.to_string());
  set_partition_assignment(path, name, false);
  return HIERARCHY_PARTITION{ns, child, box, partition};
}

bool duplicate_partition(const std::string& source, const std::string& name)
{
  const auto [slot, partition] = find_partition_and_state(source, "default");
  (void)slot;
  if (!partition) {
    post_stamp_error(safe_format("Failed to find partition {}", source));
    return false;
  }
  NLX_ATOM_NETLIST* netlist = partition->get_netlist();
  NLX_ATOM_NODE* src_box = netlist ? netlist->get_parent_blackbox() : nullptr;
  if (!src_box) {
    post_stamp_error(safe_format("Partition {} has no block to duplicate", source));
    return false;
  }
  if (name.empty() || !is_valid_new_node_name(name)) {
    post_stamp_error(safe_format("Invalid partition name: {}", name));
    return false;
  }
  std::string why;
  PLEK_DEBUG("Trying to create partition {} (blackbox {}) with respect to blackbox {}", name, name,
             src_box->get_string_hpath());
  std::optional<HIERARCHY_PARTITION> made = create_hierarchy_partition(src_box->get_parent_netlist(), name, &why);
  if (!made) {
    post_stamp_error(safe_format("Cannot duplicate partition {} as {}: {}", source, name, why));
    return false;
  }
  NLX_ATOM_BLACKBOX from(src_box);
  NLX_ATOM_BLACKBOX to(made->box);
  for (size_t i = 0; i < from.port_count(); ++i) {
    const std::string port = from.get_port_by_index(i);
    if (NLX_ATOM_ITERM* in = from.get_iterm(port)) {
      add_box_port(made->box, made->netlist, port, true);
      NLX_ATOM_ITERM* copy = to.get_iterm(port);
      if (NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL)) driver->insert_fanout(copy);
      if (in->is_global()) copy->set_global(in->get_global());
    }
    if (from.get_oterm(port)) add_box_port(made->box, made->netlist, port, false);
  }
  for (NLX_ATOM_NODE* n : made->netlist->nodes(NLX_TRAVERSE_LOCAL)) register_node_names(n);
  register_node_names(made->box);
  return true;
}

bool handle_duplicate_partition(Tcl_Interp*, const OBIK_ARGS& args)
{
  return duplicate_partition(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2));
}

// ------------------------------------------------------------ transfer

bool transfer_boundary_port(const std::string& block, const std::string& port, const std::string& atom)
{
  PLEK_DEBUG("transfer_boundary_port: {} {} {}", block, port, atom);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* dst = design ? design->find_partition(block) : nullptr;
  if (!dst) {
    post_stamp_error(safe_format("Partition with block name: {} does not exist in the design", block));
    return false;
  }
  NLX_ATOM_NODE* src_bp = find_boundary_port(atom);
  if (!src_bp || !src_bp->is_port()) {
    post_stamp_error(safe_format("Could not find boundary port atom {}", atom));
    return false;
  }
  NLX_ATOM_NODE* src_box = src_bp->get_parent_netlist() ? src_bp->get_parent_netlist()->get_parent_blackbox() : nullptr;
  ZHD_PARTITION* dst_parent = dst->get_parent();
  NLX_ATOM_NETLIST* dst_netlist = dst->get_netlist();
  NLX_ATOM_NODE* dst_box = dst_netlist ? dst_netlist->get_parent_blackbox() : nullptr;
  if (!src_box || !dst_parent || !dst_box || src_box->get_parent_netlist() != dst_parent->get_netlist()) {
    post_stamp_error(safe_format("Partition {} and atom {} must share the same parent partition", block, atom));
    return false;
  }
  const bool input = src_bp->test_bit(NLX_ATOM_BITS_INPUT_PORT);
  NLX_ATOM_NODE* dst_bp = dst_netlist->get_boundary_port(port);
  if (dst_bp == src_bp) return true;
  NLX_ATOM_BLACKBOX dbb(dst_box);
  if (dst_bp) {
    if (input) {
      NLX_ATOM_OTERM* o = dst_bp->get_output_term(0);
      if (!o) PLEK_INTERNAL_ERROR("dst_bp->begin_oterm() != dst_bp->end_oterm()");
      NLX_ATOM_ITERM* bb_in = nlx_hier_get_equivalent_iterm(o);
      if (!bb_in) PLEK_INTERNAL_ERROR("bbox_iterm");
      bb_in->disconnect_from_source(2);
    } else {
      NLX_ATOM_ITERM* i = dst_bp->get_input_term(0);
      if (!i) PLEK_INTERNAL_ERROR("dst_bp->begin_iterm() != dst_bp->end_iterm()");
      NLX_ATOM_OTERM* bb_out = nlx_hier_get_equivalent_oterm(i);
      if (!bb_out) PLEK_INTERNAL_ERROR("bbox_oterm");
      std::vector<NLX_ATOM_ITERM*> sinks;
      for (NLX_ATOM_ITERM* s : bb_out->fanout(NLX_TRAVERSE_LOCAL)) sinks.push_back(s);
      for (NLX_ATOM_ITERM* s : sinks) s->disconnect_from_source(2);
    }
  } else {
    dst_bp = add_box_port(dst_box, dst_netlist, port, input);
    register_node_names(dst_bp);
  }
  if (input) {
    NLX_ATOM_OTERM* so = src_bp->get_output_term(0);
    if (!so) PLEK_INTERNAL_ERROR("src_bp_atom->begin_oterm() != src_bp_atom->end_oterm()");
    NLX_ATOM_ITERM* src_in = nlx_hier_get_equivalent_iterm(so);
    if (!src_in) PLEK_INTERNAL_ERROR("src_bb_iterm");
    NLX_ATOM_ITERM* dst_in = dbb.get_iterm(port);
    if (!dst_in) PLEK_INTERNAL_ERROR("bbox_iterm");
    if (NLX_ATOM_OTERM* driver = src_in->get_source(NLX_TRAVERSE_LOCAL)) {
      src_in->disconnect_from_source(2);
      dst_in->insert_fanin(driver);
    }
  } else {
    NLX_ATOM_ITERM* si = src_bp->get_input_term(0);
    if (!si) PLEK_INTERNAL_ERROR("src_bp_atom->begin_iterm() != src_bp_atom->end_iterm()");
    NLX_ATOM_OTERM* src_out = nlx_hier_get_equivalent_oterm(si);
    if (!src_out) PLEK_INTERNAL_ERROR("src_bb_oterm");
    NLX_ATOM_OTERM* dst_out = dbb.get_oterm(port);
    if (!dst_out) PLEK_INTERNAL_ERROR("bbox_oterm");
    dst_out->adopt_fanouts(src_out, false);
  }
  return true;
}

bool handle_transfer_boundary_port(Tcl_Interp*, const OBIK_ARGS& args)
{
  return transfer_boundary_port(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2), arg(args, PLEK_ARG_arg3));
}

// ------------------------------------------------------------ dissolve

bool dissolve_partition(const std::string& name, bool keep_box)
{
  const auto [slot, partition] = find_partition_and_state(name, "live");
  (void)slot;
  if (!partition) {
    post_stamp_error(safe_format("Failed to find partition {}", name));
    return false;
  }
  ZHD_PARTITION* parent = partition->get_parent();
  if (!parent) {
    post_stamp_error(safe_format("Cannot dissolve partition with no parent {}", name));
    return false;
  }
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  NLX_ATOM_NETLIST* child = partition->get_netlist();
  NLX_ATOM_NETLIST* parent_netlist = parent->get_netlist();
  NLX_ATOM_NODE* box = child ? child->get_parent_blackbox() : nullptr;
  if (!child || !parent_netlist || !box) PLEK_INTERNAL_ERROR("bbox");
  // A block that holds further blocks keeps them; dissolving it would take
  // their hierarchy away with it.
  if (!design->children(partition).empty() || !child->blackboxes().empty()) {
    post_stamp_error(safe_format("Cannot dissolve partition {}: it holds other partitions; dissolve those first", name));
    return false;
  }
  // Every change below goes through the edit journal or records how to
  // take itself back: the block and its ports are deleted (kept for undo),
  // not destroyed, so the engine never holds a freed atom.
  ARX_NAMESPACE* child_ns = child->get_namespace();
  ARX_NAMESPACE* parent_ns = parent_netlist->get_namespace();
  const bool translate = child_ns != parent_ns && parent_ns;
  const std::string box_path = box->get_instance_name() ? box->get_instance_name()->get_short_hpath(0) : name;
  if (translate && box->get_instance_name() && child_ns &&
      parent_ns->get_model_linker()->unlink(box->get_instance_name(), child_ns->get_root()))
    journal_stamp_undo([parent_ns, box_name = box->get_instance_name(), root = child_ns->get_root()]() {
      parent_ns->get_model_linker()->link(box_name, root);
    });
  // A name moves to "<box path>|<its short path>" in the parent's
  // namespace. The levels are made one below the other from the names'
  // own parents (each level once: writing every path out and parsing it
  // again was half of the dissolve); a name with a level that has no unit
  // name, or the root itself (or a block without a path), goes through its
  // written path as before.
  boost::unordered_flat_map<const ARX_INSTANCE_NAME*, ARX_INSTANCE_NAME*> levels;
  std::vector<const ARX_INSTANCE_NAME*> renamed;  // the names asked for, each once
  boost::unordered_flat_set<const ARX_INSTANCE_NAME*> asked;
  boost::unordered_flat_map<std::string, ARX_INSTANCE_NAME*> by_path;
  ARX_INSTANCE_NAME* box_level = nullptr;
  std::vector<const ARX_INSTANCE_NAME*> chain;
  auto rename = [&](const ARX_INSTANCE_NAME* n) -> ARX_INSTANCE_NAME* {
    if (asked.insert(n).second) renamed.push_back(n);
    if (auto it = levels.find(n); it != levels.end()) return it->second;
    chain.clear();
    bool plain = n->get_parent() != nullptr && !box_path.empty();
    ARX_INSTANCE_NAME* at = nullptr;
    for (const ARX_INSTANCE_NAME* c = n; plain && c->get_parent(); c = c->get_parent()) {
      if (c->get_unit_name().empty()) plain = false;
      if (auto it = levels.find(c); it != levels.end()) {
        at = it->second;
        break;
      }
      chain.push_back(c);
    }
    if (!plain) {
      const std::string full = box_path + "|" + n->get_short_hpath(0);
      auto it = by_path.find(full);
      if (it != by_path.end()) return it->second;
      ARX_INSTANCE_NAME* made = parent_ns->create_instance_name_from_path(full);
      if (!made) PLEK_INTERNAL_ERROR("iname");
      by_path.emplace(full, made);
      return made;
    }
    if (!at) {
      if (!box_level) box_level = parent_ns->create_instance_name_from_path(box_path);
      if (!box_level) PLEK_INTERNAL_ERROR("iname");
      at = box_level;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      at = parent_ns->create_instance_name((*it)->get_unit_name(), "", "", at);
      if (!at) PLEK_INTERNAL_ERROR("iname");
      levels.emplace(*it, at);
    }
    return at;
  };

  // Move pass: every atom but the boundary ports leaves the block.
  std::vector<NLX_ATOM_NODE*> moved;
  for (NLX_ATOM_NODE* n : child->nodes(NLX_TRAVERSE_LOCAL))
    if (!n->is_port() && !n->is_box()) moved.push_back(n);
  // Out of the block's netlist all at once: one by one, each removal shifted
  // the rest of its node list (quadratic in the partition). The name lookup
  // is not told of each atom: it is marked stale below, so that an answer
  // is checked against the atom's name now and the first name it misses
  // builds it again (once, where taking every atom out and putting it back
  // in cost more than that, and the merge builds it again anyway).
  child->remove_nodes(moved);
  for (NLX_ATOM_NODE* n : moved) {
    if (translate) {
      for (NLX_ATOM_OTERM* o : n->oterms())
        if (o->get_instance_name()) o->set_instance_name(rename(o->get_instance_name()));
      if (n->get_instance_name()) n->set_instance_name(rename(n->get_instance_name()));
    }
  }
  // Join the connections through the box.
  NLX_ATOM_BLACKBOX bb(box);
  std::vector<NLX_ATOM_ITERM*> joined;
  auto note_sinks = [&joined](const NLX_ATOM_OTERM* o) {
    for (NLX_ATOM_ITERM* s : o->fanout(NLX_TRAVERSE_LOCAL)) joined.push_back(s);
  };
  for (NLX_ATOM_ITERM* in : box->iterms()) {
    NLX_ATOM_OTERM* inside = nlx_hier_get_equivalent_oterm(in);
    if (!inside) PLEK_INTERNAL_ERROR("bp_oterm != nullptr");
    if (NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL)) {
      note_sinks(inside);
      driver->adopt_fanouts(inside, false);
    }
    in->disconnect_from_source(2);
  }
  for (NLX_ATOM_OTERM* out : box->oterms()) {
    NLX_ATOM_ITERM* inside = nlx_hier_get_equivalent_iterm(out);
    if (!inside) PLEK_INTERNAL_ERROR("bp_iterm != nullptr");
    if (NLX_ATOM_OTERM* driver = inside->get_source(NLX_TRAVERSE_LOCAL)) {
      note_sinks(out);
      driver->adopt_fanouts(out, false);
      inside->disconnect_from_source(2);
    } else {
      PLEK_DEBUG("bbox={} oterm={} bp={}", box->get_id(), bb.get_name(out), inside->get_my_node()->get_id());
      std::vector<NLX_ATOM_ITERM*> sinks;
      for (NLX_ATOM_ITERM* s : out->fanout(NLX_TRAVERSE_LOCAL)) sinks.push_back(s);
      for (NLX_ATOM_ITERM* s : sinks) {
        if (!s->get_my_node()->is_box())
          PLEK_DEBUG("BAD: unexpected fanout from DCP box: {}:{}", s->get_my_node()->get_id(), get_iterm_name(s));
        s->disconnect_from_source(2);
      }
    }
  }
  for (NLX_ATOM_NODE* n : moved) parent_netlist->add_node(n, false);
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (in->get_source(NLX_TRAVERSE_LOCAL)) PLEK_INTERNAL_ERROR("src_oterm == nullptr");
  for (NLX_ATOM_OTERM* out : box->oterms())
    if (out->has_fanout(NLX_TRAVERSE_LOCAL)) PLEK_INTERNAL_ERROR("!oterm->has_fanout( NLX_TRAVERSE::LOCAL)");

  // Created-from entries follow the atoms when both of their names were
  // carried into the parent; an entry the parent has keeps the parent's value.
  if (!child->get_created_from_map().empty()) {
    journal_stamp_undo([child, parent_netlist, child_map = child->get_created_from_map(),
                        parent_map = parent_netlist->get_created_from_map()]() {
      child->set_created_from_map(child_map);
      parent_netlist->set_created_from_map(parent_map);
    });
    if (!renamed.empty()) {
      boost::unordered_flat_set<std::string> paths;
      for (const ARX_INSTANCE_NAME* n : renamed) paths.insert(box_path + "|" + n->get_short_hpath(0));
      for (const auto& [key, value] : child->get_created_from_map())
        if (paths.contains(box_path + "|" + key) && paths.contains(box_path + "|" + value))
          parent_netlist->set_created_from(key, value);
    }
    child->set_created_from_map({});
  }
  if (keep_box) {
    for (NLX_ATOM_NODE* n : child->nodes(NLX_TRAVERSE_LOCAL))
      if (n->is_port() && n->test_bit(NLX_ATOM_BITS_BIDIR_PORT)) {
        n->set_bit(NLX_ATOM_BITS_BIDIR_PORT, false);
        n->set_bit(NLX_ATOM_BITS_OUTPUT_PORT, true);
      }
  } else {
    // The ports go while the block still holds its netlist (so that the
    // journal sees them), then the block; the child netlist stays with its
    // parent netlist, empty and unreachable, until a restore gives it back.
    std::vector<NLX_ATOM_NODE*> ports;
    for (NLX_ATOM_NODE* n : child->nodes(NLX_TRAVERSE_LOCAL)) ports.push_back(n);
    for (NLX_ATOM_NODE* p : ports) {
      unregister_node_names(p);
      child->delete_node(p);
    }
    unregister_node_names(box);
    journal_stamp_undo([box, child]() { NLX_ATOM_BLACKBOX(box).set_child_netlist(child); });
    NLX_ATOM_BLACKBOX(box).set_child_netlist(nullptr);
    parent_netlist->delete_node(box);
    set_partition_assignment(partition->get_instance_path(), name, true);
    size_t position = 0;
    // The same partition object comes back, its stored states with it.
    auto held = std::make_shared<std::unique_ptr<ZHD_PARTITION>>(design->take_partition(partition, &position));
    if (!*held) PLEK_INTERNAL_ERROR("partition");
    journal_stamp_undo([design, held, position]() {
      if (*held) design->put_partition(std::move(*held), position);
    });
  }
  mark_name_lookup_stale();
  // The connections joined through the block have no routing of their own
  // yet: they are handed to the router for the next legalize.
  size_t unrouted = 0;
  if (NLX_RE_ROUTING* routing = TREN_ENV::get_env()->get_routing()) {
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    for (NLX_ATOM_ITERM* s : joined)
      if (routing->find_sink_records(s).empty()) {
        lur->reroute(s);
        ++unrouted;
      }
  }
  if (unrouted > 0)
    eval_post_message("info", safe_format("dissolve_partition: {} connections joined through block {} need routing "
                                          "(eco legalize routes them)",
                                          unrouted, box_path));
  return true;
}

bool handle_dissolve_partition(Tcl_Interp*, const OBIK_ARGS& args)
{
  return dissolve_partition(arg(args, PLEK_ARG_arg1), arg(args, PLEK_ARG_arg2) == "keep_box");
}
