// The shell of a divide-and-conquer compile (see plek_eco_dnc_shell.h).
#include "plek_eco_dnc_shell.h"

#include <algorithm>
#include <functional>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_route.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_dnc_shell_services.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

using namespace PLEK_DNC_SERVICES;

namespace {

// Input kinds whose drivers the interface model follows and that are never
// tied to ground: carry-in, and the suite's kinds 244 and 551.
bool is_kept_input_type(uint16_t type) { return type == 2 || type == 244 || type == 551; }
// Output usages the interface model follows to their loads.
bool is_followed_output_usage(uint16_t usage) { return usage == 0 || usage == 227 || usage == 809; }

// Gives the routing for code that edits it, so a missing environment or routing stops the run
// here. collect_dnc_global_ports and the consistency walk fetch the pointer themselves instead,
// because they can do their work without any routing.
NLX_RE_ROUTING& live_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  MSG_ASSERT(routing != nullptr, "routing");
  return *routing;
}

// Follows environment, device and die, and returns null as soon as one of them is missing. Callers
// pass the result straight to element_kind, which accepts null.
const RGV_ROUTE_INFO* route_info()
{
  TREN_ENV* env = TREN_ENV::get_env();
  const DEV_DEVICE* device = env ? env->get_dev_device() : nullptr;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  return die ? die->get_route_info() : nullptr;
}

// The kind of the routing element encoded in `word`. Without route info it is 0, so callers can
// compare kinds without first asking whether a device is loaded.
uint16_t element_kind(const RGV_ROUTE_INFO* info, int32_t word)
{
  return info ? info->get_dev_element_from_gid(DEV_GID(uint32_t(word))) : 0;
}

bool is_global_clock_kind(uint16_t kind)
{
  return kind == DEV_ELEMENT_GCLK_IN || kind == DEV_ELEMENT_CLKPIN || kind == DEV_ELEMENT_GCLK ||
         kind == DEV_ELEMENT_CLK_SPINE || kind == DEV_ELEMENT_SECTOR_CLK;
}

// Returns a copy of the node list. Callers create, delete and rename atoms while they loop over
// it, which a live traversal of the netlist would not be a sound basis for.
std::vector<NLX_ATOM_NODE*> local_nodes(NLX_ATOM_NETLIST* netlist)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) out.push_back(node);
  return out;
}

// Wider than is_global() alone: an input whose global code is NLX_GLOBAL_CODE_1 counts as well.
// The routing code below asks only is_global(), so the two tests are not interchangeable.
bool is_global_load(const NLX_ATOM_ITERM* in) { return in->is_global() || in->get_global() == NLX_GLOBAL_CODE_1; }

// The partitions in the depopulation's scope.
std::vector<ZHD_PARTITION*> depop_scope(int id, bool dnc_only)
{
  std::vector<ZHD_PARTITION*> out;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return out;
  // A negative id with dnc_only off takes in each partition that has a netlist, the top included.
  // Any other combination limits the scope to split partitions. For example, id 3 gives the split
  // partitions except the one named dnc_partition_name(3), while id -1 with dnc_only on gives all
  // of them.
  const bool split_only = id >= 0 || dnc_only;
  const std::string target = id >= 1 ? dnc_partition_name(id) : std::string();
  for (const auto& p : design->partitions()) {
    if (!p->get_netlist()) continue;
    if (split_only && (p->is_top() || !is_dnc_partition(*p) || p->get_name() == target)) continue;
    out.push_back(p.get());
  }
  return out;
}

std::string node_text(const NLX_ATOM_NODE* node) { return node ? PLEK_DNC::constraints_node_name(node) : "nullptr"; }

// A new logic cell of the netlist named "<prefix>_NNNN" (or `full` as it
// stands), marked as made by the flow. Constant 0 unless `wire`, which gets
// one input DATAA passed through.
NLX_ATOM_NODE* make_cell(LUR& lur, NLX_ATOM_NETLIST* netlist, const char* prefix, std::string full, bool wire)
{
  // A null prefix means that `full` is the wanted name; otherwise the name is built from the
  // prefix. The last argument tells the two cases apart.
  ARX_INSTANCE_NAME* name = make_unique_instance_name(full, prefix, netlist->get_namespace(), prefix == nullptr);
  NLX_ATOM_NODE* node = lur.create_atom_of_type(NLX_ATOM_TYPE_LCELL_COMB, NLX_OPORT::COMBOUT, name, netlist, 0);
  MSG_ASSERT(node != nullptr, "new_lcell");
  // This mark is what lets the cell survive later passes: dnc_depop_netlist and
  // dnc_make_partition_use_global_ns both leave marked atoms in place.
  node->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
  if (wire) {
    node->create_input_term(NLX_IPORT::DATAA, 0);
    // Bit i of this mask is 1 exactly when i is odd. DATAA is the lowest bit of the table index,
    // so the output equals DATAA: index 0 reads 0 and index 1 reads 1. The all-zero mask in the
    // other branch gives 0 for any index.
    lur.set_lutmask(node, NLX_LUTMASK(1, 0xAAAAAAAAAAAAAAAAull));
  } else {
    lur.set_lutmask(node, NLX_LUTMASK(6, 0));
  }
  register_node_names(node);
  return node;
}

}  // namespace

// ------------------------------------------------------------ global ports

void PLEK_DNC::collect_dnc_global_ports(DNC_GLOBAL_PORT_MAP& ports)
{
  // Builds one entry for each boundary port that feeds a global input inside a split partition. It
  // has to run while the partitions still hold their atoms, since location, sample load and clock
  // spine are all read from those loads.
  const bool debug = cfg_is_on("dnc_debug", false);
  ports = DNC_GLOBAL_PORT_MAP();
  // Null is accepted here. The entries are then still made, with spine left at -1, and
  // virtual_register later skips the routing part for them.
  const NLX_RE_ROUTING* routing = TREN_ENV::get_env() ? TREN_ENV::get_env()->get_routing() : nullptr;
  const RGV_ROUTE_INFO* info = route_info();
  for (ZHD_PARTITION* partition : dnc_partitions()) {
    for (NLX_ATOM_NODE* node : local_nodes(partition->get_netlist())) {
      if (is_periphery_node(node)) continue;
      // Of the registers, only those in NLX_PHYS_LAB_REGISTER mode count as loads whose location
      // is worth recording.
      if (node->is_ff() && node->get_mode() != NLX_PHYS_LAB_REGISTER) continue;
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        if (!is_global_load(in)) continue;
        // A local lookup stops at the partition's own boundary, so a clock that comes from outside
        // shows up as a port of this netlist. Sources that are not ports are made inside the
        // partition and need no entry.
        NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
        NLX_ATOM_NODE* port = src ? src->get_my_node() : nullptr;
        if (!port || !port->is_port()) continue;
        const NLX_TILE_BOX box = get_node_location_box(node);
        if (auto it = ports.find(port); it != ports.end()) {
          // Among several loads of one port the box with the largest area wins, and on a tie the
          // earlier one stays. Only the box is replaced: sample_fanout and spine remain those of
          // the first load found.
          if (box_area(box) > box_area(it->second.box)) {
            if (debug)
              PLEK_DEBUG("DNC_GLOBAL: port={} gbox={},{}-{},{} bbox={},{}-{},{} name={}", port->get_id(),
                         it->second.box.xmin, it->second.box.ymin, it->second.box.xmax, it->second.box.ymax, box.xmin,
                         box.ymin, box.xmax, box.ymax, node_text(port));
            it->second.box = box;
          }
          continue;
        }
        int32_t spine = -1;
        // Climbs from each sink of this input towards the root until it meets a clock spine. The
        // break leaves only the inner loop, so if several sinks reach a spine, the last one found
        // is kept.
        if (routing)
          for (int32_t sink : routing->find_sink_records(in))
            for (int32_t r = routing->get_parent(sink); r != -1; r = routing->get_parent(r)) {
              const int32_t word = routing->raw_element(r);
              if (NLX_RE_ROUTING::is_routing_element_value(word) && element_kind(info, word) == DEV_ELEMENT_CLK_SPINE) {
                spine = word;
                break;
              }
            }
        ports.insert(port, DNC_GLOBAL_PORT{node_text(node), box, spine});
        if (debug)
          PLEK_DEBUG("DNC_GLOBAL: port={} box={},{}-{},{} name={} fanout={}", port->get_id(), box.xmin, box.ymin,
                     box.xmax, box.ymax, node_text(port), node_text(node));
      }
    }
  }
  PLEK_DEBUG("DNC_GLOBAL: global_ports={}", ports.size());
}

// ------------------------------------------------------------ routing

void PLEK_DNC::erase_global_iterm_routing(NLX_RE_ROUTING_MODIFIER& modifier, NLX_ATOM_NODE* node)
{
  // Removes the routing of the node's global inputs branch by branch, then whatever routing is
  // left for the node. Shared trunks and clock spines stay, because other loads may hang on them
  // and because virtual_register later looks up a spine's record to attach its new clock sink.
  NLX_RE_ROUTING& routing = modifier.routing();
  const RGV_ROUTE_INFO* info = route_info();
  for (NLX_ATOM_ITERM* in : node->iterms()) {
    if (!in->is_global()) continue;
    // Copied first, because the loop below erases records and so changes the routing that the sink
    // list is taken from.
    const std::vector<int32_t> sinks(routing.find_sink_records(in).begin(), routing.find_sink_records(in).end());
    for (int32_t sink : sinks) {
      // An earlier round may already have removed this record together with a branch that both
      // sinks shared.
      if (!routing.is_used_record(sink)) continue;
      // Climbs to the highest record that serves this sink alone. Take sink S under A, A under B,
      // and B under C, where C has two children. The candidate moves from S to A to B, then the
      // loop stops at C, and B is the record erased. Had A itself been a spine, the candidate
      // would have stayed S.
      int32_t candidate = sink;
      for (int32_t r = routing.get_parent(sink); r != -1;) {
        const int32_t word = routing.raw_element(r);
        // A record with an element but no parent is the root of the net. It belongs to the driver,
        // so the climb must stop below it.
        const bool source = word >= 0 && routing.get_parent(r) == -1;
        const bool spine =
            NLX_RE_ROUTING::is_routing_element_value(word) && element_kind(info, word) == DEV_ELEMENT_CLK_SPINE;
        if (source || spine || routing.children(r).size() > 1) break;
        candidate = r;
        r = routing.get_parent(r);
      }
      modifier.erase_record(candidate);
      modifier.mark_as_changed();
    }
  }
  modifier.erase(node);
}

size_t PLEK_DNC::dnc_remove_global_virtual_nodes()
{
  // Finds records that carry no routing element (-1) and hang directly under an element of a
  // global clock kind, then erases them. The result is the number found, and nothing is touched or
  // marked as changed when there are none.
  NLX_RE_ROUTING& routing = live_routing();
  const RGV_ROUTE_INFO* info = route_info();
  // Collected first and erased afterwards, so that next_used_unsplit_record does not step through
  // a routing that is changing under it.
  std::vector<int32_t> found;
  for (int32_t r = routing.next_used_unsplit_record(-1); r != -1; r = routing.next_used_unsplit_record(r)) {
    if (routing.raw_element(r) != -1) continue;
    const int32_t parent = routing.get_parent(r);
    if (parent == -1 || !routing.is_routing_element(parent)) continue;
    if (is_global_clock_kind(element_kind(info, routing.raw_element(parent)))) found.push_back(r);
  }
  if (found.empty()) return 0;
  NLX_RE_ROUTING_MODIFIER modifier(routing, "remove_global_virtual_nodes");
  // Erasing one record may already have taken another from the list, hence the second check.
  for (int32_t r : found)
    if (routing.is_used_record(r)) modifier.erase_record(r);
  modifier.mark_as_changed();
  return found.size();
}

// ------------------------------------------------------------ depopulation

size_t PLEK_DNC::dnc_depop_netlist(PLEK_ECO_LUR& eco, const NODE_SET& keep, int id, bool dnc_only)
{
  // Empties the partitions in scope down to their ports, boxes, the atoms in `keep` and the atoms
  // the flow made itself. The result counts the deleted atoms over all partitions. The modifier
  // lives for the whole loop, so routing and netlist are edited side by side.
  NLX_RE_ROUTING_MODIFIER modifier(live_routing(), "dnc_depop_netlist");
  size_t removed = 0;
  for (ZHD_PARTITION* partition : depop_scope(id, dnc_only)) {
    NLX_ATOM_NETLIST* netlist = partition->get_netlist();
    std::vector<NLX_ATOM_NODE*> doomed;
    for (NLX_ATOM_NODE* node : local_nodes(netlist))
      if (!node->is_port() && !node->is_box() && !keep.contains(node) && !node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED))
        doomed.push_back(node);
    // Deleted together: a partition's tens of thousands of atoms one by one
    // shifted its node list once each.
    auto cut = [&modifier](NLX_ATOM_NODE* node) {
      // Routing goes before the atom does, since finding the records needs the node's terminals
      // and their connections. The node's global inputs are cut back first, as that step relies on
      // the sinks still being in the tree.
      erase_global_iterm_routing(modifier, node);
      // The loads lose their driver with this node, so their routing records must go too, even
      // where the load itself is kept.
      for (NLX_ATOM_OTERM* out : node->oterms())
        for (NLX_ATOM_ITERM* load : out->fanout(NLX_TRAVERSE_LOCAL)) modifier.erase(load);
      node->check_is_modifiable_or_die();
    };
    eco.delete_atoms(doomed, cut);
    removed += doomed.size();
    PLEK_DEBUG("remove_flagged_nodes for partition={}", partition->get_name());
    // The ground output may belong to an atom just deleted. With the pointer cleared,
    // tie_off_timing_ilm_inputs makes a new ground when it next needs one. The undo action is
    // journaled before the change and puts the old pointer back.
    if (NLX_ATOM_OTERM* gnd = netlist->get_gnd_oterm(); gnd) {
      eco.engine().journal_undo_action([netlist, gnd] { netlist->set_gnd_oterm(gnd); });
      netlist->clear_gnd_oterm();
    }
  }
  return removed;
}

// ------------------------------------------------------------ selection

void PLEK_DNC::dnc_get_ilm_nodes(NODE_SET& out, std::vector<NLX_ATOM_NODE*> seeds, int id)
{
  // Collects the atoms that must stay for timing at the partition boundaries. The timing netlist
  // names the interface atoms, their ids are grown along the kept connections, and the periphery
  // and the seeds are added at the end. With no seeds the result is empty, without even the
  // periphery.
  out = NODE_SET();
  if (seeds.empty()) return;
  TREN_ENV* env = TREN_ENV::get_env();
  MSG_ASSERT(env != nullptr, "env");
  NLX_ATOM_NETLIST* top = env->get_atom_netlist();
  MSG_ASSERT(top != nullptr, "netlist");
  PLEK_DEBUG("dnc_nodes={}", seeds.size());
  // Marking the netlist as modified before asking for the utility has the timing netlist reflect
  // the present atoms. With the switch off, whatever utility exists is used. If there is none, no
  // interface ids are found and the result is just periphery and seeds.
  if (cfg_is_on("dnc_sta_ilm_full_rebuild", true)) {
    env->indicate_that_atom_netlist_is_modified();
    env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
  }
  // Serves three purposes: the interface atoms from timing, the visited set of the expansion, and
  // the final filter over the top netlist.
  ZTL_HASH_LITE_SET<NLX_ATOM_ID> ids;
  TREN_WIV_UTILITY* wiv = env->get_wiv_utility();
  KEM_NETLIST* kem = wiv ? wiv->get_kem_netlist() : nullptr;
  std::vector<KEM_NODE*> interface;
  if (kem) sta_get_ilm_kem_nodes(kem, interface);
  for (KEM_NODE* k : interface)
    if (k->get_atom_id() != STA_ILM_NO_ATOM) ids.insert(k->get_atom_id());
  // Diagnostics only. A dump that fails is logged and does not change the selection.
  if (cfg_is_on("dnc_ilm_debug", false) && kem) {
    // Partition compiles run side by side in one folder: one file each.
    const std::string file = safe_format("dnc_sta_ilm_{}.timing", id >= 1 ? dnc_partition_name(id) : "top");
    std::string error;
    if (!kem->dump_netlist(file, &error)) PLEK_DEBUG("dnc_get_ilm_nodes: {}: {}", file, error);
    for (KEM_NODE* k : interface) PLEK_DEBUG("keep atom_id={}", k->get_atom_id());
  }
  if (!ids.empty()) {
    std::vector<NLX_ATOM_NODE*> work;
    const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
    const std::string target = id >= 1 ? dnc_partition_name(id) : std::string();
    for (const auto& p : design->partitions()) {
      if (!p->get_netlist()) continue;
      // Skips the partition the seeds come from: the top for id 0, the named one for id 1 and up.
      // Its atoms are put into the result as a whole at the end, so expanding from them is not
      // needed.
      if ((id == 0 && p->is_top()) || (id >= 1 && p->get_name() == target)) continue;
      size_t taken = 0;
      for (NLX_ATOM_NODE* node : local_nodes(p->get_netlist()))
        if (ids.contains(node->get_id())) {
          work.push_back(node);
          ++taken;
        }
      PLEK_DEBUG("ILM: pid={} ilm={} of {}", p->get_name(), taken, p->get_netlist()->atom_count());
    }
    PLEK_DEBUG("ILM: pre-expansion ILM size={} keep_ids={}", work.size(), ids.size());
    // Grows the set from both ends until nothing new turns up: back to the drivers of kept input
    // kinds and forward to the loads of followed outputs. insert() reports true only for an id not
    // yet present, so each newly reached atom is queued once and loops in the netlist come to an
    // end.
    while (!work.empty()) {
      NLX_ATOM_NODE* node = work.back();
      work.pop_back();
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
        if (!src || !is_kept_input_type(in->get_port_type())) continue;
        if (ids.insert(src->get_my_node()->get_id())) work.push_back(src->get_my_node());
      }
      for (NLX_ATOM_OTERM* o : node->oterms()) {
        if (!is_followed_output_usage(o->get_port_type())) continue;
        for (NLX_ATOM_ITERM* load : o->fanout(NLX_TRAVERSE_LOCAL))
          if (ids.insert(load->get_my_node()->get_id())) work.push_back(load->get_my_node());
      }
    }
    PLEK_DEBUG("ILM: post-expansion ILM keep_ids={}", ids.size());
  }
  // Ids are turned back into nodes by walking the top with its nested netlists. The periphery is
  // added here whether or not timing named it.
  for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_NESTING))
    if (is_periphery_node(node) || ids.contains(node->get_id())) out.insert(node);
  for (NLX_ATOM_NODE* node : seeds) out.insert(node);
}

size_t PLEK_DNC::dnc_select_shell_keep_nodes(PLEK_ECO_LUR& eco, NODE_SET& idle_ports,
                                             CONSTRAINTS_COLLECTION& collection, int id)
{
  // The order of the steps matters. Idle ports and constraint records are read from the full
  // design, then the partitions are emptied, and only then are the flow's own cells checked for
  // lost drivers. Reading either after the emptying would describe the shell instead of the
  // design.
  TREN_ENV* env = TREN_ENV::get_env();
  MSG_ASSERT(env != nullptr && env->get_atom_netlist() != nullptr, "netlist");
  const NLX_RE_ROUTING& routing = live_routing();
  idle_ports = NODE_SET();
  for (ZHD_PARTITION* partition : dnc_partitions())
    for (NLX_ATOM_NODE* node : local_nodes(partition->get_netlist())) {
      if (!node->is_port()) continue;
      bool fanout = false;
      // Idle means no local load before the emptying. Once the partitions are empty, such a port
      // could not be told from one that has just lost its loads, and it would be given a tie-off
      // cell it does not need.
      for (NLX_ATOM_OTERM* o : node->oterms()) fanout = fanout || o->has_fanout(NLX_TRAVERSE_LOCAL);
      if (!fanout) idle_ports.insert(node);
    }
  if (cfg_is_on("dnc_use_txt_constraints", true)) {
    // The clock-region records wait until a routing record comes or the walk
    // ends, then go in together (their names written on threads).
    std::vector<std::pair<const NLX_ATOM_NODE*, NLX_TILE_BOX>> clocked;
    for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
      bool global = false;
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        if (!in->is_global()) continue;
        global = true;
        for (int32_t sink : routing.find_sink_records(in)) {
          for (int32_t r = routing.get_parent(sink); r != -1; r = routing.get_parent(r))
            if (routing.is_routing_element(r)) {
              // The waiting region records go in ahead of the routing record, which keeps the
              // collection in walk order. If nodes A and B have global inputs but no routing and C
              // has some, the order is region A, region B, routing of C, and later region C, since
              // C joins the waiting list only after its inputs are done.
              collection.add_clock_region_constraints(clocked);
              clocked.clear();
              collection.add_vrt_record(in, routing.raw_element(r));
              // Only the routing element nearest to each sink is recorded.
              break;
            }
        }
      }
      if (global) clocked.emplace_back(node, get_node_location_box(node));
    }
    collection.add_clock_region_constraints(clocked);
  }
  NODE_SET keep;
  // With a negative id, as dnc_create_shell passes it, `keep` stays empty, and all split
  // partitions lose everything but ports, boxes and cells made by the flow.
  if (id >= 0) {
    if (cfg_is_on("plek_dnc_use_sta_ilm", false)) {
      std::vector<NLX_ATOM_NODE*> seeds;
      const std::string target = id >= 1 ? dnc_partition_name(id) : std::string();
      for (const auto& p : ZHD_ROOT::get().get_design()->partitions())
        if (p->get_netlist() && ((id == 0 && p->is_top()) || (id >= 1 && p->get_name() == target)))
          for (NLX_ATOM_NODE* node : local_nodes(p->get_netlist())) seeds.push_back(node);
      // The seeds are the whole content of the partition being compiled, or of the top for id 0.
      // The timing interface of the other partitions is added to them.
      dnc_get_ilm_nodes(keep, std::move(seeds), id);
    } else {
      for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_NESTING))
        if (is_periphery_node(node)) keep.insert(node);
    }
  }
  const size_t removed = dnc_depop_netlist(eco, keep, id, true);
  // Flow-made cells survive the emptying, but their drivers may not. A combinational cell left
  // with no driven input is tied to ground; one input that still has a driver is enough to leave
  // the cell alone.
  for (ZHD_PARTITION* partition : dnc_partitions())
    for (NLX_ATOM_NODE* node : local_nodes(partition->get_netlist())) {
      if (!node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED)) continue;
      bool driven = false;
      for (NLX_ATOM_ITERM* in : node->iterms()) driven = driven || in->get_source(NLX_TRAVERSE_LOCAL) != nullptr;
      if (!driven && node->is_lcell_comb()) tie_off_lcell_to_gnd(eco.engine(), node);
    }
  return removed;
}

// ------------------------------------------------------------ tie-off

namespace {

// Shared state of one tie-off run. It holds references to the caller's engine, port map and
// constraint collection, so it must not outlive dnc_tie_off_shell_ports, which fills it in and
// calls partition() once per split partition.
struct TIE_OFF {
  PLEK_ECO_LUR& eco;
  const PLEK_DNC::DNC_GLOBAL_PORT_MAP& ports;
  PLEK_DNC::CONSTRAINTS_COLLECTION& collection;
  const bool txt_constraints;
  // From element word to routing record, filled once before any port is handled, so that finding a
  // spine does not take a walk through the whole routing for each port.
  ZTL_HASH_LITE<int32_t, int32_t> element_records;
  // Not null: when the caller wants no names, it points to a scratch list.
  std::vector<std::string>* made;

  LUR& lur() { return eco.engine(); }

  // Puts a register in place of the global loads a port lost in the emptying. The port drives its
  // clock and a ground cell of its own drives its data. It is then locked to the recorded box and
  // hung on the recorded clock spine, so the clock still has a load in that region.
  void virtual_register(NLX_ATOM_NETLIST* netlist, NLX_ATOM_NODE* port, const PLEK_DNC::DNC_GLOBAL_PORT& entry,
                        NLX_RE_ROUTING_MODIFIER& modifier)
  {
    NLX_ATOM_NODE* gnd = make_cell(lur(), netlist, "eco_gnd_i", {}, false);
    std::string text;
    ARX_INSTANCE_NAME* name = make_unique_instance_name(text, "eco_ff_i", netlist->get_namespace(), false);
    NLX_ATOM_NODE* ff = lur().create_atom_of_type(NLX_ATOM_TYPE_FF, NLX_OPORT::Q, name, netlist, 0);
    MSG_ASSERT(ff != nullptr, "new_ff");
    ff->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
    register_node_names(ff);
    // The new register may already have this input; it is created only if the lookup finds none.
    NLX_ATOM_ITERM* d = ff->get_input_term_by_type(NLX_IPORT::D, 0);
    if (!d) d = ff->create_input_term(NLX_IPORT::D, 0);
    NLX_ATOM_ITERM* clk = ff->get_input_term_by_type(NLX_IPORT::CLK, 0);
    if (!clk) clk = ff->create_input_term(NLX_IPORT::CLK, 0);
    lur().connect_to_driver(gnd->get_preferred_oterm(), d, false, NLX_GLOBAL_NONE);
    // The clock is connected as a global signal, unlike the data input above. is_global() is what
    // later passes go by when they look for clock loads.
    lur().connect_to_driver(port->get_preferred_oterm(), clk, false, NLX_GLOBAL_CONNECT);
    made->push_back(PLEK_DNC::constraints_node_name(gnd));
    made->push_back(PLEK_DNC::constraints_node_name(ff));
    PLEK_DEBUG("VFF {} created at box {},{}-{},{} for sample_fanout={}", node_text(ff), entry.box.xmin, entry.box.ymin,
               entry.box.xmax, entry.box.ymax, entry.sample_fanout);
    if (txt_constraints) collection.add_clock_region_constraint(ff, entry.box);
    // Locked into the box of the load it stands for; the empty box is no
    // place, so nothing is locked then.
    if (entry.box.is_valid()) {
      NLX_LOCATION_CONSTRAINTS& table = TREN_ENV::get_env()->get_nlx_design().location_constraints();
      // The undo action needs only the id to clear the table entry, so it does not depend on the
      // atom still being there when it runs.
      const uint32_t atom = ff->get_id();
      NLX_LOCATION_CONSTRAINT c;
      c.locked = entry.box;
      c.location_text = safe_format("X{} Y{} X{} Y{}", entry.box.xmin, entry.box.ymin, entry.box.xmax, entry.box.ymax);
      c.source_text = "dnc shell tie-off";
      table.set(atom, c);
      lur().journal_undo_action([&table, atom] { table.clear(atom); });
    }
    // Nothing is routed when no spine was seen (-1) or when no record of that spine is in the map.
    // The register then has its netlist connection and its box, but no routing record from here.
    if (auto it = element_records.find(entry.spine); entry.spine != -1 && it != element_records.end()) {
      const int32_t sink = modifier.insert_sink(it->second, clk, false);
      // insert_sink reports failure with a negative number, in which case there is no record to
      // put a virtual connection above.
      if (sink >= 0) modifier.insert_virtual_connection_as_parent(sink);
    }
  }

  void partition(ZHD_PARTITION* partition, const PLEK_DNC::NODE_SET& idle, NLX_RE_ROUTING_MODIFIER& modifier)
  {
    PLEK_DEBUG("create_shell_tie_off_ports: partition={}", partition->get_name());
    NLX_ATOM_NETLIST* netlist = partition->get_netlist();
    // Taken before any cell is made, so the loop below does not visit the new cells.
    const std::vector<NLX_ATOM_NODE*> nodes = local_nodes(netlist);
    // A netlist without any node, ports included, gets a single constant cell, so that it does not
    // remain empty.
    if (nodes.empty()) {
      NLX_ATOM_NODE* gnd = make_cell(lur(), netlist, nullptr, "empty_box_" + partition->get_name(), false);
      made->push_back(PLEK_DNC::constraints_node_name(gnd));
      PLEK_DEBUG("create_shell_tie_off_ports: empty_gnd={}", node_text(gnd));
    }
    // Made when the first undriven output turns up and shared by the others of this partition. A
    // partition with ten undriven outputs gets one such cell, and one with none gets no cell.
    NLX_ATOM_NODE* out_gnd = nullptr;
    for (NLX_ATOM_NODE* port : nodes) {
      if (!port->is_port()) continue;
      if (port->is_input()) {
        // These inputs had no load before the emptying either, so there is nothing to stand in
        // for.
        if (idle.contains(port)) continue;
        NLX_ATOM_OTERM* o = port->get_preferred_oterm();
        MSG_ASSERT(o != nullptr, "bp_oterm");
        if (o->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
        // A port that fed global inputs needs a clocked load in the right region. Any other input
        // just needs something to drive, for which a pass-through cell is enough.
        if (auto it = ports.find(port); it != ports.end()) {
          virtual_register(netlist, port, it->second, modifier);
        } else {
          NLX_ATOM_NODE* wire = make_cell(lur(), netlist, "shell_wlut_i", {}, true);
          lur().connect_to_driver(o, wire->get_input_term_by_type(NLX_IPORT::DATAA, 0), false, NLX_GLOBAL_NONE);
          made->push_back(PLEK_DNC::constraints_node_name(wire));
          PLEK_DEBUG("create_shell_tie_off_ports: iwirelut={}", node_text(wire));
        }
      } else if (port->is_output()) {
        NLX_ATOM_ITERM* in = port->get_input_term_by_type(NLX_IPORT::D, 0);
        // A driver that is still here, such as a flow-made cell that was kept, must not be
        // replaced by ground.
        if (!in || in->get_source(NLX_TRAVERSE_LOCAL)) continue;
        if (!out_gnd) {
          out_gnd = make_cell(lur(), netlist, "shell_wlut_o", {}, false);
          made->push_back(PLEK_DNC::constraints_node_name(out_gnd));
          PLEK_DEBUG("create_shell_tie_off_ports: owirelut={}", node_text(out_gnd));
        }
        lur().connect_to_driver(out_gnd->get_preferred_oterm(), in, false, NLX_GLOBAL_NONE);
      }
    }
  }
};

}  // namespace

// Gives each boundary port left open by the emptying a load or a driver. Both `ports` and
// `idle_ports` must have been gathered before the emptying, as dnc_create_shell does. `made` may
// be null and otherwise receives the names of the new cells.
void PLEK_DNC::dnc_tie_off_shell_ports(PLEK_ECO_LUR& eco, const DNC_GLOBAL_PORT_MAP& ports, const NODE_SET& idle_ports,
                                       CONSTRAINTS_COLLECTION& collection, std::vector<std::string>* made)
{
  std::vector<std::string> ignored;
  TIE_OFF t{eco, ports, collection, cfg_is_on("dnc_use_txt_constraints", true), {}, made ? made : &ignored};
  NLX_RE_ROUTING& routing = live_routing();
  for (int32_t r = routing.next_used_unsplit_record(-1); r != -1; r = routing.next_used_unsplit_record(r))
    if (routing.is_routing_element(r)) t.element_records.insert(routing.raw_element(r), r);
  NLX_RE_ROUTING_MODIFIER modifier(routing, "dnc_tie_off_ports");
  for (ZHD_PARTITION* partition : dnc_partitions()) t.partition(partition, idle_ports, modifier);
}

// Grounds the open inputs of atoms in the partitions kept only as timing models. With `own_box`
// set, the top and the partition in that box are left out; with null, all partitions that have a
// netlist are handled. Inputs in `keep_open` stay open.
void PLEK_DNC::tie_off_timing_ilm_inputs(PLEK_ECO_LUR& eco, const NLX_ATOM_NODE* own_box,
                                         const ZTL_HASH_LITE_SET<const NLX_ATOM_ITERM*>& keep_open)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  TREN_ENV* env = TREN_ENV::get_env();
  if (!design || !env) return;
  for (const auto& p : design->partitions()) {
    NLX_ATOM_NETLIST* netlist = p->get_netlist();
    if (!netlist) continue;
    if (own_box && (p->is_top() || netlist->get_parent_blackbox() == own_box)) continue;
    for (NLX_ATOM_NODE* node : local_nodes(netlist)) {
      if (node->is_port() || node->is_box()) continue;
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        // Kept input kinds such as carry-in remain open, because an ordinary ground connection is
        // not used for them here.
        if (in->is_connected(false) || keep_open.contains(in) || is_kept_input_type(in->get_port_type())) continue;
        PLEK_DEBUG("timing_ilm_gnd -> iterm={}:{}:{}", node->get_id(), nlx_input_port_name(in->get_port_type()),
                   in->get_literal_index());
        // Looked up again for each input, so the first open input creates the ground cell and
        // later ones reuse it. A partition with no open inputs gets none.
        NLX_ATOM_OTERM* gnd = netlist->get_gnd_oterm();
        if (!gnd) {
          // One ground per netlist, named after the block in the top's namespace.
          const NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
          // Netlists that share the top's namespace would otherwise all ask for the same name. For
          // a box with path a|b the name is a|b|timing_ilm_gnd; a netlist with its own namespace
          // uses the plain name.
          std::string name = netlist->get_namespace() == env->get_atom_netlist()->get_namespace() && box
                                 ? box->get_string_hpath() + "|timing_ilm_gnd"
                                 : std::string("timing_ilm_gnd");
          NLX_ATOM_NODE* cell = make_cell(eco.engine(), netlist, nullptr, written_name_to_path(name), false);
          PLEK_DEBUG("create_empty_gnd: name={}", node_text(cell));
          gnd = cell->get_preferred_oterm();
          MSG_ASSERT(gnd != nullptr, "gnd_oterm");
          eco.engine().journal_undo_action([netlist] { netlist->clear_gnd_oterm(); });
          netlist->set_gnd_oterm(gnd);
        }
        eco.engine().connect_to_driver(gnd, in, false, NLX_GLOBAL_NONE);
      }
    }
  }
}

// ------------------------------------------------------------ checks

std::vector<std::string> PLEK_DNC::dnc_walk_partition_boundary_fanouts(bool cross_partition_checks, bool driver_check)
{
  // Changes nothing in the design and returns one text per fault, so an empty list means that the
  // checks asked for found nothing. A missing design or top namespace ends the walk at once, as
  // there is nothing to check against.
  std::vector<std::string> faults;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) return {"no design is loaded"};
  NLX_ATOM_NETLIST* top = env->get_atom_netlist();
  ARX_NAMESPACE* top_ns = top->get_namespace();
  if (!top_ns) return {"the top netlist has no namespace"};
  // A design that holds no routing yet (a compile partitioned before its
  // placement) has no stubs to check.
  const NLX_RE_ROUTING* routing = env->get_routing();
  // No used record at all is treated like no routing, which turns off the stub check below.
  if (routing && routing->next_used_unsplit_record(-1) == -1) routing = nullptr;
  const bool svt = cfg_is_on("dnc_flow_svt", false);
  const bool km = cfg_is_on("dnc_flow_km", false);
  const bool sta_ilm = cfg_is_on("plek_dnc_use_sta_ilm", false);
  // The two cross-partition conditions both have to hold: the caller's flag and this switch, whose
  // default is the opposite of dnc_flow_svt.
  const bool non_adjacent = cfg_is_on("dnc_need_vpin_non_adjacent", !svt);

  // 1. Names: every atom's name must be reached from the top's root, through
  // the links of boxes to their blocks' namespaces.
  ZTL_HASH_LITE_SET<const ARX_INSTANCE_NAME*> names;
  std::vector<const ARX_INSTANCE_NAME*> stack{top_ns->get_root()};
  while (!stack.empty()) {
    const ARX_INSTANCE_NAME* name = stack.back();
    stack.pop_back();
    // A name seen before is not expanded again, so namespaces that link to one another cannot keep
    // the walk going.
    if (!names.insert(name)) continue;
    for (const ARX_INSTANCE_NAME* child : name->children()) stack.push_back(child);
    if (ARX_MODEL_LINKER* linker = name->get_namespace()->get_model_linker())
      if (const ARX_INSTANCE_NAME* linked = linker->lookup(name)) stack.push_back(linked);
  }
  for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_FLATTEN))
    if (!node->get_instance_name() || !names.contains(node->get_instance_name()))
      faults.push_back(safe_format("node {} has invalid name={}", node->get_id(), node_text(node)));

  // 2. The boundary of every split partition. A path that comes from another
  // split partition crosses between two partition compiles: it must run
  // through a virtual pin. (Split partitions keep namespaces of their own
  // here; what marks them is their name.)
  ZTL_HASH_LITE_SET<const NLX_ATOM_NETLIST*> split_netlists;
  // Filled completely before the boundary loop, since a driver may lie in a split partition that
  // the loop has not reached yet.
  for (ZHD_PARTITION* partition : dnc_partitions()) split_netlists.insert(partition->get_netlist());
  for (ZHD_PARTITION* partition : dnc_partitions()) {
    NLX_ATOM_NODE* box = partition->get_netlist()->get_parent_blackbox();
    if (!box) {
      faults.push_back(safe_format("Partition={} has no box", partition->get_name()));
      continue;
    }
    const std::string box_name = node_text(box);
    for (NLX_ATOM_ITERM* box_in : box->iterms()) {
      NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(box_in);
      if (!inner) {
        faults.push_back(safe_format("Partition={} has bbox iterm={} with no corresponding inner bp", box_name,
                                     box_in->get_literal_index()));
        continue;
      }
      for (NLX_ATOM_ITERM* load : inner->fanout(NLX_TRAVERSE_LOCAL)) {
        // The flattened source looks through the boundaries to the real driver. If that is missing
        // or is itself a port, the chain ended without reaching an atom that drives it.
        NLX_ATOM_OTERM* src = load->get_source(NLX_TRAVERSE_FLATTEN);
        NLX_ATOM_NODE* driver = src ? src->get_my_node() : nullptr;
        const NLX_ATOM_NODE* sink = load->get_my_node();
        if (!driver || driver->is_port()) {
          PLEK_DEBUG("Node id={} in partition={} has unconnected bbox inputs name={} port={}", sink->get_id(), box_name,
                     node_text(sink), src ? get_oterm_user_name(src) : std::string("nullptr"));
          const NLX_ATOM_NETLIST* home = driver ? driver->get_parent_netlist() : nullptr;
          // An open chain is accepted when it ends at a port of the top or of a partition that is
          // not split. One that ends nowhere, or at a port of a split partition, is a fault.
          const bool harmless = home && (home->is_top() || !split_netlists.contains(home));
          if (!harmless)
            faults.push_back(safe_format("Node id={} in partition={} has unconnected bbox inputs name={} port={}",
                                         sink->get_id(), box_name, node_text(sink),
                                         src ? get_oterm_user_name(src) : std::string("nullptr")));
          else
            continue;
          // A port of a split partition has been reported but still has a home netlist, so it goes
          // on to the checks below and can yield further faults.
          if (!driver) continue;
        }
        if (!cross_partition_checks || !non_adjacent || load->is_global()) continue;
        const NLX_ATOM_NETLIST* home = driver->get_parent_netlist();
        if (!home || !split_netlists.contains(home)) continue;
        const std::string where =
            safe_format("{} -> {}:{}", node_text(driver), node_text(sink), nlx_input_port_name(load->get_port_type()));
        // A virtual pin is a combinational cell, at either end of the path. With none at either
        // end the flag checks below would say nothing new, so they are skipped.
        if (!driver->is_lcell_comb() && !sink->is_lcell_comb()) {
          faults.push_back("Non-global cross partition path into box should have VPIN driver " + where);
          continue;
        }
        // The pin flag is asked of the driver only and not in the timing-model flow, whereas the
        // mark for flow-made atoms below may sit on either end.
        if (!driver->test_bit(NLX_ATOM_BITS_VPIN) && !sta_ilm)
          faults.push_back("Non-global cross partition path into box missing VPIN flag " + where);
        if (!driver->test_bit(NLX_ATOM_BITS_ECO_MODIFIED) && !sink->test_bit(NLX_ATOM_BITS_ECO_MODIFIED))
          faults.push_back("Non-global cross partition path into box missing ECO_MODIFIED flag " + where);
        // The stub is a source record of the driver. It is looked for only when routing exists and
        // neither of the two flow switches is on.
        if (routing && !svt && !km && routing->find_source_record(src) == -1)
          faults.push_back("Non-global cross partition path into box missing VPIN routing stub " + where);
      }
    }
    for (NLX_ATOM_OTERM* box_out : box->oterms())
      if (!nlx_hier_get_equivalent_iterm(box_out))
        faults.push_back(safe_format("Partition={} has bbox oterm={} with no corresponding inner bp", box_name,
                                     box_out->get_literal_index()));
  }

  // 3. Drivers: no input may be driven by a box output that nothing drives inside.
  if (driver_check)
    for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_FLATTEN))
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        // Through the hierarchy the chain ends at the box output that
        // nothing drives inside.
        NLX_ATOM_OTERM* local = in->get_source(NLX_TRAVERSE_LOCAL);
        if (local && local->get_my_node()->is_box() && !in->get_source(NLX_TRAVERSE_FLATTEN))
          faults.push_back(safe_format(
              "bbox output missing driver oterm={} iterm={}:{}",
              node_text(local->get_my_node()) + "|" + NLX_ATOM_BLACKBOX(local->get_my_node()).get_name(local),
              node->get_id(), nlx_input_port_name(in->get_port_type())));
      }
  for (const std::string& fault : faults) PLEK_DEBUG("{}", fault);
  return faults;
}

// ------------------------------------------------------------ shell

namespace {

// Names the nodes in `ns` by the path `path_of` gives for their old names
// (each node and the outputs that bear its name) and hands the netlist to
// `ns`; the name lookup follows.
void rename_into(NLX_ATOM_NETLIST* netlist, const std::vector<NLX_ATOM_NODE*>& nodes, ARX_NAMESPACE* ns,
                 const std::function<std::string(const ARX_INSTANCE_NAME*)>& path_of)
{
  // The path is worked out from the old name, so path_of runs before the node is renamed. Nodes
  // without a name are passed over.
  for (NLX_ATOM_NODE* node : nodes) {
    ARX_INSTANCE_NAME* old_name = node->get_instance_name();
    if (!old_name) continue;
    ARX_INSTANCE_NAME* name = ns->create_instance_name_from_path(path_of(old_name));
    MSG_ASSERT(name != nullptr && name->get_namespace() == ns, "new_iname");
    // Must come before set_instance_name, as the lookup still holds the node under its old name.
    unregister_node_names(node);
    node->set_instance_name(name);
    for (NLX_ATOM_OTERM* o : node->oterms())
      if (o->get_instance_name() == old_name) o->set_instance_name(name);
  }
  netlist->set_namespace(nullptr);
  netlist->set_namespace(ns);
  // Registered only after all nodes are renamed and the netlist has its new namespace, so the
  // lookup is filled from the final names.
  for (NLX_ATOM_NODE* node : nodes) register_node_names(node);
}

}  // namespace

// Moves each block partition that still lives in the top's namespace into a namespace of its own,
// and links the box's name to the new root. The result names the partitions moved.
// dnc_make_partition_use_global_ns goes the other way for a single partition.
std::vector<std::string> PLEK_DNC::dnc_create_shell_namespaces(PLEK_ECO_LUR& eco)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  TREN_ENV* env = TREN_ENV::get_env();
  std::vector<std::string> made;
  if (!design || !env || !design->get_top_partition()) return made;
  ARX_NAMESPACE* root_ns = design->get_top_partition()->get_arx();
  for (const auto& p : design->partitions()) {
    NLX_ATOM_NETLIST* netlist = p->get_netlist();
    // Partitions that already have their own namespace are skipped, so a second call moves nothing
    // that the first one moved. User partitions are included, not just split ones.
    if (p->is_top() || !netlist || netlist->get_namespace() != root_ns) continue;
    NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
    MSG_ASSERT(box != nullptr, "bbox");
    MSG_ASSERT(box->get_instance_name() != nullptr, "bbox_iname");
    ARX_MODEL_LINKER* linker = root_ns->get_model_linker();
    MSG_ASSERT(linker != nullptr, "model_linker");
    NLX_DESIGN& nlx = env->get_nlx_design();
    ARX_NAMESPACE* child = nlx.create_namespace(p->get_name());
    MSG_ASSERT(child != nullptr && child != root_ns, "&child_ns != root_arx");
    // Undone last, once its names are gone again.
    eco.engine().journal_undo_action([&nlx, child] { nlx.remove_namespace(child); });
    rename_into(netlist, local_nodes(netlist), child,
                [](const ARX_INSTANCE_NAME* old_name) { return old_name->get_identifier(); });
    ARX_INSTANCE_NAME* box_name = box->get_instance_name();
    // Through this link the name walk in dnc_walk_partition_boundary_fanouts gets from the box
    // into the block. Without it, the block's atoms would be reported as having invalid names.
    linker->link(box_name, child->get_root());
    eco.engine().journal_undo_action([netlist, root_ns, linker, box_name, child] {
      linker->unlink(box_name, child->get_root());
      netlist->set_namespace(root_ns);
    });
    made.push_back(p->get_name());
  }
  return made;
}

namespace {

// A step of the shell build: under the debug switch, the netlist dump and
// the consistency walk, whose findings end the build.
bool step_mark(bool debug, const char* stem, PLEK_DNC::DNC_SHELL_OUTCOME& outcome)
{
  // Returns false when the build has to stop, with the reason in `outcome`. Without the debug
  // switch no check is made and the build goes on. A dump that fails is only logged.
  if (!debug) return true;
  if (std::string why = debug_dump_netlist(stem, false); !why.empty()) PLEK_DEBUG("{}: {}", stem, why);
  // Both optional checks are off, as the build passes through states with undriven ports. What
  // remains covers names, boundary pins and unconnected box inputs.
  std::vector<std::string> found = PLEK_DNC::dnc_walk_partition_boundary_fanouts(false, false);
  if (found.empty()) return true;
  outcome.ok = false;
  // Shows the first fault and the number of the rest: with three faults the text ends in "(and 2
  // more)". It is built before the list is moved into the outcome below.
  outcome.why = safe_format("the shell is inconsistent after step {}: {}{}", stem, found.front(),
                            found.size() > 1 ? safe_format(" (and {} more)", found.size() - 1) : std::string());
  outcome.inconsistencies = std::move(found);
  return false;
}

}  // namespace

// Builds the shell in a fixed order: record global ports, empty all split partitions, give blocks
// their own namespaces, tie off ports, write constraints. On failure it returns early with ok
// false; edits made up to then are not rolled back here, so that is left to the caller.
PLEK_DNC::DNC_SHELL_OUTCOME PLEK_DNC::dnc_create_shell(PLEK_ECO_LUR& eco, bool write_constraints)
{
  DNC_SHELL_OUTCOME outcome;
  const bool debug = cfg_is_on("dnc_debug", false) || cfg_is_on("dnc_create_shell_debug", false);
  if (!step_mark(debug, "cs_0_initial", outcome)) return outcome;
  CONSTRAINTS_COLLECTION collection;
  DNC_GLOBAL_PORT_MAP ports;
  // Has to come before the emptying, which removes the loads these boxes and spines are read from.
  collect_dnc_global_ports(ports);
  NODE_SET idle;
  outcome.removed = dnc_select_shell_keep_nodes(eco, idle, collection, -1);
  if (!step_mark(debug, "cs_2_empty_partitions", outcome)) return outcome;
  // Done before the tie-off so that the new cells are named in the partition's own namespace from
  // the start and need no renaming.
  dnc_create_shell_namespaces(eco);
  if (!step_mark(debug, "cs_3_create_namespaces", outcome)) return outcome;
  dnc_tie_off_shell_ports(eco, ports, idle, collection, &outcome.tie_offs);
  if (!step_mark(debug, "cs_4_tie_off_ports", outcome)) return outcome;
  outcome.records = collection.records().size();
  // Either the caller or the switch can ask for the file. The collection has been filled by both
  // the selection and the tie-off, so it is written only after both.
  if (write_constraints || cfg_is_on("dnc_use_constraints_txt", false)) {
    if (std::string why = collection.write_to_disk(); !why.empty()) {
      outcome.ok = false;
      outcome.why = why;
      return outcome;
    }
    outcome.wrote_constraints = true;
  }
  return outcome;
}

// ------------------------------------------------------------ namespaces

namespace {

// A partition netlist's box, the box's instance name and the model linker of
// that name's namespace, which links it to the partition's namespace.
struct BOX_LINK {
  NLX_ATOM_NODE* box;
  ARX_INSTANCE_NAME* name;
  ARX_MODEL_LINKER* linker;
};
// Asserts that box, name and linker all exist. Callers therefore rule out the top partition and a
// missing netlist before they call it.
BOX_LINK box_link(const NLX_ATOM_NETLIST* netlist)
{
  NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
  MSG_ASSERT(box != nullptr, "bbox");
  ARX_INSTANCE_NAME* name = box->get_instance_name();
  MSG_ASSERT(name != nullptr, "bbox_iname");
  ARX_MODEL_LINKER* linker = name->get_namespace()->get_model_linker();
  MSG_ASSERT(linker != nullptr, "model_linker");
  return {box, name, linker};
}

}  // namespace

// Brings a partition's names back under the top's namespace. Returns an empty text on success,
// also when there is nothing to do, and otherwise the reason for refusing.
std::string PLEK_DNC::dnc_make_partition_use_global_ns(PLEK_ECO_LUR& eco, ZHD_PARTITION& partition)
{
  PLEK_DEBUG("make_partition_use_global_namespace {}", partition.get_name());
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  NLX_ATOM_NETLIST* netlist = partition.get_netlist();
  if (!design || !design->get_top_partition() || !netlist || partition.is_top())
    return safe_format("partition {} is no block partition of the loaded design", partition.get_name());
  ARX_NAMESPACE* root_ns = design->get_top_partition()->get_arx();
  const auto [box, box_name, linker] = box_link(netlist);
  ARX_NAMESPACE* own_ns = netlist->get_namespace();
  if (own_ns == root_ns) return {};
  // Ordinary atoms are deleted first, which leaves ports and flow-made cells to rename. The
  // modifier is closed at the end of this block, before names and namespaces change.
  if (cfg_is_on("dnc_delete_before_global_ns", true)) {
    NLX_RE_ROUTING_MODIFIER modifier(live_routing(), "dnc_make_partition_use_global_ns");
    for (NLX_ATOM_NODE* node : local_nodes(netlist)) {
      if (node->is_port() || node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED)) continue;
      erase_global_iterm_routing(modifier, node);
      eco.delete_atom(node);
    }
  }
  const std::vector<NLX_ATOM_NODE*> left = local_nodes(netlist);
  // With the deletion switched off, ordinary atoms may still be here. The refusal comes before any
  // link or name is touched.
  for (NLX_ATOM_NODE* node : left)
    if (!node->is_port() && !node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED))
      return safe_format("partition {} still holds {}, which is neither a boundary port nor made by the flow",
                         partition.get_name(), node_text(node));
  // The box no longer stands for a namespace of its own.
  ARX_INSTANCE_NAME* child_root = linker->lookup(box_name);
  // There may be no link at all, in which case there is nothing to undo either.
  if (child_root) {
    linker->unlink(box_name, child_root);
    eco.engine().journal_undo_action([linker, box_name, child_root] { linker->link(box_name, child_root); });
  }
  // The box's path goes in front so that names from different blocks cannot meet in the shared
  // namespace: node u1 in box a|b becomes a|b|u1.
  const std::string prefix = box_name->get_short_hpath();
  rename_into(netlist, left, root_ns,
              [&prefix](const ARX_INSTANCE_NAME* old_name) { return prefix + "|" + old_name->get_short_hpath(); });
  eco.engine().journal_undo_action([netlist, own_ns] { netlist->set_namespace(own_ns); });
  return {};
}

// Unlinks user partitions, neither top nor split, that hold nothing but ports and boxes. One
// ordinary node is enough to keep the link. Returns the names of the partitions unlinked.
std::vector<std::string> PLEK_DNC::cleanup_bbox_model_linkers(PLEK_ECO_LUR& eco)
{
  std::vector<std::string> unlinked;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return unlinked;
  for (const auto& p : design->partitions()) {
    NLX_ATOM_NETLIST* netlist = p->get_netlist();
    if (p->is_top() || is_dnc_partition(*p) || !netlist) continue;
    size_t count = 0;
    for (NLX_ATOM_NODE* node : local_nodes(netlist)) {
      if (node->is_port() || node->is_box()) continue;
      if (count++ == 0) PLEK_DEBUG("Found node in user partition id={} name={}", node->get_id(), node_text(node));
    }
    if (count > 0) {
      PLEK_DEBUG("Keep user partition={} because it is not empty!", p->get_name());
      continue;
    }
    const auto [box, box_name, linker] = box_link(netlist);
    PLEK_DEBUG("unlink user partition={} iname={}", p->get_name(), box_name->get_short_hpath());
    ARX_INSTANCE_NAME* root = netlist->get_namespace() ? netlist->get_namespace()->get_root() : nullptr;
    // Unlinks only if the box really points to this netlist's own root; a box without a link, or
    // linked elsewhere, is left as it is.
    if (!root || linker->lookup(box_name) != root) continue;
    linker->unlink(box_name, root);
    eco.engine().journal_undo_action([linker, box_name, root] { linker->link(box_name, root); });
    unlinked.push_back(p->get_name());
  }
  return unlinked;
}

// ------------------------------------------------------------ second emptying

bool PLEK_DNC::is_routed_or_global_source(const NLX_RE_ROUTING& routing, const NLX_ATOM_OTERM* source)
{
  // True if the source's routing tree uses any element other than a clock spine, or if any of its
  // loads across the hierarchy is global.
  const RGV_ROUTE_INFO* info = route_info();
  if (const int32_t root = routing.find_source_record(source); root != -1)
    for (int32_t r : routing.preorder_subtree(root))
      if (routing.is_routing_element(r) && element_kind(info, routing.raw_element(r)) != DEV_ELEMENT_CLK_SPINE)
        return true;
  // Asked separately, because a source can drive global loads without having a routing record.
  for (const NLX_ATOM_ITERM* load : source->cfanout(NLX_TRAVERSE_FLATTEN))
    if (load->is_global()) return true;
  return false;
}

// Empties the split partitions other than the one in `target_box`, while keeping cells that the
// target or the top still depends on. With a null box no partition is spared. Returns the number
// of atoms removed.
size_t PLEK_DNC::dnc_empty_partitions_except_target(PLEK_ECO_LUR& eco, const NLX_ATOM_NODE* target_box,
                                                    std::vector<std::string>* made)
{
  const bool debug = cfg_is_on("dnc_debug", false);
  NLX_RE_ROUTING& routing = live_routing();
  LUR& lur = eco.engine();
  auto in_top = [](const NLX_ATOM_NODE* n) {
    return n && !n->is_box() && n->get_parent_netlist() && n->get_parent_netlist()->is_top();
  };
  std::vector<ZHD_PARTITION*> others;
  for (ZHD_PARTITION* p : dnc_partitions()) {
    MSG_ASSERT(p->get_netlist()->get_parent_blackbox() != nullptr, "bbox");
    if (p->get_netlist()->get_parent_blackbox() != target_box) others.push_back(p);
  }
  // 1. Classify.
  std::vector<NLX_ATOM_NODE*> removal;
  // Atoms are only listed here and deleted in the next step. The decisions read connections
  // through the hierarchy, and deleting along the way would make them depend on the order of the
  // partitions.
  for (ZHD_PARTITION* p : others)
    for (NLX_ATOM_NODE* node : local_nodes(p->get_netlist())) {
      if (node->is_port()) {
        for (NLX_ATOM_ITERM* in : node->iterms()) {
          NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
          // A port driven directly by another port is a plain feed-through with no atom to delete,
          // so the connection itself is cut.
          if (src && src->get_my_node()->is_port()) lur.disconnect(in, true);
        }
        continue;
      }
      if (node->is_box()) continue;
      if (node->test_bit(NLX_ATOM_BITS_ECO_MODIFIED)) {
        // A node made by the flow stays while it serves the target or the
        // top: a virtual pin feeding the target, or the tie-off that drives
        // a boundary output read by the top (through it, the top's pads keep
        // a driver).
        NLX_ATOM_OTERM* out = node->get_preferred_oterm();
        bool serves = false;
        if (out)
          for (const NLX_ATOM_ITERM* load : out->cfanout(NLX_TRAVERSE_FLATTEN)) {
            const NLX_ATOM_NETLIST* home = load->get_my_node()->get_parent_netlist();
            if (home && (home->is_top() || (target_box && home->get_parent_blackbox() == target_box))) serves = true;
          }
        if (!serves) removal.push_back(node);
        continue;
      }
      // Only combinational cells can be chosen from the ordinary atoms; other kinds stay.
      if (!node->is_lcell_comb()) continue;
      bool keep = false;
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
        if (!src || !in_top(src->get_my_node())) continue;
        // The first input driven from the top decides, and the loop ends there. The cell stays if
        // that source has neither ordinary routing nor a global load.
        keep = !is_routed_or_global_source(routing, src);
        if (keep && debug)
          PLEK_DEBUG("empty_partitions_except_target: keep node connected to top id={} name={} top_src={}",
                     node->get_id(), node_text(node), src->get_my_node()->get_id());
        break;
      }
      // Driving an atom in the top keeps the cell whatever the inputs said. A cell whose top
      // source is already routed is still kept when one of its outputs is read by the top.
      for (NLX_ATOM_OTERM* out : node->oterms())
        for (NLX_ATOM_ITERM* load : out->fanout(NLX_TRAVERSE_FLATTEN))
          if (in_top(load->get_my_node())) {
            if (debug)
              PLEK_DEBUG("empty_partitions_except_target: keep node connected to top id={} name={} top_node={}",
                         node->get_id(), node_text(node), load->get_my_node()->get_id());
            keep = true;
          }
      if (keep) {
        if (debug)
          PLEK_DEBUG("empty_partitions_except_target: keep node connected to top id={} name={}", node->get_id(),
                     node_text(node));
        continue;
      }
      removal.push_back(node);
    }
  // 2. Remove.
  {
    // The scope closes the modifier before the box connections are edited. For each atom the
    // routing is erased first, while its terminals still exist.
    NLX_RE_ROUTING_MODIFIER modifier(routing, "dnc_init_empty_partitions_except_target");
    for (NLX_ATOM_NODE* node : removal) {
      modifier.erase(node);
      node->check_is_modifiable_or_die();
      eco.delete_atom(node);
    }
  }
  // 3. Box inputs fed by another box whose inner port drives nothing now.
  for (ZHD_PARTITION* p : others) {
    NLX_ATOM_NODE* box = p->get_netlist()->get_parent_blackbox();
    for (NLX_ATOM_ITERM* in : box->iterms()) {
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      // Inputs fed by the top's atoms or by the target's box keep their connection.
      if (!src || !src->get_my_node()->is_box() || src->get_my_node() == target_box) continue;
      NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(in);
      MSG_ASSERT(inner != nullptr, "bp_oterm");
      // Meaningful only after the removal, as that is what takes the loads away. An input whose
      // inner port still drives something stays connected, and its loads are logged.
      if (!inner->has_fanout(NLX_TRAVERSE_LOCAL)) {
        lur.disconnect(in, true);
        continue;
      }
      PLEK_DEBUG("bbox={} oterm={} still has fanout", box->get_id(), get_oterm_user_name(inner));
      for (NLX_ATOM_ITERM* load : inner->fanout(NLX_TRAVERSE_LOCAL))
        PLEK_DEBUG("fanout_iterm={}:{} name={}", load->get_my_node()->get_id(),
                   nlx_input_port_name(load->get_port_type()), node_text(load->get_my_node()));
    }
  }
  // 4. No partition stays empty.
  for (ZHD_PARTITION* p : others)
    if (local_nodes(p->get_netlist()).empty()) {
      NLX_ATOM_NODE* gnd = make_cell(lur, p->get_netlist(), "__dnc_init_empty_box", {}, false);
      PLEK_DEBUG("empty_partitions_except_target: empty_gnd={}", node_text(gnd));
      if (made) made->push_back(PLEK_DNC::constraints_node_name(gnd));
    }
  // Counts the atoms removed; the constant cells just added are not subtracted.
  return removal.size();
}
