// The placement model of a design's unplaced atoms, shared by the annealing
// placer (place_design) and the analytic placer (place_analytic): the LAB
// clusters of the packing, the IO units, the other atoms and the fixed
// atoms as objects of a MODEL, and the way back from the objects' sites to
// the atoms' locations.
#pragma once

#include <utility>
#include <vector>

#include "dev/dev_location.h"
#include "place/place_pack.h"
#include "place/placer.h"
#include "place_internal.h"
#include "place_model.h"

namespace place_detail {

struct DESIGN_MODEL {
  MODEL m;
  PLACE_PACK_RESULT pack;
  std::vector<int32_t> cluster_obj;     // object of each cluster of `pack`
  std::vector<IO_GROUP> io_units;       // IO units placed as objects ...
  std::vector<int32_t> io_obj;          // ... and their objects
  std::vector<NLX_ATOM_NODE*> singles;  // other atoms (clock buffers, PLLs, RAM / MAC slices) ...
  std::vector<int32_t> single_obj;      // ... and their objects
  // Atoms whose location follows from a placed pad partner.
  std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>> direct;
};

// Packs the design's unplaced atoms and builds the model (objects at no
// site yet; fixed atoms as fixed objects; nets and timing connections).
// False with the reasons in `r.errors`; `r` also gets the counts of fixed
// atoms, clusters and pairs. Registers in the routing and LUT-RAMs are
// refused, or left out (unplaced) with `leave_unplaceable`.
bool build_design_model(NLX_DESIGN& design, const PLACE_CONFIG& cfg, const PLACE_TIMING& timing, const LAB_RULES& rules,
                        PLACE_RESULT& r, DESIGN_MODEL& out, bool leave_unplaceable = false);

// The location of every atom the model places once every movable object
// has a site, each checked with nlx_check_location (faults in `r.errors`).
std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>> design_model_locations(const NLX_DESIGN& design, const DESIGN_MODEL& dm,
                                                                       PLACE_RESULT& r);

// The annealing's figures (all but the initial wirelength and timing cost)
// into the result.
void take_anneal_stats(const ANNEAL_STATS& st, PLACE_RESULT& r);

// Places every movable object outside the macros with the analytic engine
// (wirelength and timing, no local annealing), from a model whose
// initial_placement is made. False with the reason.
bool analytic_placement(MODEL& m, const PLACE_CONFIG& cfg, std::string* error);

// Moves the LAB clusters outside carry-chain macros whose atoms have
// early-placement locations from the start initial_placement gave them to
// the free LAB site nearest the mean of those locations (inside their
// region), in the packing's order; returns how many moved.
size_t early_placement_start(MODEL& m, const DESIGN_MODEL& dm);

// Writes the locations (design_model_locations) to the atoms and counts
// them in the result.
void write_design_model_locations(NLX_DESIGN& design, const DESIGN_MODEL& dm,
                                  const std::vector<std::pair<NLX_ATOM_NODE*, DEV_GID>>& locations, PLACE_RESULT& r);

}  // namespace place_detail
