// The placer: every unplaced atom of a design onto a legal location.
//
// place_design: already placed atoms stay where they are (location
// constraints, periphery placed beforehand); the unplaced LUTs and registers
// are packed into LAB clusters (place_pack.h), and clusters, IO pads with
// their buffers and the other atoms (clock buffers, PLLs, RAM and MAC
// slices) are placed by simulated annealing: a random start near the middle
// of the die, then moves of one object (swapping with the occupant of the
// target site) within a window that shrinks as the acceptance rate falls,
// on the cost
//     (1 - t) * WL / WL_now + t * TC / TC_now
// WL: the sum over nets of the half-perimeter of the bounding box of their
// pins' tiles, weighted for nets of many pins; TC: the sum over connections
// of criticality^exponent times their Manhattan length; t the timing
// tradeoff (0 without criticalities). Connections over the clock network and
// the dedicated pad-to-buffer connections are not counted. The result is
// written to the atoms' location words only when everything was placed; on
// any error the design is left as it was. Deterministic for a given seed.
//
// Location constraints (NLX_DESIGN::location_constraints) are obeyed by
// place_atoms and place_design: the flow places atoms with an exact location
// (and other atoms than LUTs and registers with a constraint) first with
// place_constrained_atoms, so that place_design finds them fixed;
// place_design packs the LUTs and registers of each constraint area apart
// (a LAB never mixes areas) and keeps each LAB, each carry chain and each
// swap inside its area.
//
// place_atoms: places only the given (unplaced) atoms, one at a time, at the
// free legal location closest to the middle of the atoms they connect to,
// keeping every other atom where it is (the edit engine's "place this new
// node next to its neighbours").
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "place/lab_rules.h"
#include "place/place_config.h"

class DEV_DIE_INFO;
class NLX_DESIGN;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;

// Timing weights: the criticality (0..1) of the connection into a sink. The
// flow plugs in slacks from timing analysis (criticality = 1 - slack / max
// delay, say); a per-connection array is wrapped in a lambda. Null: no
// timing weights.
struct PLACE_TIMING {
  std::function<float(const NLX_ATOM_ITERM* sink)> criticality;
};

struct PLACE_RESULT {
  std::vector<std::string> errors;  // nothing was placed when not empty
  std::vector<std::string> warnings;
  size_t placed_atoms = 0;
  size_t fixed_atoms = 0;           // atoms that were placed before and stayed
  size_t clusters = 0;              // LABs used by the new clusters
  size_t io_units = 0;              // pads placed with their buffers
  size_t other_objects = 0;         // clock buffers, PLLs, RAM / MAC slices, ...
  int pairs = 0;                    // registers sharing a half with the LUT that drives them
  size_t early_started = 0;         // clusters started at their atoms' early-placement locations (early_start)
  double initial_wirelength = 0;    // half-perimeter wirelength (tiles) after the random start
  double final_wirelength = 0;      // ... and at the end
  double initial_timing_cost = 0;
  double final_timing_cost = 0;
  int temperatures = 0;
  uint64_t moves = 0;
  uint64_t accepted = 0;
  // Routing demand above the target (congestion_weight > 0): the
  // temperature at which the term started (0: it did not) and the demand
  // above the target then and at the end, in tiles of wire.
  int congestion_start = 0;
  double initial_overflow = 0;
  double final_overflow = 0;
  bool ok() const { return errors.empty(); }
  std::string error_text() const;   // one line per error
};

PLACE_RESULT place_design(NLX_DESIGN& design, const PLACE_CONFIG& config = {}, const PLACE_TIMING& timing = {},
                          const LAB_RULES& rules = {});

// Places the given atoms (placed ones among them are left alone). Errors name
// an atom that found no legal location; the atoms placed by this call are
// then unplaced again.
PLACE_RESULT place_atoms(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms, const PLACE_CONFIG& config = {},
                         const LAB_RULES& rules = {});
// A rule on top of the design's location constraints (which place_atoms
// always obeys): whether the atom may sit on tile (x, y). Null: any tile.
using PLACE_ALLOWED = std::function<bool(const NLX_ATOM_NODE* atom, int x, int y)>;
PLACE_RESULT place_atoms(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms, const PLACE_ALLOWED& allowed,
                         const PLACE_CONFIG& config = {}, const LAB_RULES& rules = {});
// The positions place_atoms gives the atoms on the same device with nothing
// else placed (location constraints obeyed, the atoms' own connections
// among them counted), one per atom in the order given
// (DEV_ILLEGAL_GLOBAL_ID for an atom it passes over: a hierarchical node;
// carry-chain cells are refused with an error). Nothing in the design changes; the
// atoms' present locations play no part. The compile places the wire LUTs
// of partial-reconfiguration partitions with place_atoms before anything
// else, so this is where a later run finds the compile's positions for them.
struct PLACE_PLAN {
  std::vector<std::string> errors;  // no positions when not empty
  std::vector<uint32_t> positions;
  bool ok() const { return errors.empty(); }
};
PLACE_PLAN place_plan_on_empty_device(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms,
                                      const PLACE_CONFIG& config = {}, const LAB_RULES& rules = {});
// The positions place_atoms would give the atoms now (the placed atoms where
// they are, `allowed` obeyed), one per atom in the order given
// (DEV_ILLEGAL_GLOBAL_ID for an atom placed already or passed over); nothing
// in the design changes, so a caller that places through its own checks
// (the edit engine's) takes the positions from here.
PLACE_PLAN place_plan_atoms(NLX_DESIGN& design, std::span<NLX_ATOM_NODE* const> atoms,
                            const PLACE_ALLOWED& allowed = {}, const PLACE_CONFIG& config = {},
                            const LAB_RULES& rules = {});
// Places the unplaced atoms that have a location constraint (an exact
// location, a tile or box, or a place region) inside it, before the rest of
// the design is placed around them (place_design keeps placed atoms). With
// `leave_lab_areas`, LUTs and registers constrained to an area (a box or a
// region, no exact location) are left to place_design, which packs them
// with the atoms of the same area only and anneals their LABs inside it.
PLACE_RESULT place_constrained_atoms(NLX_DESIGN& design, const PLACE_CONFIG& config = {}, const LAB_RULES& rules = {},
                                     bool leave_lab_areas = false);

// Half-perimeter wirelength (tiles) of the design's placement: over every
// net, the bounding box of its placed pins, with the connections the placer
// leaves out (clock network, pad to buffer) left out here too.
double place_wirelength(const NLX_DESIGN& design);

// The routing wire of a die's channels, per tile (x * height + y): how many
// horizontal (H1 .. H12) and vertical (V1 .. V8) wires of the routing graph
// cover the tile, either direction. A wire covers the `length` tiles from its
// low end; wires exist only where their span lies on the die, so the tiles
// near the edges hold fewer of the long ones. The routing-demand term of the
// annealer measures its supply in this unit.
struct PLACE_CHANNEL_SUPPLY {
  int width = 0;
  int height = 0;
  std::vector<float> h;
  std::vector<float> v;
  float h_at(int x, int y) const { return h[size_t(x) * size_t(height) + size_t(y)]; }
  float v_at(int x, int y) const { return v[size_t(x) * size_t(height) + size_t(y)]; }
};
// Empty (width 0) when the die has no routing graph.
PLACE_CHANNEL_SUPPLY place_channel_supply(const DEV_DIE_INFO* die);
