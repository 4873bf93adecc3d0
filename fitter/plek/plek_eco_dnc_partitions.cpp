// The cut of the design into the partitions of a divide-and-conquer split.
#include "plek_eco_dnc_partitions.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"
#include "place_db/place_db.h"
#include "plek_eco_add_node.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_keep.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace PLEK_DNC {

// Whether a crossing touches a global network on either side: the inner
// driver of its source or the inner sinks of its destination are global.
bool crossing_feeds_global(const NLX_ATOM_ITERM* crossing)
{
  auto global = [](const NLX_ATOM_ITERM* in) { return in->is_global() || in->get_global() == 1; };
  NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
  if (!src) PLEK_INTERNAL_ERROR("src_oterm");
  // The input pin inside the source block that feeds this output. Both ends of the crossing must
  // be hierarchical blocks, as a pin without an inner counterpart is an internal error here.
  NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(src);
  if (!inner) PLEK_INTERNAL_ERROR("inner_iterm");
  // Looks at the whole fanout of the inner driver, so a global sink elsewhere in the source
  // partition counts too. An undriven inner pin is tolerated and leaves the decision to the
  // destination side.
  if (NLX_ATOM_OTERM* driver = inner->get_source(NLX_TRAVERSE_LOCAL))
    for (NLX_ATOM_ITERM* fan : driver->fanout(NLX_TRAVERSE_LOCAL))
      if (fan && global(fan)) return true;
  NLX_ATOM_OTERM* inner_out = nlx_hier_get_equivalent_oterm(crossing);
  if (!inner_out) PLEK_INTERNAL_ERROR("inner_oterm");
  for (NLX_ATOM_ITERM* fan : inner_out->fanout(NLX_TRAVERSE_LOCAL))
    if (fan && global(fan)) return true;
  return false;
}

namespace {

// Whether the node's early-placement location, judged at its constraint's
// corner when it lies outside the constraint, is inside the box.
bool in_box(const NLX_ATOM_NODE* node, const PLEK_ECO_DNC::DNC_BOX& box)
{
  float fx = -1, fy = -1;
  // A node without a location, or with both coordinates negative, belongs to no box. Otherwise the
  // conversion below drops the fraction: 12.9 is judged as column 12.
  if (!node->get_eplace_location(fx, fy) || (fx < 0 && fy < 0)) return false;
  int x = int(fx), y = int(fy);
  TREN_ENV* env = TREN_ENV::get_env();
  if (const NLX_LOCATION_CONSTRAINT* c =
          env ? env->get_design()->get_atom_location_constraint(node->get_id()) : nullptr;
      c && c->has_locked()) {
    // Being outside in one direction replaces both coordinates. With a locked area of x 10..20 and
    // y 0..30, a location of 40,7 is judged at 10,0, although its y was in range.
    if (x < c->locked.xmin || x > c->locked.xmax || y < c->locked.ymin || y > c->locked.ymax) {
      x = c->locked.xmin;
      y = c->locked.ymin;
      PLEK_DEBUG("node={} xy={},{} cbox override", node->get_id(), x, y);
    }
  }
  // Both edges are inclusive, so boxes that do not overlap cannot both take the same location.
  return x >= box.lx() && x <= box.hx() && y >= box.ly() && y <= box.hy();
}

// The partitions of the design other than the top.
std::vector<const ZHD_PARTITION*> partitions_below_top()
{
  // Plain pointers into the design's own list, to be used while those partitions exist; without a
  // design the result is empty.
  std::vector<const ZHD_PARTITION*> out;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p && !p->is_top()) out.push_back(p.get());
  return out;
}

// The members of one cell's partition: the nodes the top-keep policy
// takes for its box, less those an earlier cell took (`taken` gets them).
std::vector<NLX_ATOM_NODE*> cell_members(int pid, const PLEK_ECO_DNC::PARTITION_INFO& grid,
                                         const DNC_TOP_KEEP_POLICY& policy,
                                         std::unordered_set<const NLX_ATOM_NODE*>* taken)
{
  const PLEK_ECO_DNC::DNC_BOX box = grid.regions[size_t(pid)];
  // The filter offers the policy the nodes that lie in the box and are still free. What comes back
  // is checked again below, since the returned list need not match the filter exactly.
  std::vector<NLX_ATOM_NODE*> members = policy.expand_partition_region_nodes(
      [&box, taken](NLX_ATOM_NODE* node) { return !taken->count(node) && in_box(node, box); });
  // Tests and claims in one step: the insert fails for a node an earlier cell took and for a
  // repeat within this list, so a node ends up in one cell at most.
  std::erase_if(members, [taken](const NLX_ATOM_NODE* node) { return !taken->insert(node).second; });
  return members;
}

// Refused, naming the partitions, when a partition would hold more core
// atoms than its share of all the partitions' core atoms, in proportion to
// its cell's core sites, by more than ini dnc_apl_max_imbalance percent.
DNC_STEP check_partition_shares(const PLEK_ECO_DNC::PARTITION_INFO& grid,
                                const std::vector<std::vector<NLX_ATOM_NODE*>>& members)
{
  DNC_BALANCE_GRID b;
  if (DNC_STEP s = dnc_balance_grid(&b); !s.ok) return s;
  std::vector<int64_t> capacity, load;
  std::vector<int> pids;
  int64_t atoms = 0;
  for (int pid = 1; pid <= grid.count(); ++pid) {
    const PLEK_ECO_DNC::DNC_BOX& box = grid.regions[size_t(pid)];
    // The cell is found by the box's lower corner. A partition without a matching cell is skipped
    // in all three vectors together, which keeps pids, capacity and load parallel.
    const int cell = b.grid.cell_of(box.lx(), box.ly());
    if (cell < 0 || size_t(cell) >= b.capacity.size()) continue;
    const auto& m = members[size_t(pid)];
    const int64_t core = std::count_if(m.begin(), m.end(), [](const NLX_ATOM_NODE* n) { return dnc_is_core_node(n); });
    pids.push_back(pid);
    capacity.push_back(b.capacity[size_t(cell)]);
    load.push_back(core);
    atoms += core;
  }
  std::vector<double> shares;
  // The returned indices are positions in the parallel vectors, not partition ids; pids[i]
  // translates them. After a skipped partition the two differ by more than the usual one.
  const std::vector<size_t> over = dnc_cells_over_share(capacity, load, b.percent, &shares);
  if (over.empty()) return {};
  std::string list, all;
  for (size_t i : over) {
    const PLEK_ECO_DNC::DNC_BOX& box = grid.regions[size_t(pids[i])];
    list += safe_format("{}the partition {} (x {}..{}, y {}..{}) would hold {} core atoms, its share is {:.0f}",
                        list.empty() ? "" : "; ", grid.pnames[size_t(pids[i])], box.lx(), box.hx(), box.ly(), box.hy(),
                        load[i], shares[i]);
  }
  // The refusal also lists the load of the partitions that are within their share, so that the
  // imbalance can be read from the message alone.
  for (size_t i = 0; i < pids.size(); ++i)
    all += safe_format("{}{} {}", all.empty() ? "" : ", ", grid.pnames[size_t(pids[i])], load[i]);
  return DNC_STEP::fail(
      safe_format("the early-placement locations do not give the partitions their shares of the design ({} core "
                  "atoms; at most {}% over a share in proportion to the cell's core sites, ini "
                  "dnc_apl_max_imbalance): {} (core atoms per partition: {}); no partition is made",
                  atoms, b.percent, list, all));
}

// The user's partitions dissolved for a cut, until kept: the end of a scope
// that did not keep them takes the dissolution back through the edit
// journal and sets again the settings it turned off.
class DISSOLVED_USER_PARTITIONS {
public:
  // The generation, the settings and the checkpoint are read before the dissolution. Taken
  // afterwards, they would describe the dissolved design and there would be nothing to go back to.
  DISSOLVED_USER_PARTITIONS() : m_generation(PLEK_ECO_LUR::generation())
  {
    for (const auto& setting : DNC_FLATTENED_DESIGN_SETTINGS)
      m_settings.emplace_back(setting.first, cfg_get_value(setting.first));
    // Without a journal m_before stays empty, and the destructor then puts back the settings
    // alone.
    if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance()) m_before = lur->get_checkpoint_id();
    dnc_dissolve_user_partitions();
  }
  ~DISSOLVED_USER_PARTITIONS()
  {
    if (m_kept) return;
    // A destructor is noexcept by default, so an exception that got out of here would end the
    // program; this one may also run while another exception unwinds the stack.
    try {
      // A checkpoint id is used only with the journal generation it was taken from; if the journal
      // was destroyed or replaced in between, the restore is left out.
      if (m_before && PLEK_ECO_LUR::exists() && PLEK_ECO_LUR::generation() == m_generation) {
        PLEK_ECO_LUR::get_instance()->restore_checkpoint(*m_before);
        // The restore changes which nodes and names exist, so lookups built on the dissolved
        // design must not be used further.
        mark_name_lookup_stale();
      }
      for (const auto& [key, value] : m_settings) cfg_set_value(key, value);
    } catch (...) {}
  }
  // Not copyable, because a second object would take the same dissolution back a second time, even
  // after keep() on the first.
  DISSOLVED_USER_PARTITIONS(const DISSOLVED_USER_PARTITIONS&) = delete;
  DISSOLVED_USER_PARTITIONS& operator=(const DISSOLVED_USER_PARTITIONS&) = delete;
  void keep() { m_kept = true; }

private:
  uint64_t m_generation;
  // The journal position just before the dissolution; empty when there was no journal.
  std::optional<LUR_CHECKPOINT_ID> m_before;
  // Key and earlier value of the settings in DNC_FLATTENED_DESIGN_SETTINGS.
  std::vector<std::pair<std::string, std::string>> m_settings;
  bool m_kept = false;
};

// One cell's partition of the given members; false with the reason (posted
// by the finalisation).
DNC_STEP create_one_partition(int pid, const PLEK_ECO_DNC::PARTITION_INFO& grid, std::vector<NLX_ATOM_NODE*> members)
{
  const std::string name = PLEK_ECO_DNC::dnc_partition_name(pid);
  TREN_ENV* env = TREN_ENV::get_env();
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!env || !lur) PLEK_INTERNAL_ERROR("tren_design");
  // The vector is taken by value, so the constant LUT can be added here without touching the
  // caller's list; from this point on there is at least one member.
  if (members.empty()) {
    // A cell without nodes is a partition too: of one constant LUT.
    std::string text;
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(text, "empty_box", nullptr, false);
    NLX_ATOM_NODE* gnd = create_lut(*lur, iname, &env->get_nlx_design().netlist(), 0, 0);
    if (!gnd) return DNC_STEP::fail(safe_format("the empty partition {} could not get its constant LUT", name));
    members.push_back(gnd);
  }
  PENDING_PARTITION pending;
  pending.design_serial = env->get_nlx_design().netlist().get_serial();
  for (NLX_ATOM_NODE* node : members) {
    pending.add_atom(node);
    PLEK_DEBUG("pid={} node={} name={}", pid, node->get_id(), node->get_string_hpath());
  }
  PLEK_DEBUG("assign {} nodes to partition pid={}", members.size(), pid);
  // The atoms have only been gathered so far; this call turns them into the partition. On failure
  // nothing here removes partitions made by earlier calls.
  if (!finalize_pending_partition(name, pending, true))
    return DNC_STEP::fail(safe_format("partition {} could not be made", name));
  return {};
}

// Gives every crossing whose source output has other sinks too an output
// port of its own on the source partition, driven from inside by the same
// driver: afterwards a partition output that feeds another partition
// feeds nothing else. The number of crossings moved.
int split_ports(const PLEK_ECO_DNC::PARTITION_INFO& grid)
{
  GEN_PROFILER profile(PLEK_TAG, "split_ports");
  // Pairs the old output with the new port. The work takes two passes: the first moves crossings
  // to new block outputs, the second connects the new ports to the drivers inside.
  std::vector<std::pair<NLX_ATOM_OTERM*, NLX_ATOM_NODE*>> made;
  // The crossings come as a finished list, so the rewiring in the loop does not disturb the walk
  // over the netlist.
  for (NLX_ATOM_ITERM* crossing : collect_partition_crossings(grid)) {
    NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    NLX_ATOM_NODE* from = src->get_my_node();
    NLX_ATOM_NODE* to = crossing->get_my_node();
    // The collection guarantees a partition on one end only; the other may be some other block,
    // and such a connection keeps its port.
    if (!from->is_box() || !to->is_box() || grid.get_partition_id(from) == -1 || grid.get_partition_id(to) == -1)
      continue;
    // The fanout is read anew for each crossing, after the earlier moves. An output with three
    // crossings gives away the first two; the third then finds a fanout of 1 and keeps the
    // original port. If a sink in the top shares the output, the count stays above 1 for longer
    // and all three move.
    if (crossing_feeds_global(crossing) || src->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL)) continue;
    PLEK_DEBUG("src={} dst={} fanout={} port={}->{}", grid.get_partition_id(from), grid.get_partition_id(to),
               src->get_raw_fanout_count(), src->get_string_hpath(), to->get_string_hpath());
    NLX_ATOM_NETLIST* child = from->get_child_netlist();
    if (!child) PLEK_INTERNAL_ERROR("pnetlist");
    std::string text;
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(text, "eco_sf_oport", child->get_namespace(), false);
    if (!iname) PLEK_INTERNAL_ERROR("bp_iname");
    NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(from->get_device_family(), false);
    if (!port) PLEK_INTERNAL_ERROR("output_bp");
    port->set_instance_name(iname);
    // The port must be named and inside the child netlist before the block's output is created,
    // because that output is tied to it by the unit name.
    child->add_node(port);
    NLX_ATOM_OTERM* out = NLX_ATOM_BLACKBOX(from).create_port_oterm(iname->get_unit_name());
    if (!out) PLEK_INTERNAL_ERROR("bbox_oterm");
    // An input has one source, so the crossing leaves the old output before it joins the new one.
    crossing->disconnect_from_source(2);
    out->insert_fanout(crossing);
    made.emplace_back(src, port);
  }
  for (const auto& [src, port] : made) {
    // The old output still leads to the right driver, even if its crossings have moved: its inner
    // pin was not touched in the first pass.
    NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(src);
    if (!inner) PLEK_INTERNAL_ERROR("inner_iterm");
    NLX_ATOM_OTERM* driver = inner->get_source(NLX_TRAVERSE_LOCAL);
    if (!driver) PLEK_INTERNAL_ERROR("inner_src_oterm");
    const std::vector<NLX_ATOM_ITERM*> ins = port->iterms();
    if (ins.empty() || !ins.front()) PLEK_INTERNAL_ERROR("new_bp_iterm");
    // The new port must still be undriven, or the insertion below would give its input a second
    // source.
    if (ins.front()->get_source(NLX_TRAVERSE_LOCAL)) PLEK_INTERNAL_ERROR("new_bp_iterm->get_source() == nullptr");
    driver->insert_fanout(ins.front());
  }
  // New ports mean new names; without a move the lookup remains valid and is not rebuilt for
  // nothing.
  if (!made.empty()) mark_name_lookup_stale();
  return int(made.size());
}

}  // namespace

DNC_STEP check_can_create_partitions()
{
  // Only partitions of an earlier split stand in the way. The user's own are no obstacle, since
  // the cut dissolves them itself.
  for (const ZHD_PARTITION* p : partitions_below_top())
    if (PLEK_ECO_DNC::is_dnc_partition(p))
      return DNC_STEP::fail(
          safe_format("the design is split already (it has the partition {}); load it again to "
                      "split it anew",
                      p->get_name()));
  return {};
}

void dnc_record_partition_membership()
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return;
  const OWLT::DETAIL::DEFINITION* def = dnc_partition_id_trait();
  if (!def) PLEK_INTERNAL_ERROR("dnc_partition_id");
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  for (const auto& p : design->partitions()) {
    if (!p || p->is_top() || !PLEK_ECO_DNC::is_dnc_partition(p.get()) || !p->get_netlist()) continue;
    // Skips the four characters of "dcp_" and reads the id behind them; the is_dnc_partition test
    // above must come first, as substr throws on a name shorter than that.
    const std::optional<int> number = dnc_leading_int(p->get_name().substr(4));
    if (!number || *number <= 0) PLEK_INTERNAL_ERROR("pi > 0");
    // Stores the id less one, so the trait counts from 0 while the grid counts from 1: the atoms
    // of dcp_3 get the value 2. Boundary ports get no value.
    for (NLX_ATOM_NODE* node : p->get_netlist()->nodes(NLX_TRAVERSE_LOCAL))
      if (!node->is_port()) table.set_value(*def, node, int32_t(*number - 1));
  }
}

DNC_STEP create_partitions_from_eplace_locations(PLEK_ECO_DNC::PARTITION_INFO* grid, bool judge_shares)
{
  GEN_PROFILER profile(PLEK_TAG, "create_partitions_from_eplace_locations");
  *grid = PLEK_ECO_DNC::PARTITION_INFO();
  // Both refusals come before the first edit, so they leave the design and the settings untouched.
  if (!grid->ok()) return DNC_STEP::fail("no partition grid: " + grid->error);
  if (DNC_STEP s = check_can_create_partitions(); !s.ok) return s;
  {
    // The user's own partitions give their nodes back to the top first.
    // Every cell's members are known before the first partition is made, so
    // that a cut refused for its shares changes nothing: the user's
    // partitions come back as they were.
    DISSOLVED_USER_PARTITIONS dissolved;
    // Built after the dissolution, so the policy sees the nodes of the former user partitions in
    // the top.
    const DNC_TOP_KEEP_POLICY policy;
    // One slot more than there are partitions, so that the id is the index; slot 0, the top, stays
    // empty.
    std::vector<std::vector<NLX_ATOM_NODE*>> members(size_t(grid->count()) + 1);
    std::unordered_set<const NLX_ATOM_NODE*> taken;
    // Ids run upwards and share `taken`, so a node that two cells could claim goes to the lower
    // id.
    for (int pid = 1; pid <= grid->count(); ++pid) members[size_t(pid)] = cell_members(pid, *grid, policy, &taken);
    // Returning from here ends the scope of `dissolved` without keep(), and its destructor puts
    // the user's partitions and settings back.
    if (judge_shares)
      if (DNC_STEP s = check_partition_shares(*grid, members); !s.ok) return s;
    // The point of no return: a failure in the loop below is reported, but the user's partitions
    // are not brought back.
    dissolved.keep();
    for (int pid = 1; pid <= grid->count(); ++pid)
      if (DNC_STEP s = create_one_partition(pid, *grid, std::move(members[size_t(pid)])); !s.ok) return s;
  }
  // The crossings by kind, as a developer report (debug output only).
  const bool report = msg_debug_enabled(PLEK_DEBUG_LEVEL);
  if (report) (void)collect_partition_crossing_keys(*grid, "initial");
  // Runs before the route-throughs, which therefore find crossings that already have ports of
  // their own.
  if (cfg_is_on("dnc_split_ports", true)) {
    const int moved = split_ports(*grid);
    PLEK_DEBUG("split_ports: {} crossing(s) got a port of their own", moved);
  }
  // The inner setting serves as the default of the outer one: an explicit
  // dnc_only_adjacent_connections wins, otherwise dnc_flow_km decides, and with neither set the
  // step is skipped.
  if (cfg_is_on("dnc_only_adjacent_connections", cfg_is_on("dnc_flow_km", false))) {
    grid->route_throughs = create_route_throughs(*grid);
    if (report) (void)collect_partition_crossing_keys(*grid, "after_route_throughs");
  }
  // Comes after the steps that may still add nodes to the partitions, so that the record covers
  // their final content.
  if (cfg_is_on("dnc_record_membership", true)) dnc_record_partition_membership();
  if (report) (void)collect_partition_crossing_keys(*grid, "final");
  if (PLACE_DB* db = PLACE_DB::get()) db->update(true);
  // Starts a new journal generation, after which checkpoints of the old one no longer apply. This
  // must stay behind the scope of `dissolved`, whose restore depends on the old journal.
  PLEK_ECO_LUR::destroy();
  if (!PLEK_ECO_LUR::get_instance()) PLEK_INTERNAL_ERROR("lur");
  return {};
}

DNC_CROSSING_REPORT collect_partition_crossing_keys(const PLEK_ECO_DNC::PARTITION_INFO& grid, const std::string& tag)
{
  DNC_CROSSING_REPORT report;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !env->get_atom_netlist()) return report;
  // Atoms in the top and blocks that are no partition both count as 0; the max turns the lookup's
  // -1 into that.
  const auto pid_of = [&grid](const NLX_ATOM_NODE* node) {
    return node->is_box() ? std::max(0, grid.get_partition_id(node)) : 0;
  };
  const auto type_name = [](const NLX_ATOM_NODE* node) {
    return std::string(nlx_atom_type_name(node->get_atom_type()));
  };
  std::vector<const NLX_ATOM_NODE*> boxes;
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_LOCAL)) {
    const int d = pid_of(node);
    if (node->is_box() && d > 0) boxes.push_back(node);
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) continue;
      const int s = pid_of(src->get_my_node());
      // Counts each driven input at this level, also those with the same id on both ends, such as
      // {0, 0} within the top. The kinds further down cover differing ids only.
      ++report.partition_crossings[{s, d}];
      if (s == d) continue;
      // The sinks behind the input, and the driver behind the source.
      std::vector<const NLX_ATOM_ITERM*> sinks;
      // A block's input stands for the sinks behind it. One with three inner sinks adds 1 to
      // partition_crossings but 3 in total to the kinds.
      if (node->is_box()) {
        if (const NLX_ATOM_OTERM* inside = nlx_hier_get_equivalent_oterm(in))
          for (const NLX_ATOM_ITERM* f : inside->cfanout(NLX_TRAVERSE_LOCAL)) sinks.push_back(f);
      } else {
        sinks.push_back(in);
      }
      const NLX_ATOM_OTERM* driver = src;
      if (src->get_my_node()->is_box()) {
        // A missing inner pin is an internal error, whereas an inner pin without a driver is a
        // valid finding and is reported as DANGLING.
        const NLX_ATOM_ITERM* inside = nlx_hier_get_equivalent_iterm(src);
        if (!inside) PLEK_INTERNAL_ERROR("bp_iterm");
        driver = inside->get_source(NLX_TRAVERSE_LOCAL);
      }
      const std::string from = driver ? type_name(driver->get_my_node()) + "/" +
                                            nlx_output_port_name(DB_OUTPUT_PORT_TYPE(driver->get_port_type()))
                                      : std::string("DANGLING");
      for (const NLX_ATOM_ITERM* sink : sinks) {
        const std::string to = std::string(sink->is_global() || sink->is_global(1) ? "GLOBAL/" : "NON_GLOBAL/") +
                               nlx_input_port_name(DB_INPUT_PORT_TYPE(sink->get_port_type())) + "/" +
                               type_name(sink->get_my_node());
        // A connection from partition 1 to partition 3 gets a key that starts with "P1P3:", and
        // one out of the top starts with "P0".
        ++report.kinds[safe_format("P{}P{}:{}->{}", s, d, from, to)];
      }
    }
  }
  for (const auto& [key, count] : report.kinds) PLEK_DEBUG("CTDB-{}: {}={}", tag, key, count);
  // Inside each partition: its atoms' connections, boundary ports aside.
  for (const NLX_ATOM_NODE* box : boxes) {
    const int s = grid.get_partition_id(box);
    const NLX_ATOM_NETLIST* child = box->get_child_netlist();
    if (s <= 0 || !child) continue;
    for (const NLX_ATOM_NODE* node : child->cnodes(NLX_TRAVERSE_LOCAL)) {
      if (node->is_port()) continue;
      for (const NLX_ATOM_ITERM* in : node->iterms()) {
        // Adds to the {s, s} entry, which the outer loop may have begun if a partition feeds
        // itself through the top. Connections to or from a boundary port are left out, as they
        // lead across the border.
        const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
        if (src && !src->get_my_node()->is_port()) ++report.partition_crossings[{s, s}];
      }
    }
  }
  for (const auto& [key, count] : report.partition_crossings)
    PLEK_DEBUG("PARTITION_CROSSINGS={} key={},{} count={}", tag, key.first, key.second, count);
  return report;
}

std::vector<NLX_ATOM_ITERM*> collect_partition_crossings(const PLEK_ECO_DNC::PARTITION_INFO& grid)
{
  std::vector<NLX_ATOM_ITERM*> out;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return out;
  // A connection between two partitions is met twice, from the input of one and from the fanout of
  // the other. The set keeps the first meeting, and the vector keeps the netlist's order.
  std::unordered_set<NLX_ATOM_ITERM*> seen;
  for (NLX_ATOM_NODE* node : env->get_nlx_design().netlist().nodes(NLX_TRAVERSE_LOCAL)) {
    if (!node->is_box() || grid.get_partition_id(node) == -1) continue;
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      NLX_ATOM_OTERM* src = in ? in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
      if (src && src->get_my_node() && src->get_my_node()->is_box() && seen.insert(in).second) out.push_back(in);
    }
    for (NLX_ATOM_OTERM* o : node->oterms()) {
      if (!o) continue;
      // Looking from the output side as well finds the inputs of blocks that are no partition,
      // which the outer loop passes over.
      for (NLX_ATOM_ITERM* fan : o->fanout(NLX_TRAVERSE_LOCAL))
        if (fan && fan->get_my_node() && fan->get_my_node()->is_box() && seen.insert(fan).second) out.push_back(fan);
    }
  }
  PLEK_DEBUG("collect_partition_crossings: {}", out.size());
  return out;
}

DNC_SPLIT_CENSUS dnc_split_census(const PLEK_ECO_DNC::PARTITION_INFO& grid)
{
  DNC_SPLIT_CENSUS c;
  // One counter per id with the top at 0; the sizes agree because pnames has an entry for the top
  // too.
  c.atoms.assign(grid.pnames.size(), 0);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return c;
  // The checks of a sound split (no atom in two partitions, every
  // connection from outside through a port) walk every input and hash every
  // atom: they are made for the developer report only.
  const bool checks = msg_debug_enabled(PLEK_DEBUG_LEVEL);
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  auto count_netlist = [&](NLX_ATOM_NETLIST* netlist, int pid) {
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
      // Blocks are containers, and their content is counted through their own partition, so
      // counting them here would add atoms that do not exist.
      if (node->is_hierarchical()) continue;
      ++c.atoms[size_t(pid)];
      if (!checks) continue;
      if (!seen.insert(node).second) ++c.atoms_twice;
      if (pid == 0) continue;
      // A connection from outside the partition enters through a port.
      for (NLX_ATOM_ITERM* in : node->iterms()) {
        // The flattened source is the real driver across the hierarchy. If it lives in this same
        // netlist the connection is internal and needs no port.
        NLX_ATOM_OTERM* real = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
        if (!real || real->get_my_node()->get_parent_netlist() == netlist) continue;
        // Seen locally, an outside driver must appear as a boundary port; an input with no local
        // source at all counts as unported too.
        NLX_ATOM_OTERM* local = in->get_source(NLX_TRAVERSE_LOCAL);
        if (!local || !local->get_my_node()->is_port()) ++c.unported;
      }
    }
  };
  for (const auto& p : design->partitions()) {
    if (!p || !p->get_netlist()) continue;
    // Partitions are matched by name; one that the grid does not know gives -1 and is left out, as
    // it has no counter.
    const int pid = p->is_top() ? 0 : grid.get_partition_id(p->get_name());
    if (pid < 0) continue;
    count_netlist(p->get_netlist(), pid);
  }
  // Counted whether or not the checks are on, whereas atoms_twice and unported are filled only for
  // the developer report.
  c.crossings = int(collect_partition_crossings(grid).size());
  if (checks)
    PLEK_DEBUG(
        "dnc_split census: {} atom(s) in more than one partition, {} connection(s) from outside a partition "
        "not through a port",
        c.atoms_twice, c.unported);
  return c;
}

}  // namespace PLEK_DNC
