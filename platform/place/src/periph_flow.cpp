#include "place/periph_flow.h"

#include <vector>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"

namespace {

// The live IO atoms of the design, pads first, then the buffers.
std::vector<NLX_ATOM_NODE*> periphery_atoms(const NLX_DESIGN& design)
{
  std::vector<NLX_ATOM_NODE*> pads, buffers;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_deleted() || !n->is_io()) continue;
      (n->is_io_pad() ? pads : buffers).push_back(n);
    }
  pads.insert(pads.end(), buffers.begin(), buffers.end());
  return pads;
}

}  // namespace

PLACE_RESULT TUF_PERIPH_FLOW::early_place_load(NLX_DESIGN& design, const PLACE_CONFIG& config)
{
  std::vector<NLX_ATOM_NODE*> unplaced;
  for (NLX_ATOM_NODE* n : periphery_atoms(design))
    if (!n->is_placed()) unplaced.push_back(n);
  if (unplaced.empty()) return {};
  return place_atoms(design, unplaced, config);
}

bool TUF_PERIPH_FLOW::all_periphery_atoms_are_placed(const NLX_DESIGN& design)
{
  for (const NLX_ATOM_NODE* n : periphery_atoms(design))
    if (!n->is_placed()) return false;
  return true;
}
