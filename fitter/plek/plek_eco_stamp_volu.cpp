// remove_cross_partition_volu: pipeline registers placed in the routing that
// touch a partition boundary are taken out; their fan-outs are connected
// straight to their source, through the edit engine.
#include "plek_eco_stamp_volu.h"

#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "lur/lur.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

bool is_boundary_node(const NLX_ATOM_NODE* node) { return node && (node->is_port() || node->is_box()); }

std::vector<NLX_ATOM_ITERM*> local_fanout(const NLX_ATOM_OTERM* oterm)
{
  std::vector<NLX_ATOM_ITERM*> out;
  for (NLX_ATOM_ITERM* i : oterm->fanout(NLX_TRAVERSE_LOCAL)) out.push_back(i);
  return out;
}

bool is_candidate(const NLX_ATOM_NODE* node)
{
  if (!node->is_volu_register()) return false;
  const uint32_t l = node->get_location_index();
  if (l == NLX_LOCATION_UNPLACED || (l & 0x80000000u) == 0) return false;
  bool touches = false;
  for (const NLX_ATOM_ITERM* i : node->iterms()) {
    if (i->is_global()) continue;
    const NLX_ATOM_OTERM* src = i->get_source(NLX_TRAVERSE_LOCAL);
    if (src && is_boundary_node(src->get_my_node())) touches = true;
  }
  const std::vector<NLX_ATOM_OTERM*> outs = node->oterms();
  if (outs.empty()) PLEK_INTERNAL_ERROR("oterm");
  const std::vector<NLX_ATOM_ITERM*> fanout = local_fanout(outs.front());
  size_t memory = 0;
  for (const NLX_ATOM_ITERM* f : fanout) {
    if (is_boundary_node(f->get_my_node())) touches = true;
    if (f->get_my_node()->is_ram()) ++memory;
  }
  // A register in front of a single memory input stays (the memory needs it).
  if (fanout.size() == 1 && memory == 1) return false;
  return touches;
}

}  // namespace

size_t remove_cross_partition_volu()
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* top = design ? design->get_top_partition() : nullptr;
  NLX_ATOM_NETLIST* netlist = top ? top->get_netlist() : nullptr;
  if (!netlist) return 0;
  size_t removed = 0;
  for (;;) {
    std::vector<NLX_ATOM_NODE*> candidates;
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
      if (is_candidate(node)) candidates.push_back(node);
    if (candidates.empty()) break;
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    for (NLX_ATOM_NODE* reg : candidates) {
      NLX_ATOM_ITERM* d = reg->get_input_term_by_type(DB_INPUT_PORT_TYPE(20));
      if (!d) PLEK_INTERNAL_ERROR("volu_iterm");
      const std::vector<NLX_ATOM_OTERM*> outs = reg->oterms();
      if (outs.empty()) PLEK_INTERNAL_ERROR("volu_oterm");
      const std::vector<NLX_ATOM_ITERM*> fanout = local_fanout(outs.front());
      NLX_ATOM_OTERM* src = d->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) PLEK_INTERNAL_ERROR("src_oterm");
      lur->disconnect(d, false);
      // The engine's term form: a sink may be a box or boundary-port term,
      // which the logical-port form refuses.
      for (NLX_ATOM_ITERM* f : fanout) {
        lur->disconnect(f, false);
        lur->engine().connect_to_driver(src, f, false, NLX_GLOBAL_NONE);
      }
      lur->delete_atom(reg);
      ++removed;
    }
  }
  return removed;
}

bool handle_remove_cross_partition_volu(Tcl_Interp*, const OBIK_ARGS&)
{
  const size_t removed = remove_cross_partition_volu();
  PLEK_DEBUG("remove_cross_partition_volu: {} registers removed", removed);
  return true;
}
