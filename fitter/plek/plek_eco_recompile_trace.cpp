/*
 * Prints a placement in two passes over the same atoms: the first gathers the distinct LABs they
 * sit in and prints a summary of each, the second prints a line per atom.
 */
#include "plek_eco_recompile_trace.h"

#include <map>
#include <utility>

#include "dev/dev.h"
#include "dev/dev_device.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_place_node.h"
#include "plek_utils.h"

void rr_trace_placement(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  if (!msg_debug_enabled(PLEK_DEBUG_LEVEL)) return;
  const DEV_DIE_INFO* die = lur.engine().die();
  PLACE_DB* db = PLACE_DB::get();
  if (!die || !db) return;
  // Brings the placement database up to date before the LAB queries below read it.
  db->update(false);
  std::map<std::pair<int, int>, size_t> labs;  // in coordinate order
  for (const NLX_ATOM_NODE* n : nodes) {
    DEV_LOCATION loc;
    if (n->is_deleted() || !n->is_placed() || !die->get_location(n->get_location_index(), &loc)) continue;
    ++labs[{int(loc.x), int(loc.y)}];
  }
  for (const auto& [xy, count] : labs) {
    // Inputs and atoms are counted over everything the database holds in the LAB, so atoms outside
    // `nodes` count too.
    const auto [total, distinct] = rr_count_lab_inputs(db->get_atoms_at(xy.first, xy.second), die);
    PLEK_DEBUG("PLACEMENT: {},{} {} nodes, {} unique inputs, {} total inputs", xy.first, xy.second,
               db->get_atoms_at(xy.first, xy.second).size(), distinct, total);
  }
  for (const NLX_ATOM_NODE* n : nodes) {
    if (n->is_deleted()) continue;
    DEV_LOCATION loc;
    // A placed atom whose index the die cannot turn into a location also prints as UNPLACED.
    if (n->is_placed() && die->get_location(n->get_location_index(), &loc))
      PLEK_DEBUG("\tPLACEMENT_AT: {} {},{},{} {} {}", unsigned(n->get_id()), loc.x, loc.y, loc.n,
                 n->get_location_index(), node_short_name(n));
    else
      PLEK_DEBUG("UNPLACED: {} {}", unsigned(n->get_id()), node_short_name(n));
  }
}
