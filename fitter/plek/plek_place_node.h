// The placement library of the edit words: single trial moves on the live
// design, the timing-driven search for one node (`place_one_node`,
// `place_node_with_timing`), the search inside a box (`place_in_box`), the
// counters of refused moves and the names of locations.
//
// Every trial changes the design through the edit context; a trial that is
// not kept is undone at once by restoring a checkpoint taken before it, so a
// search ends either in the state of the location it keeps or exactly in the
// state it started from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lur/lur_types.h"
#include "plek_eco_reports.h"
#include "plek_place_geometry.h"
#include "plek_timing_utils.h"

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class DEV_DIE_INFO;
struct DEV_LOCATION;
class MSG_POST;
struct NLX_LOCATION_CONSTRAINT;

// ------------------------------------------------------------ slacks

// Makes sure the loaded design has its timing netlist (built from the
// revision's clocks when missing), so that the searches read real slacks.
// False when the design has no timing (the searches then compare untimed
// values and keep the first legal location).
bool ensure_placement_timing();

// ------------------------------------------------------------ trial moves

// Moves the node to a free compatible location of tile `p`, then legalises
// (`legalize`) or only checks the legality of the location. The move is left
// in place; the caller keeps it or restores its own checkpoint.
LUR_FIND_LOC_RESULT gid_after_move(NLX_ATOM_NODE* node, PLEK_POINT p, bool legalize);
// The same for one exact location; -1 answers {-1, 9, 13} and changes nothing.
LUR_FIND_LOC_RESULT place_at_gid(NLX_ATOM_NODE* node, bool volu_location, uint32_t gid, const DEV_LOCATION& loc,
                                 bool legalize);

// (0, 0)-(w - 1, h - 1) of the die (the current device's die when null).
PLEK_BOX get_device_core_box(const DEV_DIE_INFO* die);
// "Unplaced" for -1, else the die's name of the location.
std::string get_location_name(uint32_t gid, const DEV_DIE_INFO* die);
std::string get_node_location_name(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die);
// The node's short hierarchical name.
std::string node_short_name(const NLX_ATOM_NODE* node);

// ------------------------------------------------------------ territory

// The boxes where the node may sit; never empty; a first box that is not
// valid stands for "anywhere on the device".
std::vector<PLEK_BOX> get_node_territory(const NLX_ATOM_NODE* node);
// Whether a placed node sits where its location constraint lets it (true
// for an unplaced or unconstrained node).
bool inside_location_constraint(const NLX_ATOM_NODE* node);
// The boxes of the place region of a location constraint (none without one).
std::vector<PLEK_BOX> get_constraint_region_boxes(const NLX_LOCATION_CONSTRAINT& constraint);
// The common part of the routed clock regions of the node's global inputs
// (no boxes: no restriction; the empty box alone: regions that do not meet).
std::vector<PLEK_BOX> get_node_clock_region_boxes(const NLX_ATOM_NODE* node);
// The routed clock region of a clock source; no boxes when none is known.
std::vector<PLEK_BOX> get_routed_clock_region(const NLX_ATOM_OTERM* clock_source);

std::vector<WEIGHTED_POINT> get_weighted_fanin(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die, bool critical_only);
std::vector<WEIGHTED_POINT> get_weighted_fanout(const NLX_ATOM_NODE* node, const DEV_DIE_INFO* die,
                                                bool critical_only);
// One start point per territory box: the hint, or the centroid of the placed
// neighbours, clamped into the box. Empty when there is neither a hint nor a
// placed neighbour.
std::vector<PLEK_POINT> centroid_start_points(const NLX_ATOM_NODE* node, PLEK_POINT hint,
                                              const std::vector<PLEK_BOX>& territory, const DEV_DIE_INFO* die);

// ------------------------------------------------------------ timing-driven search

struct PLACE_FAILURE_TALLY;

struct PLACE_TRIAL {
  NLX_ATOM_NODE* node = nullptr;
  LUR_CHECKPOINT_ID checkpoint = 0;
  bool debug = false;
  float worse_factor = 0.3f;
  float illegal_factor = 0.93f;
  // Where refused moves are counted by cause (none when null).
  PLACE_FAILURE_TALLY* tally = nullptr;
};

// The randomised walk from the start points over the territory (see the .cpp).
// Returns the best candidate (point (-1, -1) when no trial was legal); the
// design is left in the state of the trial's checkpoint, moved forward to
// each better trial.
PLACE_CANDIDATE prob_search_coords(const std::vector<PLEK_POINT>& starts, const std::vector<PLEK_BOX>& territory,
                                   PLACE_TRIAL trial, int trials, int report_mode, bool all_slacks);

// Searches the node's territory for a location whose (WNS, node slack) beats
// the starting pair and leaves the node there; otherwise the design is as on
// entry. False only when no legal location exists.
bool place_one_node(NLX_ATOM_NODE* node, int32_t start_node_slack, int32_t start_wns, PLEK_POINT hint, int trials,
                    const DEV_DIE_INFO* die, bool all_slacks);
// place_one_node with the starting slacks of the node as it is, under the
// implement STA mode 1; puts `sta_mode` back afterwards.
bool place_node_with_timing(NLX_ATOM_NODE* node, uint8_t sta_mode, int trials, PLEK_POINT hint,
                            const DEV_DIE_INFO* die, bool all_slacks);

// ------------------------------------------------------------ failure counts

// Where a point stands relative to the routed clock regions of a node.
struct CLOCK_REGION_VERDICT {
  int kind = 4;  // 0 no common region, 1 outside the hull, 2 between regions, 3 inside, 4 no clock region
  std::vector<PLEK_BOX> boxes;
};
CLOCK_REGION_VERDICT get_clock_region_verdict(const NLX_ATOM_NODE* node, const PLEK_BOX& box);
// The reason a clock-region verdict gives, as the failure messages print it.
std::string clock_region_verdict_text(const CLOCK_REGION_VERDICT& verdict);

struct PLACE_FAILURE_TALLY {
  const NLX_ATOM_NODE* node = nullptr;
  std::map<std::pair<int, int>, int> counts;                          // (find, implement) -> count
  std::map<int, std::pair<std::vector<PLEK_BOX>, int>> clock_counts;  // verdict kind -> (boxes, count)
  // (find, implement) -> the engine's words for the first refusal of that
  // cause by the LAB or ALE rules: which LAB, which rule.
  std::map<std::pair<int, int>, std::string> reasons;
};
// Counts a refused move tried at `box` (successes are not counted). Called
// right after the engine's site search that gave `r`: a refusal by the LAB
// or ALE rules keeps the engine's words for it.
void tally_location(PLACE_FAILURE_TALLY& tally, const LUR_FIND_LOC_RESULT& r, const PLEK_BOX& box);
// Counts a result by its statuses, whatever it is.
void tally_find_status(PLACE_FAILURE_TALLY& tally, const LUR_FIND_LOC_RESULT& r);
// The placement-failure warning with one line per cause; null when nothing
// was counted. The caller posts it.
MSG_POST* failed_placement_message(const PLACE_FAILURE_TALLY& tally, const std::string& node,
                                   const std::string& location);

// ------------------------------------------------------------ legal locations

struct ILLEGAL_LOCATION {
  std::string name;
  LUR_FIND_LOC_RESULT result;
  CLOCK_REGION_VERDICT verdict;
};
struct LEGAL_LOCATIONS {
  std::vector<PLEK_LOC_SLACK> legal;
  std::vector<ILLEGAL_LOCATION> illegal;
};
// Tries the node at every point of the box (x outer, y inner): moves it
// there and checks the location's legality, or legalises (routes) with
// `check_routing` and reads its slacks; every trial is undone, so the design
// and the engine's STA mode (`sta_mode`) end as they were.
LEGAL_LOCATIONS get_legal_locations(NLX_ATOM_NODE* node, const PLEK_BOX& box, uint8_t sta_mode, bool check_routing);
// The pipeline-register positions along the routing of a VOLU register's
// output and data input that the clock-resource manager accepts (latest
// collected first); with `with_slacks` only those where the register
// legalises, with its slacks there. Every trial is undone.
std::vector<PLEK_LOC_SLACK> get_legal_volu_locations(NLX_ATOM_NODE* node, uint8_t sta_mode, bool with_slacks);

// ------------------------------------------------------------ search in a box

struct PLACE_RESULT {
  std::string location;
  NODE_SLACKS slacks;
};

// Puts the node at a legal location inside `box`: rings around `centre` (the
// centre of the box when none is given) out to the farthest corner of the
// box when the box has fewer cells than `samples`, else `samples` random
// cells (seed 0). Timing driven: stops at the first location where no slack
// of the node is negative, else keeps the best one. False (design as on
// entry, messages posted) when no location is found.
bool place_in_box(NLX_ATOM_NODE* node, const PLEK_BOX& box, bool check_routing, uint8_t sta_mode, int samples,
                  bool timing_driven, PLEK_POINT centre = PLEK_NO_POINT);

// A switch of the placing words: on exactly when its text reads as the integer 1.
bool place_switch_on(const std::string& text);
