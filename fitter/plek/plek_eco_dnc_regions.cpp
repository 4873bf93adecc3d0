// Placement regions of the divide-and-conquer partitions and their
// constraints.
#include "plek_eco_dnc_regions.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "gen/gen.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_shell_services.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace PLEK_DNC {

namespace {

using PLEK_ECO_DNC::PARTITION_INFO;

// One region to make: its name, box and members in the order collected.
struct DNC_REGION_REQUEST {
  // The members wait here until the regions exist; `dnc_assign_partitions_to_regions` collects all
  // requests first and only then locks the nodes.
  std::vector<NLX_ATOM_NODE*> nodes;
  DEV_BOX box;
  std::string name;
};

// Corners are copied unchanged, because both box types count their high corner as part of the box.
NLX_TILE_BOX tile_box(const DEV_BOX& b) { return {b.lx(), b.ly(), b.hx(), b.hy()}; }

// Only the debug lines use this text, so a node without an instance name just prints as empty.
std::string short_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name ? name->get_short_hpath() : std::string();
}

// Null when there is no environment or no atom netlist, so callers test it before use. The pointer
// leads to the design's own table, and a change made through it takes effect at once.
NLX_LOCATION_CONSTRAINTS* constraint_table()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env && env->get_atom_netlist() ? &env->get_nlx_design().location_constraints() : nullptr;
}

// A compiler region: an entry of the region list without boxes of its own
// (its members' locked boxes say where they go).
int create_compiler_region(NLX_LOCATION_CONSTRAINTS& table, const std::string& name)
{
  // The callers only log the returned id. Members are tied to a region through its index, looked
  // up again by name with `dnc_region_index`.
  return table.add_region(NLX_PLACE_REGION{name, {}});
}

// The point of a node for the regions-only mode: the propagated location
// first, else its own early-placement location.
std::optional<std::pair<int, int>> node_point(NLX_ATOM_NODE* node,
                                              const std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>>& map)
{
  // With propagation switched off the map is empty, and every node falls through to its own
  // location below.
  if (auto it = map.find(node); it != map.end()) return it->second;
  float x = -1, y = -1;
  if (!node->get_eplace_location(x, y)) return std::nullopt;
  // The casts drop the fraction, so a location of 12.7,30.2 counts as tile 12,30.
  return std::pair(int(x), int(y));
}

// Both ends belong to the box: 0 to 49 holds 49 but not 50.
bool contains(const DEV_BOX& b, int x, int y) { return x >= b.lx() && x <= b.hx() && y >= b.ly() && y <= b.hy(); }

// The nodes of the regions-only mode in `box`: those with a point of 0 or
// more inside it (carry-chain cells left out when `skip_chains`).
std::vector<NLX_ATOM_NODE*> nodes_in_box(const DEV_BOX& box, bool skip_chains,
                                         const std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>>& map)
{
  // Each call walks the whole design again, once per partition box. A node without a point is left
  // out, and `dnc_assign_partitions_to_regions` later counts it as unassigned.
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    if (node->is_hierarchical()) continue;
    if (skip_chains && CUT_LCELL_UTIL::is_atom_part_of_chain(node)) continue;
    const auto p = node_point(node, map);
    if (!p || p->first < 0 || p->second < 0 || !contains(box, p->first, p->second)) continue;
    out.push_back(node);
  }
  return out;
}

// The atom id of every node the flow's region steps leave alone: boundary
// ports, blackboxes and the flow's virtual pins.
bool flow_boundary_node(const NLX_ATOM_NODE* node) { return node->is_hierarchical() || dnc_is_flow_vpin(node); }

// Adds the region constraint of `want` beside the node's present one (the
// boxes meet, an exact location lies in the box, and the node has no other
// region); false, with nothing changed, when both cannot hold.
bool constrain_beside(NLX_LOCATION_CONSTRAINTS& table, const DEV_DIE_INFO* die, NLX_ATOM_NODE* node,
                      const NLX_TILE_BOX& want, int region, const std::string& source)
{
  const NLX_LOCATION_CONSTRAINT* present = table.get(node->get_id());
  if (!present) {
    table.set(node->get_id(), NLX_LOCATION_CONSTRAINT{want, UINT32_MAX, region, "", source});
    return true;
  }
  // A constraint without a region (-1) may join one, but a node that is a member elsewhere is
  // refused here. The caller decides whether to move it.
  if (present->region >= 0 && present->region != region) return false;
  NLX_LOCATION_CONSTRAINT both = *present;
  // The result is the overlap of the two boxes, so a node never gains room. In x, a region of 0 to
  // 99 and a lock of 50 to 149 leave 50 to 99; without a lock the region's box is taken whole.
  both.locked = !both.has_locked()
                    ? want
                    : NLX_TILE_BOX{std::max(want.xmin, both.locked.xmin), std::max(want.ymin, both.locked.ymin),
                                   std::min(want.xmax, both.locked.xmax), std::min(want.ymax, both.locked.ymax)};
  // Boxes that miss each other give crossed corners: 0 to 49 against 60 to 79 becomes 60 to 49,
  // which is not valid.
  if (!both.locked.is_valid()) return false;
  DEV_LOCATION at;
  // UINT32_MAX marks a constraint without an exact location. One that the die can resolve has to
  // lie within the overlap, or the two constraints contradict each other.
  if (both.exact != UINT32_MAX && die && die->get_location(both.exact, &at) && !both.locked.contains(at.x, at.y))
    return false;
  both.region = region;
  // This copy is what gets restored below, since the next `set` overwrites the node's entry.
  const NLX_LOCATION_CONSTRAINT old = *present;
  table.set(node->get_id(), both);
  // The new constraint is stored on trial, because the table works out the allowed boxes from what
  // it holds. A single invalid box as the answer means the node has nowhere left to go, and the
  // old constraint is put back.
  const std::vector<NLX_TILE_BOX> allowed = table.allowed_boxes(node->get_id());
  if (!(allowed.size() == 1 && !allowed[0].is_valid())) return true;
  table.set(node->get_id(), old);
  return false;
}

// Null without an environment or a device. Code that resolves an exact location tests the die
// first.
const DEV_DIE_INFO* current_die()
{
  TREN_ENV* env = TREN_ENV::get_env();
  const DEV_DEVICE* device = env ? env->get_dev_device() : nullptr;
  return device ? device->get_die_info() : nullptr;
}

}  // namespace

// The index found is the value a constraint keeps in its `region` field, so entries must not
// change position while constraints refer to them. The -1 for a missing name is also the value for
// belonging to no region.
int dnc_region_index(const NLX_LOCATION_CONSTRAINTS& table, const std::string& name)
{
  const std::vector<NLX_PLACE_REGION>& list = table.regions();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].name == name) return int(i);
  return -1;
}

// Follows the node id to its constraint and the constraint's index to the region entry. A null
// node or a missing table or constraint ends in the empty string, which the caller's debug line
// prints as "none".
std::string dnc_node_region_name(const NLX_ATOM_NODE* node)
{
  const NLX_LOCATION_CONSTRAINTS* table = constraint_table();
  if (!table || !node) return {};
  const NLX_LOCATION_CONSTRAINT* c = table->get(node->get_id());
  const NLX_PLACE_REGION* region = c ? table->region(c->region) : nullptr;
  return region ? region->name : std::string();
}

void add_regions_only_ff_constraints(const std::vector<NLX_ATOM_NODE*>& nodes, const std::string& name, int region,
                                     const DEV_BOX& box, DNC_REGION_COUNTS* counts)
{
  // Being static, this is fixed at the first call; a later change of the ini has no effect here.
  static const bool only_ffs = cfg_is_on("dnc_regions_only_assign_ffs", false);
  NLX_LOCATION_CONSTRAINTS* table = constraint_table();
  if (!table) return;
  const NLX_TILE_BOX want = tile_box(box);
  const std::string source = safe_format("divide-and-conquer region {}", name);
  const DEV_DIE_INFO* die = current_die();
  // Callers that want no counts pass null, and the local set absorbs the increments.
  DNC_REGION_COUNTS local;
  DNC_REGION_COUNTS& n = counts ? *counts : local;
  for (NLX_ATOM_NODE* node : nodes) {
    if (only_ffs && !node->is_ff()) continue;
    float ex = -1, ey = -1;
    // A location outside the box is only reported. The node is still locked to the box below.
    if (node->get_eplace_location(ex, ey) && !want.contains(int(ex), int(ey)))
      PLEK_DEBUG("BAD sbox constraint node={} p={} new={},{}-{},{} epl={},{} name={}", node->get_id(), name, want.xmin,
                 want.ymin, want.xmax, want.ymax, ex, ey, short_name(node));
    // The gentlest way comes first. When it refuses, the table is as before, and the code below
    // overrides the present constraint, including membership of another region.
    if (constrain_beside(*table, die, node, want, region, source)) {
      ++n.constrained;
      continue;
    }
    // The present box clipped to the region's box, or the region's box alone.
    const NLX_TILE_BOX have = PLEK_DNC_SERVICES::get_node_location_box(node);
    // For a region of 0 to 49 in x, a present box of 40 to 79 clips to 40 to 49 and is used. One
    // of 60 to 79 gives 60 to 49, which is invalid, so the node gets the full region box instead.
    const NLX_TILE_BOX clip{std::max(have.xmin, want.xmin), std::max(have.ymin, want.ymin),
                            std::min(have.xmax, want.xmax), std::min(have.ymax, want.ymax)};
    const bool ok = have.is_valid() && clip.is_valid();
    PLEK_DEBUG("{} sbox constraint node={} p={} bbox={}:{},{}-{},{} cbox={},{}-{},{} name={}", ok ? "OK" : "BAD",
               node->get_id(), name, region, want.xmin, want.ymin, want.xmax, want.ymax, clip.xmin, clip.ymin,
               clip.xmax, clip.ymax, short_name(node));
    // An exact location inside the clipped box stays: replacing the
    // constraint must not let a locked atom move.
    NLX_LOCATION_CONSTRAINT c{ok ? clip : want, UINT32_MAX, region, "", source};
    // Only looked at when the clip is valid: a node whose box missed the region loses its exact
    // location along with the box.
    if (const NLX_LOCATION_CONSTRAINT* present = table->get(node->get_id());
        ok && present && present->exact != UINT32_MAX) {
      DEV_LOCATION at;
      if (die && die->get_location(present->exact, &at) && clip.contains(at.x, at.y)) {
        c.exact = present->exact;
        c.location_text = present->location_text;
      }
    }
    table->set(node->get_id(), c);
    ++(ok ? n.clipped : n.replaced);
  }
}

// Works in three passes: collect a request per region, create the region entries, then lock the
// members. The entries must exist before the last pass, which finds each index by name. The
// refusals for a missing design or device cache come before the first change to the table.
DNC_STEP dnc_assign_partitions_to_regions(const PARTITION_INFO& grid, DNC_REGION_COUNTS* counts)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_assign_partitions_to_regions", "DNC");
  if (cfg_is_on("dnc_skip_region_assignments", false)) return {};
  NLX_LOCATION_CONSTRAINTS* table = constraint_table();
  if (!table) return DNC_STEP::fail("no design is loaded");
  std::string why;
  const DNC_DEVICE_CACHE* device = dnc_init_device_cache(&why);
  if (!device) return DNC_STEP::fail(why);
  const bool debug = cfg_is_on("dnc_debug", false);
  const bool regions_only = cfg_is_on("dnc_regions_only", false);
  const bool use_gowen = cfg_is_on("dnc_use_gowen", true);
  const bool root_region = cfg_is_on("dnc_create_root_region", true);
  DNC_REGION_COUNTS local;
  DNC_REGION_COUNTS& n = counts ? *counts : local;

  std::vector<DNC_REGION_REQUEST> requests;
  // The high corner is inclusive, hence the minus one: a device 200 tiles wide gives 0 to 199.
  const DEV_BOX root_box(0, 0, device->device_width - 1, device->device_height - 1);
  // The root box spans the device and so narrows nothing. What its nodes gain is membership, which
  // needs the region list, so the step is tied to `dnc_use_gowen`.
  if (root_region && use_gowen) {
    const int id = create_compiler_region(*table, DNC_ROOT_REGION);
    ++n.regions;
    PLEK_DEBUG("Created root region id={}", id);
    DNC_REGION_REQUEST root{{}, root_box, DNC_ROOT_REGION};
    for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
      if (node->is_hierarchical()) continue;  // blocks and ports are never placed
      const NLX_ATOM_NETLIST* netlist = node->get_parent_netlist();
      if (!netlist) PLEK_INTERNAL_ERROR("nnetlist");
      const NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
      // A node belongs to the root when its netlist has no parent black box, or one that is not a
      // partition of this grid.
      if (!box || grid.get_partition_id(box) == -1) root.nodes.push_back(node);
    }
    requests.push_back(std::move(root));
  }

  if (regions_only) {
    // Drops the root request collected above, so in this mode nodes are locked to partition boxes
    // only. The root's entry stays in the region list.
    requests.clear();
    const bool skip_chains = cfg_is_on("dnc_custom_skip_chains", false);
    std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>> map;
    if (cfg_is_on("dnc_custom_propagate_pxy", true)) dnc_propagate_eplace_xy(&map);
    for (size_t p = 0; p < grid.regions.size(); ++p) {
      const DEV_BOX& box = grid.regions[p];
      // An invalid box can hold no node, so that index yields neither a request nor a region.
      if (!box.is_valid()) continue;
      DNC_REGION_REQUEST r{nodes_in_box(box, skip_chains, map), box, grid.pnames[p]};
      PLEK_DEBUG("DNCFB: regions_only region={} assigned={} box={},{}-{},{}", r.name, r.nodes.size(), box.lx(),
                 box.ly(), box.hx(), box.hy());
      requests.push_back(std::move(r));
    }
    // The union of all members, from which the rest is counted. Nodes without a location and, with
    // `dnc_custom_skip_chains`, carry-chain cells end up in the unassigned count too.
    std::set<const NLX_ATOM_NODE*> assigned;
    for (const DNC_REGION_REQUEST& r : requests) assigned.insert(r.nodes.begin(), r.nodes.end());
    for (NLX_ATOM_NODE* node : dnc_all_nodes())
      if (!node->is_hierarchical() && !assigned.contains(node)) {
        ++n.unassigned;
        PLEK_DEBUG("Node not assigned to DNC region: id={} name={}", node->get_id(), short_name(node));
      }
    PLEK_DEBUG("DNCFB: regions_only unassigned={}", n.unassigned);
  } else if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design()) {
    for (const auto& partition : design->partitions()) {
      if (!partition || partition->is_top() || !partition->get_netlist()) continue;
      const NLX_ATOM_NODE* box = partition->get_netlist()->get_parent_blackbox();
      if (!box) PLEK_INTERNAL_ERROR("pbox");
      const int pid = grid.get_partition_id(box);
      // A black box that the grid does not know is not part of this split, and its partition gets
      // no region.
      if (pid == -1) continue;
      if (pid < 0 || size_t(pid) >= grid.regions.size()) PLEK_INTERNAL_ERROR("pid < sector_partition_regions.size()");
      const DEV_BOX& b = grid.regions[size_t(pid)];
      PLEK_DEBUG("SP {} id={} bbox={} {} {} {}", partition->get_name(), pid, b.lx(), b.ly(), b.hx(), b.hy());
      // The region takes the design partition's name, while
      // `dnc_add_missing_partition_region_constraints` looks it up by the grid's `pnames`. The two
      // names must agree for the later stages to find it.
      DNC_REGION_REQUEST r{{}, b, partition->get_name()};
      // Clock gates are left out along with blocks and ports, so this step does not tie them to a
      // partition's box.
      for (NLX_ATOM_NODE* node : partition->get_netlist()->nodes(NLX_TRAVERSE_LOCAL))
        if (!node->is_hierarchical() && !node->is_clock_gate()) r.nodes.push_back(node);
      requests.push_back(std::move(r));
    }
  }

  // Without `dnc_use_gowen` no entries are made; the index below stays -1 and the members are held
  // by their locked boxes alone.
  if (use_gowen)
    for (const DNC_REGION_REQUEST& r : requests) {
      // The root's entry was already made when its request was collected.
      if (r.name == DNC_ROOT_REGION) continue;
      const int id = create_compiler_region(*table, r.name);
      ++n.regions;
      PLEK_DEBUG("Create region {} err={} nodes={}", id, 0, r.nodes.size());
      if (debug)
        for (const NLX_ATOM_NODE* node : r.nodes)
          PLEK_DEBUG("assign_node_to_gowen pn={} id={} name={}", r.name, node->get_id(), short_name(node));
    }
  for (const DNC_REGION_REQUEST& r : requests) {
    int index = -1;
    if (use_gowen) {
      // Looked up by name rather than kept from creation, so a name that occurs twice resolves to
      // its first entry, as it does in the later stages.
      index = dnc_region_index(*table, r.name);
      if (index < 0) PLEK_INTERNAL_ERROR("xr_id >= 0");
    }
    add_regions_only_ff_constraints(r.nodes, r.name, index, r.box, &n);
  }
  // A consistency check that changes nothing: each constraint's region index must lie within the
  // list, so with five regions the highest allowed is 4.
  if (cfg_is_on("post_apl_test_regions", false))
    for (NLX_ATOM_NODE* node : dnc_all_nodes())
      if (const NLX_LOCATION_CONSTRAINT* c = table->get(node->get_id())) {
        PLEK_DEBUG("Node {} has GLOM {} from {}", node->get_id(), table->allowed_text(node->get_id()), c->source_text);
        if (c->region >= int(table->regions().size()))
          PLEK_INTERNAL_ERROR("location_constraint.get_pinfold_id() < xr->get_num_vembo_regions()");
      }
  return {};
}

// Completes what `dnc_assign_partitions_to_regions` set up. The grid is built here rather than
// passed in, and the regions are expected to exist already, since this step creates none.
DNC_STEP dnc_add_missing_partition_region_constraints(int id, DNC_REGION_COUNTS* counts)
{
  if (cfg_is_on("dnc_skip_region_assignments", false)) return {};
  GEN_PROFILER profile(PLEK_TAG, "dnc_add_missing_partition_region_constraints", "DNC");
  NLX_LOCATION_CONSTRAINTS* table = constraint_table();
  if (!table) return DNC_STEP::fail("no design is loaded");
  const PARTITION_INFO grid;
  if (!grid.ok()) return DNC_STEP::fail("no partition grid: " + grid.error);
  // These three are read once per process, unlike in `dnc_assign_partitions_to_regions`, which
  // reads its options on every call.
  static const bool regions_only = cfg_is_on("dnc_regions_only", false);
  static const bool redo = cfg_is_on("dnc_regions_only_redo", true);
  static const bool use_gowen = cfg_is_on("dnc_use_gowen", true);
  std::unordered_map<NLX_ATOM_NODE*, std::pair<int, int>> map;
  if (cfg_is_on("dnc_propagate_pxy", true)) dnc_propagate_eplace_xy(&map);
  DNC_REGION_COUNTS local;
  DNC_REGION_COUNTS& n = counts ? *counts : local;

  // Handles one partition: find its region, gather the nodes to lock, and pass them to
  // `add_regions_only_ff_constraints`. An index outside the grid is an internal error.
  auto for_partition = [&](int p) {
    if (p < 0 || size_t(p) >= grid.regions.size()) PLEK_INTERNAL_ERROR("dnc_id < regions.size()");
    const DEV_BOX& box = grid.regions[size_t(p)];
    const std::string& name = grid.pnames[size_t(p)];
    int region = -1;
    if (use_gowen) {
      region = dnc_region_index(*table, name);
      if (region < 0) return;  // no region of that name: nothing to complete
    }
    std::vector<NLX_ATOM_NODE*> nodes;
    if (!regions_only) {
      if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
        for (const auto& partition : design->partitions()) {
          if (!partition || partition->is_top() || partition->get_name() != name || !partition->get_netlist()) continue;
          for (NLX_ATOM_NODE* node : partition->get_netlist()->nodes(NLX_TRAVERSE_LOCAL)) {
            // Ports, black boxes and the flow's virtual pins keep the constraints they have.
            if (flow_boundary_node(node)) continue;
            if (use_gowen) {
              const NLX_LOCATION_CONSTRAINT* c = table->get(node->get_id());
              // A member is passed over whatever its locked box is, so a box narrowed earlier is
              // not touched here. Without `dnc_use_gowen` there is no membership to test, and
              // every remaining node is locked again.
              if (c && c->region == region) continue;
              const std::string present = dnc_node_region_name(node);
              PLEK_DEBUG("Node {} has incorrect GOWEN constraint region={} target={} name={}", node->get_id(),
                         present.empty() ? std::string("none") : present, name, short_name(node));
            }
            nodes.push_back(node);
          }
        }
    } else {
      // Members are not filtered out in this mode. Locking one again keeps its box if that already
      // lies inside the region, because only the overlap is stored.
      nodes = nodes_in_box(box, cfg_is_on("dnc_custom_skip_chains", true), map);
      if (!redo) {
        PLEK_DEBUG("Skip adding region constraints {} nodes have eplace coordinates in box pid={} bbox={},{}-{},{}",
                   nodes.size(), p, box.lx(), box.ly(), box.hx(), box.hy());
        nodes.clear();
      }
    }
    if (nodes.empty()) return;
    PLEK_DEBUG("assign_nodes_to_region xid={} pn={} nn={}", region, name, nodes.size());
    add_regions_only_ff_constraints(nodes, name, region, box, &n);
  };
  // Id 0 stands for all partitions, which are numbered from 1.
  if (id != 0)
    for_partition(id);
  else
    for (int p = 1; p < int(grid.regions.size()); ++p) for_partition(p);
  // Trimming covers the whole grid even when one partition was asked for. It picks nodes by the
  // name of their region, so it needs `dnc_use_gowen`.
  if (!cfg_is_on("dnc_flow_regions", false) && use_gowen) dnc_trim_regions(grid);
  return {};
}

// With depth 15 and a column of three partitions at y 0 to 99, 100 to 199 and 200 to 299, the
// results are 0 to 84, 115 to 184 and 215 to 299. The outer ends of the first and last partition
// are not cut, and a single partition keeps its full box. The index p is not checked here.
DEV_BOX dnc_banked_box(const PARTITION_INFO& grid, int p, int depth)
{
  DEV_BOX b = grid.regions[size_t(p)];
  const int last = int(grid.pnames.size()) - 1;
  // One column means the partitions are stacked in y. Any other grid is treated as a row, so
  // callers must rule out grids with several of both.
  const bool column = grid.get_grid_size().first == 1;
  if (p != 1) column ? b.set_ly(b.ly() + depth) : b.set_lx(b.lx() + depth);
  if (p != last) column ? b.set_hy(b.hy() - depth) : b.set_hx(b.hx() - depth);
  return b;
}

namespace {

using TRIM_MAP = std::unordered_map<std::string, DEV_BOX>;

// Narrows each node's constraint to the box its region has in the map.
size_t apply_trim_map(const TRIM_MAP& trim, NLX_LOCATION_CONSTRAINTS& table)
{
  // This setting is global and stays on after the call.
  cfg_set_on("BRV_DEPOPULATE_CHECK_REGION_OVERLAP");
  const auto& wireluts = PLEK_ECO_DNC::dnc_delay_wirelut_nodes();
  size_t narrowed = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    // Virtual pins and delay wire LUTs are passed over, so the strip that the bank trim takes from
    // other nodes stays open to them.
    if (flow_boundary_node(node) || wireluts.contains(node)) continue;
    const NLX_LOCATION_CONSTRAINT* c = table.get(node->get_id());
    if (!c || c->region < 0) continue;
    const NLX_PLACE_REGION* region = table.region(c->region);
    auto it = region ? trim.find(region->name) : trim.end();
    // A region the map does not mention is reported and its nodes keep their boxes. The root is
    // listed with an invalid box instead, which skips its nodes without a message.
    if (it == trim.end()) {
      PLEK_DEBUG("dnc_trim_regions: node={} xr_id={} xr={} has no trim box", node->get_id(), c->region,
                 region ? region->name : std::string());
      continue;
    }
    if (!it->second.is_valid()) continue;  // the root region
    // The node's own region is passed, so a refusal can only come from the box or the exact
    // location. The node then keeps its constraint and is not counted. A success counts even if
    // the box was already narrow enough.
    if (constrain_beside(table, current_die(), node, tile_box(it->second), c->region, c->source_text)) {
      ++narrowed;
      continue;
    }
    PLEK_DEBUG("BAD node must be placed in VPIN bank?!? node={} xr_id={} xr={} name={}", node->get_id(), c->region,
               region->name, short_name(node));
  }
  return narrowed;
}

void log_trim(const std::string& name, const DEV_BOX& from, const DEV_BOX& to)
{
  PLEK_DEBUG("trim region for partition={} orig={},{}-{},{} mod={},{}-{},{}", name, from.lx(), from.ly(), from.hx(),
             from.hy(), to.lx(), to.ly(), to.hx(), to.hy());
}

}  // namespace

size_t dnc_trim_regions(const PARTITION_INFO& grid)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_trim_regions", "DNC");
  const auto [columns, rows] = grid.get_grid_size();
  // Both trims pick the edges to move from a partition's number alone, which only works when the
  // partitions lie along one axis.
  if (columns != 1 && rows != 1) {
    PLEK_DEBUG("dnc_trim_regions not supported yet! px={} py={}", columns, rows);
    return 0;
  }
  NLX_LOCATION_CONSTRAINTS* table = constraint_table();
  if (!table) return 0;
  size_t narrowed = 0;
  // Slot 0 of `pnames` is not a partition, so this is the number of partitions and also the last
  // index.
  const int n = int(grid.pnames.size()) - 1;
  if (cfg_is_on("dnc_trim_regions_competitive", false)) {
    TRIM_MAP trim{{DNC_ROOT_REGION, DEV_BOX()}};
    int v = cfg_get_int_value("dnc_trim_regions_val", -1);
    int xmin = cfg_get_int_value("dnc_trim_regions_xmin", -1), xmax = cfg_get_int_value("dnc_trim_regions_xmax", -1);
    int ymin = cfg_get_int_value("dnc_trim_regions_ymin", -1), ymax = cfg_get_int_value("dnc_trim_regions_ymax", -1);
    // Bounds are derived from the clock sectors only if neither `dnc_trim_regions_val` nor
    // `dnc_trim_regions_xmin` is configured; -1 means not set.
    if (v == -1 && xmin == -1) {
      std::string why;
      const DNC_DEVICE_CACHE* device = dnc_init_device_cache(&why);
      const std::shared_ptr<const CLK::BLOCK_DB> clocks =
          device ? CLK::obtain_block_db(device->device, false) : nullptr;
      if (clocks) {
        const int nx = clocks->get_nx(), ny = clocks->get_ny();
        if (n == 4 && nx == 8) {
          const int k = cfg_get_int_value("dnc_trim_sectors_x", 2);
          // Within 1 to 3 the lower sector index stays below the upper one: k = 3 gives 3 and 4,
          // whereas k = 4 would give 4 and 3. Outside the range xmin stays -1 and the fixed margin
          // applies.
          if (k >= 1 && k <= 3) {
            xmin = clocks->get_xy_sector_boundaries(k, 0).first;
            xmax = clocks->get_xy_sector_boundaries(7 - k, 0).first - 1;
          }
        } else if (n == 2 && ny == 9) {
          ymin = clocks->get_xy_sector_boundaries(0, 2).second;
          // The minus one stops the span a tile before the boundary, since the high edge of a box
          // is inclusive.
          ymax = clocks->get_xy_sector_boundaries(0, 6).second - 1;
        } else if (n == 2 && ny == 6) {
          ymin = clocks->get_xy_sector_boundaries(0, 2).second;
          ymax = clocks->get_xy_sector_boundaries(0, 4).second - 1;
        }
      }
      // The margin for cases where no sector bounds were found, because there is no clock data or
      // no matching sector count.
      v = 50;
    }
    for (int p = 1; p <= n; ++p) {
      const DEV_BOX from = grid.regions[size_t(p)];
      DEV_BOX b = from;
      // With the margin of 50, partition 1 at y 0 to 199 becomes 50 to 199 and partition 2 at 200
      // to 399 becomes 200 to 349. With sector bounds, `ymin` and `ymax` replace those same two
      // edges.
      if (n == 2) {
        if (ymax == -1)
          p == 1 ? b.set_ly(b.ly() + v) : b.set_hy(b.hy() - v);
        else
          p == 1 ? b.set_ly(ymin) : b.set_hy(ymax);
      } else if (n == 4) {
        // All four partitions are cut at both x edges: 0 to 399 becomes 50 to 349 with the margin,
        // or exactly `xmin` to `xmax` with sector bounds.
        if (xmin == -1) {
          b.set_lx(b.lx() + v);
          b.set_hx(b.hx() - v);
        } else {
          b.set_lx(xmin);
          b.set_hx(xmax);
        }
      }
      log_trim(grid.pnames[size_t(p)], from, b);
      // Entered for other partition counts too, with the box unchanged, so that their nodes are
      // not reported as having no trim box.
      trim[grid.pnames[size_t(p)]] = b;
    }
    narrowed += apply_trim_map(trim, *table);
  }
  // Starts from the grid's boxes again, yet adds to the competitive trim because constraints are
  // intersected: 50 to 199 followed by 0 to 184 leaves 50 to 184. A node narrowed by both is
  // counted twice in the result.
  if (cfg_is_on("dnc_reserve_vpin_regions", false)) {
    GEN_PROFILER banks(PLEK_TAG, "dnc_reserve_vpin_regions", "DNC");
    TRIM_MAP trim{{DNC_ROOT_REGION, DEV_BOX()}};
    const int depth = cfg_get_int_value("plek_vpin_bank_depth", 15);
    for (int p = 1; p <= n; ++p) {
      const DEV_BOX b = dnc_banked_box(grid, p, depth);
      log_trim(grid.pnames[size_t(p)], grid.regions[size_t(p)], b);
      trim[grid.pnames[size_t(p)]] = b;
    }
    narrowed += apply_trim_map(trim, *table);
  }
  return narrowed;
}

// Recognises the flow's constraints by shape alone: a node's box must equal some partition's full
// or banked box exactly. A box narrowed in any other way, for instance by the competitive trim,
// matches neither and stays.
size_t remove_partition_region_constraints(const PARTITION_INFO& grid)
{
  // Has to be the depth used by `dnc_trim_regions`, or the banked boxes computed here will not
  // equal those on the nodes.
  const int depth = cfg_get_int_value("plek_vpin_bank_depth", 15);
  const auto [columns, rows] = grid.get_grid_size();
  if (columns != 1 && rows != 1) {
    PLEK_DEBUG("remove_partition_region_constraints not supported yet! px={} py={}", columns, rows);
    return 0;
  }
  NLX_LOCATION_CONSTRAINTS* table = constraint_table();
  std::string why;
  const DNC_DEVICE_CACHE* device = dnc_init_device_cache(&why);
  if (!table || !device) return 0;
  // Turns a box into a tuple of its corners, which gives the set an order to search by.
  auto key = [](const NLX_TILE_BOX& b) { return std::tuple(b.xmin, b.ymin, b.xmax, b.ymax); };
  std::set<std::tuple<int, int, int, int>> demote;
  for (int p = 1; p < int(grid.pnames.size()); ++p) {
    const DEV_BOX s = grid.regions[size_t(p)], d = dnc_banked_box(grid, p, depth);
    demote.insert(key(tile_box(s)));
    demote.insert(key(tile_box(d)));
    PLEK_DEBUG("shapes_to_demote partition={} sbox={},{}-{},{}, dbox={},{}-{},{}", grid.pnames[size_t(p)], s.lx(),
               s.ly(), s.hx(), s.hy(), d.lx(), d.ly(), d.hx(), d.hy());
  }
  const NLX_TILE_BOX whole{0, 0, device->device_width - 1, device->device_height - 1};
  size_t removed = 0;
  for (NLX_ATOM_NODE* node : dnc_all_nodes()) {
    const NLX_LOCATION_CONSTRAINT* c = table->get(node->get_id());
    if (!c || !demote.contains(key(PLEK_DNC_SERVICES::get_node_location_box(node)))) continue;
    // The region index is carried over, so the node remains a member and a later
    // `dnc_trim_regions` can narrow it again.
    table->set(node->get_id(), NLX_LOCATION_CONSTRAINT{whole, UINT32_MAX, c->region, "", c->source_text});
    ++removed;
  }
  PLEK_DEBUG("dnc_remove_partition_regions removed={}", removed);
  return removed;
}

}  // namespace PLEK_DNC
