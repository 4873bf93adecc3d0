/*
 * Finds the live periphery atoms that have no location yet and passes them to the general placer,
 * which either places them or returns a plan. One helper collects the atoms for both routes and
 * for the completeness check, with a flag that decides whether PLLs and clock buffers take part.
 */
#include "place/periph_flow.h"

#include <vector>

#include "dev/dev_location.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"

namespace {

// The live periphery atoms of the design in the order they are placed: pads,
// IO buffers, then (with `clocks`) PLLs and clock buffers.
std::vector<NLX_ATOM_NODE*> periphery_atoms(const NLX_DESIGN& design, bool clocks)
{
  std::vector<NLX_ATOM_NODE*> pads, buffers, plls, clkbufs;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_deleted()) continue;
      if (n->is_io())
        (n->is_io_pad() ? pads : buffers).push_back(n);
      else if (clocks && n->is_pll())
        plls.push_back(n);
      else if (clocks && n->is_clkbuf())
        clkbufs.push_back(n);
    }
  for (auto* more : {&buffers, &plls, &clkbufs}) pads.insert(pads.end(), more->begin(), more->end());
  return pads;
}

}  // namespace

// Leaves PLLs and clock buffers out, so the completeness check below can still fail after a
// successful run.
PLACE_RESULT TUF_PERIPH_FLOW::early_place_load(NLX_DESIGN& design, const PLACE_CONFIG& config)
{
  std::vector<NLX_ATOM_NODE*> unplaced;
  for (NLX_ATOM_NODE* n : periphery_atoms(design, false))
    if (!n->is_placed()) unplaced.push_back(n);
  if (unplaced.empty()) return {};
  return place_atoms(design, unplaced, config);
}

PERIPH_PLAN TUF_PERIPH_FLOW::plan(NLX_DESIGN& design, const PLACE_ALLOWED& allowed, const PLACE_CONFIG& config)
{
  PERIPH_PLAN out;
  std::vector<NLX_ATOM_NODE*> unplaced;
  for (NLX_ATOM_NODE* n : periphery_atoms(design, true))
    if (!n->is_placed()) unplaced.push_back(n);
  if (unplaced.empty()) return out;
  PLACE_PLAN p = place_plan_atoms(design, unplaced, allowed, config);
  out.errors = std::move(p.errors);
  if (!out.ok()) return out;
  // Positions run parallel to the unplaced atoms. An atom with an illegal id is dropped, so the
  // plan can be shorter than the request without an error.
  for (size_t i = 0; i < unplaced.size(); ++i)
    if (p.positions[i] != DEV_ILLEGAL_GLOBAL_ID) out.positions.emplace_back(unplaced[i], p.positions[i]);
  return out;
}

// True for a design without periphery atoms.
bool TUF_PERIPH_FLOW::all_periphery_atoms_are_placed(const NLX_DESIGN& design)
{
  for (const NLX_ATOM_NODE* n : periphery_atoms(design, true))
    if (!n->is_placed()) return false;
  return true;
}
