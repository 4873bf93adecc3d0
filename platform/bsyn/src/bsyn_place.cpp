#include <algorithm>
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
