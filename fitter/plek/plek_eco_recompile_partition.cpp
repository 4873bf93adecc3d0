// Partitions in the recompile: where a recompiled partition's logic may go,
// the tie-offs of partition inputs left without a driver, the clean-up of
// routing that no longer fits its connection, and the placement of new RAM
// slices with the other slices of their memory.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <tuple>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_eco_recompile_predicates.h"
#include "plek_eco_translator.h"
#include "plek_place_geometry.h"
#include "plek_place_node.h"
#include "plek_utils.h"
#include "x3n3/x3n3_units.h"
#include "zhd/zhd_env.h"

// The netlists are searched in the order all_netlists() gives them and the first hit is returned,
// so the caller need not know which partition holds the atom. The result is null when no netlist
// has the id.
NLX_ATOM_NODE* rr_atom_by_id(const NLX_DESIGN& design, uint32_t id)
{
  for (const NLX_ATOM_NETLIST* n : design.all_netlists())
    if (NLX_ATOM_NODE* a = n->get_atom_by_id(id)) return a;
  return nullptr;
}

// Partitions are told apart by parent netlist pointer. The node itself and hierarchical atoms do
// not count against the location, and an empty atom list gives true, so a free location serves any
// partition.
bool rr_location_serves_partition(const NLX_ATOM_NODE* node, const std::vector<NLX_ATOM_NODE*>& atoms)
{
  const NLX_ATOM_NETLIST* mine = node->get_parent_netlist();
  return std::all_of(atoms.begin(), atoms.end(), [&](const NLX_ATOM_NODE* a) {
    return a == node || a->is_hierarchical() || a->get_parent_netlist() == mine;
  });
}

// Handles the inputs of the black boxes in the top netlist and returns how many were tied. An
// input that already has a driver, or already is a constant, is left as it is and not counted.
size_t rr_tie_off_black_box_inputs(NLX_DESIGN& design)
{
  size_t tied = 0;
  NLX_ATOM_NETLIST& top = design.netlist();
  // The loop works on a copy of the box list, so the edits it makes to connections cannot disturb
  // the iteration.
  std::vector<NLX_ATOM_NODE*> boxes(top.blackboxes().begin(), top.blackboxes().end());
  for (NLX_ATOM_NODE* box : boxes) {
    // The netlist's ground output, else a ground output port of the box.
    NLX_ATOM_OTERM* gnd = top.get_gnd_oterm();
    // The fallback is looked for again for each box, because a ground port found by its name
    // suffix belongs to that box alone.
    if (!gnd) {
      NLX_ATOM_BLACKBOX bb(box);
      for (NLX_ATOM_OTERM* o : box->oterms())
        if (bb.get_name(o).ends_with("_mbx_glintrace_inst_gnd")) {
          gnd = o;
          break;
        }
    }
    for (NLX_ATOM_ITERM* t : box->iterms()) {
      // The flattened source looks through partition boundaries to the real driver, while the
      // local one stops at a port of this netlist. An input can therefore have a local source and
      // still be undriven, which is the case the disconnect below deals with.
      if (t->get_source(NLX_TRAVERSE_FLATTEN) || t->is_vcc_or_gnd()) continue;
      PLEK_DEBUG("XR: tie off node id={} gnd={}", box->get_id(), gnd ? int64_t(gnd->get_my_node()->get_id()) : -1);
      // An input that still reads a port leading nowhere leaves it.
      if (t->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(t);
      // Without a ground output the input takes the constant tie.
      if (gnd)
        nlx_connect(t, gnd);
      else
        t->set_gnd();
      ++tied;
    }
  }
  return tied;
}

// Lists the ports that have a reader at the time of the call, in the form rr_remove_unread_ports
// takes. A port that is already unread here is not listed, so passing this list on later limits
// the removal to ports that lost their readers in between.
std::vector<RR_BLOCK_PORT> rr_read_block_ports(NLX_DESIGN& design)
{
  std::vector<RR_BLOCK_PORT> out;
  for (const NLX_ATOM_NETLIST* netlist : design.all_netlists())
    for (NLX_ATOM_NODE* box : netlist->blackboxes()) {
      NLX_ATOM_BLACKBOX bb(box);
      for (size_t i = 0; i < bb.port_count(); ++i) {
        const std::string& name = bb.get_port_by_index(i);
        const NLX_ATOM_ITERM* in = bb.get_iterm(name);
        const NLX_ATOM_OTERM* o = bb.get_oterm(name);
        // Ports of both directions are left alone.
        if (in && o) continue;
        if (in) {
          // The readers of an input port are inside the block, so the fanout is taken from the
          // matching output term in there. The readers of an output port are outside, so its own
          // term is asked below.
          const NLX_ATOM_OTERM* inside = nlx_hier_get_equivalent_oterm(in);
          if (inside && inside->has_fanout(NLX_TRAVERSE_LOCAL)) out.push_back({box, name, true});
        } else if (o && o->has_fanout(NLX_TRAVERSE_LOCAL)) {
          out.push_back({box, name, false});
        }
      }
    }
  return out;
}

// Removes those listed ports that have no reader now and returns their number. Ports are
// identified by box and name, and their terms are looked up afresh in each pass, because the
// removals delete terms. The boxes in the list must still exist.
size_t rr_remove_unread_ports(PLEK_ECO_LUR& lur, const std::vector<RR_BLOCK_PORT>& ports)
{
  size_t removed = 0;
  std::vector<bool> gone(ports.size(), false);
  // Removing an input port can leave the output port feeding it unread.
  for (bool again = true; again;) {
    // Passes repeat until one removes nothing. Say the list holds output a of block A before input
    // b of block B, which a feeds: the first pass skips a, which is still read, and removes b; the
    // second finds a unread and removes it; the third changes nothing and ends the loop.
    again = false;
    for (size_t k = 0; k < ports.size(); ++k) {
      if (gone[k]) continue;
      const RR_BLOCK_PORT& p = ports[k];
      NLX_ATOM_BLACKBOX bb(p.box);
      // Only the term of the recorded direction is fetched. If the box no longer has it, both
      // pointers are null and the port is passed over.
      NLX_ATOM_ITERM* in = p.input ? bb.get_iterm(p.name) : nullptr;
      NLX_ATOM_OTERM* o = p.input ? nullptr : bb.get_oterm(p.name);
      NLX_ATOM_NODE* inner = nullptr;
      if (in) {
        const NLX_ATOM_OTERM* inside = nlx_hier_get_equivalent_oterm(in);
        // A port without a counterpart inside the block is left in place, as is one that is still
        // read.
        if (!inside || inside->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
        inner = inside->get_my_node();
      } else if (o) {
        const NLX_ATOM_ITERM* inside = nlx_hier_get_equivalent_iterm(o);
        if (!inside || o->has_fanout(NLX_TRAVERSE_LOCAL)) continue;
        inner = inside->get_my_node();
      } else {
        continue;
      }
      PLEK_DEBUG("RR remove unread {} port {} of block {}", p.input ? "input" : "output", p.name,
                 node_short_name(p.box));
      // The boundary port with its connection and routing, then the box's term.
      if (!lur.delete_atom(inner)) continue;
      if (in) {
        // Disconnecting takes this input out of its driver's fanout, which is what lets an output
        // port feeding it count as unread afterwards. The name is then cleared from the box before
        // the term goes, so that the box does not keep a pointer to a deleted term.
        if (in->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(in);
        bb.set_port_by_name(p.name, nullptr, nullptr);
        p.box->delete_input_term(in);
      } else {
        // An output port gets here with no local fanout, so there is nothing to disconnect first.
        bb.set_port_by_name(p.name, nullptr, nullptr);
        p.box->delete_output_term(o);
      }
      gone[k] = true;
      again = true;
      ++removed;
    }
  }
  return removed;
}

// Compares the recorded routing with the present netlist and placement, and calls `reroute` for
// each routed input whose route no longer fits. The counts separate unplaced atoms, inputs without
// a driver and routes hanging in another driver's tree; an input is counted when the callback
// returns true. Without routing all counts stay at their defaults.
RR_CLEANUP_COUNTS rr_cross_partition_cleanup(PLEK_ECO_LUR& lur, const std::function<bool(NLX_ATOM_ITERM*)>& reroute)
{
  RR_CLEANUP_COUNTS counts;
  const NLX_RE_ROUTING* routing = lur.env()->get_routing();
  if (!routing) return counts;
  const bool verbose = cfg_is_on("eco_rr_reroute_debug", false);
  NLX_ATOM_NETLIST& netlist = lur.env()->get_nlx_design().netlist();
  // The flattened walk from the top netlist reaches the atoms inside the partitions too, so
  // connections that cross a boundary are checked from the reading atom.
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (n->is_hierarchical()) continue;
    if (!n->is_placed()) {
      // An unplaced atom keeps no routing: neither its inputs' branches nor
      // the trees of its outputs.
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (routing->find_sink_record(t) >= 0 && reroute(t)) ++counts.unplaced;
      for (NLX_ATOM_OTERM* o : n->oterms()) {
        // The sinks of an unplaced driver may sit on placed atoms, so they are visited from the
        // driver's side as well. The sink record is looked up right before each call, so a branch
        // whose record is already gone is not handed over twice.
        if (routing->find_source_record(o) < 0) continue;
        for (NLX_ATOM_ITERM* sink : o->fanout(NLX_TRAVERSE_FLATTEN))
          if (routing->find_sink_record(sink) >= 0 && reroute(sink)) ++counts.unplaced;
      }
      continue;
    }
    for (NLX_ATOM_ITERM* t : n->iterms()) {
      const int32_t sink = routing->find_sink_record(t);
      // An input without a sink record has no route that could be wrong.
      if (sink < 0) continue;
      const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src) {
        if (verbose) PLEK_DEBUG("RR unroute disconnected: {}", get_iterm_name(t));
        counts.disconnected += reroute(t) ? 1 : 0;
        continue;
      }
      // The driver whose tree the route hangs in: back through routing
      // registers that carry no routing of their own.
      bool undriven = false;
      // Example: driver A feeds placed register R, and R feeds this input. If R has no source
      // record, the walk steps through R's D input to A, and the route's root is compared with A's
      // record. The walk also stops at an unplaced atom, which the test after the loop treats as a
      // mismatch.
      for (size_t steps = 0; src->get_my_node()->is_placed() && src->get_my_node()->is_volu_register() &&
                             routing->find_source_record(src) < 0;
           ++steps) {
        const NLX_ATOM_ITERM* d = src->get_my_node()->get_input_term_by_type(NLX_IPORT::D);
        const NLX_ATOM_OTERM* before = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
        // The step limit ends the walk if such registers form a ring. In that case, and when a D
        // input has no source, no driver can be named and the route is left alone.
        if (!before || steps > netlist.size(NLX_TRAVERSE_LOCAL)) {
          undriven = true;
          break;
        }
        src = before;
      }
      if (undriven) continue;
      // The route fits only if the root of its tree is the very record of the driver found above;
      // being connected in the netlist is not enough.
      if (!src->get_my_node()->is_placed() || routing->get_root(sink) != routing->find_source_record(src)) {
        if (verbose)
          PLEK_DEBUG("Remove invalid routing for iterm {}:{}:{} {}", unsigned(n->get_id()),
                     nlx_input_port_name(t->get_port_type()), t->get_literal_index(), node_short_name(n));
        counts.mismatched += reroute(t) ? 1 : 0;
      }
    }
  }
  return counts;
}

// ---------------------------------------------------------------- RAM groups

namespace {

constexpr int RR_RAM_SITES = 40;  // slices of a RAM block

// Gives the real driver across partition boundaries, so that two slices fed through different
// ports compare equal when the same output drives them. Null stands for both a missing input and
// an undriven one.
const NLX_ATOM_OTERM* block_wide_source(const NLX_ATOM_NODE* ram, uint16_t type)
{
  const NLX_ATOM_ITERM* t = ram->get_input_term_by_type(type, 0);
  return t ? t->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
}

// Places the unplaced slices of whole memories. For each group, collect_blocks first fills
// m_blocks; each unplaced slice then tries the block of the slice before it and after that the
// blocks in m_blocks by distance. Both ways go through place_at_gid, which holds all the tests and
// takes a refused placement back.
class RR_RAM_PLACER {
public:
  // The flag only selects the mode handed to the engine's legality check. Without a die or its
  // placement data m_place stays null, and place() returns before anything uses it.
  RR_RAM_PLACER(PLEK_ECO_LUR& lur, bool force_clock_check)
      : m_lur(lur), m_engine(lur.engine()), m_mode(force_clock_check ? 2 : 3)
  {
    m_die = m_engine.die();
    m_place = m_die ? m_die->get_place_info() : nullptr;
    if (!m_place) return;
    m_width = m_place->get_width();
    m_height = m_place->get_height();
  }

  // Returns the number of slices placed by this call. Slices that were placed before are not moved
  // or counted, but they guide the ones that follow them.
  size_t place(const std::vector<NLX_ATOM_NODE*>& nodes)
  {
    size_t placed = 0;
    if (!m_place) return 0;
    const std::vector<std::vector<NLX_ATOM_NODE*>> all = groups(nodes);
    std::set<std::pair<int, int>> touched;  // the blocks that received a slice here
    for (const std::vector<NLX_ATOM_NODE*>& group : all) {
      // Has to come before the slices are tried, since place_at_candidates reads the block list of
      // the current group.
      collect_blocks(group);
      // Starts empty for each group, so a memory does not continue in the block of the memory
      // before it.
      std::optional<std::tuple<int, int, int>> previous;
      for (NLX_ATOM_NODE* ram : group) {
        if (!ram->is_placed()) {
          if (place_after(ram, previous) || place_at_candidates(ram)) {
            ++placed;
            if (DEV_LOCATION at; m_die->get_location(ram->get_location_index(), &at)) touched.emplace(at.x, at.y);
          } else {
            PLEK_DEBUG("RRPP failed - RAM group {}: {} is left to the legaliser", rr_ram_logical_name(ram),
                       ram->get_id());
            // A slice that finds no place leaves `previous` as it was, so the next one still
            // continues after the last placed slice.
            continue;
          }
        }
        DEV_LOCATION loc;
        if (!m_die->get_location(ram->get_location_index(), &loc)) continue;
        // Set for slices that were already placed as well. With mem[0] at slice 5 of a block, an
        // unplaced mem[1] tries the first free slice from 6 on in that block.
        previous = std::tuple<int, int, int>{loc.x, loc.y, loc.n};
        PLEK_DEBUG("PLACED: ram_node={} gid={} loc={},{},{}", ram->get_id(), ram->get_location_index(), loc.x, loc.y,
                   loc.n);
      }
    }
    if (!all.empty()) PLEK_DEBUG("touched_rams locations={}", touched.size());
    // A block's settings follow from the slices it holds now.
    for (const auto& [x, y] : touched) {
      const std::vector<NLX_ATOM_NODE*> slices = slices_at(x, y);
      const X3N3_RAM_BLOCK_SETTINGS block = x3n3_ram_block_settings({slices.begin(), slices.end()});
      PLEK_DEBUG("RAM block X{}_Y{}: mode {}, {} bits, {} slices", x, y, block.mode, block.bits, block.slices);
    }
    return placed;
  }

private:
  // Groups of the RAM slices of one logical memory in one partition (netlist
  // order), for each memory with an unplaced slice among `nodes`; a group
  // also holds the memory's placed slices.
  std::vector<std::vector<NLX_ATOM_NODE*>> groups(const std::vector<NLX_ATOM_NODE*>& nodes)
  {
    // A vector searched linearly keeps the memories in the order they first appear in `nodes`; a
    // container sorted by this key would order them by netlist address, which can differ between
    // runs.
    std::vector<std::pair<NLX_ATOM_NETLIST*, std::string>> keys;
    for (NLX_ATOM_NODE* n : nodes)
      if (n->is_ram() && !n->is_placed()) {
        std::pair<NLX_ATOM_NETLIST*, std::string> key{n->get_parent_netlist(), rr_ram_logical_name(n)};
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
      }
    std::vector<std::vector<NLX_ATOM_NODE*>> out;
    for (const auto& [netlist, name] : keys) {
      out.emplace_back();
      // The whole netlist is scanned, so a group can hold unplaced slices that are not in `nodes`.
      // They are placed and counted like the others.
      for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_LOCAL))
        if (n->is_ram() && rr_ram_logical_name(n) == name) out.back().push_back(n);
    }
    return out;
  }

  uint32_t gid_at(int x, int y, int z) const { return uint32_t(m_place->get_location_id(0, x, y, z)); }

  // The atoms placed in the block at (x, y).
  std::vector<NLX_ATOM_NODE*> slices_at(int x, int y) const
  {
    // Atoms of any kind are returned, so a caller that needs RAM slices has to test for them.
    std::vector<NLX_ATOM_NODE*> out;
    for (int z = 0; z < RR_RAM_SITES; ++z)
      if (const uint32_t g = gid_at(x, y, z); g != DEV_ILLEGAL_GLOBAL_ID)
        for (NLX_ATOM_NODE* a : m_engine.get_atoms_at(g)) out.push_back(a);
    return out;
  }

  // The RAM blocks a group may take: inside the routed clock regions of the
  // group's clocks (all of them), never in the device's last column or row.
  void collect_blocks(const std::vector<NLX_ATOM_NODE*>& group)
  {
    std::vector<PLEK_BOX> clocks;
    bool restricted = false;
    for (const NLX_ATOM_NODE* n : group) {
      const std::vector<PLEK_BOX> boxes = get_node_clock_region_boxes(n);
      if (boxes.empty()) continue;
      // `restricted` tells "no limit yet" from a list of limits: the first slice with boxes sets
      // the list and later ones narrow it. Intersecting with the initial empty list would leave
      // nothing. Slices without clock boxes set no limit.
      clocks = restricted ? intersect_box_lists(clocks, boxes) : boxes;
      restricted = true;
      if (clocks.empty()) clocks = {PLEK_BOX()};
    }
    std::vector<RR_REGION_BOX> regions;
    for (const PLEK_BOX& b : clocks) regions.push_back({b.lx(), b.ly(), b.hx(), b.hy()});
    // An empty intersection holds no point.
    if (restricted && regions.empty()) regions.push_back({1, 1, 0, 0});
    const RR_LOCATION_TEST take = ram_block_location_in_boxes(m_width, m_height, *m_place, regions);
    // The list is rebuilt for each group, column by column; this order decides between equally
    // distant blocks later on.
    m_blocks.clear();
    for (int x = 0; x < m_width; ++x)
      for (int y = 0; y < m_height; ++y)
        if (take({x, y})) m_blocks.emplace_back(x, y);
  }

  // The first free slice of the previous slice's block after it.
  bool place_after(NLX_ATOM_NODE* ram, const std::optional<std::tuple<int, int, int>>& previous)
  {
    if (!previous) return false;
    const auto [x, y, z] = *previous;
    // Only the first free slice is tried, and a refusal there makes the caller go on to the
    // candidate blocks. After the last slice of a block (z = 39) the loop does not run.
    for (int k = z + 1; k < RR_RAM_SITES; ++k)
      if (const uint32_t gid = gid_at(x, y, k); gid != DEV_ILLEGAL_GLOBAL_ID && m_engine.get_atoms_at(gid).empty())
        return place_at_gid(ram, gid);
    return false;
  }

  // The first free slice of each RAM block, nearest the slice's placed
  // connections first; one try per block.
  bool place_at_candidates(NLX_ATOM_NODE* ram)
  {
    // One entry per connection, so an atom connected several times pulls harder. With one
    // connection at (10,4) and two at (14,4), block (12,4) costs 2+2+2 = 6 and block (14,4) costs
    // 4+0+0 = 4, so (14,4) is tried first.
    std::vector<std::pair<int, int>> targets;
    for (const NLX_ATOM_ITERM* t : ram->iterms())
      if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) add_target(targets, src->get_my_node());
    for (const NLX_ATOM_OTERM* o : ram->oterms())
      for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN)) add_target(targets, sink->get_my_node());
    std::vector<std::pair<int64_t, std::pair<int, int>>> order;
    for (const auto& b : m_blocks) {
      int64_t d = 0;
      for (const auto& t : targets) d += std::abs(b.first - t.first) + std::abs(b.second - t.second);
      order.emplace_back(d, b);
    }
    // Stable, so that equal distances keep the order of m_blocks. With no placed connection all
    // distances are 0 and the blocks are tried in that order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [d, b] : order)
      for (int z = 0; z < RR_RAM_SITES; ++z)
        if (const uint32_t gid = gid_at(b.first, b.second, z);
            gid != DEV_ILLEGAL_GLOBAL_ID && m_engine.get_atoms_at(gid).empty()) {
          if (place_at_gid(ram, gid)) return true;
          // The tests on partition, memory, block-wide inputs and block settings depend on what
          // the block holds, not on the slice number, so the search moves on to the next block.
          break;
        }
    return false;
  }

  // Atoms that are not placed yet have no position and add no pull.
  void add_target(std::vector<std::pair<int, int>>& targets, const NLX_ATOM_NODE* n) const
  {
    DEV_LOCATION loc;
    if (n->is_placed() && m_die->get_location(n->get_location_index(), &loc)) targets.emplace_back(loc.x, loc.y);
  }

  // The slice at `gid` when its block takes it: only slices of its own
  // memory and partition there, the block-wide inputs (clocks and enables)
  // from the same sources, block settings that the slices with this one
  // give (one mode, the port within the block's bits), and a legal location.
  bool place_at_gid(NLX_ATOM_NODE* ram, uint32_t gid)
  {
    // All tests that need no change of the placement come first, so a refusal by one of them
    // leaves nothing to take back.
    DEV_LOCATION loc;
    if (!m_die->get_location(gid, &loc)) return false;
    std::vector<NLX_ATOM_NODE*> there = slices_at(loc.x, loc.y);
    if (!rr_location_serves_partition(ram, there)) return false;
    const std::string name = rr_ram_logical_name(ram);
    // An empty block passes this loop untested, which is how a memory starts a new block.
    for (const NLX_ATOM_NODE* a : there) {
      if (!a->is_ram() || rr_ram_logical_name(a) != name) {
        PLEK_DEBUG("place_ram_at_gid: failed because logical_name mismatch! {} {}", ram->get_id(), gid);
        return false;
      }
      for (uint16_t type : {NLX_IPORT::RAM_CLK0, NLX_IPORT::RAM_CLK1, NLX_IPORT::RAM_ENA0, NLX_IPORT::RAM_ENA1})
        if (block_wide_source(ram, type) != block_wide_source(a, type)) {
          PLEK_DEBUG("place_ram_at_gid: failed because ram-wide input mismatch! {} {}", ram->get_id(), gid);
          return false;
        }
    }
    // The slice is not placed yet, so slices_at did not return it; it is added by hand to get the
    // settings the block would have with it.
    there.push_back(ram);
    if (const X3N3_RAM_BLOCK_SETTINGS block = x3n3_ram_block_settings({there.begin(), there.end()});
        !block.error.empty()) {
      PLEK_DEBUG("place_ram_at_gid: failed because the block's settings would not hold: {} {}: {}", ram->get_id(), gid,
                 block.error);
      return false;
    }
    if (!m_lur.set_location(ram, gid)) {
      PLEK_DEBUG("place_ram_at_gid: failed because location is occupied! {} {}", ram->get_id(), gid);
      return false;
    }
    // The engine checks a location with what it holds, so the slice has to be put there first.
    if (m_engine.check_placement_legality(gid, m_mode, false) != LUR_IMPLEMENT_SUCCESS) {
      PLEK_DEBUG("place_ram_at_gid: failed because location would be illegal! {} {}", ram->get_id(), gid);
      // Both callers pass unplaced slices, so clearing the location restores the state before the
      // try and the next candidate can be tested.
      m_lur.set_location(ram, DEV_ILLEGAL_GLOBAL_ID);
      return false;
    }
    return true;
  }

  PLEK_ECO_LUR& m_lur;
  LUR& m_engine;
  int m_mode;
  const DEV_DIE_INFO* m_die = nullptr;
  const RGV_PLACE_INFO* m_place = nullptr;
  int m_width = 0, m_height = 0;
  // The blocks open to the current group, refilled by collect_blocks.
  std::vector<std::pair<int, int>> m_blocks;
};

}  // namespace

// Only the last index is cut, and only when it is all digits: "a[1][2]" gives "a[1]", while
// "mem[]" and "mem[x]" stay whole. An atom without an instance name gives an empty string, so such
// slices of one netlist fall into one group.
std::string rr_ram_logical_name(const NLX_ATOM_NODE* ram)
{
  const ARX_INSTANCE_NAME* name = ram->get_instance_name();
  std::string path = name ? name->get_short_hpath() : std::string();
  // "mem[3]" is slice 3 of memory "mem".
  if (path.ends_with(']'))
    if (const size_t open = path.rfind('['); open != std::string::npos && open + 2 < path.size() &&
                                             std::all_of(path.begin() + long(open) + 1, path.end() - 1, ::isdigit))
      path.erase(open);
  return path;
}

// Slices that find no place stay unplaced; the result counts the ones placed, which can include
// slices of the same memories that are not in `nodes`.
size_t rr_place_ram_groups(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes, bool force_clock_check)
{
  GEN_PROFILER profile(PLEK_TAG, "rr_place_ram_groups");
  RR_RAM_PLACER placer(lur, force_clock_check);
  return placer.place(nodes);
}

// ---------------------------------------------------------------- partition fence

RR_PARTITION_FENCE::RR_PARTITION_FENCE(NLX_DESIGN& design, const DEV_DIE_INFO* die,
                                       const std::vector<NLX_ATOM_NODE*>& nodes)
{
  // With a single netlist there is no other partition to keep away from, so the constraints stay
  // untouched and the destructor has nothing to restore.
  if (design.all_netlists().size() < 2) return;
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;
  if (!place) return;
  const int width = place->get_width(), height = place->get_height();
  // The partitions (netlists) of the atoms on each tile.
  std::vector<std::vector<const NLX_ATOM_NETLIST*>> users(size_t(width) * size_t(height));
  for (NLX_ATOM_NODE* n : design.netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    DEV_LOCATION loc;
    if (n->is_hierarchical() || !n->is_placed() || !die->get_location(n->get_location_index(), &loc)) continue;
    // Keeps the index into `users` within the table. Tiles are stored column by column: with a
    // height of 50, tile (3,7) is entry 3*50+7 = 157.
    if (loc.x < 0 || loc.y < 0 || loc.x >= width || loc.y >= height) continue;
    auto& u = users[size_t(loc.x) * size_t(height) + size_t(loc.y)];
    if (std::find(u.begin(), u.end(), n->get_parent_netlist()) == u.end()) u.push_back(n->get_parent_netlist());
  }
  NLX_LOCATION_CONSTRAINTS& table = design.location_constraints();
  std::unordered_map<const NLX_ATOM_NETLIST*, int> region_of;
  for (const NLX_ATOM_NODE* n : nodes) {
    // An atom that already has a location constraint keeps it; the fence does not replace or
    // narrow it.
    if (n->is_hierarchical() || table.get(n->get_id())) continue;
    const NLX_ATOM_NETLIST* mine = n->get_parent_netlist();
    // The atoms of one netlist share one region, built when the first of them is met. The -1 is
    // replaced by the region's index before it is used.
    auto [it, fresh] = region_of.emplace(mine, -1);
    if (fresh) {
      // Runs of free tiles up each column, one box each.
      NLX_PLACE_REGION region;
      region.name = "recompile partition fence";
      for (int x = 0; x < width; ++x)
        for (int y = 0; y < height;) {
          auto free = [&](int yy) {
            const auto& u = users[size_t(x) * size_t(height) + size_t(yy)];
            // A tile without atoms is free for every partition, and one that holds atoms of this
            // partition alone is free for this partition.
            return std::all_of(u.begin(), u.end(), [&](const NLX_ATOM_NETLIST* o) { return o == mine; });
          };
          if (!free(y)) {
            ++y;
            continue;
          }
          // Example: in a column of height 6 with another partition's atom at y = 2, the runs give
          // the boxes y 0 to 1 and y 3 to 5.
          int top = y;
          while (top + 1 < height && free(top + 1)) ++top;
          region.boxes.push_back({x, y, x, top});
          y = top + 1;
        }
      // The table is copied once, just before its first change, so the copy holds no fence region.
      if (!m_kept) m_kept = table;
      it->second = table.add_region(std::move(region));
    }
    NLX_LOCATION_CONSTRAINT c;
    c.region = it->second;
    c.location_text = "tiles without another partition's logic";
    table.set(n->get_id(), std::move(c));
  }
  // Set only if the table was changed, which is what the destructor goes by.
  if (m_kept) m_design = &design;
}

// Puts back the whole table as it was before the fence, so constraints that others add while the
// fence exists are dropped too. The design has to outlive the fence.
RR_PARTITION_FENCE::~RR_PARTITION_FENCE()
{
  if (m_design && m_kept) m_design->location_constraints() = std::move(*m_kept);
}
