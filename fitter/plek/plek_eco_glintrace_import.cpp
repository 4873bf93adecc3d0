// The steps around the import of a compiled tap partition.
#include "plek_eco_glintrace_import.h"

#include <fstream>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "dev/rgv_route.h"
#include "lur/lur_types.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_glintrace_geometry.h"
#include "plek_eco_glintrace_jtag.h"
#include "plek_eco_glintrace_trace.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Moves a partition's global routing into a live design in two stages linked by maps keyed on
// input terms. prepare_imported_glt_state first clears imported nodes off sites that other
// partitions use, then saves route words and mappings of the global inputs that remain, and last
// copies assignments. Later, restore_iterm_routing_from_gids replays one input's words through a
// routing edit, and apply_iterm_r7m_mappings puts back the same input's mappings. The map keys are
// raw term pointers, so the terms must stay alive between the stages. Wires built during a restore
// are entered in the caller's map of used words, where a later call finds them taken.
std::string node_name(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string("-");
}

std::string iterm_port_name(const NLX_ATOM_ITERM* iterm)
{
  return nlx_input_port_name(DB_INPUT_PORT_TYPE(iterm->get_port_type()));
}

// Takes an I/O node out of the netlist's connections: the source of its one
// sourced input takes over the fan-out of its one output with fan-out.
// False (nothing changed) when the node has not exactly one of each.
bool bypass_io_node(NLX_ATOM_NODE* node)
{
  NLX_ATOM_ITERM* sourced = nullptr;
  for (NLX_ATOM_ITERM* in : node->iterms()) {
    if (!in->get_source(NLX_TRAVERSE_LOCAL)) continue;
    // A second sourced input would make it unclear which signal passes through, so the node is
    // refused before any connection is touched.
    if (sourced) return false;
    sourced = in;
  }
  NLX_ATOM_OTERM* driving = nullptr;
  for (NLX_ATOM_OTERM* out : node->oterms()) {
    if (!out->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
    if (driving) return false;
    driving = out;
  }
  if (!sourced || !driving) return false;
  // With pad -> buffer -> register and the buffer as `node`, the pad's output ends up driving the
  // register and the buffer's output has no sinks left. The node itself stays in the netlist; the
  // caller removes it.
  sourced->get_source(NLX_TRAVERSE_LOCAL)->adopt_fanouts(driving, false);
  return true;
}

// The route words from `sink` up to its root, appended to `out`.
void record_route(const NLX_RE_ROUTING& routing, int32_t sink, std::vector<int32_t>& out)
{
  // Follows parents until -1. For a source driving wire A, A driving wire B and B driving the
  // sink, the list gets -1, word B, word A; the source's own record adds nothing, because it is
  // neither a wire nor an input port.
  for (int32_t r = sink; r != -1;) {
    if (routing.is_split_record(r)) {
      // A register placed on the route: go on above its other half.
      r = routing.raw_parent(routing.get_split_twin(r));
      continue;
    }
    // A virtual record has no device wire whose word could be replayed later, so meeting one is an
    // internal error rather than a gap in the list.
    if (routing.is_virtual(r)) PLEK_INTERNAL_ERROR("!rt_node.is_virtual()");
    if (routing.is_routing_element(r))
      out.push_back(routing.raw_element(r));
    else if (routing.get_port_ref(r).is_input_atom_port())
      out.push_back(-1);
    r = routing.raw_parent(r);
  }
}

void write_text_file(const std::string& path, const std::string& text)
{
  // A dump that cannot be opened is skipped silently; these files are debug output and must not
  // stop the import.
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (out) out << text;
}

}  // namespace

// Assignments from all source components land in a single root section of the target, whichever
// component held them.
size_t import_partition_section_assignments(ARX_NAMESPACE& target, const ARX_NAMESPACE& source, int kind)
{
  ARX_SECTION* to = target.get_component("", "")->get_root_section();
  size_t copied = 0;
  for (const auto& component : source.get_source_components())
    for (const ARX_ASSIGNMENT* a : component->get_root_section()->all_assignments()) {
      // The parameter `kind` is compared with get_type(), not with get_kind(); both values are
      // carried into the copy.
      if (a->get_type() != kind) continue;
      ARX_CREATE_ASGN_INFO info;
      info.kind = a->get_kind();
      info.type = a->get_type();
      info.target = a->get_target_str();
      info.value = a->get_value_str();
      info.source = a->get_source_str();
      // An instance name belongs to its own namespace, so the source's instance is not carried
      // over: the target namespace makes one from the text path. If that yields null, the copy
      // keeps only the text target.
      if (a->get_target_instance() && !info.target.empty()) {
        PLEK_DEBUG("Create name for assignment {}: {} {}", a->get_name(), info.target, info.value);
        info.target_instance = target.create_instance_name_from_path(info.target);
        info.has_target_instance = info.target_instance != nullptr;
      }
      PLEK_DEBUG("RR_ASGN1: create {} assignment value={} section={}", a->get_name(), info.value,
                 a->get_section() ? a->get_section()->get_name() : std::string());
      // Only assignments the target section really created are counted, so the result can be lower
      // than the number that matched.
      if (to->create_assignment(info)) ++copied;
    }
  return copied;
}

// The order of the steps matters. Conflicts are cleared first, so routes erased there are not
// recorded, and removed nodes are destroyed before the recording loop, so no key in the saved maps
// points to a term of a destroyed node.
void prepare_imported_glt_state(ZHD_PARTITION*, ZHD_STATE& live, ZHD_STATE& imported,
                                const GLT_IMPORT_STATE_INPUTS& inputs)
{
  NLX_ATOM_NETLIST* netlist = imported.get_netlist();
  NLX_DESIGN* design = imported.get_design();
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  if (!design) PLEK_INTERNAL_ERROR("routing");
  NLX_RE_ROUTING& routing = design->routing();
  if (inputs.debug) {
    write_text_file(inputs.database_file + ".netlist", nlx_dump_design(*design));
    dump_routing(routing, inputs.database_file + ".rt");
  }

  // The sites the rest of the design uses.
  std::unordered_set<uint32_t> occupied;
  if (const ZHD_DESIGN* zdesign = ZHD_ROOT::get().get_design())
    for (const auto& p : zdesign->partitions()) {
      if (p->get_name() == inputs.partition_name || !p->get_netlist()) continue;
      for (const NLX_ATOM_NODE* node : p->get_netlist()->cnodes(NLX_TRAVERSE_LOCAL))
        if (node->is_placed()) occupied.insert(node->get_location_index());
    }

  // The JTAG pins the partition brings as its own (with their buffers) are
  // pins the design lacks: on a used site they wait, unplaced, for the
  // legalisation to find them a free one. A pin and its buffers share one
  // pad position, so they are unplaced together.
  std::unordered_map<const NLX_ATOM_NODE*, size_t> own_pins;  // node -> its pin's group
  // A pin's group number is its index here: it is read from size() before the group is pushed, so
  // the first pin and its buffers get 0, the next group 1.
  std::vector<std::vector<NLX_ATOM_NODE*>> pin_groups;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    // A node already reached as a neighbour of an earlier pin does not open a second group.
    if (!glt_is_partition_jtag_pin(node) || own_pins.contains(node)) continue;
    std::vector<NLX_ATOM_NODE*> group = {node};
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL); src && src->get_my_node()->is_io())
        group.push_back(src->get_my_node());
    for (const NLX_ATOM_OTERM* out : node->oterms())
      for (const NLX_ATOM_ITERM* fan : out->cfanout(NLX_TRAVERSE_LOCAL))
        if (fan->get_my_node()->is_io()) group.push_back(fan->get_my_node());
    // emplace keeps the first entry, so a node reached from two pins stays mapped to the earlier
    // group.
    for (const NLX_ATOM_NODE* member : group) own_pins.emplace(member, pin_groups.size());
    pin_groups.push_back(std::move(group));
  }
  // Group numbers with at least one member on a used site. A set, because several members of one
  // group may collide.
  std::unordered_set<size_t> displaced_pins;

  {
    NLX_RE_ROUTING_MODIFIER edit(routing, "dst_rt_cleanup");
    // Nodes to take out are only collected in the loop, since removing them there would change the
    // node list being walked.
    std::vector<NLX_ATOM_NODE*> removed;
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
      if (!node->is_placed() || !occupied.contains(node->get_location_index())) continue;
      const auto [x, y] = node_xy_or_unplaced(inputs.die, node->get_location_index());
      PLEK_DEBUG("ZDB location conflict: xy={},{} gid={} node={} name={}", x, y, node->get_location_index(),
                 node->get_id(), node_name(node));
      // The node's routes lead to the old site, so they are dropped together with its location.
      edit.erase(node);
      node->set_location(0, NLX_LOCATION_UNPLACED);
      // Only the group is noted here. Its other members may have been passed already, or sit on
      // sites nobody else uses, so they are handled after the loop.
      if (auto pin = own_pins.find(node); pin != own_pins.end()) displaced_pins.insert(pin->second);
      if (!node->is_io() || own_pins.contains(node)) continue;
      // An I/O node of the partition whose site the design already uses is
      // taken out; one that does not pass one signal straight through stays,
      // unplaced, for the legalisation to place.
      if (bypass_io_node(node))
        removed.push_back(node);
      else
        PLEK_DEBUG("ZDB location conflict: io node={} name={} kept unplaced: not one input and one output in use",
                   node->get_id(), node_name(node));
    }
    for (size_t group : displaced_pins)
      for (NLX_ATOM_NODE* node : pin_groups[group])
        if (node->is_placed()) {
          PLEK_DEBUG("ZDB location conflict: JTAG pin node={} name={} unplaced with its pin", node->get_id(),
                     node_name(node));
          edit.erase(node);
          node->set_location(0, NLX_LOCATION_UNPLACED);
        }
    // By now the bypass has handed each of these nodes' sinks to the upstream source, so removal
    // leaves no sink undriven.
    for (NLX_ATOM_NODE* node : removed) {
      netlist->remove_node(node);
      NLX_ATOM_FACTORY::destroy_node(node);
    }

    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL))
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        if (!in->is_global()) continue;
        const auto& sinks = routing.find_sink_records(in);
        if (!sinks.empty() && inputs.saved_routes) {
          if (inputs.debug) PLEK_DEBUG("save_routing: iterm={}:{}", node_name(node), iterm_port_name(in));
          std::vector<int32_t>& words = (*inputs.saved_routes)[in];
          // Each input is visited once, so a filled list means the caller's map came in with old
          // entries; appending would chain two unrelated routes.
          if (!words.empty()) PLEK_INTERNAL_ERROR("vec.empty()");
          // Two sinks that meet at wire w2 give -1, w1, w2, -1, w3, w2. The repeated w2 is what
          // lets the restore join the second branch to the first.
          for (int32_t sink : sinks) record_route(routing, sink, words);
        }
        // Mappings are recorded even for an input that has no sink record and so no saved route.
        if (inputs.r7m && inputs.saved_mappings) inputs.saved_mappings->emplace(in, inputs.r7m->get_atom_mapping(in));
      }
  }

  ARX_NAMESPACE* to = live.get_namespace();
  const ARX_NAMESPACE* from = imported.get_namespace();
  if (to && from) import_partition_section_assignments(*to, *from, GLT_IMPORTED_ASSIGNMENT_KIND);
}

bool restore_iterm_routing_from_gids(NLX_ATOM_ITERM* iterm, const GLT_SAVED_ROUTES& saved,
                                     GLT_USED_ROUTE_WORDS& used, NLX_RE_ROUTING_MODIFIER& edit,
                                     const GLT_ROUTE_RESTORE_INPUTS& inputs)
{
  if (!iterm) PLEK_INTERNAL_ERROR("iterm");
  NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
  if (!source) PLEK_INTERNAL_ERROR("oterm");
  const auto found = saved.find(iterm);
  if (found == saved.end() || found->second.empty()) return false;
  const std::vector<int32_t>& words = found->second;
  // The -1 marker is the input's own sink and never counts as a clock wire. With no route_info no
  // word does, so after any collision nothing is built.
  auto is_clock = [&](int32_t word) {
    return word != -1 && inputs.route_info && inputs.route_info->is_global_clock(DEV_GID(uint32_t(word)));
  };
  const NLX_ATOM_NODE* node = iterm->get_my_node();

  bool clock_seen = false;
  bool conflict = false;
  // This pass only looks, so the early return leaves the routing untouched. The clock test comes
  // before the collision test: a clock wire that is itself taken already counts as a clock
  // collision.
  for (int32_t word : words) {
    clock_seen = clock_seen || is_clock(word);
    if (!used.contains(word)) continue;
    if (clock_seen) {
      if (inputs.bad_clock_sources && inputs.bad_clock_sources->seen.insert(source).second)
        inputs.bad_clock_sources->sources.push_back(source);
      return false;
    }
    PLEK_DEBUG("Routing conflict gid={} for route to iterm={}:{}", word, node_name(node), iterm_port_name(iterm));
    conflict = true;
    break;
  }

  NLX_RE_ROUTING& routing = edit.routing();
  int32_t current = -1;
  int32_t root = routing.find_source_record(source);
  // The source record is made on first need, so an input for which nothing is built does not leave
  // a lone source behind.
  auto source_record = [&]() {
    if (root == -1) root = edit.insert_source(source);
    return root;
  };
  // The second pass must find the start of the clock part again, so the flag left by the first
  // pass is cleared.
  clock_seen = false;
  for (int32_t word : words) {
    clock_seen = clock_seen || is_clock(word);
    // After a collision only the clock part of the route is built.
    if (conflict && !clock_seen) continue;
    if (word == -1) {
      // The route grows upwards from the sink. Words -1, a, b give source->sink, then
      // source->a->sink, then source->b->a->sink.
      current = edit.insert_sink(source_record(), iterm);
      continue;
    }
    if (auto it = used.find(word); it != used.end()) {
      // The tree built so far is hung below the record that already carries this wire; everything
      // above it exists, so the walk ends.
      if (current != -1) edit.move_tree_under(it->second, current);
      return !conflict;
    }
    PLEK_DEBUG("KJ: import GID={} root={} prev={} for iterm={}:{}", word, root, current, node_name(node),
               iterm_port_name(iterm));
    // Reached without a current record when the sink was skipped after a collision. With words -1,
    // a, c, d, where a is taken and c and d are clock wires, c goes directly under the source and
    // d is then put above c; the result is still false.
    if (current == -1)
      current = edit.append_child(source_record(), uint32_t(word) & 0x7FFFFFFFu);
    else
      current = edit.insert_wire_as_parent(current, uint32_t(word));
    used[word] = current;
  }
  return !conflict;
}

void apply_iterm_r7m_mappings(R7M_INTERFACE* r7m, NLX_ATOM_ITERM* iterm, const GLT_SAVED_MAPPINGS& saved)
{
  // Goes with the recording side, which stores no mappings when there is no mapping service.
  if (!r7m) return;
  const auto found = saved.find(iterm);
  if (found == saved.end()) return;
  for (const R7M_SYMBOL& symbol : found->second) r7m->set_atom_mapping(iterm, symbol, false);
}

void trace_glt_legalize_result(const LUR_RESULT& result, const DEV_DIE_INFO* die)
{
  trace_lur_result(result);
  // The lookups below serve debug lines only, so they are skipped when those are off;
  // trace_lur_result has run by then either way.
  if (!msg_debug_enabled(PLEK_DEBUG_LEVEL)) return;
  PLEK_DEBUG("GLT_LEGALIZE: failed to route {} iterms", result.failed.size());
  TREN_ENV* env = TREN_ENV::get_env();
  for (const NLX_ATOM_LOGICAL_PORT& port : result.failed) {
    // A failed input is known by atom id, not by pointer, because the atom may have left the
    // design since; such ids are reported as gone.
    const NLX_ATOM_NODE* node = env ? env->get_design()->get_nlx_atom_node(port.atom_id) : nullptr;
    if (!node) {
      PLEK_DEBUG("failed_iterm atom={} is no longer in the design", port.atom_id);
      continue;
    }
    const NLX_ATOM_ITERM* iterm = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(port.port_id), port.literal_index);
    if (!iterm) continue;
    const NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
    const NLX_ATOM_NODE* from = source ? source->get_my_node() : nullptr;
    // An input without a source still gets its line, with -1,-1 as the start, 0 as the atom id and
    // "-" for the names.
    const auto [sx, sy] = from ? node_xy_or_unplaced(die, from->get_location_index()) : std::pair<int32_t, int32_t>(-1, -1);
    const auto [dx, dy] = node_xy_or_unplaced(die, node->get_location_index());
    PLEK_DEBUG("failed_iterm {},{}->{},{} {}:{}->{}:{} {}->{}", sx, sy, dx, dy, from ? from->get_id() : 0,
               source ? nlx_output_port_name(DB_OUTPUT_PORT_TYPE(source->get_port_type())) : std::string("-"),
               node->get_id(), iterm_port_name(iterm), node_name(from), node_name(node));
  }
}
