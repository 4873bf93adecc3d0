// The place stage's placement: wirelength-driven, or timing-driven with
// criticalities from static timing (docs/flow.md "Timing-driven placement
// and routing").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow_engines.h"
#include "place/placer.h"

// How the fitter uses timing (ini `fit_timing_driven`):
//   off       placement and routing by wirelength and congestion only
//   route     placement by wirelength; the router gets the criticalities of
//             static timing on the placed design (estimated delays)
//   estimate  (on, the default) as route, and criticalities from timing
//             before placement (every connection at the unplaced estimate,
//             so logic depth decides) weigh the one placement
//   refine    as route, and a wirelength-driven placement is timed
//             (placement-estimated delays) and the design placed again
//             from scratch with those criticalities
enum class FLOW_TIMING_MODE { OFF, ROUTE, ESTIMATE, REFINE };
inline constexpr FLOW_TIMING_MODE FLOW_DEFAULT_TIMING_MODE = FLOW_TIMING_MODE::ESTIMATE;
inline constexpr const char* FLOW_TIMING_MODE_KEY = "fit_timing_driven";
const char* flow_timing_mode_name(FLOW_TIMING_MODE mode);
// The mode of a setting text (on = the default mode); nullopt for a text that is none.
std::optional<FLOW_TIMING_MODE> flow_timing_mode_from_text(std::string_view text);
// The mode of the ini setting (the default when unset); a bad value is
// listed in `problems` and the default kept.
FLOW_TIMING_MODE flow_timing_mode_from_settings(std::vector<std::string>* problems);

using FLOW_CRITICALITY_ENGINE = std::function<FLOW_CRITICALITIES(NLX_DESIGN& design, std::vector<std::string>* errors)>;

// Criticalities from the engine; `notes` says why there are none (the
// engine's errors, or no connection on a path a clock times).
FLOW_CRITICALITIES flow_criticalities(NLX_DESIGN& design, const FLOW_CRITICALITY_ENGINE& engine,
                                      std::vector<std::string>* notes);

// A partition compile's placement settings, applied to the placer's
// settings read from the ini (docs/dnc.md). It starts from the split's
// (ini dnc_partition_place_from_split, on): the split's early placement put
// every atom of the design, with the other partitions around it, so each
// LAB cluster starts at its atoms' early-placement locations
// (place_early_start 1) and the annealing starts cool (place_start_rate
// 0.3), in a small window (place_start_window 10 tiles), instead of from a
// random start at a temperature that accepts nearly every move over the
// whole die; it cools by a fixed factor per temperature (ini
// dnc_partition_place_cooling, 0.85; 0 the flat compile's cooling by the
// acceptance rate, which from this start cools by 0.95 until fewer than
// 15% of the moves are accepted: about 75 temperatures on robot_rl's
// partitions against 30) and ends at the first cold temperature that
// gains less than a thousandth (place_exit_gain 0.001). A place_ key set
// in the settings keeps its value (dnc_partition_place_cooling, when set,
// wins over place_cooling). A dnc_partition_place_cooling outside
// place_cooling's range is listed in `problems` and changes nothing. Off:
// the placer's settings as read (a random start).
inline constexpr double FLOW_PARTITION_PLACE_START_RATE = 0.3;   // place_start_rate
inline constexpr double FLOW_PARTITION_PLACE_START_WINDOW = 10;  // place_start_window, tiles
inline constexpr double FLOW_PARTITION_PLACE_EXIT_GAIN = 0.001;  // place_exit_gain
inline constexpr double FLOW_PARTITION_PLACE_COOLING = 0.85;     // dnc_partition_place_cooling
void flow_partition_place_settings(PLACE_CONFIG& config, std::vector<std::string>* problems);

struct FLOW_PLACE_RESULT {
  PLACE_RESULT place;              // the placement kept (errors: nothing is placed)
  bool timing_driven = false;      // the kept placement was weighed by criticalities
  size_t critical_connections = 0; // connections with a criticality above 0
  double first_wirelength = -1;    // refine: wirelength of the wirelength-driven placement
  double first_seconds = 0;        // refine: time of the wirelength-driven placement
  std::vector<std::string> timing_notes;  // why timing was not used (no clock, timing failed)
};

// Places the unplaced atoms of the design (place_design) in the given mode.
// Criticalities come from `criticalities` (a null engine means OFF). When
// the design has no critical connection (no clock times a path), the
// wirelength-driven placement is kept. Deterministic for a given seed.
FLOW_PLACE_RESULT flow_place_design(NLX_DESIGN& design, const PLACE_CONFIG& config, FLOW_TIMING_MODE mode,
                                    const FLOW_CRITICALITY_ENGINE& criticalities);
