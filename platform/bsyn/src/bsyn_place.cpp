#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "bsyn_internal.h"
#include "dev/dev.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"

namespace {

// Atoms of the periphery: pads, IO buffers, PLLs and clock blocks; LAB
// logic, LUT-RAM, RAM and MAC slices are the core.
bool is_periphery(const NLX_ATOM_NODE* node)
{
  switch (nlx_node_site_class(node)) {
    case DEV_SITE_IO_PAD:
    case DEV_SITE_IO_IBUF:
    case DEV_SITE_IO_OBUF:
    case DEV_SITE_PLL:
    case DEV_SITE_CLKBUF:
    case DEV_SITE_CLK_PULSE:
    case DEV_SITE_CFG:
      return true;
    default:
      return false;
  }
}

std::vector<NLX_ATOM_NODE*> design_nodes(LUR& lur)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NODE* node : lur.design().netlist().nodes(NLX_TRAVERSE_FLATTEN))
    if (lur.is_alive(node) && nlx_node_site_class(node) >= 0) out.push_back(node);
  return out;
}

// The early-placement location of every placed atom becomes the middle of
// its tile; the number of atoms whose location changed.
int32_t record_early_locations(LUR& lur)
{
  int32_t changed = 0;
  for (NLX_ATOM_NODE* node : design_nodes(lur)) {
    const auto tile = bsyn::node_tile(lur, node);
    if (!tile) continue;
    const float x = float(tile->first) + 0.5f;
    const float y = float(tile->second) + 0.5f;
    float was_x = -1.0f, was_y = -1.0f;
    if (node->get_eplace_location(was_x, was_y) && was_x == x && was_y == y) continue;
    if (lur.set_eplace_location(node, x, y)) ++changed;
  }
  return changed;
}

}  // namespace

BSYN_RESULT bsyn_place_stage(LUR& lur, KEM_NETLIST& kem, BSYN_PLACE_STAGE stage)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  const bool early = stage == BSYN_PLACE_STAGE::EARLY_PLACEMENT;

  std::vector<uint32_t> to_place;
  int32_t core_left = 0;
  for (NLX_ATOM_NODE* node : design_nodes(lur)) {
    if (node->is_placed()) continue;
    if (!bsyn::changeable(node)) {
      r.error = fmt::format("{} is not placed and its partition may not be changed", node->get_string_hpath());
      return r;
    }
    if (early || is_periphery(node))
      to_place.push_back(node->get_id());
    else
      ++core_left;
  }

  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  auto fail = [&](const std::string& why) {
    if (const LUR_RESTORE_RESULT back = lur.restore_checkpoint(start); !back)
      r.error = fmt::format("{}; the design could not be taken back: {}", why, back.message);
    else
      r.error = why;
    r.after = r.before;
    return r;
  };
  if (!to_place.empty()) {
    const LUR_RESULT placed = lur.place_nodes(to_place);
    if (!placed.ok()) return fail(fmt::format("the placer could not place the atoms: {}", placed.message));
  }
  int32_t early_set = 0;
  if (early) early_set = record_early_locations(lur);
  // The placed atoms' connections (and any other pending ones) are routed;
  // connections of core atoms left for a later stage stay unrouted.
  if (!lur.get_pending_sinks().empty() || !lur.get_tainted_nets().empty()) {
    ++r.trials;
    const LUR_RESULT done = lur.implement(LUR_IMPLEMENT_ARGS{});
    if (!done.ok() && !(core_left > 0 && done.status == LUR_IMPLEMENT_INCOMPLETE_PLACEMENT))
      return fail(fmt::format("the design could not be routed after placement: {}", done.message));
  }
  r.placed_nodes = int32_t(to_place.size());
  r.after = bsyn_measure(kem);
  r.note = fmt::format("{} atom(s) placed", to_place.size());
  if (early) r.note += fmt::format(", {} early-placement location(s) set", early_set);
  if (core_left > 0) r.note += fmt::format(", {} core atom(s) left for the placer", core_left);
  r.ok = true;
  return r;
}

BSYN_RESULT bsyn_partition_stage(LUR& lur, KEM_NETLIST& kem, const PLACE_CUT_GRID& grid,
                                 const PLACE_PARTITION_OPTIONS& options, PLACE_PARTITION_RESULT* partition)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  PLACE_PARTITION_RESULT p = place_partition(lur.design(), grid, options);
  if (!p.ok()) {
    r.error = "the partitioner could not partition the design: " + p.error;
    return r;
  }
  int32_t changed = 0;
  for (size_t i = 0; i < p.atoms.size(); ++i) {
    NLX_ATOM_NODE* node = p.atoms[i];
    if (!lur.is_alive(node) || !bsyn::changeable(node)) continue;
    const DEV_BOX box = grid.cell_box(p.cell[i]);
    float x = float(box.lx() + box.hx() + 1) / 2.0f;
    float y = float(box.ly() + box.hy() + 1) / 2.0f;
    if (const auto tile = bsyn::node_tile(lur, node); tile && grid.cell_of(tile->first, tile->second) == p.cell[i]) {
      x = float(tile->first) + 0.5f;
      y = float(tile->second) + 0.5f;
    }
    float was_x = -1.0f, was_y = -1.0f;
    if (node->get_eplace_location(was_x, was_y) && was_x == x && was_y == y) continue;
    if (lur.set_eplace_location(node, x, y)) ++changed;
  }
  std::string loads;
  for (size_t c = 0; c < p.load.size(); ++c)
    loads += fmt::format("{}{}/{}", loads.empty() ? "" : " ", p.load[c], p.capacity[c]);
  r.note = fmt::format("{} atom(s) partitioned into {} cell(s) (core atoms/sites per cell: {}), {} of {} nets cut, {} "
                       "early-placement location(s) set",
                       p.atoms.size(), grid.cells(), loads, p.cut_nets, p.nets, changed);
  r.after = bsyn_measure(kem);
  r.ok = true;
  if (partition) *partition = std::move(p);
  return r;
}

BSYN_RESULT bsyn_clock_allocation(LUR& lur, KEM_NETLIST& kem)
{
  BSYN_RESULT r;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  const DEV_DIE_INFO* die = lur.die();
  if (!die) {
    r.error = "the design has no device";
    return r;
  }
  if (!lur.get_pending_sinks().empty() || !lur.get_tainted_nets().empty()) {
    r.error = "the design has edits that are not legalised yet (run \"eco legalize\" first)";
    return r;
  }
  // The clocks: drivers of global inputs of placed atoms, in netlist order,
  // with the sectors their sinks lie in.
  std::vector<NLX_ATOM_OTERM*> clocks;
  std::vector<std::set<int>> sectors;
  std::map<NLX_ATOM_OTERM*, size_t> index;
  for (NLX_ATOM_NODE* node : design_nodes(lur))
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      if (!in->is_global()) continue;
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src) continue;
      if (!bsyn::changeable(node) || !bsyn::changeable(src->get_my_node())) {
        r.error = fmt::format("the clock {} reaches {}, whose partition may not be changed",
                              src->get_string_hpath(), node->get_string_hpath());
        return r;
      }
      auto [it, fresh] = index.try_emplace(src, clocks.size());
      if (fresh) {
        clocks.push_back(src);
        sectors.emplace_back();
      }
      if (const auto tile = bsyn::node_tile(lur, node))
        if (const int k = die->get_sectors().sector_of(tile->first, tile->second); k >= 0) sectors[it->second].insert(k);
    }
  if (clocks.empty()) {
    r.note = "nothing to do: the design has no global clocks";
    r.ok = true;
    return r;
  }
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  for (NLX_ATOM_OTERM* clock : clocks)
    if (!lur.taint_oterm(clock)) {
      r.error = fmt::format("the clock {} cannot be ripped up: {}", clock->get_string_hpath(), lur.last_error());
      lur.restore_checkpoint(start);
      return r;
    }
  ++r.trials;
  const LUR_RESULT done = lur.implement(LUR_IMPLEMENT_ARGS{});
  if (!done.ok()) {
    const LUR_RESTORE_RESULT back = lur.restore_checkpoint(start);
    r.error = fmt::format("the clocks could not be allocated again: {}{}", done.message,
                          back ? std::string() : "; the design could not be taken back: " + back.message);
    return r;
  }
  size_t reached = 0;
  for (const std::set<int>& s : sectors) reached += s.size();
  r.after = bsyn_measure(kem);
  r.note = fmt::format("{} clock(s) allocated again over the sector clock network, reaching {} of {} sector(s) in all",
                       clocks.size(), reached, clocks.size() * size_t(die->get_sectors().count()));
  r.ok = true;
  return r;
}
