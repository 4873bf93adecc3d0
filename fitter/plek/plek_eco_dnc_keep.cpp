// Divide-and-conquer split: the top-keep policy and partition membership
// expansion.
#include "plek_eco_dnc_keep.h"

#include <optional>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/cut_atom.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// The settings read once per process (at the first policy, the first
// partitionable test and the first expansion).
struct KEEP_SETTINGS {
  bool expand_periph_ip = true;        // plek_eco_stamp_expand_periph_ip
  bool top_fx_macro = true;            // dnc_top_fx_macro
  bool keep_global_drivers = true;     // plek_eco_stamp_keep_global_drivers
  // Read only when keep_global_drivers is on; it then keeps the whole fan-in cone of a driver and
  // not just the driver.
  bool expand_global_drivers = false;  // plek_eco_stamp_expand_global_drivers
};
struct PARTITIONABLE_SETTINGS {
  bool periphery_force_top = true;  // dnc_periphery_force_top
  bool allow_placed_volu = true;    // dnc_allow_placed_volu
};
struct EXPAND_SETTINGS {
  bool expand_volu = true;       // plek_eco_stamp_expand_volu
  bool keep_clkgate_ena = true;  // dnc_keep_clkgate_ena
};

// An empty optional means "not read yet". The three caches are function-local statics, so they
// exist from their first use and can be emptied by forget_cached_settings.
std::optional<KEEP_SETTINGS>& keep_settings_cache()
{
  static std::optional<KEEP_SETTINGS> cache;
  return cache;
}
std::optional<PARTITIONABLE_SETTINGS>& partitionable_settings_cache()
{
  static std::optional<PARTITIONABLE_SETTINGS> cache;
  return cache;
}
std::optional<EXPAND_SETTINGS>& expand_settings_cache()
{
  static std::optional<EXPAND_SETTINGS> cache;
  return cache;
}

// Returns a reference into the cache, which must not be held across a call of
// forget_cached_settings.
const KEEP_SETTINGS& keep_settings()
{
  auto& c = keep_settings_cache();
  if (!c) {
    c = KEEP_SETTINGS{};
    c->expand_periph_ip = cfg_is_on("plek_eco_stamp_expand_periph_ip", true);
    c->top_fx_macro = cfg_is_on("dnc_top_fx_macro", true);
    c->keep_global_drivers = cfg_is_on("plek_eco_stamp_keep_global_drivers", true);
    c->expand_global_drivers = cfg_is_on("plek_eco_stamp_expand_global_drivers", false);
  }
  return *c;
}
const PARTITIONABLE_SETTINGS& partitionable_settings()
{
  auto& c = partitionable_settings_cache();
  // The values are given by position, so their order must match the order of the struct's fields;
  // as both are bool, a swap would compile unnoticed.
  if (!c)
    c = PARTITIONABLE_SETTINGS{cfg_is_on("dnc_periphery_force_top", true), cfg_is_on("dnc_allow_placed_volu", true)};
  return *c;
}
const EXPAND_SETTINGS& expand_settings()
{
  auto& c = expand_settings_cache();
  // Positional as well: expand_volu first, then keep_clkgate_ena.
  if (!c) c = EXPAND_SETTINGS{cfg_is_on("plek_eco_stamp_expand_volu", true), cfg_is_on("dnc_keep_clkgate_ena", true)};
  return *c;
}

std::string short_name(const ARX_INSTANCE_NAME* name) { return name ? name->get_short_hpath() : std::string(); }
std::string short_name(const NLX_ATOM_NODE* node) { return short_name(node->get_instance_name()); }

// The markers match anywhere in the identifier, so a prefix or suffix around them does no harm.
// `fx_macro` decides whether the last marker counts at all.
bool has_periph_marker(const std::string& identifier, bool fx_macro)
{
  for (const char* marker : {"hollin_emif_", "hollin_iopll_", "hollin_lvds_"})
    if (identifier.find(marker) != std::string::npos) return true;
  return fx_macro && identifier.find("fx_macro") != std::string::npos;
}

// Null at any missing link (design, top partition or netlist); a policy built on null keeps
// nothing and expands to an empty region.
NLX_ATOM_NETLIST* current_top_netlist()
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  return top ? top->get_netlist() : nullptr;
}

// The fan-out sinks of an output in a walk mode, in list order.
template <class F>
void for_each_fanout(const NLX_ATOM_OTERM* oterm, int mode, F f)
{
  for (NLX_ATOM_ITERM* sink : oterm->fanout(mode)) f(sink);
}

}  // namespace

// The next question reads the ini keys again. A policy that already exists keeps the sets it built
// under the old settings, so it has to be constructed anew to follow a change.
void DNC_TOP_KEEP_POLICY::forget_cached_settings()
{
  keep_settings_cache().reset();
  partitionable_settings_cache().reset();
  expand_settings_cache().reset();
}

std::string DNC_TOP_KEEP_POLICY::get_atom_type_name(const NLX_ATOM_NODE* node)
{
  const char* name = nlx_atom_type_name(node->get_atom_type());
  return *name ? std::string(name) : std::string("UNKNOWN");
}

DNC_TOP_KEEP_POLICY::DNC_TOP_KEEP_POLICY() { build(current_top_netlist()); }

DNC_TOP_KEEP_POLICY::DNC_TOP_KEEP_POLICY(NLX_ATOM_NETLIST* netlist) { build(netlist); }

// Fills the two keep sets once, at construction: the instance names of periphery IPs, and the
// drivers of global signals. The membership tests and the expansion later only read them, so
// changes made to the netlist afterwards aren't seen.
void DNC_TOP_KEEP_POLICY::build(NLX_ATOM_NETLIST* netlist)
{
  m_netlist = netlist;
  const KEEP_SETTINGS& s = keep_settings();
  if (!netlist) return;
  const ARX_NAMESPACE* ns = netlist->get_namespace();
  const ARX_INSTANCE_NAME* root = ns ? ns->get_root() : nullptr;

  if (s.expand_periph_ip) {
    // Keeps the order in which the names were found, so that the log below doesn't depend on the
    // hash order.
    std::vector<const ARX_INSTANCE_NAME*> first_seen;
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
      // Only periphery atoms can make an entity a periphery IP; a matching name without such an
      // atom below it is not recorded.
      if (!CUT_ATOM_UTIL::must_be_in_periphery(node)) continue;
      const ARX_INSTANCE_NAME* iname = node->get_instance_name();
      if (!iname) PLEK_INTERNAL_ERROR("iname");
      const ARX_INSTANCE_NAME* parent = iname->get_parent();
      PLEK_DEBUG("CANDIDATE_PERIPH_NODE: id={} type={} entity={} name={}", node->get_id(), get_atom_type_name(node),
                 parent ? parent->get_identifier() : std::string(), short_name(iname));
      // The ancestors between the node's own name and the root.
      for (const ARX_INSTANCE_NAME* a = parent; a != root;) {
        if (!a) PLEK_INTERNAL_ERROR("parent_iname");
        if (has_periph_marker(a->get_identifier(), s.top_fx_macro)) {
          // The value counts the periphery atoms below the entity. Nested matches each count: an
          // atom under a `hollin_iopll_` entity inside a `hollin_emif_` entity adds one to both.
          if (uint64_t* count = m_periph_ips.lookup(a))
            ++*count;
          else {
            m_periph_ips.insert(a, 1);
            first_seen.push_back(a);
          }
        }
        a = a->get_parent();
      }
    }
    for (const ARX_INSTANCE_NAME* a : first_seen)
      PLEK_DEBUG("PERIPH_IP periph_nodes={} entity={} name={}", *m_periph_ips.lookup(a), a->get_identifier(),
                 short_name(a));
    PLEK_DEBUG("PERIPH_IP count={}", m_periph_ips.size());
  }

  if (s.keep_global_drivers) {
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL))
      for (const NLX_ATOM_ITERM* in : node->iterms()) {
        // An input is of interest if it is global or carries this global code; it is passed over
        // only when neither holds.
        if (!in->is_global() && in->get_global() != NLX_GLOBAL_CODE_1) continue;
        const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
        if (!src) continue;
        NLX_ATOM_NODE* driver = src->get_my_node();
        if (!driver) PLEK_INTERNAL_ERROR("src_node");
        // A driver usually feeds many global inputs; this makes the work below happen once for it.
        if (m_global_drivers.contains(driver)) continue;
        size_t added = 0;
        if (!s.expand_global_drivers) {
          m_global_drivers.insert(driver);
          added = 1;
        } else {
          // The fan-in cone, through registers, each node once.
          std::vector<const NLX_ATOM_NODE*> stack{driver};
          while (!stack.empty()) {
            const NLX_ATOM_NODE* n = stack.back();
            stack.pop_back();
            // A node already in the set had its own inputs pushed when it was inserted, so
            // stopping here loses nothing, and it also ends loops through registers.
            if (!m_global_drivers.insert(n)) continue;
            ++added;
            for (const NLX_ATOM_ITERM* t : n->iterms())
              if (const NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_LOCAL))
                if (d->get_my_node() && !m_global_drivers.contains(d->get_my_node())) stack.push_back(d->get_my_node());
          }
        }
        PLEK_DEBUG("Found global oterm {}:{} with {} support nodes name={}", driver->get_id(),
                   nlx_output_port_name(src->get_port_type()), added, short_name(src->get_instance_name()));
      }
  }
}

// Walks up from the node's own name, so every atom below a recorded entity belongs to the IP,
// ordinary logic included, and not just the periphery atoms that got it recorded.
bool DNC_TOP_KEEP_POLICY::is_in_periph_ip(const NLX_ATOM_NODE* node) const
{
  if (m_periph_ips.empty()) return false;
  for (const ARX_INSTANCE_NAME* a = node->get_instance_name(); a; a = a->get_parent())
    if (m_periph_ips.contains(a)) return true;
  return false;
}

bool DNC_TOP_KEEP_POLICY::is_global_driver(const NLX_ATOM_NODE* node) const { return m_global_drivers.contains(node); }

// True for a combinational cell with the VPIN bit whose inputs all lack a source and which reaches
// at least one clock-like sink. One such sink is enough, even if the others are plain data inputs.
// The fan-out is walked flattened, so sinks below hierarchy ports count too.
bool dnc_is_virtual_clock_input(const NLX_ATOM_NODE* node)
{
  if (!node->is_lcell_comb() || !node->test_bit(NLX_ATOM_BITS_VPIN)) return false;
  for (const NLX_ATOM_ITERM* in : node->iterms())
    if (in->get_source(NLX_TRAVERSE_LOCAL)) return false;
  for (const NLX_ATOM_OTERM* out : node->oterms())
    for (const NLX_ATOM_ITERM* sink : out->fanout(NLX_TRAVERSE_FLATTEN)) {
      const DB_INPUT_PORT_TYPE t = sink->get_port_type();
      if (t == NLX_IPORT::CLKBUF_IN || t == NLX_IPORT::PLL_REFCLK || t == NLX_IPORT::CLK || sink->is_global())
        return true;
    }
  return false;
}

// Decides whether a node may leave the top at all. The tests run in order: hierarchy never may,
// and with dnc_periphery_force_top off everything else may, placed or not. With it on, periphery
// atoms, virtual clock inputs and placed nodes stay.
bool dnc_node_is_partitionable(const NLX_ATOM_NODE* node)
{
  if (node->is_hierarchical()) return false;
  const PARTITIONABLE_SETTINGS& s = partitionable_settings();
  if (!s.periphery_force_top) return true;
  if (CUT_ATOM_UTIL::must_be_in_periphery(node)) return false;
  // A clock input that has no pad stays in the top as its pad would: in a
  // partition it would be emptied out of the other partitions' compiles,
  // which would then see their clock tied off.
  if (dnc_is_virtual_clock_input(node)) return false;
  // Has to come before the placement test, since it is the exception to it: a marked register may
  // go even when it is placed.
  if (s.allow_placed_volu && CUT_ATOM_UTIL::is_volu_marked_reg(node)) return true;
  return node->get_location_index() == NLX_LOCATION_UNPLACED;
}

// Any index that is negative as a signed number counts as unplaced, for example 0xFFFFFFFF, which
// becomes -1.
bool dnc_is_unplaced_volu_reg(const NLX_ATOM_NODE* node)
{
  return CUT_ATOM_UTIL::is_volu_marked_reg(node) && int32_t(node->get_location_index()) < 0;
}

// Follows a chain of unplaced marked registers backwards through their D inputs, nearest first,
// and ends with the first source that isn't one. For L -> R2 -> R1 -> iterm it returns the outputs
// of R1, R2 and L. If the direct source is no such register the result is empty.
std::vector<NLX_ATOM_OTERM*> collect_source_nodes(const NLX_ATOM_ITERM* iterm)
{
  std::vector<NLX_ATOM_OTERM*> out;
  NLX_ATOM_OTERM* src = iterm->get_source(NLX_TRAVERSE_LOCAL);
  if (!src || !dnc_is_unplaced_volu_reg(src->get_my_node())) return out;
  out.push_back(src);
  const NLX_ATOM_ITERM* d = src->get_my_node()->get_input_term_by_type(NLX_IPORT::D, 0);
  while (d) {
    NLX_ATOM_OTERM* next = d->get_source(NLX_TRAVERSE_LOCAL);
    if (!next) break;
    out.push_back(next);
    if (!dnc_is_unplaced_volu_reg(next->get_my_node())) break;
    d = next->get_my_node()->get_input_term_by_type(NLX_IPORT::D, 0);
  }
  return out;
}

// The forward counterpart: the ports of the registers passed and the sinks where their chains end.
// For R1 feeding R2 and a gate L it gives R1's D port, L's port, then R2's port. Sinks that the
// output drives directly, with no such register between, are not returned.
std::vector<NLX_ATOM_ITERM*> collect_fanout_nodes(const NLX_ATOM_OTERM* oterm)
{
  std::vector<NLX_ATOM_ITERM*> out, stack;
  for_each_fanout(oterm, NLX_TRAVERSE_LOCAL, [&](NLX_ATOM_ITERM* sink) {
    // The first step enters a register only through its D input; the steps below accept whichever
    // port is reached.
    if (sink->get_port_type() == NLX_IPORT::D && dnc_is_unplaced_volu_reg(sink->get_my_node())) stack.push_back(sink);
  });
  // Each register is entered once, so a loop of registers ends.
  ZTL_HASH_LITE_SET<const NLX_ATOM_NODE*> seen;
  while (!stack.empty()) {
    NLX_ATOM_ITERM* port = stack.back();
    stack.pop_back();
    // Recorded before the check for repeats, so a register reached by two ports is listed with
    // both but followed only once.
    out.push_back(port);
    const NLX_ATOM_NODE* reg = port->get_my_node();
    if (!seen.insert(reg)) continue;
    const std::vector<NLX_ATOM_OTERM*> outs = reg->oterms();
    if (outs.empty()) continue;
    // Only the register's first output is followed.
    for_each_fanout(outs.front(), NLX_TRAVERSE_LOCAL, [&](NLX_ATOM_ITERM* sink) {
      if (dnc_is_unplaced_volu_reg(sink->get_my_node()))
        stack.push_back(sink);
      else
        out.push_back(sink);
    });
  }
  return out;
}

// True when an output of the node drives the enable of a clock gate; with dnc_keep_clkgate_ena off
// it is false for all nodes.
bool has_use_kind_179_fanout(const NLX_ATOM_NODE* node)
{
  if (!expand_settings().keep_clkgate_ena) return false;
  for (const NLX_ATOM_OTERM* ot : node->oterms())
    for (const NLX_ATOM_ITERM* sink : ot->fanout(NLX_TRAVERSE_LOCAL))
      if (sink->get_my_node()->is_clock_gate() && sink->is_used_as(NLX_IPORT::CLK_GATE_ENA)) return true;
  return false;
}

namespace {

// The DSP cascade of a node: backwards along the cascade inputs, forwards
// along the cascade outputs, each node once.
std::vector<NLX_ATOM_NODE*> dsp_cascade(NLX_ATOM_NODE* n)
{
  static constexpr DB_INPUT_PORT_TYPE k_in[] = {244, 551, 2};
  static constexpr DB_OUTPUT_PORT_TYPE k_out[] = {227, 809, 0};
  // Shared by both directions and all port types, so a node found backwards also stops the forward
  // walk. The start node isn't entered beforehand, so a ring can return it as well.
  ZTL_HASH_LITE_SET<const NLX_ATOM_NODE*> visited;
  std::vector<NLX_ATOM_NODE*> cascade;
  for (DB_INPUT_PORT_TYPE t : k_in) {
    if (!n->has_input_of_type(t)) continue;
    const NLX_ATOM_ITERM* in = n->get_input_term_by_type(t, 0);
    if (!in || !in->is_connected(false)) continue;
    // The walk stays on one port type: each step looks for the same type on the node it has just
    // reached.
    for (NLX_ATOM_NODE* cur = n;;) {
      const NLX_ATOM_ITERM* port = cur->get_input_term_by_type(t, 0);
      if (!port || !port->is_connected(false)) break;
      const NLX_ATOM_OTERM* src = port->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src) break;
      NLX_ATOM_NODE* next = src->get_my_node();
      if (!next) PLEK_INTERNAL_ERROR("curr_mac_atom");
      if (!visited.insert(next)) break;
      cascade.push_back(next);
      cur = next;
    }
  }
  for (DB_OUTPUT_PORT_TYPE t : k_out) {
    if (!n->has_output_of_type(t)) continue;
    const NLX_ATOM_OTERM* port = n->get_output_term_by_type(t, 0);
    if (!port || !port->has_fanout(NLX_TRAVERSE_FLATTEN)) continue;
    while (port && port->has_fanout(NLX_TRAVERSE_FLATTEN)) {
      // Where a cascade output has several sinks, only the first is followed.
      const NLX_ATOM_ITERM* sink = port->get_first_fanout(NLX_TRAVERSE_FLATTEN);
      if (!sink) PLEK_INTERNAL_ERROR("fanout_iterm");
      NLX_ATOM_NODE* next = sink->get_my_node();
      if (!next) PLEK_INTERNAL_ERROR("curr_mac_atom");
      if (!visited.insert(next)) break;
      cascade.push_back(next);
      port = next->get_output_term_by_type(t, 0);
    }
  }
  return cascade;
}

}  // namespace

// Turns a region, given by `filter`, into the list of nodes to move into its partition. It sorts
// the nodes, settles global drivers, I/O and black boxes, then grows the list until structures
// that belong together are whole. `filter` must hold a callable, as an empty std::function throws
// when called. The result can therefore contain nodes the filter refuses.
std::vector<NLX_ATOM_NODE*> DNC_TOP_KEEP_POLICY::expand_partition_region_nodes(
    std::function<bool(NLX_ATOM_NODE*)> filter) const
{
  const EXPAND_SETTINGS& s = expand_settings();
  const bool debug = cfg_is_on("dnc_debug", false);
  std::vector<NLX_ATOM_NODE*> result;
  NLX_ATOM_NETLIST* netlist = m_netlist;
  if (!netlist) return result;

  // 1. First selection.
  std::vector<NLX_ATOM_NODE*> drivers, ios;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!filter(node)) continue;
    // The first test that matches decides. An I/O atom that also drives a global signal is
    // therefore judged by its neighbours in step 3 and not by its fan-out in step 2.
    if (!dnc_node_is_partitionable(node))
      PLEK_DEBUG("Keep periph_node {} {}", node->get_id(), short_name(node));
    else if (dnc_is_unplaced_volu_reg(node))
      PLEK_DEBUG("Keep rt_volu {} {}", node->get_id(), short_name(node));
    else if (is_in_periph_ip(node))
      PLEK_DEBUG("Keep periph_ip_node {} {}", node->get_id(), short_name(node));
    else if (has_use_kind_179_fanout(node))
      PLEK_DEBUG("Keep clk_gate_ena_driver {} {}", node->get_id(), short_name(node));
    else if (node->is_io())
      ios.push_back(node);
    else if (is_global_driver(node))
      drivers.push_back(node);
    else
      result.push_back(node);
  }

  // 2. Global drivers whose whole fanout is in the region.
  ZTL_HASH_LITE_SET<const NLX_ATOM_NODE*> region(result.size());
  // `region` mirrors `result` for quick lookup, so the steps that test membership see the nodes
  // taken so far.
  for (const NLX_ATOM_NODE* n : result) region.insert(n);
  for (NLX_ATOM_NODE* g : drivers) {
    // A driver with no fan-out stays true and joins. Drivers are tried once, in list order: one
    // that feeds another driver joins only if that one was taken before it.
    bool all_in = true;
    for (const NLX_ATOM_OTERM* ot : g->oterms()) {
      for (const NLX_ATOM_ITERM* sink : ot->fanout(NLX_TRAVERSE_FLATTEN))
        if (!region.contains(sink->get_my_node())) {
          all_in = false;
          break;
        }
      if (!all_in) break;
    }
    if (all_in) {
      result.push_back(g);
      region.insert(g);
    } else
      PLEK_DEBUG("Keep global_driver {} {}", g->get_id(), short_name(g));
  }

  // 3. I/O atoms next to the region, in at most five sweeps.
  bool sweep = !result.empty();
  // An I/O atom that joins counts at once for those after it. If A touches the region and B
  // touches only A, the order A, B takes one sweep and B, A takes two. A sweep that adds nothing
  // ends the loop early.
  for (int pass = 0; pass < 5 && sweep; ++pass) {
    sweep = false;
    for (NLX_ATOM_NODE* a : ios) {
      if (region.contains(a)) continue;
      bool next_to = false;
      for (const NLX_ATOM_ITERM* in : a->iterms())
        if (const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
            src && region.contains(src->get_my_node())) {
          next_to = true;
          break;
        }
      for (const NLX_ATOM_OTERM* ot : a->oterms()) {
        if (next_to) break;
        for (const NLX_ATOM_ITERM* sink : ot->fanout(NLX_TRAVERSE_LOCAL))
          if (region.contains(sink->get_my_node())) {
            next_to = true;
            break;
          }
      }
      if (!next_to) continue;
      result.push_back(a);
      region.insert(a);
      sweep = true;
    }
  }

  // 4. Black boxes with most of their nodes in the cell.
  if (!cfg_is_on("dnc_force_bbox_top", true))
    for (NLX_ATOM_NODE* box : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
      if (!box->is_box()) continue;
      const NLX_ATOM_NETLIST* child = box->get_child_netlist();
      if (!child) PLEK_INTERNAL_ERROR("pnetlist");
      size_t total = 0, inside = 0;
      for (NLX_ATOM_NODE* n : child->raw_nodes()) {
        if (n->is_deleted() || n->is_port() || n->is_box()) continue;
        ++total;
        if (filter(n)) ++inside;
      }
      // A strict majority: with 10 nodes, 6 inside take the box and 5 don't. A box without
      // countable nodes never qualifies.
      if (total > 0 && 2 * inside > total) {
        PLEK_DEBUG("Assign user partition {} to sector partition", short_name(box));
        result.push_back(box);
      }
    }

  // 5. Expansion passes until nothing more joins.
  const size_t pre = result.size();
  if (!result.empty()) {
    // Atoms whose chain has been handled, including members that were not allowed in, so that a
    // long chain is fetched once and not once per member.
    ZTL_HASH_LITE_SET<const NLX_ATOM_NODE*> chains;
    PLACE_DB* place_db = PLACE_DB::get();
    std::vector<NLX_ATOM_NODE*> added;
    // Takes a node into the region: `to` gets it when it joins.
    // A node met again costs a lookup only: the partitionable test may walk
    // a pin's fan-out.
    auto add_region_node = [&](NLX_ATOM_NODE* x, const char* tag, std::vector<NLX_ATOM_NODE*>& to) {
      if (region.contains(x)) return;
      // This is the only test made here. A node that step 1 held back for another reason, such as
      // a global driver, can still join as part of a chain or cascade.
      if (!dnc_node_is_partitionable(x)) {
        if (debug) PLEK_DEBUG("dnc_add_node={} not allowed: node={} name={}", tag, x->get_id(), short_name(x));
        return;
      }
      if (debug) PLEK_DEBUG("dnc_add_node={} ok: node={} name={}", tag, x->get_id(), short_name(x));
      region.insert(x);
      to.push_back(x);
    };
    // Ends because a node joins at most once and the netlist is finite. Each pass looks at the
    // whole list again.
    while (true) {
      added.clear();
      // The pass covers the nodes present at its start. New ones collect in `added`, so `result`
      // isn't resized while it is being indexed.
      const size_t end = result.size();
      for (size_t i = 0; i < end; ++i) {
        NLX_ATOM_NODE* n = result[i];
        // With expand_volu off, RAM and LUTRAM nodes still take in the registers ahead of their
        // inputs, but no fan-out is followed.
        if (s.expand_volu || n->is_ram() || n->is_lutram())
          for (const NLX_ATOM_ITERM* in : n->iterms())
            for (NLX_ATOM_OTERM* src : collect_source_nodes(in))
              add_region_node(src->get_my_node(), "volu_driver", added);
        if (s.expand_volu)
          for (const NLX_ATOM_OTERM* ot : n->oterms())
            for (NLX_ATOM_ITERM* sink : collect_fanout_nodes(ot))
              add_region_node(sink->get_my_node(), "volu_fanout", added);
        if (CUT_LCELL_UTIL::is_atom_part_of_chain(n) && !chains.contains(n))
          for (NLX_ATOM_NODE* c : CUT_LCELL_UTIL::get_atoms_in_chain(n)) {
            add_region_node(c, "chain", added);
            chains.insert(c);
          }
        if (n->is_mac())
          for (NLX_ATOM_NODE* c : dsp_cascade(n)) add_region_node(c, "dsp_chain", added);
      }
      result.insert(result.end(), added.begin(), added.end());
      // Atoms at the location of a newly taken node.
      if (place_db)
        for (const NLX_ATOM_NODE* x : added) {
          // Only a node with a real location can have neighbours at it.
          if (dnc_is_unplaced_volu_reg(x) || x->get_location_index() == NLX_LOCATION_UNPLACED) continue;
          const auto [px, py] = place_db->get_xy_from_gid(x->get_location_index());
          // UINT32_MAX marks an index that has no coordinates.
          if (px == UINT32_MAX || py == UINT32_MAX) continue;
          for (NLX_ATOM_NODE* y : place_db->get_atoms_at(int(px), int(py), PLACE_DB_BOTH)) {
            if (dnc_is_unplaced_volu_reg(y) || CUT_ATOM_UTIL::must_be_in_periphery(y)) continue;
            // Atoms of other netlists can share the location, but the region holds nodes of this
            // one only.
            if (y->get_parent_netlist() != netlist) continue;
            // Goes straight into `result`, as `added` is being walked here. These nodes get their
            // own expansion in the next pass, which is sure to come because `added` is not empty
            // when they are found.
            add_region_node(y, "lab", result);
          }
        }
      if (added.empty()) break;
    }
  }
  PLEK_DEBUG("region contains {} nodes (pre-expansion={})", result.size(), pre);
  return result;
}
