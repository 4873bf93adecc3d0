// The help topics of the eco words outside the partition-state table
// (`eco help <word>`): usage, then what the word does. A word whose row has
// no handler in this build says so in its topic.
#include <algorithm>

#include "plek_eco_lur.h"
#include "plek_eco_words.h"

namespace {

// Answers a help request for one edit word from a fixed table. Each row ties a word and its
// aliases to one argument text and a few lines of description; a lookup scans the rows, builds a
// usage line from the word as it was asked for, adds a note when that word is not built, and hands
// both to the shared formatter. The table is constant and made once, so a lookup changes only its
// own copies. A word that no row lists gets an empty answer, which leaves it to the caller to say
// that there is no topic.
struct WORD_HELP {
  // The word and its aliases; each answers the same topic.
  std::vector<const char*> words;
  // The arguments after the word ("" for none).
  const char* arguments;
  // The description, already cut into pieces of display length: a sentence too long for one piece
  // goes on in the next string, as in the row for commit_design, whose text fills three. The
  // vector holds plain pointers and owns no text, so the strings must outlive the table; literals
  // do, whereas a pointer into a temporary std::string would dangle.
  std::vector<const char*> lines;
};

// Kept out of the rows and appended at lookup time, so that a row describes what its word does
// whether or not the word is built. When a word gains its handler, the note disappears from its
// topic without an edit to the table.
constexpr const char* k_not_built = "not available in this build yet: the word fails saying so and changes nothing";

// Wrapping the table in a function delays its construction to the first request. That makes it
// usable from code that runs during static initialisation, whatever the order in which source
// files are initialised, and costs nothing in a run that never asks for help.
const std::vector<WORD_HELP>& word_help_table()
{
  // Built once, on the first call; the language guarantees that threads arriving together wait for
  // that one construction. To add a topic, add a row: words, arguments, lines. To add an alias,
  // put it in the row's word list, as reset_lur stands beside reset. The argument text must be ""
  // for a word without arguments and not a null pointer, since the lookup reads its first
  // character. The rows are scanned from the top and the first match answers, so a word put in two
  // rows would show only the upper one. The group comments between the rows have no effect on the
  // lookup.
  static const std::vector<WORD_HELP> table = {
      // The design and its snapshots.
      {{"help"},
       "[word | words]",
       {"without a word the listing of the common words; with a word its topic; \"words\" answers the list of",
        "the built words"}},
      {{"load_design"},
       "[snapshot] [options]",
       {"loads the snapshot (default final) of the open project for changes; options, split at commas:",
        "skip_timing, lite or force leave out the timing and the other post-load steps; refused while a",
        "design is loaded"}},
      {{"commit_design"},
       "[option,option,...]",
       {"checks the changes and writes them as the snapshot loaded; options: force (no checks),",
        "update_timing, skip_update_timing, skip_write, skip_tbff, include_fit_rpt; other words are ignored",
        "with a warning naming them"}},
      {{"unload_design"}, "", {"drops the loaded design, its edit context and its names; answers 1"}},
      {{"init_design"}, "", {"makes the ECO state again for the netlist in memory; answers 1"}},
      {{"set_snapshot"},
       "<snapshot>",
       {"labels the loaded design as another snapshot (synthesized, planned, placed, routed, retimed, final,",
        "finalized); refused with the reason when the name is unknown or the label cannot be stored"}},
      {{"check_design_loaded"}, "", {"1 when a design is loaded, else 0"}},
      {{"check_design_committed"}, "", {"1 when the loaded design has been committed, else 0"}},
      {{"write_report"}, "", {"writes the change report of the edits so far"}},
      {{"process_script"},
       "<file>",
       {"sources a script of eco words; a failing edit word stops it with the reason as the Tcl error"}},
      {{"reset", "reset_lur"}, "", {"drops the edit context and with it the undo history; pending edits stay"}},
      {{"refresh_names"}, "", {"builds the name lookup again from the netlist"}},
      {{"set_ini_on"}, "<switch>", {"turns an ini switch on for the rest of the process"}},
      {{"set_ini_off"}, "<switch>", {"turns an ini switch off for the rest of the process"}},
      // Checks.
      {{"check_netlist"}, "", {"runs the netlist checks; 1 when the design passes"}},
      {{"check_placement"}, "", {"checks every occupied ALE with the legality rules; 1 when all are legal"}},
      {{"check_netlist_and_placement"}, "", {"both checks; 1 when the design passes both"}},
      {{"check_netlist_structure"}, "", {"answers 1; kept for old scripts (no check is made)"}},
      {{"check_placement_legality", "check_pl", "check_lab"},
       "<node | GID:<n>> [commit,placer_mode]",
       {"checks the block at the node's location (or at the location index) against the legality rules; the",
        "Tcl result is 1 when legal, else 0"}},
      // Undo and legalising.
      {{"undo"}, "[n]", {"without n undoes the last word; with n returns to the state in which checkpoint answered n"}},
      {{"checkpoint"}, "", {"the depth of the undo history, to be given to undo later"}},
      {{"legalize"},
       "[option,option,...]",
       {"places and routes the pending changes and updates timing; options: report_no_routes,",
        "aggressive_routability, router_strategy_default, do_placement, check_fully_placed, skip_undo_on_fail"}},
      {{"set_auto_legalize"}, "[on|off]", {"on: every edit word legalises after it; anything else turns it off"}},
      {{"set_silent_mode"}, "[on|off]", {"on: the edit words post fewer information messages"}},
      {{"enable_idat"}, "", {"turns the delay and timing updates of legalize on (one undo step)"}},
      {{"disable_idat"}, "", {"turns the delay and timing updates of legalize off (one undo step)"}},
      {{"enable_ista"},
       "[PERFORM_ANALYSIS|INCREMENTAL|PERFORM_ANALYSIS_ONLY|INCR_ONLY]",
       {"turns the timing updates of legalize on, in the given mode (default PERFORM_ANALYSIS_ONLY)"}},
      {{"disable_ista"}, "", {"turns the timing updates of legalize off"}},
      // Timing.
      {{"update_timing"}, "[force_dat]", {"updates timing after the edits (force_dat: the delays too)"}},
      {{"full_update_timing"}, "[skip_precheck]", {"builds timing again from the whole netlist"}},
      {{"update_timing_in_retimer_mode"}, "", {"updates timing as the retimer reads it"}},
      {{"begin_report_timing"}, "", {"opens a run of timing reports on the loaded timing netlist"}},
      {{"end_report_timing"}, "", {"closes the run of timing reports opened by begin_report_timing"}},
      {{"kem_cleanup", "timing_cleanup"}, "", {"drops the timing netlist and its utilities from memory"}},
      // Connections and nodes.
      {{"connect"},
       "<driver oterm> <iterm> [option,option,...]",
       {"drives the input port from the output port; options: keep_routing (the old connection's routing",
        "stays), invert, no_invert"}},
      {{"connect_new_port"},
       "<source node> <source port> <index> <destination node> <destination port> <index> [options]",
       {"connects two ports named by node, port name and index; the destination port may not exist yet"}},
      {{"disconnect", "disconnect_tlp"},
       "<iterm> [option,option,...]",
       {"cuts the input port from its driver (keep_routing: its routing stays; disconnect_tlp: the whole",
        "path through pipeline registers)"}},
      {{"reconnect"}, "<iterm>", {"connects the input port again to its present driver, routed anew"}},
      {{"add_node"},
       "<name> <lut|ff|volu|vcc|gnd> [node beside]",
       {"creates an unconnected node of the kind (vcc and gnd: a constant driver, in the netlist of the node",
        "beside when one is named)"}},
      {{"remove_node"}, "<node>", {"removes the node; its connections are cut"}},
      {{"rename_node"}, "<node> <new name>", {"gives the node a new name, made unique in its netlist"}},
      {{"duplicate_by_dest"},
       "<node> <length>",
       {"splits the node's fan-out into copies, one for the sinks within each length tiles of each other"}},
      {{"taint"}, "<node>", {"marks the node as changed, so that legalize places and routes it again"}},
      {{"reduce"},
       "<node,node,...>",
       {"keeps the named nodes with what drives them and removes the rest of the top netlist"}},
      {{"add_wirelut", "add_wirelut_tlp"},
       "<iterm> [wirelut name] [gid] [option]",
       {"puts a wire LUT in front of the input port (add_wirelut_tlp: on the path's shared routing tree)"}},
      {{"remove_wirelut"}, "<wirelut>", {"removes a wire LUT and connects its sinks to its driver"}},
      {{"invert_lutmask"}, "<node>", {"inverts the LUT's output function"}},
      {{"invert_lutmask_input"}, "<iterm>", {"inverts one input of the LUT in its function"}},
      {{"rotate_lut_input"},
       "<source iterm> <target iterm>",
       {"moves a LUT's signal from one input (DATAA-DATAF) to another, its function rewritten to match"}},
      {{"rotate_lm_input"},
       "<source iterm> <target iterm> [mode]",
       {"moves a logic module's signal from one input to another, its function rewritten to match"}},
      // Parameters.
      {{"get_atom_param"}, "<node> <parameter>", {"the value of a parameter of the node"}},
      {{"set_atom_param"},
       "<node> <parameter> <value>",
       {"sets a parameter of the node; a value outside the parameter's range is refused naming the legal ones"}},
      {{"set_dsp_param"}, "<node> <parameter> <value>", {"set_atom_param on a DSP block"}},
      {{"set_atom_flag"}, "<node> <flag> <element> <on|off>", {"sets one element of a flag of the node"}},
      {{"set_ram_flag"}, "<node> <flag> <element> <on|off>", {"set_atom_flag on a RAM block"}},
      {{"set_bypass"}, "<register> <on|off>", {"sets the register's bypass"}},
      {{"set_powers_up"}, "<register> <0|1|false|true>", {"sets the value the register holds at power-up"}},
      {{"set_pulse_width"}, "<node> <value>", {"sets the pulse-width setting of a clock-pulse node"}},
      // Placement.
      {{"move_node"},
       "<node> [location | unplaced]",
       {"moves the node to a location (GID:<n>, X<x>_Y<y>_N<n>, a LAB or a region); without one, or with",
        "unplaced, unplaces it; a move the LAB rules forbid is refused naming the rule"}},
      {{"unplace_node"}, "<node>", {"unplaces the node (move_node <node> unplaced)"}},
      {{"place_node"},
       "<node> [location] [timing_driven 0|1] [force 0|1] [sample]",
       {"places the node at the location, or at the best legal one found"}},
      {{"place_ff"},
       "<register> [force 0|1] [checks] [original] [check_hold 0|1]",
       {"places the register at the best legal location for its timing; a failed search says how many",
        "locations it refused and why"}},
      {{"place_all", "place_nodes"}, "[{ name1 name2 ... }]", {"places every unplaced node, or the listed ones"}},
      {{"set_eplace_xy"}, "<node> <x> <y>", {"sets the early-placement coordinates of the node"}},
      {{"clear_loc", "clear_location_constraint", "clear_location_constraints"},
       "[node]",
       {"clears the location constraints of the node (without a node: of every node)"}},
      {{"report_legal_locations"},
       "<node> [region] [return_result 0|1] [report_illegal 0|1] [check_routing 0|1] [patient 0|1]",
       {"lists the locations where the node could be placed legally (report_illegal: the others too, with",
        "the reason); return_result answers them as the Tcl result"}},
      {{"report_unplaced_nodes"}, "[return_result 0|1]", {"lists the unplaced nodes (1: as the Tcl result)"}},
      {{"swap_ales", "swap_alps"},
       "<node | location | GID:<n>> <node | location | GID:<n>>",
       {"exchanges the contents of the two ALE slots (each named by a node in it, a location name or index)"}},
      {{"replace_failing_nodes"},
       "[limit]",
       {"moves the nodes on failing timing paths to better locations, at most limit of them (default the ini",
        "plek_eco_replace_max_nodes, 8)"}},
      {{"reset_to_planned"}, "", {"takes the design back to its planned placement, clocks kept"}},
      // Pipeline registers and bypass registers.
      {{"move_to_volu"},
       "<register> [backward|forward|convert]",
       {"moves an ALE register into a pipeline register of the routing"}},
      {{"move_to_ale"},
       "<register> [forward|backward]",
       {"moves a pipeline register of the routing into an ALE register"}},
      {{"add_volu"},
       "<iterm> [clock oterm] [keep_routing]",
       {"puts a pipeline register in the routing in front of the input port"}},
      {{"balance_volus"},
       "<iterm> [keep_routing]",
       {"places the pipeline registers in front of the input port so that their delays balance"}},
      {{"pipeline_paths"},
       "<source> <target> <cycles>",
       {"adds pipeline registers on every path from the source to the target, cycles deep"}},
      {{"remove_bypass_ff"}, "<register>", {"removes a bypass register, its sink driven by its source"}},
      {{"remove_all_bypass_ff"}, "[limit]", {"removes every bypass register of the ALEs, at most limit of them"}},
      {{"remove_internal_bypass_ff"}, "<register>", {"removes a bypass register inside an ALE"}},
      {{"remove_all_internal_bypass_ff"}, "", {"removes every bypass register inside the ALEs"}},
      // Clocks.
      {{"insert_clk_pulse"},
       "<clock oterm>",
       {"moves the clock's sinks onto clock-pulse generators of the device, which derive their clock from it"}},
      {{"pre_route_pr_tmem20_rowclocks", "post_route_pr_tmem20_rowclocks"},
       "",
       {"the row-clock steps around routing for the partial-reconfiguration memory blocks; succeeds doing",
        "nothing where the device has none"}},
      // Flows.
      {{"run"},
       "<alg1,alg2,...> [options] [arguments]",
       {"runs the named algorithms on the loaded design: resynthesis, retiming, optimize_volus, reroute,",
        "replace, bypass_removal, apl and the others of the fitter; one undo step"}},
      {{"tried_recompile_flow", "tried_rapid_recompile_fitter_flow"},
       "",
       {"1 when the recompile flow has been tried in this process, else 0"}},
      {{"recompile_flow_try_classic"}, "", {"1 when a failed recompile falls back to a full compile, else 0"}},
      // Tap insertion.
      {{"process_glt", "glt_process"},
       "[tap file]",
       {"connects the taps of the tap file (default the project's) to the analyzer's acquisition ports"}},
      {{"check_glt", "glt_check"}, "[tap file]", {"checks what the tap file asks without changing the design"}},
      {{"report_glt", "glt_report"}, "", {"reports the taps made"}},
      {{"insert_glt_pipelines", "glt_insert_pipelines"},
       "<n>",
       {"puts n pipeline registers behind each acquisition port"}},
      {{"remove_glt_pipelines", "glt_remove_pipelines"}, "", {"removes the pipeline registers of the taps"}},
      {{"glt_create_revision", "create_revision_glt"},
       "<revision> [tap file]",
       {"creates the tap revision of the project"}},
      {{"glt_export", "export_glt_partition"}, "<file> [partition]", {"exports the tap partition to a file"}},
      {{"glt_import", "import_glt_partition"},
       "<partition database> [tap file]",
       {"imports a tap partition into the loaded design"}},
      {{"glt_activate", "activate_glt"}, "<tap file>", {"activates the taps of a tap revision"}},
      {{"glt_random_tap", "glt_auto_tap"},
       "[file.glt] [NUM=<n>] [CLK=<clock>] [GLT_ONLY] [targets]",
       {"picks n taps from the design (reproducibly) and connects them"}},
      {{"glintrace_fitter_flow"}, "", {"the tap insertion at a stage of the compile flow"}},
      {{"add_glt", "glt_wrapper"}, "", {"adds the analyzer to the design"}},
      // Multi-die routing and device contexts.
      {{"set_kora_device_context"}, "<die id>", {"holds the device context of the die"}},
      {{"clear_kora_device_context"}, "", {"drops the held device context"}},
      {{"init_multi_die_routing"}, "<die id>", {"prepares the routing across the die boundary"}},
      {{"make_cross_die"}, "<iterm>", {"routes the connection into the input port across the die boundary"}},
      // Dumps and developer checks.
      {{"debug_dump"}, "<prefix>", {"writes <prefix>.netlist, <prefix>.directives and <prefix>.rt"}},
      {{"dump_routing"}, "<file>", {"writes the chip routing as text"}},
      {{"dump_huo_design_snapshot"}, "<file>", {"writes the timing library's design snapshot as JSON"}},
      {{"arx_cleanup"}, "", {"removes the instance names no atom uses any more"}},
      {{"x3n3_full", "x3n3_postfit_full"}, "", {"developer check: splits the design into translation units"}},
      {{"x3n3_work_translation_units", "x3n3_work_translation_units_no_netlist",
        "x3n3_work_translation_units_new_routing"},
       "",
       {"developer check: rebuilds every translation unit and compares it; stops at the first difference"}},
      {{"__internal_test", "__internal_test_plc", "__internal_test_reroute_pins", "__internal_test_reroute_volus",
        "__internal_test_periph_wireluts"},
       "[count]",
       {"developer self-test of the edit engine on the loaded design, each step undone afterwards"}},
      {{"__internal_test_x3n3", "__internal_test_x3n3_postfit"},
       "",
       {"developer self-test of the translation-unit update before (after) the fit on the loaded design"}},
      {{"__internal_test_glt"},
       "<fixup|hold|balance|place> [argument] [argument]",
       {"developer self-test of the tap pipeline steps"}},
  };
  // Returned by reference, which is sound because a static local lives until the program ends;
  // callers get the one shared table and not a copy of its nested vectors.
  return table;
}

}  // namespace

// Expects the bare word, without the leading "eco". The match is exact and case-sensitive, so
// "Undo" or "undo " finds nothing although "undo" does. Asking for an alias gives the description
// of its row under the alias's own name.
std::vector<std::string> edit_word_help(const std::string& word)
{
  // A plain scan is enough for a table of this size, read once per help request. It also lets a
  // row carry several names without a second index that would have to be kept in step with the
  // table.
  for (const WORD_HELP& h : word_help_table()) {
    // The comparison has the std::string on one side, so it compares characters. Comparing two
    // const char* values instead would compare addresses and miss equal words stored in different
    // places. Rows without the word are skipped, so the rest of the body runs for one row at most.
    if (std::find_if(h.words.begin(), h.words.end(), [&](const char* w) { return word == w; }) == h.words.end())
      continue;
    // Uses the word asked for and not the first name of the row: help on timing_cleanup shows "eco
    // timing_cleanup", although kem_cleanup stands first there. The user sees the spelling just
    // typed, and it is one that can be entered as shown.
    std::string usage = "eco " + word;
    // Tests the first character, so an empty argument text adds nothing and leaves no trailing
    // space: checkpoint gives "eco checkpoint", while undo gives "eco undo [n]". The explicit
    // std::string is needed because two C strings cannot be joined with +.
    if (*h.arguments) usage += std::string(" ") + h.arguments;
    // A copy, because the next step may append to it and the table is constant and shared by all
    // later requests. Only the pointers are copied; the text stays in the literals.
    std::vector<const char*> lines = h.lines;
    // The test takes the word asked for and not the whole row, so two aliases of one topic can
    // differ: the note appears only under a name that is not built. It goes after the description,
    // so commit_design would show four lines in place of three.
    if (!plek_eco_word_is_built(word)) lines.push_back(k_not_built);
    // Leaves the loop at the first match. The usage line goes separately from the description, so
    // the layout of a topic is decided in help_topic_lines and not here.
    return help_topic_lines(usage, lines);
  }
  // Reached when no row lists the word, an empty word included. An empty vector is the only sign
  // of that: nothing is posted and no error is raised here, so a caller must test for it before
  // showing the result.
  return {};
}
