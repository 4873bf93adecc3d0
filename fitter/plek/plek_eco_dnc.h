// Divide-and-conquer compile: the partition id of a compile and the stage
// driver that every compile of the flow runs at its stage points (the word
// `eco post_apl_partition_flow <stage>`).
//
// A compile takes part in the flow when it has a partition id of 0 or more:
// 0 is the shell compile (or a compile of the whole design), n >= 1 the
// compile of partition "dcp_<n>". The driver decides from the stage and the
// flow's ini switches what the stage means (the dispatch rules) and does
// that work. The steps that stand on the split, the shell, the virtual pins
// and the partition regions are not part of this build: a stage that needs
// one fails and names it, and changes nothing.
#pragma once

#include <string>
#include <vector>

#include <tcl.h>

#include "dev/dev_clock.h"

class OBIK_ARGS;

namespace PLEK_DNC {

// The id from the ini value "dnc_id" (an integer of 0 or more wins), else
// from the DNC_ID text: the project's DNC_ID assignment, or the text that
// `--set=DNC_ID=<text>` leaves in "dnc_id". Without any, 0 when the project
// has a DNC_CUT_COMMAND, else the ini integer (-1 when unset).
int get_dnc_id();
// The id a DNC_ID text gives (lower-cased; "dcp_" then "dcp" dropped;
// "largest..." sets dnc_svt_largest and gives 1; else the leading decimal
// number, blanks and a sign accepted). An unreadable text gives
// `fallback` (with the debug line "Invalid DNC_ID=<rest>").
int dnc_id_from_text(const std::string& text, int fallback);
// Why the DNC_ID text (the assignment, or the text `--set=DNC_ID=` leaves)
// names no partition ("" when it reads, or when there is none): it must be
// "dcp_<n>", "dcp<n>" or "<n>" (any case, blanks around), or "largest...".
std::string dnc_id_text_problem();
// The project's DNC_CUT_COMMAND as it stands ("" without one).
std::string dnc_cut_command_text();

// The cut command rewritten: setting tokens (split at "," and "/", only when
// there are two tokens or more: PART, APL, VPIN_*:) applied to the ini
// settings, KM/KMN forms turned into SVTN, the sector walk SVT<a>[X<b>] into
// SX/SY sector tokens, the partition split SVTN<p>X<q> into X/Y cuts (or
// clock-aligned SX/SY tokens with dnc_svtn_clk_aligned), and the
// partition-count words (DEFAULT, DNC3, N3, DNC<n>, N<n> for n in 2, 3, 4,
// 6, 8) into dnc_np with an empty command. `error` says why a command is
// refused: a number that does not fit a 32-bit integer, or a sector form
// without the device's clock grid. W and H are the die's width and height.
struct DNC_CUT_COMMAND {
  std::string command;
  std::string error;
  bool ok() const { return error.empty(); }
};
DNC_CUT_COMMAND rewrite_dnc_cut_command(const std::string& text, int width, int height, const CLK::BLOCK_DB* clocks);
// The project's cut command rewritten for the current device.
DNC_CUT_COMMAND get_dnc_cut_command();
// The equal-split cut tokens of one axis: "X25 X50 X75" for X, 4, 100.
std::string join_cut_values(const std::string& label, int count, int extent);
// The X/Y cut tokens of a command that begins with X or Y (split at blanks;
// other tokens are ignored): the x and y cuts in the order of the text. An
// X or Y token whose number is missing, is followed by other characters,
// does not fit an integer or lies outside 1..W-1 (1..H-1) is refused.
bool parse_xy_cut_tokens(const std::string& command, int width, int height, std::vector<int>* x_cuts,
                         std::vector<int>* y_cuts, std::string* why);

}  // namespace PLEK_DNC

// Whether a compile of the flow has set up its partitioned design.
bool& dnc_flow_active();

// The flow switches the driver reads at the start of every call.
struct DNC_FLOW_SWITCHES {
  bool debug = false;          // dnc_debug
  bool flow_regions = false;   // dnc_flow_regions
  bool flow_vpins = false;     // dnc_flow_vpins
  bool flow_auto = true;       // dnc_flow_auto
  bool flow_place = false;     // dnc_flow_place
  bool flow_route = false;     // dnc_flow_route
  bool post_watm = false;      // dnc_flow_post_watm
  bool post_bsyn = false;      // dnc_flow_post_bsyn
  bool try_isolation = true;   // dnc_try_isolation_flow
  bool try_glt = true;         // dnc_try_glt_flow
  bool regions_only = false;   // dnc_regions_only
  bool post_bsyn_dissolve = false;  // dnc_post_bsyn_dissolve
  static DNC_FLOW_SWITCHES from_settings();
};

// The work a stage means, by the first dispatch rule that matches.
enum class DNC_STAGE_WORK {
  BEGIN,                     // 1: begin / load_gids
  DISSOLVE_AT_POST_BSYN,     // 2
  END,                       // 3: end of the compile
  VPINS_AFTER_PLACE,         // 4
  PARTITIONS_AT_POST_WATM,   // 5: partitions, delay wire LUTs and regions (post_bsyn flow)
  REMOVE_REGION_CONSTRAINTS, // 6
  PARTITIONS_MID_COMPILE,    // 7: partitions, virtual pins, regions and shell
  LATE_VPIN_PROTECTION,      // 8: begin_route / begin_retime / begin_finalize
  IGNORE_POST_PARTITIONING,  // 9
  REGION_CONSTRAINTS,        // 10
  MARK_MODIFIED,             // 11: post_apl_ble
  IGNORE,                    // 12
};
DNC_STAGE_WORK dnc_stage_work(const std::string& stage, const DNC_FLOW_SWITCHES& switches);

// What a stage call did: ok, or why it could not.
struct DNC_STAGE_OUTCOME {
  bool ok = true;
  std::string why;
};
// The driver for one stage of a compile with partition id `id` (>= 0).
DNC_STAGE_OUTCOME dnc_zsf_flow(int id, const std::string& stage);
// The word: the partition id of the compile, then the driver; a negative id
// does nothing. On failure the reason is posted and left as the Tcl result.
bool handle_post_apl_partition_flow(Tcl_Interp* interp, const OBIK_ARGS& args);
