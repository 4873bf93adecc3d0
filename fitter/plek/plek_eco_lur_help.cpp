// The help of the edit words: a fixed listing posted as information lines.
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_reroute.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

struct HELP_ENTRY {
  const char* command;
  const char* description;
};

void add_heading(std::vector<std::string>& lines, const char* heading) { lines.push_back(std::string("\t") + heading); }

void add_separators(std::vector<std::string>& lines, int count)
{
  for (int i = 0; i < count; ++i) lines.emplace_back("\t");
}

void add_entries(std::vector<std::string>& lines, std::span<const HELP_ENTRY> entries, size_t field)
{
  for (const HELP_ENTRY& e : entries) {
    std::string line = std::string("\t\t") + e.command;
    if (line.size() < field + 2) line.append(field + 2 - line.size(), ' ');
    lines.push_back(line + e.description);
  }
}

constexpr HELP_ENTRY k_general[] = {
    {"eco help command", "help on a specific command"},
    {"eco load_design", "load design from disk"},
    {"eco commit_design", "commit design to disk"},
    {"eco process_script", "source legacy eco script"},
};
constexpr HELP_ENTRY k_debug[] = {
    {"eco debug_dump", "dump *.netlist, *.directives and *.rt"},
    {"eco dump_routing", "dump rt to disk"},
    {"eco dump_lab", "dump lab to disk"},
    {"eco dump_placement", "dump lab to disk"},
    {"eco set_ini_on", "cfg_set_on"},
    {"eco set_ini_off", "cfg_set_off"},
    {"eco get_info", "query info"},
};
constexpr HELP_ENTRY k_legalize[] = {
    {"eco legalize", "legalize pending changes"},
    {"eco disable_idat", "disable legalize delay and timing updates"},
    {"eco disable_ista", "disable legalize timing updates"},
    {"eco enable_idat", "enable legalize delay and timing updates"},
    {"eco enable_ista", "enable legalize timing updates"},
};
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
constexpr HELP_ENTRY k_timing[] = {
    {"eco set_corner", "set active timing corner"},
    {"eco get_corner", "get active timing corner"},
    {"eco get_available_corners", "list available timing corners"},
    {"eco set_delay_budget", "set delay budget for a connection: <iterm> { (min_db, max_db) (min_db, max_db) ... }"},
    {"eco get_delay_budget", "get delay budget for a connection: <iterm>"},
    {"eco set_single_db", "set delay budget for a single connection: <iterm> min_db max_db"},
    {"eco get_single_db", "get delay budget for a single connection: <iterm>"},
    {"eco update_timing", "timing update"},
    {"eco full_update_timing", "full timing update"},
};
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

}  // namespace

std::vector<std::string> lur_help_lines(const std::string& topic)
{
  std::vector<std::string> lines;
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
    add_entries(lines, k_modification, 27);
    add_separators(lines, 1);
    add_heading(lines, "Timing");
    add_entries(lines, k_timing, 27);
  } else if (topic == "get_info") {
    add_heading(lines, "Usage:");
    lines.emplace_back("\t\teco get_info <key> [arg1] [arg2]");
    add_separators(lines, 1);
    add_heading(lines, "Supported Keys:");
    add_entries(lines, k_get_info_keys, 27);
  } else if (std::vector<std::string> word = routing_word_help(topic); !word.empty()) {
    lines = std::move(word);
  } else {
    lines.push_back("Unsupported command: " + topic);
  }
  return lines;
}

void print_lur_help(const OBIK_ARGS& args)
{
  const std::vector<std::string> lines = lur_help_lines(args.get_one_arg_pos_option(PLEK_ARG_arg1));
  if (!obik_get_interpreter()) PLEK_INTERNAL_ERROR("tcl_interp");
  // Each line goes to post_message as one word, so its text is never evaluated.
  for (const std::string& line : lines) eval_post_message("info", line);
}
