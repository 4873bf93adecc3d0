// The help of the edit words: a fixed listing posted as information lines.
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_reroute.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

// One row of a two-column listing. Both pointers refer to string literals, so rows can be
// constants and are never freed.
struct HELP_ENTRY {
  const char* command;
  const char* description;
};

// Headings carry one tab and entries two, which is what indents the entries below their heading.
void add_heading(std::vector<std::string>& lines, const char* heading) { lines.push_back(std::string("\t") + heading); }

// A blank line is sent as a single tab, so no line of the listing is an empty string.
void add_separators(std::vector<std::string>& lines, int count)
{
  for (int i = 0; i < count; ++i) lines.emplace_back("\t");
}

// Appends one line per entry, with the description starting at character field + 2, where the 2
// stands for the leading tabs. For "eco help command" (16 characters) and field 24 the line is 18
// long, so 8 spaces bring it to 26.
void add_entries(std::vector<std::string>& lines, std::span<const HELP_ENTRY> entries, size_t field)
{
  for (const HELP_ENTRY& e : entries) {
    std::string line = std::string("\t\t") + e.command;
    // A command that fills or exceeds the column gets one space. The size test comes first because
    // the subtraction is unsigned and would wrap for longer commands:
    // "iterm_has_programmable_invert <iterm>" makes a line of 39 against a column at 29.
    line.append(line.size() < field + 2 ? field + 2 - line.size() : 1, ' ');
    lines.push_back(line + e.description);
  }
}

// Tables are printed in the order written, without sorting, so a new entry goes where it should be
// read. Their headings and column widths are set in lur_help_lines.
constexpr HELP_ENTRY k_general[] = {
    {"eco help command", "help on a specific command"},
    {"eco load_design", "load design from disk"},
    {"eco commit_design", "commit design to disk"},
    {"eco process_script", "source legacy eco script"},
};
// Printed with width 24; a command of that length or more would still print, but its description
// would no longer line up with the others.
constexpr HELP_ENTRY k_debug[] = {
    {"eco debug_dump", "dump *.netlist, *.directives and *.rt"},
    {"eco dump_routing", "dump rt to disk"},
    {"eco dump_lab", "dump lab to disk"},
    {"eco dump_placement", "dump lab to disk"},
    {"eco set_ini_on", "cfg_set_on"},
    {"eco set_ini_off", "cfg_set_off"},
    {"eco get_info", "query info"},
};
// The two idat words each push a checkpoint when they run and so count as a step for undo; the two
// ista words do not.
constexpr HELP_ENTRY k_legalize[] = {
    {"eco legalize", "legalize pending changes"},
    {"eco disable_idat", "disable legalize delay and timing updates"},
    {"eco disable_ista", "disable legalize timing updates"},
    {"eco enable_idat", "enable legalize delay and timing updates"},
    {"eco enable_ista", "enable legalize timing updates"},
};
// A hand-picked selection. Registering a word with the dispatcher does not add it here, and
// swap_ales, for one, is in the dispatcher's table but not in this list. plek_available_edit_words
// gives the list computed from the registrations.
constexpr HELP_ENTRY k_modification[] = {
    {"eco undo", "undo previous change"},
    {"eco checkpoint", "get current checkpoint # (can be passed as an argument to undo)"},
    {"eco move_node", "move a node"},
    {"eco clear_loc", "clear location constraints for a node"},
    {"eco check_lab", "check lab legality for a node"},
    {"eco unplace_node", "alias for move_node [name] unplaced"},
    {"eco place_nodes", "eco place_nodes { name1 name2 name3 }"},
    {"eco place_all", "place all unplaced nodes"},
    {"eco move_to_volu", "move ALE FF to VOLU location"},
    {"eco move_to_ale", "move VOLU FF to ALE location"},
    {"eco add_node", "create a node"},
    {"eco remove_node", "remove a node"},
    {"eco add_wirelut", "add a wirelut atom: <iterm> [wirelut_name] [gid]"},
    {"eco remove_wirelut", "remove a wirelut atom: <wirelut_name>"},
    {"eco remove_bypass_ff", "remove a bypass FF: <bypass_ff_name>"},
    {"eco reroute", "reroute a connection"},
    {"eco disconnect", "disconnect a port"},
    {"eco connect", "connect a port"},
    {"eco rotate_lut_input", "perform LUT input rotation (DATAA-DATAF)"},
    {"eco run alg1,alg2,...",
     "run specified algorithms: resynthesis, retiming, optimize_volus, reroute, replace, bypass_removal"},
};
// The longest commands here, the two router_criticality words, have 26 characters. That is why
// this table is printed with width 27: at 24 their descriptions would stand out of line.
constexpr HELP_ENTRY k_timing[] = {
    {"eco set_corner", "set active timing corner"},
    {"eco get_corner", "get active timing corner"},
    {"eco get_available_corners", "list available timing corners"},
    {"eco set_delay_budget", "set delay budget for a connection: <iterm> { (min_db, max_db) (min_db, max_db) ... }"},
    {"eco get_delay_budget", "get delay budget for a connection: <iterm>"},
    {"eco set_single_db", "set delay budget for a single connection: <iterm> min_db max_db"},
    {"eco get_single_db", "get delay budget for a single connection: <iterm>"},
    {"eco set_router_criticality", "set router criticality for a connection: <iterm> <0.01..0.99>"},
    {"eco get_router_criticality", "get router criticality for a connection: [iterm]"},
    {"eco show_timing_report", "file a timing report panel: <panel>"},
    {"eco update_timing", "timing update"},
    {"eco full_update_timing", "full timing update"},
};
// The first column holds just the key and its arguments, because the usage line printed above the
// table already shows the "eco get_info" part.
constexpr HELP_ENTRY k_get_info_keys[] = {
    {"last_iterm", "return string representing the last modified iterm"},
    {"is_wirelut <node>", "return 1 if node is a wirelut, 0 otherwise"},
    {"is_timing_dt <node>", "return 1 if node is a timing do-not-touch, 0 otherwise"},
    {"xy <node>", "return XY location of node"},
    {"gid <node>", "return GID of node"},
    {"iterms <node>", "list iterms of node"},
    {"oterms <node>", "list oterms of node"},
    {"fanin <iterm>", "list the fanin oterm of an iterm, if it is connected"},
    {"fanout <oterm>", "list fanout iterms of an oterm"},
    {"node_ids", "list all node ids from the netlist"},
    {"node_name <node_id>", "return a node name, given a node id"},
    {"tlp_iterms <iterm>", "list of tlp end points for connections through iterm"},
    {"routing_id <terminal>", "return the 'routing id' of an iterm or oterm"},
    {"routing_fanin <id>", "return the fanin 'routing id' of another 'routing id'"},
    {"routing_fanout <id>", "list of fanout 'routing ids' of a 'routing id'"},
    {"routing_path <iterm>", "list the 'routing ids' of a route path terminating on an iterm"},
    {"describe_routing_id <id>",
     "return the iterm/oterm name or routing GID of a 'routing id' (add quiet to silence info message)"},
    {"routing_dests <id>", "return the destination 'routing ids' of a 'routing id' (leaves of the tree rooted at the id)"},
    {"clk_region <oterm>", "return the clock region constraint for the given clock"},
    {"partition <name>", "describe the partition"},
};
// The keys the listing above leaves out.
constexpr HELP_ENTRY k_get_info_more_keys[] = {
    {"eplace_xy <node>", "return the early-placement x and y of node"},
    {"dump <node>", "describe node: type, location, function and connections (alias atom)"},
    {"must_be_in_periphery <node>", "return 1 if node can only be placed in the periphery, 0 otherwise"},
    {"iterm_driver <iterm>", "the oterm driving an iterm (alias of fanin)"},
    {"volu_driver <iterm>", "the data input of the pipeline register driving an iterm, if any"},
    {"k_of_iterm <iterm>", "count the pipeline registers in front of an iterm"},
    {"iterm_is_inverted <iterm>", "return 1 if the iterm is inverted, 0 otherwise"},
    {"iterm_is_global <iterm>", "return 1 if the iterm is driven over the clock network, 0 otherwise"},
    {"iterm_has_programmable_invert <iterm>", "return 1 if the node can absorb an inversion of the iterm"},
    {"get_pulse_width <node>", "return the pulse-width setting of a node"},
    {"partition_interface [name]", "debug listing of partition ports (aliases bbox, interface)"},
    {"at gid <gid>", "the node at a location index"},
    {"at xy|lab <x> <y>", "list the nodes placed in the block at (x, y)"},
    {"at xy_routing <x> <y>", "list the pipeline registers placed in the routing at (x, y)"},
    {"at ale|alp <x> <y> <n> [include_lab_volu]", "list the nodes of ALE n at (x, y) (with the registers feeding them)"},
    {"at loc|location_name <name>", "the node at a named location"},
    {"at xyz <x> <y> <z>", "the node at sub-location z of (x, y)"},
    {"common_wire <iterm> <iterm>", "the routing element both iterms' routing uses, nearest the second"},
    {"clk_pulse_location <iterm>", "the gid of the clock-pulse block a clock iterm's routing passes"},
    {"ir_iterms", "list the iterms the last legalize routed"},
    {"ir_delay <iterm>", "per-hop (min, max) delays the last legalize estimated for an iterm"},
    {"delay <iterm> [min_delay]", "per-hop (min, max) delays of a connection (routed alone with min_delay)"},
    {"delay1 <iterm> [min_delay]", "(min, max) delay of the hop ending at the iterm"},
    {"min_delay <iterm>", "per-hop delays of a connection routed alone on an empty device"},
    {"remove_node_delay <node>", "delays of the connections that removing a node would join"},
    {"slack setup|hold <name>", "worst slack (ps) of an iterm, or of a node's or oterm's output"},
    {"input_slack setup|hold <iterm>", "worst slack (ps) of an iterm"},
    {"output_slack setup|hold <node|oterm>", "worst slack (ps) of an output"},
    {"wns_cost", "sum of the negative worst slacks of the clock domains (ps)"},
    {"get_rowclock_skew <iterm>", "delay setting of the row clock serving a clock iterm"},
    {"num_unused_labclks <x> <y>", "LAB clock lines left in the LAB at (x, y)"},
};
// Words with a help topic of their own: usage, then what the word does.
struct TOPIC {
  // Matched exactly and with case by find_topic, which is why recompile_flow and its second name
  // each have a row.
  const char* word;
  // Printed as it stands, so it has to include the leading "eco".
  const char* usage;
  // Printed as one line however long it is; the adjacent literals in the table are joined by the
  // compiler, so each piece must bring its own space at the join.
  const char* description;
};
// Consulted after get_info and routing_word_help, so a row for a topic those already answer would
// not be shown. For two rows with the same word the first would win.
constexpr TOPIC k_topics[] = {
    {"recompile_flow", "eco recompile_flow",
     "carry the revision's recompile netlist (zorvant_syn --recompile) into the loaded design: unchanged atoms "
     "and routes stay, the rest is placed and routed; 1, or 0 with the reason and nothing changed"},
    {"rapid_recompile_fitter_flow", "eco rapid_recompile_fitter_flow", "the same as recompile_flow"},
    {"dump_placement", "eco dump_placement <file>",
     "write the placement board of the loaded design as an HTML page (re-implemented partitions in their own "
     "colour)"},
    {"get_corner", "eco get_corner", "return the name of the timing corner timing is analysed under"},
    {"get_available_corners", "eco get_available_corners", "list the names of the loaded timing corners"},
    {"set_corner", "eco set_corner <corner>",
     "analyse timing under the named corner (exact name, see get_available_corners); returns 1"},
    {"get_router_criticality", "eco get_router_criticality [iterm]",
     "the criticality given to an iterm (-1 for none); without an iterm, every iterm with its criticality"},
    {"set_router_criticality", "eco set_router_criticality <iterm> <0.01..0.99>",
     "weigh the delay of the connection into iterm when the next legalize routes it (outside the range: none)"},
    {"get_single_db", "eco get_single_db <iterm>",
     "the (min, max) delay budget of the path segment ending at iterm, as two unsigned numbers"},
    {"set_single_db", "eco set_single_db <iterm> <min|none> <max|none> [simple]",
     "set the delay budget of the path segment ending at iterm on every path through it (simple: of iterm "
     "itself, only when it has none)"},
    {"set_delay_budget", "eco set_delay_budget <iterm> { (min_db, max_db) (min_db, max_db) ... } | <min> <max>",
     "set the delay budgets (ps, or none) of a connection, one per path segment, driver first; the next legalize "
     "routes the connection into them"},
    {"get_delay_budget", "eco get_delay_budget <iterm>", "the delay budgets set for a connection"},
    {"show_timing_report", "eco show_timing_report <panel>", "file a timing report panel into the ECO timing folder"},
    {"report_connections_dest", "eco report_connections_dest <node> [return_result 0|1] [timing 0|1]",
     "report every connection into the node's input ports (timing: with their setup and hold slacks); 1 answers "
     "the table as a list of lines"},
    {"report_connections_dest_port",
     "eco report_connections_dest_port <node> <port> [return_result 0|1] [timing 0|1]",
     "report the connection into one input port of the node"},
    {"report_connections_src", "eco report_connections_src <node> <limit> [return_result 0|1] [timing 0|1]",
     "report the connections out of the node's output ports, at most limit of them (the far side of a boundary "
     "port or partition is added whole, marked cross-partition)"},
    {"report_connections_src_port",
     "eco report_connections_src_port <node> <port> <limit> [return_result 0|1] [timing 0|1]",
     "report the connections out of one output port of the node, at most limit of them"},
    {"report_connections_src_dest",
     "eco report_connections_src_dest <source node> <destination node> [return_result 0|1] [timing 0|1]",
     "report the connections from the source node into the destination node"},
    {"report_ports", "eco report_ports <node> [return_result 0|1] [timing 0|1]",
     "report every input and output port of the node with its signal (timing: and its worst setup and hold slack)"},
    {"dump_lab", "eco dump_lab <x> <y> [file]",
     "write every port of the atoms in the block at (x, y) with its mapping, delay, setup slack and routing "
     "elements to file (default lab.txt); answers the file name"},
    {"dump_svg", "eco dump_svg <file> [hide_crit_paths,hide_tap_paths]",
     "draw the placed design, nodes coloured by partition, with the ten most critical connections and the tap "
     "connections, as an SVG file (.svg is added when missing)"},
    {"check_route_regions", "eco check_route_regions",
     "list the input ports whose routing leaves the PLACE_REGION boxes that apply to their connection"},
    {"create_wire_maps_report", "eco create_wire_maps_report <file>",
     "write the routing elements the design's routing uses, per kind against the device and per tile, to file"},
};

// Compares the text of each row in turn and returns a pointer into the constant table, which stays
// valid for the whole run, or null when the word has no row.
const TOPIC* find_topic(const std::string& word)
{
  for (const TOPIC& t : k_topics)
    if (word == t.word) return &t;
  return nullptr;
}

}  // namespace

// Gives every single-word topic the same shape. For get_corner that is four lines: the "Usage:"
// heading, the usage text, a separator and the description. With no description lines it still
// returns the first three.
std::vector<std::string> help_topic_lines(const std::string& usage, std::span<const char* const> lines)
{
  std::vector<std::string> out;
  add_heading(out, "Usage:");
  out.push_back("\t\t" + usage);
  add_separators(out, 1);
  // Each element becomes a line of its own with the two-tab indent, so callers pass bare text.
  for (const char* line : lines) out.push_back(std::string("\t\t") + line);
  return out;
}

// Builds the text without posting it. An empty topic gives the full listing; otherwise the sources
// are asked one after another and the first that knows the topic supplies all the lines. Since an
// unknown topic also yields a line, the result is not empty for any input.
std::vector<std::string> lur_help_lines(const std::string& topic)
{
  std::vector<std::string> lines;
  // The general listing is put together from the five tables; the get_info keys are too many for
  // it and have a topic of their own.
  if (topic.empty()) {
    add_heading(lines, "General");
    add_entries(lines, k_general, 24);
    add_separators(lines, 1);
    add_heading(lines, "Debug");
    add_entries(lines, k_debug, 24);
    add_separators(lines, 2);
    add_heading(lines, "Legalize");
    add_entries(lines, k_legalize, 24);
    add_separators(lines, 2);
    add_heading(lines, "Modification");
    // Width 27 from here on, against 24 for the three sections above, so the description column
    // shifts to the right for the last two sections.
    add_entries(lines, k_modification, 27);
    add_separators(lines, 1);
    add_heading(lines, "Timing");
    add_entries(lines, k_timing, 27);
  } else if (topic == "get_info") {
    // get_info is handled apart because it needs a key table where other topics have a plain
    // description. The argument slots in the usage line are generic; what each key takes is shown
    // in its row.
    add_heading(lines, "Usage:");
    lines.emplace_back("\t\teco get_info <key> [arg1] [arg2]");
    add_separators(lines, 1);
    add_heading(lines, "Supported Keys:");
    add_entries(lines, k_get_info_keys, 27);
    // Follows without a heading and with the same width, so both tables read as one list of keys.
    add_entries(lines, k_get_info_more_keys, 27);
  } else if (std::vector<std::string> word = routing_word_help(topic); !word.empty()) {
    // The helper signals an unknown topic with an empty vector, which is why the condition tests
    // for content. The vector is local to this chain of branches and can be moved from.
    lines = std::move(word);
  } else if (const TOPIC* t = find_topic(topic)) {
    // The single description is passed as a span of length one over the field in the table row, so
    // no array has to be built. The row is a constant and outlives the call.
    lines = help_topic_lines(t->usage, std::span(&t->description, 1));
  } else if (std::vector<std::string> stamp_lines = stamp_word_help(topic); !stamp_lines.empty()) {
    // Reached only when neither routing_word_help nor the topic table knew the word;
    // edit_word_help is asked last.
    lines = std::move(stamp_lines);
  } else if (std::vector<std::string> edit_lines = edit_word_help(topic); !edit_lines.empty()) {
    lines = std::move(edit_lines);
  } else {
    // An unknown topic is answered with a line of text, not with an error, so "eco help" followed
    // by a mistyped word still counts as successful in process_command.
    lines.push_back("Unsupported command: " + topic);
  }
  return lines;
}

// Posts the help for the topic in the first argument, or the whole listing when that is empty.
// process_command calls it before checking for a design, so nothing here may depend on one being
// loaded.
void print_lur_help(const OBIK_ARGS& args)
{
  const std::vector<std::string> lines = lur_help_lines(args.get_one_arg_pos_option(PLEK_ARG_arg1));
  // Checked before the first line is posted, so a missing interpreter stops the command with an
  // internal error and not halfway through the listing.
  if (!obik_get_interpreter()) PLEK_INTERNAL_ERROR("tcl_interp");
  // Each line goes to post_message as one word, so its text is never evaluated.
  for (const std::string& line : lines) eval_post_message("info", line);
}
