// The analytic placer: every unplaced atom of a design onto a legal
// location by quadratic placement with spreading, then legalisation.
//
// 1. The model is the annealing placer's (place_design): the unplaced LUTs
//    and registers packed into LAB clusters under the LAB rules
//    (place_pack), IO units, the other atoms, and the placed atoms as fixed
//    points. Carry-chain macros keep the start placement the annealer would
//    have (on free column runs near the middle) and act as fixed points.
// 2. Quadratic placement: the wirelength is the bound-to-bound net model
//    (every pin of a net tied to the net's two outermost pins in x, and
//    apart in y, with weight 2 / ((p - 1) * distance) times the net's
//    pin-count weight), plus, when criticalities are given, each timing
//    connection weighted by criticality^exponent. The two sparse systems
//    (x and y) are solved by preconditioned conjugate gradients; the net
//    model is linearised again around each solution.
// 3. Spreading (look-ahead legalisation in the manner of SimPL): each
//    object type is assigned to free sites of its type by recursive
//    bisection of the sites, which keeps the objects' order along the cut
//    and moves only what a side has no room for; the assigned sites then
//    pull each object (a pseudo net weighing a share of the object's own
//    connections, the share growing by `anchor_growth` per iteration)
//    in the next solve. The iterations stop when the legal and the
//    quadratic wirelength come within `gap` or after `iterations`.
//    With a floorplan scaling (`scaling`), the solves work on the
//    stretched floorplan (a connection across a cut line costs the line's
//    factor per tile crossed), and the bisection of the LAB sites cuts at
//    the scaling lines first, giving each side a share of the LAB clusters'
//    atoms in proportion to its free LAB sites (as far as they fit), so
//    every cell of the lines' grid gets its share of the logic.
// 4. The best legal assignment seen (wirelength plus timing cost) is the
//    placement; a short annealing at low temperature (`refine_effort`, 0:
//    none) then improves it locally. Location constraints are kept (the
//    objects of an area are legalised onto the sites inside it first).
//
// Deterministic: the same design and settings give the same placement.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "dev/dev_location.h"
#include "place/lab_rules.h"
#include "place/place_config.h"
#include "place/place_partition.h"
#include "place/placer.h"

class NLX_DESIGN;
class NLX_ATOM_NODE;

struct PLACE_ANALYTIC_OPTIONS {
  int iterations = 30;  // spreading iterations at most
  double gap = 0.08;    // stop when (legal - quadratic) / legal wirelength falls below this
  double anchor_weight =
      0.05;  // pull of the spreading targets in the first iteration, as a share of an object's own net weight
  double anchor_growth = 1.25;  // ... times this in each further iteration
  int cg_iterations = 300;      // conjugate-gradient steps per solve at most
  double refine_effort = 0.3;   // moves per temperature of the local annealing (x objects^(4/3)); 0: none
  bool write = true;            // write the locations to the atoms (else only report them)
  // Registers in the routing and LUT-RAMs (which only the incremental
  // placer takes) stay unplaced instead of refusing the design.
  bool leave_unplaceable = false;
  // Early placement's floorplan scaling (none: empty).
  PLACE_FLOORPLAN_SCALING scaling;
  // The x and y systems solved side by side, x on a thread of its own (each
  // axis reads its own positions alone: the same placement either way).
  bool parallel_axes = true;
};

struct PLACE_ANALYTIC_RESULT {
  PLACE_RESULT place;  // errors (nothing placed when not empty), counts, wirelength
  // Every atom this run placed with its location, in the order written.
  std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>> locations;
  int iterations = 0;               // spreading iterations run
  double quadratic_wirelength = 0;  // half-perimeter wirelength of the last quadratic solution (tiles)
  double legal_wirelength = 0;      // ... of the best legal assignment, before the local annealing
  bool ok() const { return place.ok(); }
};

// Places every unplaced atom of the design (placed atoms stay) the way
// place_design does, with the analytic engine in place of the annealing.
PLACE_ANALYTIC_RESULT place_analytic(NLX_DESIGN& design, const PLACE_CONFIG& config = {},
                                     const PLACE_TIMING& timing = {}, const LAB_RULES& rules = {},
                                     const PLACE_ANALYTIC_OPTIONS& options = {});
