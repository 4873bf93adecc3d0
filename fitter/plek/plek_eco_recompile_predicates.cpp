/*
 * Builds the callbacks that filter device locations, inputs and partitions and that order inputs,
 * and holds two functions that do their work at once: one gathers tie-off LUTs, the other checks a
 * port symbol. The callbacks with captures hold references, so a change to a captured size, region
 * list, source set or count map shows in the next call. None of them changes the design.
 */
#include "plek_eco_recompile_predicates.h"

#include <algorithm>

#include "dev/dev.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "legality/gote_volu_manager.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_types.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

RR_LOCATION_TEST ram_block_location_in_boxes(const int& width, const int& height, const RGV_PLACE_INFO& place,
                                             const std::vector<RR_REGION_BOX>& regions)
{
  return [&width, &height, &place, &regions](ZTL::POINT<int> p) {
    // The range test comes before the grid lookup. With a width of 100, x may run from 0 to 98.
    if (p.x < 0 || p.y < 0) return false;
    // The last column and row are never candidates.
    if (p.x >= width - 1 || p.y >= height - 1) return false;
    const DEV_GID gid = place.get_location_id(1, p.x, p.y, 0);
    if (gid == DEV_GID(-1)) return false;
    const RGV_PLACE_BLOCK* block = place.get_place_block(gid);
    if (!block) return false;
    const int element = block->get_element_enum();
    if (element != DEV_ELEMENT_RAM_SMALL && element != DEV_ELEMENT_RAM && element != DEV_ELEMENT_RAM_SLICE) return false;
    if (regions.empty()) return true;
    for (const RR_REGION_BOX& box : regions)
      if (box.holds(p)) return true;
    return false;
  };
}

RR_ITERM_TEST global_iterm_without_core_clock(const GOTE_VOLU_MANAGER& volu)
{
  return [&volu](const NLX_ATOM_ITERM* t) { return t->is_global() && !volu.supports_core_atom_clock(t); };
}

RR_ITERM_TEST iterm_usage_kind_3()
{
  return [](const NLX_ATOM_ITERM* t) {
    const NLX_ATOM_NODE* node = t->get_my_node();
    const bool periphery = node->is_io() || node->is_clkbuf() || node->is_pll();
    return periphery && t->get_global() == NLX_GLOBAL_OFF;
  };
}

RR_ITERM_TEST local_iterm_fed_from_set(const std::unordered_set<const NLX_ATOM_OTERM*>& sources)
{
  return [&sources](const NLX_ATOM_ITERM* t) {
    if (sources.empty() || t->is_global()) return false;
    const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
    return src && sources.count(src) != 0;
  };
}

RR_PARTITION_TEST not_mbx_partition()
{
  return [](const ZHD_PARTITION& p) { return !p.is_mbx(); };
}

std::vector<NLX_ATOM_NODE*> rr_unused_port_tieoffs(const NLX_ATOM_NETLIST& debug_netlist)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (const NLX_ATOM_NODE* port : debug_netlist.cnodes(NLX_TRAVERSE_LOCAL)) {
    if (!port->is_port()) continue;
    std::vector<NLX_ATOM_NODE*> dangling;
    size_t others = 0;
    for (const NLX_ATOM_OTERM* o : port->oterms())
      for (const NLX_ATOM_ITERM* f : o->cfanout(NLX_TRAVERSE_LOCAL)) {
        NLX_ATOM_NODE* load = f->get_my_node();
        const auto& load_outs = load->oterms();
        // A LUT without outputs also counts as unread. The fan-out test uses the flattened view,
        // while the port's own loads are taken from the local one.
        const bool unread = std::none_of(load_outs.begin(), load_outs.end(),
                                         [](const NLX_ATOM_OTERM* t) { return t->has_fanout(NLX_TRAVERSE_FLATTEN); });
        if (load->is_lcell_comb() && unread) {
          if (std::find(dangling.begin(), dangling.end(), load) == dangling.end()) dangling.push_back(load);
        } else {
          ++others;
        }
      }
    // A port that feeds two dangling LUTs and one register gives both LUTs; a port that feeds the
    // two LUTs alone gives none.
    if (others > 0) out.insert(out.end(), dangling.begin(), dangling.end());
  }
  return out;
}

RR_ITERM_ORDER fewer_uses_first(const RR_ITERM_COUNTS& counts)
{
  return [&counts](const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b) {
    // An empty map makes all inputs equal, so a stable sort keeps their order. With slacks in the
    // map, -50 sorts before an input without an entry, which counts as 0, and +30 after it.
    if (counts.empty()) return false;
    auto count = [&](const NLX_ATOM_ITERM* t) {
      auto it = counts.find(t);
      return it == counts.end() ? 0 : it->second;
    };
    return count(a) < count(b);
  };
}

ZSYM_TYPED<ZSYM_NS_INPUT_PORT> check_symbol_namespace(ZSYM symbol)
{
  return ZSYM_TYPED<ZSYM_NS_INPUT_PORT>::from(symbol, PLEK_TAG);
}
